/*
 * Implements an actor as an owner of components that takes its place in the world from one root
 * scene component. Spawning registers the components, runs PostInitializeComponents and then
 * begins play if the world has begun; a deferred spawn does this from FinishSpawning instead.
 * Ending goes through RouteEndPlay, which runs EndPlay at most once for each time play began, and
 * DestroyFromWorld then destroys the components and drops the references. The register, play and
 * destroy loops walk a copy of the component list, so the list may change under them.
 */
#include "GameFramework/Actor.h"

#include "Components/ActorComponent.h"
#include "Components/ChildActorComponent.h"
#include "Components/PrimitiveComponent.h"
#include "Components/SceneComponent.h"
#include "Engine/Level.h"
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ReflectionBuilder.h"
#include <algorithm>

VELMORA_REGISTER_ENUM(EEndPlayReason, "Engine")
{
    Enum.Value("Destroyed", EEndPlayReason::Destroyed)
        .Value("LevelTransition", EEndPlayReason::LevelTransition)
        .Value("EndPlayInEditor", EEndPlayReason::EndPlayInEditor)
        .Value("RemovedFromWorld", EEndPlayReason::RemovedFromWorld)
        .Value("Quit", EEndPlayReason::Quit);
}

VELMORA_REGISTER_ENUM(EComponentMobility, "Engine")
{
    Enum.Value("Static", EComponentMobility::Static)
        .Value("Stationary", EComponentMobility::Stationary)
        .Value("Movable", EComponentMobility::Movable);
}

VELMORA_REGISTER_ENUM(ESpawnActorCollisionHandlingMethod, "Engine")
{
    Enum.Value("Undefined", ESpawnActorCollisionHandlingMethod::Undefined)
        .Value("AlwaysSpawn", ESpawnActorCollisionHandlingMethod::AlwaysSpawn)
        .Value("AdjustIfPossibleButAlwaysSpawn",
               ESpawnActorCollisionHandlingMethod::AdjustIfPossibleButAlwaysSpawn)
        .Value("AdjustIfPossibleButDontSpawnIfColliding",
               ESpawnActorCollisionHandlingMethod::AdjustIfPossibleButDontSpawnIfColliding)
        .Value("DontSpawnIfColliding", ESpawnActorCollisionHandlingMethod::DontSpawnIfColliding);
}

VELMORA_REGISTER_CLASS(AActor, "Engine")
{
    Class
        .Property("RootComponent", &AActor::RootComponent,
                  EPropertyFlags::Protected | EPropertyFlags::ReadOnly)
        .Property("Tags", &AActor::Tags, EPropertyFlags::ScriptReadWrite)
        .Property("bHidden", &AActor::bHidden, EPropertyFlags::Protected | EPropertyFlags::ReadOnly)
        .Property("Owner", &AActor::Owner, EPropertyFlags::Private | EPropertyFlags::ReadOnly)
        .Property("OnDestroyed", &AActor::OnDestroyed, EPropertyFlags::Assignable)
        .Property("OnEndPlay", &AActor::OnEndPlay, EPropertyFlags::Assignable);
    Class.Function("GetRootComponent", &AActor::GetRootComponent, EFunctionFlags::ScriptCallable);
    Class.Function("GetActorTransform", &AActor::GetActorTransform, EFunctionFlags::ScriptCallable);
    Class.Function("GetActorLocation", &AActor::GetActorLocation, EFunctionFlags::ScriptCallable);
    Class.Function("GetActorRotation", &AActor::GetActorRotation, EFunctionFlags::ScriptCallable);
    Class.Function("GetActorScale3D", &AActor::GetActorScale3D, EFunctionFlags::ScriptCallable);
    Class.Function("SetActorTransform", &AActor::SetActorTransform, {"NewTransform"});
    Class.Function("SetActorLocation", &AActor::SetActorLocation, {"NewLocation"});
    Class.Function("SetActorRotation", &AActor::SetActorRotation, {"NewRotation"});
    Class.Function("SetActorScale3D", &AActor::SetActorScale3D, {"NewScale3D"});
    Class.Function("GetOwner", &AActor::GetOwner, EFunctionFlags::ScriptCallable);
    Class.Function("SetOwner", &AActor::SetOwner, {"NewOwner"});
    Class.Function("SetActorHiddenInGame", &AActor::SetActorHiddenInGame, {"bNewHidden"});
    Class.Function("ActorHasTag", &AActor::ActorHasTag, {"Tag"});
    // Scripts reach Destroy under the name K2_DestroyActor.
    Class.Function("K2_DestroyActor", &AActor::Destroy, EFunctionFlags::ScriptCallable);
    Class
        .Function("GetComponentsBoundingBox", &AActor::GetComponentsBoundingBox,
                  {"bNonColliding", "bIncludeFromChildActors"})
        .Default("bNonColliding", "false")
        .Default("bIncludeFromChildActors", "false");
    Class.Function("AddComponentByClass", &AActor::AddComponentByClass,
                   {"Class", "bManualAttachment", "RelativeTransform", "bDeferredFinish"});
    Class.Function("GetAttachParentActor", &AActor::GetAttachParentActor, EFunctionFlags::ScriptCallable);
    Class.Function("SetActorTickEnabled", &AActor::SetActorTickEnabled, {"bEnabled"});
}

