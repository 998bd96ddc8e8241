// UStaticMeshComponent: shows a UStaticMesh, with per-slot material overrides over the mesh's
// static materials. Game thread.
#pragma once
#include "Components/MeshComponent.h"
#include "CoreTypes.h"

class UStaticMesh;

class UStaticMeshComponent : public UMeshComponent
{
    VELMORA_CLASS(UStaticMeshComponent, UMeshComponent)
    UStaticMeshComponent();

    // False when NewMesh is already shown. Otherwise shows it (null clears), updates the bounds
    // and marks the render state dirty.
    virtual bool SetStaticMesh(UStaticMesh* NewMesh);
    UStaticMesh* GetStaticMesh() const { return StaticMesh; }

    // The larger of the mesh's slot count and the override count.
    int32 GetNumMaterials() const override;
    // The override when set, else the mesh's slot material.
    UMaterialInterface* GetMaterial(int32 ElementIndex) const override;
    std::vector<FString> GetMaterialSlotNames() const override;
    int32 GetMaterialIndex(const FString& MaterialSlotName) const override;
    // The mesh's local bounds under LocalToWorld; a point at the component without render data.
    FBoxSphereBounds CalcBounds(const FTransform& LocalToWorld) const override;

    // Use the mesh's default collision settings instead of the component's own.
    bool bUseDefaultCollision = false;

private:
    UStaticMesh* StaticMesh = nullptr;
};
