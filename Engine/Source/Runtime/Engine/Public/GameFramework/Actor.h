// AActor: an object placed in a world's level, made of components under one root, with a play
// lifecycle (BeginPlay, Tick, EndPlay) and destruction events. Game thread.
#pragma once
#include "Components/AttachmentRules.h"
#include "CoreTypes.h"
#include "Engine/EngineBaseTypes.h"
#include "Math/Box.h"
#include "Math/Quat.h"
#include "Math/Rotator.h"
#include "Math/Transform.h"
#include "Math/Vector.h"
#include "UObject/DynamicDelegates.h"
#include "UObject/Object.h"
#include "UObject/ObjectGlobals.h"
#include <string>
#include <vector>

class AActor;
class APawn;
class FReferenceCollector;
class UActorComponent;
class ULevel;
class USceneComponent;
class UWorld;

DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FActorDestroyedSignature, AActor*, DestroyedActor);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FActorEndPlaySignature, AActor*, Actor, EEndPlayReason,
                                             EndPlayReason);

class AActor : public UObject
{
    VELMORA_CLASS(AActor, UObject)
    AActor();

    // Constructors make their components with this: a component of T with the actor as outer,
    // owned by the actor (not registered until the actor is spawned into a world).
    template <class T> T* CreateDefaultSubobject(const FString& SubobjectName);

    USceneComponent* GetRootComponent() const { return RootComponent; }
    // The root must be a component of this actor (or null); false otherwise.
    bool SetRootComponent(USceneComponent* NewRootComponent);
    // Components made at run time join with this (NewObject with the actor as outer does it too).
    void AddOwnedComponent(UActorComponent* Component);
    void RemoveOwnedComponent(UActorComponent* Component);
    const std::vector<UActorComponent*>& GetComponents() const { return OwnedComponents; }
    template <class T> void GetComponents(std::vector<T*>& OutComponents) const;
    UActorComponent* FindComponentByClass(const UClass* ComponentClass) const;
    template <class T> T* FindComponentByClass() const
    {
        return static_cast<T*>(FindComponentByClass(T::StaticClass()));
    }
    // A new component of Class (a component class, else null) owned by this actor. A scene component
    // becomes the root when there is none, else it is attached to the root at RelativeTransform unless
    // bManualAttachment. Registered when the actor is in a world, unless bDeferredFinish.
    UActorComponent* AddComponentByClass(UClass* Class, bool bManualAttachment,
                                         const FTransform& RelativeTransform, bool bDeferredFinish);
    void RegisterAllComponents();
    void UnregisterAllComponents();

    // The root component's world transform; identity (and setters that do nothing and return
    // false) for an actor without a root.
    FTransform GetActorTransform() const;
    FVector GetActorLocation() const;
    FRotator GetActorRotation() const;
    FQuat GetActorQuat() const;
    FVector GetActorScale3D() const;
    FVector GetActorForwardVector() const;
    FVector GetActorRightVector() const;
    FVector GetActorUpVector() const;
    bool SetActorTransform(const FTransform& NewTransform);
    bool SetActorLocation(const FVector& NewLocation);
    bool SetActorRotation(const FRotator& NewRotation);
    bool SetActorLocationAndRotation(const FVector& NewLocation, const FRotator& NewRotation);
    void SetActorScale3D(const FVector& NewScale3D);

    // The box around the bounds of the actor's registered primitive components; only those with
    // collision unless bNonColliding, and with bIncludeFromChildActors those of its child actors too.
    // An invalid box when no component counts.
    FBox GetComponentsBoundingBox(bool bNonColliding = false, bool bIncludeFromChildActors = false) const;

    // Attaches this actor's root to Parent's root (or to the given component).
    bool AttachToActor(AActor* ParentActor, const FAttachmentTransformRules& AttachmentRules);
    bool AttachToComponent(USceneComponent* Parent, const FAttachmentTransformRules& AttachmentRules);
    void DetachFromActor(const FDetachmentTransformRules& DetachmentRules);
    AActor* GetAttachParentActor() const;
    // Actors whose roots are attached to a component of this actor, in attachment order.
    void GetAttachedActors(std::vector<AActor*>& OutActors, bool bResetArray = true,
                           bool bRecursivelyIncludeAttachedActors = false) const;

    AActor* GetOwner() const { return Owner; }
    void SetOwner(AActor* NewOwner);
    APawn* GetInstigator() const { return Instigator; }
    void SetInstigator(APawn* NewInstigator) { Instigator = NewInstigator; }

