// UChildActorComponent: spawns an actor of ChildActorClass attached to itself when it registers
// and destroys it when it unregisters. Game thread.
#pragma once
#include "Components/SceneComponent.h"
#include "CoreTypes.h"

class AActor;
class UClass;

class UChildActorComponent : public USceneComponent
{
    VELMORA_CLASS(UChildActorComponent, USceneComponent)
    UChildActorComponent();

    // Replaces the class; a registered component respawns its child.
    void SetChildActorClass(UClass* InClass);
    UClass* GetChildActorClass() const { return ChildActorClass; }
    AActor* GetChildActor() const { return ChildActor; }
    // Spawns the child (after destroying the current one); nothing without a class or a world.
    void CreateChildActor();
    void DestroyChildActor();
    void AddReferencedObjects(FReferenceCollector& Collector) override;

protected:
    void OnRegister() override;
    void OnUnregister() override;
    void OnComponentDestroyed(bool bDestroyingHierarchy) override;

private:
    UClass* ChildActorClass = nullptr;
    AActor* ChildActor = nullptr;
};