AActor::AActor()
{
    // Copies the start setting into the live tick state. A subclass constructor runs after this
    // one, so changing bStartWithTickEnabled there does not alter the state set here.
    PrimaryActorTick.SetTickFunctionEnable(PrimaryActorTick.bStartWithTickEnabled);
}

// Refuses a component owned by another actor, because moving this actor would then move the other
// one's component. Null is accepted and leaves the actor without a root. The former root stays in
// OwnedComponents.
bool AActor::SetRootComponent(USceneComponent* NewRootComponent)
{
    if (NewRootComponent && NewRootComponent->GetOwner() != this)
    {
        return false;
    }
    RootComponent = NewRootComponent;
    return true;
}

void AActor::OnComponentCreated(UActorComponent* Component)
{
    AddOwnedComponent(Component);
}

void AActor::OnSceneComponentCreated(USceneComponent* Component)
{
    // The first scene component made becomes the root, as the constructors of actors expect when
    // they make their root before any other scene component. This runs from USceneComponent's own
    // constructor: a cast from UActorComponent's constructor would name an object that is not yet
    // a scene component.
    if (!RootComponent)
    {
        RootComponent = Component;
    }
}

// Null and repeats are ignored, so the loops over the list meet each component once, in the order
// added.
void AActor::AddOwnedComponent(UActorComponent* Component)
{
    if (Component &&
        std::find(OwnedComponents.begin(), OwnedComponents.end(), Component) == OwnedComponents.end())
    {
        OwnedComponents.push_back(Component);
    }
}

// Takes the component out of both lists. If it was the root, no other scene component is promoted
// in its place, so the transform getters fall back to their neutral values.
void AActor::RemoveOwnedComponent(UActorComponent* Component)
{
    OwnedComponents.erase(std::remove(OwnedComponents.begin(), OwnedComponents.end(), Component),
                          OwnedComponents.end());
    std::erase(InstanceComponents, Component);
    if (Component == RootComponent)
    {
        RootComponent = nullptr;
    }
}

// Returns the first match in the order the components were added, so with several of one class the
// earliest wins.
UActorComponent* AActor::FindComponentByClass(const UClass* ComponentClass) const
{
    for (UActorComponent* Component : OwnedComponents)
    {
        if (Component && Component->IsA(ComponentClass))
        {
            return Component;
        }
    }
    return nullptr;
}

void AActor::RegisterAllComponents()
{
    UWorld* World = GetWorld();
    // The root first, so children registering afterwards see its world transform.
    if (RootComponent)
    {
        RootComponent->RegisterComponentWithWorld(World);
    }
    // This copy normally holds the root too, so the root is passed to RegisterComponentWithWorld a
    // second time.
    const std::vector<UActorComponent*> Components = OwnedComponents;
    for (UActorComponent* Component : Components)
    {
        Component->RegisterComponentWithWorld(World);
    }
}

void AActor::UnregisterAllComponents()
{
    const std::vector<UActorComponent*> Components = OwnedComponents;
    for (UActorComponent* Component : Components)
    {
        Component->UnregisterComponent();
    }
}

// An actor stores no transform of its own. Without a root, this and the getters below give neutral
// values: identity, zero location and rotation, and a scale of one.
FTransform AActor::GetActorTransform() const
{
    return RootComponent ? RootComponent->GetComponentTransform() : FTransform::Identity;
}