    // Off: none of the actor's components is seen by collision queries.
    void SetActorEnableCollision(bool bNewActorEnableCollision)
    {
        bActorEnableCollision = bNewActorEnableCollision;
    }
    bool GetActorEnableCollision() const { return bActorEnableCollision; }

    // Components made at run time that the actor lists as its own instances (each once).
    void AddInstanceComponent(UActorComponent* Component);
    void RemoveInstanceComponent(UActorComponent* Component);
    void ClearInstanceComponents(bool bDestroyComponents);
    const std::vector<UActorComponent*>& GetInstanceComponents() const { return InstanceComponents; }
    // The actors of this actor's child-actor components, and with bIncludeDescendants theirs too.
    void GetAllChildActors(std::vector<AActor*>& ChildActors, bool bIncludeDescendants = true) const;

    bool IsHidden() const { return bHidden; }
    // Hides or shows the whole actor in game; its components' render states are marked dirty.
    void SetActorHiddenInGame(bool bNewHidden);
    bool ActorHasTag(const FString& Tag) const;

    // Asks the world to destroy the actor. True when it is destroyed or already being destroyed;
    // false for an actor outside any world.
    bool Destroy();
    bool IsActorBeingDestroyed() const { return bActorIsBeingDestroyed; }
    bool HasActorBegunPlay() const { return bActorHasBegunPlay; }
    // Completes a deferred spawn: places the root at Transform, registers the components and
    // begins play when the world is in play. Does nothing for an actor spawned normally.
    void FinishSpawning(const FTransform& Transform);
    // Runs BeginPlay once (components first); the world calls it when play begins or on spawn.
    void DispatchBeginPlay();

    virtual void Tick(float DeltaSeconds);
    void SetActorTickEnabled(bool bEnabled) { PrimaryActorTick.SetTickFunctionEnable(bEnabled); }
    bool IsActorTickEnabled() const { return PrimaryActorTick.IsTickFunctionEnabled(); }

    ULevel* GetLevel() const;
    UWorld* GetWorld() const override;
    void AddReferencedObjects(FReferenceCollector& Collector) override;

    FActorTickFunction PrimaryActorTick;
    std::vector<FString> Tags;
    // Fired once by Destroy, after EndPlay.
    FActorDestroyedSignature OnDestroyed;
    // Fired once when play ends for the actor, with the reason.
    FActorEndPlaySignature OnEndPlay;

protected:
    // Spawned actors get this after construction, before their components register.
    virtual void PostActorCreated() {}
    // After the components registered at spawn.
    virtual void PostInitializeComponents() {}
    // Lifecycle hooks; call Super's versions.
    virtual void BeginPlay();
    virtual void EndPlay(EEndPlayReason EndPlayReason);
    virtual void Destroyed();

    USceneComponent* RootComponent = nullptr;
    bool bHidden = false;

private:
    friend class UActorComponent;
    friend class USceneComponent;
    friend class UWorld;
    // Ends play once: EndPlay on the actor, which ends its components, then OnEndPlay.
    void RouteEndPlay(EEndPlayReason EndPlayReason);
    // The world's half of destruction: end play, Destroyed, OnDestroyed, components gone.
    void DestroyFromWorld();
    void OnComponentCreated(UActorComponent* Component);
    // Called from USceneComponent's constructor, where the object already is a scene component.
    void OnSceneComponentCreated(USceneComponent* Component);
    // Component registration, PostInitializeComponents and BeginPlay of a spawn.
    void CompleteSpawn();

    std::vector<UActorComponent*> OwnedComponents;
    std::vector<UActorComponent*> InstanceComponents;
    bool bActorEnableCollision = true;
    AActor* Owner = nullptr;
    APawn* Instigator = nullptr;
    bool bActorHasBegunPlay = false;
    bool bActorIsBeingDestroyed = false;
    bool bActorEndedPlay = false;
    bool bDeferredSpawnPending = false;
};

template <class T> T* AActor::CreateDefaultSubobject(const FString& SubobjectName)
{
    return NewObject<T>(this, SubobjectName);
}

template <class T> void AActor::GetComponents(std::vector<T*>& OutComponents) const
{
    OutComponents.clear();
    for (UActorComponent* Component : OwnedComponents)
    {
        if (T* Typed = Cast<T>(Component))
        {
            OutComponents.push_back(Typed);
        }
    }
}
