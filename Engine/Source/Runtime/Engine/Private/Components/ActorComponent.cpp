/*
 * Runs a component through its life: creation under an owning actor, registration with a world,
 * play, and destruction. Registration stores the world, calls the OnRegister hook, and begins play
 * at once if the owner is already playing. Destruction ends play, notifies, unregisters and marks
 * the object as garbage, in that order. The flags bRegistered, bHasBegunPlay and bIsBeingDestroyed
 * guard these steps against running twice.
 */
#include "Components/ActorComponent.h"

#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "UObject/ReflectionBuilder.h"
#include <algorithm>

VELMORA_REGISTER_CLASS(UActorComponent, "Engine")
{
    Class.Property("ComponentTags", &UActorComponent::ComponentTags, EPropertyFlags::ScriptReadWrite);
    Class.Function("GetOwner", static_cast<AActor* (UActorComponent::*)() const>(&UActorComponent::GetOwner),
                   EFunctionFlags::ScriptCallable);
    Class.Function("RegisterComponent", &UActorComponent::RegisterComponent, EFunctionFlags::ScriptCallable);
    Class.Function("UnregisterComponent", &UActorComponent::UnregisterComponent,
                   EFunctionFlags::ScriptCallable);
    Class.Function("IsRegistered", &UActorComponent::IsRegistered, EFunctionFlags::ScriptCallable);
    Class.Function("ComponentHasTag", &UActorComponent::ComponentHasTag, {"Tag"});
    Class.Function("SetComponentTickEnabled", &UActorComponent::SetComponentTickEnabled, {"bEnabled"});
}

UActorComponent::UActorComponent()
{
    // Derived constructors have not run yet, so a change they make to bStartWithTickEnabled is
    // picked up later, at registration.
    PrimaryComponentTick.SetTickFunctionEnable(PrimaryComponentTick.bStartWithTickEnabled);
    // A component made with an actor as outer belongs to it from the start, as the actor's own
    // constructor-made components do.
    if (AActor* Owner = Cast<AActor>(GetOuter()); Owner && !HasAnyFlags(RF_ClassDefaultObject))
    {
        Owner->OnComponentCreated(this);
    }
}

AActor* UActorComponent::GetOwner() const
{
    return GetTypedOuter<AActor>();
}

UWorld* UActorComponent::GetWorld() const
{
    // The world given at registration wins over the one the base class would find.
    if (UWorld* World = RegisteredWorld.Get())
    {
        return World;
    }
    return UObject::GetWorld();
}

void UActorComponent::RegisterComponent()
{
    AActor* Owner = GetOwner();
    RegisterComponentWithWorld(Owner ? Owner->GetWorld() : nullptr);
}

void UActorComponent::RegisterComponentWithWorld(UWorld* InWorld)
{
    // A component with no owner, or whose owner has no world, arrives here with null and stays
    // unregistered.
    if (bRegistered || bIsBeingDestroyed || !InWorld || !IsValid(this))
    {
        return;
    }
    // The tick flag follows bStartWithTickEnabled as set by derived constructors.
    if (!bHasBegunPlay)
    {
        PrimaryComponentTick.SetTickFunctionEnable(PrimaryComponentTick.bStartWithTickEnabled);
    }
    // World and flag are set before OnRegister so that overrides can already use GetWorld and
    // IsRegistered.
    RegisteredWorld = InWorld;
    bRegistered = true;
    OnRegister();
    AActor* Owner = GetOwner();
    // Unregistering leaves bHasBegunPlay set, so registering again does not begin play a second
    // time.
    if (Owner && Owner->HasActorBegunPlay() && !bHasBegunPlay)
    {
        BeginPlay();
    }
}

void UActorComponent::UnregisterComponent()
{
    if (!bRegistered)
    {
        return;
    }
    // The hook runs while the world and the flag are still in place, since overrides may need them
    // for their cleanup.
    OnUnregister();
    bRegistered = false;
    RegisteredWorld.Reset();
}

void UActorComponent::DestroyComponent([[maybe_unused]] bool bPromoteChildren)
{
    if (bIsBeingDestroyed)
    {
        return;
    }
    AActor* Owner = GetOwner();
    DestroyFromOwner();
    if (Owner)
    {
        Owner->RemoveOwnedComponent(this);
    }
}

void UActorComponent::DestroyFromOwner()
{
    if (bIsBeingDestroyed)
    {
        return;
    }
    // Set before any callback, so a destroy or register call made from EndPlay or
    // OnComponentDestroyed returns at once.
    bIsBeingDestroyed = true;
    if (bHasBegunPlay)
    {
        EndPlay(EEndPlayReason::Destroyed);
    }
    OnComponentDestroyed(false);
    UnregisterComponent();
    MarkAsGarbage();
}

void UActorComponent::BeginPlay()
{
    bHasBegunPlay = true;
}

void UActorComponent::EndPlay([[maybe_unused]] EEndPlayReason EndPlayReason)
{
    bHasBegunPlay = false;
}

void UActorComponent::TickComponent([[maybe_unused]] float DeltaTime, [[maybe_unused]] ELevelTick TickType,
                                    [[maybe_unused]] FActorComponentTickFunction* ThisTickFunction)
{
}

bool UActorComponent::ComponentHasTag(const FString& Tag) const
{
    // An empty tag never matches, even if the list holds an empty entry.
    return !Tag.empty() && std::find(ComponentTags.begin(), ComponentTags.end(), Tag) != ComponentTags.end();
}

void UActorComponent::MarkRenderStateDirty() {}

void UActorComponent::OnRegister() {}

void UActorComponent::OnUnregister() {}

void UActorComponent::OnComponentDestroyed([[maybe_unused]] bool bDestroyingHierarchy) {}
