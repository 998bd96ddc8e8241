// Dynamic-mesh actor drawn through a static mesh rebuilt at run time from the mesh after every change,
// with complex-as-simple collision cooked asynchronously. Game thread.
#pragma once
#include "Components/StaticMeshComponent.h"
#include "DynamicMeshBaseActor.h"

class UStaticMesh;

class UMyStaticMeshComponent : public UStaticMeshComponent
{
    VELMORA_CLASS(UMyStaticMeshComponent, UStaticMeshComponent)
    UMyStaticMeshComponent();

    // Completion of the asynchronous collision cook: physics state recreated, or "Your Cook Fail".
    void OnCollisionCookFinished(bool bSuccess);
};

class ADynamicSMCActor : public ADynamicMeshBaseActor
{
    VELMORA_CLASS(ADynamicSMCActor, ADynamicMeshBaseActor)
    ADynamicSMCActor();

    // Default subobject "Mesh", the root.
    UMyStaticMeshComponent* MeshComponent = nullptr;
    // Transient; a fresh one is made after spawn, load and begin play.
    UStaticMesh* StaticMesh = nullptr;

    // Stores the mode and refreshes the collision when it differs from the current one; the mesh is not
    // rebuilt.
    void SetCollisionMode(EDynamicMeshActorCollisionMode Mode);

    void HandleActorMeshEdited() override;
    virtual void UpdateMeshComponent();
    void RefreshCollision();
    void PostLoad() override;

protected:
    void PostActorCreated() override;
    void BeginPlay() override;

private:
    // Numbers each collision refresh: only the latest cook's end is reported, since an earlier one
    // ends without a mesh whenever a newer edit supersedes it.
    uint32 LatestCollisionCook = 0;
};
