// UActorComponent: a reusable part of an actor's behaviour, registered with its owner's world
// while it takes part in play. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Engine/EngineBaseTypes.h"
#include "UObject/Object.h"
#include "UObject/WeakObjectPtr.h"
#include <string>
#include <vector>

class AActor;
class UWorld;

class UActorComponent : public UObject
{
    VELMORA_CLASS(UActorComponent, UObject)
    UActorComponent();

    // The actor in the outer chain (components are made with their actor as outer), or null.
    AActor* GetOwner() const;
    template <class T> T* GetOwner() const { return Cast<T>(GetOwner()); }
    // The world the component is registered with, else the owner's world.
    UWorld* GetWorld() const override;

    // Registers with the owner's world: OnRegister runs, and BeginPlay follows at once when the
    // owner has already begun play. Does nothing when registered already, without an owner in a
    // world, or while being destroyed.
    void RegisterComponent();
    void RegisterComponentWithWorld(UWorld* InWorld);
    void UnregisterComponent();
    bool IsRegistered() const { return bRegistered; }

    // Ends play (EndPlay with Destroyed), unregisters, leaves the owner and becomes garbage.
    // bPromoteChildren is accepted for scene components, whose children are detached either way.
    virtual void DestroyComponent(bool bPromoteChildren = false);
    bool IsBeingDestroyed() const { return bIsBeingDestroyed; }

    bool HasBegunPlay() const { return bHasBegunPlay; }
    // Called once per play session; call Super's version.
    virtual void BeginPlay();
    virtual void EndPlay(EEndPlayReason EndPlayReason);

    // Ticked by the world after its owner when PrimaryComponentTick allows it.
    virtual void TickComponent(float DeltaTime, ELevelTick TickType,
                               FActorComponentTickFunction* ThisTickFunction);
    void SetComponentTickEnabled(bool bEnabled) { PrimaryComponentTick.SetTickFunctionEnable(bEnabled); }
    bool IsComponentTickEnabled() const { return PrimaryComponentTick.IsTickFunctionEnabled(); }

    bool ComponentHasTag(const FString& Tag) const;

    // Tells the renderer that what it shows of this component changed. Components that have a
    // render state override it; the base has none.
    virtual void MarkRenderStateDirty();

    FActorComponentTickFunction PrimaryComponentTick;
    std::vector<FString> ComponentTags;

protected:
    // Registration hooks; call Super's versions.
    virtual void OnRegister();
    virtual void OnUnregister();
    // Runs inside DestroyComponent after EndPlay and before unregistering.
    virtual void OnComponentDestroyed(bool bDestroyingHierarchy);

private:
    friend class AActor;
    // The owner's destruction ends every component in one pass, without each removing itself.
    void DestroyFromOwner();

    // Weak: a component kept alive elsewhere must not reach a world that was collected.
    TWeakObjectPtr<UWorld> RegisteredWorld;
    bool bRegistered = false;
    bool bHasBegunPlay = false;
    bool bIsBeingDestroyed = false;
};