FVector AActor::GetActorLocation() const
{
    return RootComponent ? RootComponent->GetComponentLocation() : FVector::ZeroVector;
}

FRotator AActor::GetActorRotation() const
{
    return RootComponent ? RootComponent->GetComponentRotation() : FRotator::ZeroRotator;
}

FQuat AActor::GetActorQuat() const
{
    return RootComponent ? RootComponent->GetComponentQuat() : FQuat::Identity;
}

FVector AActor::GetActorScale3D() const
{
    return RootComponent ? RootComponent->GetComponentScale() : FVector::OneVector;
}

FVector AActor::GetActorForwardVector() const
{
    return GetActorQuat().GetForwardVector();
}

FVector AActor::GetActorRightVector() const
{
    return GetActorQuat().GetRightVector();
}

FVector AActor::GetActorUpVector() const
{
    return GetActorQuat().GetUpVector();
}

// Moves the actor by moving its root in world space. False means there was no root to move, and
// the same holds for the location and rotation setters below.
bool AActor::SetActorTransform(const FTransform& NewTransform)
{
    if (!RootComponent)
    {
        return false;
    }
    RootComponent->SetWorldTransform(NewTransform);
    return true;
}

bool AActor::SetActorLocation(const FVector& NewLocation)
{
    if (!RootComponent)
    {
        return false;
    }
    RootComponent->SetWorldLocation(NewLocation);
    return true;
}

bool AActor::SetActorRotation(const FRotator& NewRotation)
{
    if (!RootComponent)
    {
        return false;
    }
    RootComponent->SetWorldRotation(NewRotation);
    return true;
}

bool AActor::SetActorLocationAndRotation(const FVector& NewLocation, const FRotator& NewRotation)
{
    if (!RootComponent)
    {
        return false;
    }
    RootComponent->SetWorldLocationAndRotation(NewLocation, NewRotation);
    return true;
}

void AActor::SetActorScale3D(const FVector& NewScale3D)
{
    if (RootComponent)
    {
        RootComponent->SetWorldScale3D(NewScale3D);
    }
}

// Joins the bounds of the registered primitives; those without collision count only when
// bNonColliding is set. With bIncludeFromChildActors the search goes down through child actors at
// any depth, since the recursive call passes true.
FBox AActor::GetComponentsBoundingBox(bool bNonColliding, bool bIncludeFromChildActors) const
{
    FBox Box;
    for (UActorComponent* Component : OwnedComponents)
    {
        const UPrimitiveComponent* Primitive = Cast<UPrimitiveComponent>(Component);
        if (Primitive && Primitive->IsRegistered() && (bNonColliding || Primitive->IsCollisionEnabled()))
        {
            Box += Primitive->GetBounds().GetBox();
        }
        const UChildActorComponent* ChildComponent =
            bIncludeFromChildActors ? Cast<UChildActorComponent>(Component) : nullptr;
        const AActor* Child = ChildComponent ? ChildComponent->GetChildActor() : nullptr;
        if (Child && Child != this)
        {
            const FBox ChildBox = Child->GetComponentsBoundingBox(bNonColliding, true);
            // A child without a qualifying primitive has no valid box, and adding it anyway could
            // stretch the result.
            if (ChildBox.IsValid)
            {
                Box += ChildBox;
            }
        }
    }
    return Box;
}

// Creates a component at run time, with this actor as its outer. Returns null for a missing class,
// a class that is not a component, or an actor that is no longer valid.
UActorComponent* AActor::AddComponentByClass(UClass* Class, bool bManualAttachment,
                                             const FTransform& RelativeTransform, bool bDeferredFinish)
{
    if (!Class || !Class->IsChildOf(UActorComponent::StaticClass()) || !IsValid(this))
    {
        return nullptr;
    }
    UActorComponent* Component = NewObject<UActorComponent>(this, Class);
    if (USceneComponent* Scene = Cast<USceneComponent>(Component))
    {
        Scene->SetRelativeTransform(RelativeTransform);
        // A scene component made on a rootless actor may already have become the root through
        // OnSceneComponentCreated during NewObject. The test against RootComponent in the second
        // branch then keeps it from being attached to itself.
        if (!RootComponent)
        {
            SetRootComponent(Scene);
        }
        else if (!bManualAttachment && Scene != RootComponent)
        {
            Scene->SetupAttachment(RootComponent);
        }
    }
    // With bDeferredFinish, or without a world, the component comes back unregistered. The caller
    // can then finish setting it up before registering it.
    if (!bDeferredFinish && GetWorld())
    {
        Component->RegisterComponent();
    }
    return Component;
}

