// Where the gizmo sits for a target set.
#include "RTGizmoSubsystem.h"
#include "RuntimeGizmoTypes.h"

#include "Components/MeshComponent.h"
#include "Components/PrimitiveComponent.h"
#include "Components/SceneComponent.h"
#include "GameFramework/Actor.h"
#include "Math/Box.h"

#include <algorithm>
#include <cmath>

namespace
{
// Lights are known by actor tag, not by component class, so an untagged light is measured like an
// ordinary actor. The actor must not be null; the caller passes entries it has already validated.
bool IsLight(const AActor* Actor)
{
    return Actor->ActorHasTag(RTGizmoNames::PointLightTag) ||
           Actor->ActorHasTag(RTGizmoNames::SpotLightTag) ||
           Actor->ActorHasTag(RTGizmoNames::RectAreaLightTag);
}
} // namespace

// Filters out invalid and repeated actors first, so the same actor listed twice still takes the
// single-target route. For two or more, the pivot is the centre of their joint bounds, with no
// rotation and unit scale.
bool URTGizmoSubsystem::ComputePivotTransform(const std::vector<AActor*>& Targets, FTransform& OutTransform)
{
    std::vector<AActor*> Distinct;
    for (AActor* Actor : Targets)
    {
        if (IsValid(Actor) && std::find(Distinct.begin(), Distinct.end(), Actor) == Distinct.end())
        {
            Distinct.push_back(Actor);
        }
    }
    if (Distinct.size() < 2)
    {
        return ComputeSingleTargetPivot(Targets, OutTransform);
    }
    FBox Union;
    for (AActor* Actor : Distinct)
    {
        if (IsLight(Actor))
        {
            const FVector Centre = Actor->GetRootComponent()
                                       ? Actor->GetRootComponent()->GetComponentLocation()
                                       : FVector::ZeroVector;
            // A light counts as a 32-unit cube around its root, whatever its components' bounds
            // are. Two lights at X 0 and X 100 span -16 to 116, which puts the pivot at X 50.
            Union += FBox(Centre - FVector(16.0), Centre + FVector(16.0));
            continue;
        }
        std::vector<UPrimitiveComponent*> Components;
        Actor->GetComponents(Components);
        for (UPrimitiveComponent* Component : Components)
        {
            if (IsValid(Component) && !Component->ComponentHasTag(RTGizmoNames::OutlineProxyTag) &&
                !Component->ComponentHasTag(RTGizmoNames::LightEditorHelperTag) &&
                Component->IsRegistered() && Component->IsVisible())
            {
                Union += Component->GetBounds().GetBox();
            }
        }
    }
    if (Union.IsValid)
    {
        OutTransform = FTransform(Union.GetCenter());
        return true;
    }
    // With no bounds to use, for example when all components are hidden, the pivot falls back to
    // the average root location. If no actor has a root either, the result is false and
    // OutTransform stays untouched.
    FVector Sum = FVector::ZeroVector;
    int32 Count = 0;
    for (AActor* Actor : Distinct)
    {
        if (USceneComponent* Root = Actor->GetRootComponent())
        {
            Sum += Root->GetComponentLocation();
            ++Count;
        }
    }
    if (Count == 0)
    {
        return false;
    }
    OutTransform = FTransform(Sum / static_cast<double>(Count));
    return true;
}

bool URTGizmoSubsystem::ComputeSingleTargetPivot(const std::vector<AActor*>& Targets,
                                                 FTransform& OutTransform)
{
    // Picks one mesh's own location rather than a bounds centre. Meshes at (0,5), (0,2) and
    // (-10,9) are chosen in turn, each beating the one before, so (-10,9) wins. An actor without
    // meshes gives false, and the callers then leave the pivot where it is.
    bool bFound = false;
    FVector Chosen = FVector::ZeroVector;
    for (AActor* Actor : Targets)
    {
        if (!IsValid(Actor))
        {
            continue;
        }
        std::vector<UMeshComponent*> Meshes;
        Actor->GetComponents(Meshes);
        for (UMeshComponent* Mesh : Meshes)
        {
            const FVector Location = Mesh->GetComponentLocation();
            // Furthest towards -X, then -Y; Z never decides.
            if (!bFound || Location.X < Chosen.X || (Location.X - Chosen.X <= 1e-8 && Location.Y < Chosen.Y))
            {
                Chosen = Location;
                bFound = true;
            }
        }
    }
    if (bFound)
    {
        OutTransform = FTransform(Chosen);
    }
    return bFound;
}
