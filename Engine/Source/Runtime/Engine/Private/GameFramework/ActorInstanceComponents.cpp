// AActor's run-time instance components and its child actors.
#include "Components/ChildActorComponent.h"
#include "GameFramework/Actor.h"

#include <algorithm>

// Only records the component in a second list beside OwnedComponents; it neither registers the
// component nor makes this actor its owner. Null and repeats are ignored.
void AActor::AddInstanceComponent(UActorComponent* Component)
{
    if (Component && std::find(InstanceComponents.begin(), InstanceComponents.end(), Component) ==
                         InstanceComponents.end())
    {
        InstanceComponents.push_back(Component);
    }
}

void AActor::RemoveInstanceComponent(UActorComponent* Component)
{
    std::erase(InstanceComponents, Component);
}

void AActor::ClearInstanceComponents(bool bDestroyComponents)
{
    // The list is emptied before any component is destroyed, because destruction may lead back to
    // RemoveOwnedComponent, which erases from this same list. Without bDestroyComponents the
    // components live on and stay in OwnedComponents.
    const std::vector<UActorComponent*> Components = std::move(InstanceComponents);
    InstanceComponents.clear();
    if (bDestroyComponents)
    {
        for (UActorComponent* Component : Components)
        {
            if (IsValid(Component))
            {
                Component->DestroyComponent();
            }
        }
    }
}

// Appends to the caller's array without clearing it. An actor already listed is skipped and not
// entered again, so repeated links cannot recurse forever.
void AActor::GetAllChildActors(std::vector<AActor*>& ChildActors, bool bIncludeDescendants) const
{
    for (UActorComponent* Component : OwnedComponents)
    {
        const UChildActorComponent* ChildComponent = Cast<UChildActorComponent>(Component);
        AActor* Child = ChildComponent ? ChildComponent->GetChildActor() : nullptr;
        if (!IsValid(Child) || std::find(ChildActors.begin(), ChildActors.end(), Child) != ChildActors.end())
        {
            continue;
        }
        ChildActors.push_back(Child);
        if (bIncludeDescendants)
        {
            Child->GetAllChildActors(ChildActors, true);
        }
    }
}