// Attaches root to root. Attaching to itself is refused here, and a missing root on either side
// makes AttachToComponent return false.
bool AActor::AttachToActor(AActor* ParentActor, const FAttachmentTransformRules& AttachmentRules)
{
    if (!ParentActor || ParentActor == this)
    {
        return false;
    }
    return AttachToComponent(ParentActor->GetRootComponent(), AttachmentRules);
}

bool AActor::AttachToComponent(USceneComponent* Parent, const FAttachmentTransformRules& AttachmentRules)
{
    return RootComponent && Parent && RootComponent->AttachToComponent(Parent, AttachmentRules);
}

void AActor::DetachFromActor(const FDetachmentTransformRules& DetachmentRules)
{
    if (RootComponent)
    {
        RootComponent->DetachFromComponent(DetachmentRules);
    }
}

// Looks only at what the root is attached to. GetAttachedActors goes the other way and looks below
// every scene component of the actor, so a child actor hung on a non-root component is found
// there.
AActor* AActor::GetAttachParentActor() const
{
    USceneComponent* Parent = RootComponent ? RootComponent->GetAttachParent() : nullptr;
    return Parent ? Parent->GetOwner() : nullptr;
}

// Collects the owners of components attached to this actor's scene components, depth first: if B
// and C are attached here and D is attached to B, the recursive result is B, D, C.
void AActor::GetAttachedActors(std::vector<AActor*>& OutActors, bool bResetArray,
                               bool bRecursivelyIncludeAttachedActors) const
{
    if (bResetArray)
    {
        OutActors.clear();
    }
    for (UActorComponent* Component : OwnedComponents)
    {
        USceneComponent* Scene = Cast<USceneComponent>(Component);
        if (!Scene)
        {
            continue;
        }
        for (USceneComponent* Child : Scene->GetAttachChildren())
        {
            AActor* ChildOwner = Child ? Child->GetOwner() : nullptr;
            // The output also serves as the visited set, which stops the recursion on a loop and
            // keeps an actor attached at several points from being listed twice. An actor the
            // caller left in an uncleared array is skipped together with its own children.
            if (!ChildOwner || ChildOwner == this ||
                std::find(OutActors.begin(), OutActors.end(), ChildOwner) != OutActors.end())
            {
                continue;
            }
            OutActors.push_back(ChildOwner);
            if (bRecursivelyIncludeAttachedActors)
            {
                ChildOwner->GetAttachedActors(OutActors, false, true);
            }
        }
    }
}

void AActor::SetOwner(AActor* NewOwner)
{
    Owner = NewOwner;
}

void AActor::SetActorHiddenInGame(bool bNewHidden)
{
    // Without a real change, no render state is marked dirty.
    if (bHidden == bNewHidden)
    {
        return;
    }
    bHidden = bNewHidden;
    for (UActorComponent* Component : OwnedComponents)
    {
        Component->MarkRenderStateDirty();
    }
}

// An empty tag never matches, even if Tags holds an empty string.
bool AActor::ActorHasTag(const FString& Tag) const
{
    return !Tag.empty() && std::find(Tags.begin(), Tags.end(), Tag) != Tags.end();
}

// Returns true at once when destruction is already under way, so a call made from an OnEndPlay or
// OnDestroyed handler does not start it again. Otherwise the world carries it out, and an actor
// outside a world gets false.
bool AActor::Destroy()
{
    if (bActorIsBeingDestroyed)
    {
        return true;
    }
    UWorld* World = GetWorld();
    return World && World->DestroyActor(this);
}

// Does its work only once, for a spawn that is still pending; later calls, and calls on an actor
// being destroyed, do nothing.
void AActor::FinishSpawning(const FTransform& Transform)
{
    if (!bDeferredSpawnPending || bActorIsBeingDestroyed)
    {
        return;
    }
    // Must be cleared before CompleteSpawn, because DispatchBeginPlay turns the actor away while
    // the flag is set.
    bDeferredSpawnPending = false;
    if (RootComponent)
    {
        // The root is placed before registration, so components register at their final position.
        RootComponent->SetWorldTransform(Transform);
    }
    CompleteSpawn();
}

