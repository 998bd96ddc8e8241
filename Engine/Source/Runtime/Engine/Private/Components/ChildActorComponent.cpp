/*
 * Spawns an actor of a chosen class and keeps it attached to this component while the component is
 * registered. Registering creates the child, unregistering or destroying the component removes it,
 * and changing the class replaces it.
 */
#include "Components/ChildActorComponent.h"

#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UChildActorComponent, "Engine")
{
    Class.Function("GetChildActor", &UChildActorComponent::GetChildActor);
}

UChildActorComponent::UChildActorComponent() = default;

void UChildActorComponent::SetChildActorClass(UClass* InClass)
{
    ChildActorClass = InClass;
    // Before registration the class is just stored; OnRegister spawns the child later.
    if (IsRegistered())
    {
        CreateChildActor();
    }
}

void UChildActorComponent::CreateChildActor()
{
    // The old child goes first, so setting a null class simply removes it.
    DestroyChildActor();
    UWorld* World = GetWorld();
    if (!ChildActorClass || !World || World->IsTearingDown())
    {
        return;
    }
    FActorSpawnParameters Params;
    Params.Owner = GetOwner();
    const FTransform Transform = GetComponentTransform();
    ChildActor = World->SpawnActor(ChildActorClass, &Transform, Params);
    if (ChildActor)
    {
        ChildActor->AttachToComponent(this, FAttachmentTransformRules::KeepWorldTransform);
    }
}

void UChildActorComponent::DestroyChildActor()
{
    // The checks avoid a second Destroy on a child that is already going away by itself.
    if (IsValid(ChildActor) && !ChildActor->IsActorBeingDestroyed())
    {
        ChildActor->Destroy();
    }
    ChildActor = nullptr;
}

void UChildActorComponent::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    // Reported so the garbage collector sees both pointers as references.
    Collector.AddReferencedObject(ChildActorClass);
    Collector.AddReferencedObject(ChildActor);
}

void UChildActorComponent::OnRegister()
{
    Super::OnRegister();
    if (ChildActorClass && !ChildActor)
    {
        CreateChildActor();
    }
}

void UChildActorComponent::OnUnregister()
{
    DestroyChildActor();
    Super::OnUnregister();
}

void UChildActorComponent::OnComponentDestroyed(bool bDestroyingHierarchy)
{
    // The unregistration that follows destruction calls this again and finds ChildActor null.
    DestroyChildActor();
    Super::OnComponentDestroyed(bDestroyingHierarchy);
}