// The order matters: PostInitializeComponents may count on registered components, and play begins
// after both.
void AActor::CompleteSpawn()
{
    RegisterAllComponents();
    PostInitializeComponents();
    UWorld* World = GetWorld();
    // The steps above can destroy the actor, so the flag is tested again. In a world that has not
    // begun play, the actor is left ready but not started.
    if (World && World->HasBegunPlay() && !bActorIsBeingDestroyed)
    {
        DispatchBeginPlay();
    }
}

void AActor::DispatchBeginPlay()
{
    // A deferred spawn begins play from FinishSpawning, once its components are registered.
    if (bActorHasBegunPlay || bActorIsBeingDestroyed || bDeferredSpawnPending)
    {
        return;
    }
    // Arms RouteEndPlay again, so an actor that left play and begins anew also gets a new EndPlay.
    bActorEndedPlay = false;
    BeginPlay();
}

void AActor::BeginPlay()
{
    // Overrides need to call this base method. Without the flag, RouteEndPlay would take the actor
    // for one that never began and skip EndPlay. It is set before the components start, so they
    // see an actor already in play.
    bActorHasBegunPlay = true;
    const std::vector<UActorComponent*> Components = OwnedComponents;
    for (UActorComponent* Component : Components)
    {
        // Leaves out unregistered components and those that have already begun.
        if (Component->IsRegistered() && !Component->HasBegunPlay())
        {
            Component->BeginPlay();
        }
    }
}

void AActor::Tick([[maybe_unused]] float DeltaSeconds) {}

void AActor::EndPlay(EEndPlayReason EndPlayReason)
{
    bActorHasBegunPlay = false;
    // Listeners hear of the end before the components do, so they can still use components that
    // are in play, while the actor itself no longer counts as playing.
    OnEndPlay.Broadcast(this, EndPlayReason);
    const std::vector<UActorComponent*> Components = OwnedComponents;
    for (UActorComponent* Component : Components)
    {
        if (Component->HasBegunPlay())
        {
            Component->EndPlay(EndPlayReason);
        }
    }
}

void AActor::Destroyed()
{
    OnDestroyed.Broadcast(this);
}

void AActor::RouteEndPlay(EEndPlayReason EndPlayReason)
{
    if (bActorEndedPlay)
    {
        return;
    }
    // Set before EndPlay runs, so a handler that ends or destroys the actor from inside it does
    // not cause a second EndPlay. An actor that never began is marked too, but gets no EndPlay
    // call.
    bActorEndedPlay = true;
    if (bActorHasBegunPlay)
    {
        EndPlay(EndPlayReason);
    }
}

void AActor::DestroyFromWorld()
{
    // Set first, so handlers run below cannot restart play, and their calls to Destroy return at
    // once.
    bActorIsBeingDestroyed = true;
    RouteEndPlay(EEndPlayReason::Destroyed);
    // Sent after EndPlay but before the components are destroyed, so OnDestroyed handlers can
    // still read the root and its transform.
    Destroyed();
    const std::vector<UActorComponent*> Components = OwnedComponents;
    for (UActorComponent* Component : Components)
    {
        Component->DestroyFromOwner();
    }
    // Cleared only after every component has been told. The loop uses its own copy, so a component
    // may remove itself from the list meanwhile.
    OwnedComponents.clear();
    InstanceComponents.clear();
    RootComponent = nullptr;
    Owner = nullptr;
    Instigator = nullptr;
    MarkAsGarbage();
}

ULevel* AActor::GetLevel() const
{
    return GetTypedOuter<ULevel>();
}

// The world comes from the enclosing level, so an actor whose outer chain holds no level has none.
// Callers must expect null.
UWorld* AActor::GetWorld() const
{
    ULevel* Level = GetLevel();
    return Level ? Level->OwningWorld : nullptr;
}

void AActor::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObjects(OwnedComponents);
    // Entries the collector cleared are erased, because loops such as those in BeginPlay and
    // SetActorHiddenInGame use the pointers without a null check.
    std::erase(OwnedComponents, nullptr);
    Collector.AddReferencedObjects(InstanceComponents);
    std::erase(InstanceComponents, nullptr);
    // A reference to a collected owner or instigator is cleared by the collector.
    Collector.AddReferencedObject(Owner);
    Collector.AddReferencedObject(Instigator);
}
