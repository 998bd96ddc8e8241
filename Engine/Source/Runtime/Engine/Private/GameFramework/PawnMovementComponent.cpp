/*
 * Moves a chosen component by a delta and a new rotation, optionally sweeping its collision shape
 * along the way and stopping short of the first blocking hit. The component to move is set through
 * SetUpdatedComponent and may be missing, in which case nothing moves.
 */
#include "GameFramework/PawnMovementComponent.h"

#include "CollisionQueryParams.h"
#include "CollisionShape.h"
#include "Components/PrimitiveComponent.h"
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>

VELMORA_REGISTER_CLASS(UPawnMovementComponent, "Engine") {}

UPawnMovementComponent::UPawnMovementComponent()
{
    PrimaryComponentTick.bCanEverTick = true;
}

void UPawnMovementComponent::SetUpdatedComponent(USceneComponent* NewUpdatedComponent)
{
    UpdatedComponent = NewUpdatedComponent;
}

APawn* UPawnMovementComponent::GetPawnOwner() const
{
    return GetOwner<APawn>();
}

bool UPawnMovementComponent::MoveUpdatedComponent(const FVector& Delta, const FQuat& NewRotation, bool bSweep,
                                                  FHitResult* OutHit, ETeleportType /*Teleport*/)
{
    USceneComponent* Updated = UpdatedComponent.Get();
    const FVector Start = Updated ? Updated->GetComponentLocation() : FVector::ZeroVector;
    if (OutHit)
    {
        // Reset before any early return, so the caller never reads a hit left from an earlier
        // move.
        OutHit->Reset(Start, Start + Delta);
    }
    if (!Updated || Delta.ContainsNaN() || NewRotation.ContainsNaN())
    {
        return false;
    }
    FVector Applied = Delta;
    bool bWhole = true;
    UPrimitiveComponent* Primitive = Cast<UPrimitiveComponent>(Updated);
    UWorld* World = Updated->GetWorld();
    const double Length = Delta.Size();
    // When one of these conditions fails, the component goes the full way untested. A zero delta
    // never sweeps, so turning in place is not checked for collision.
    if (bSweep && Primitive && World && Length > 0.0 && Primitive->IsQueryCollisionEnabled())
    {
        FCollisionQueryParams Params;
        Params.AddIgnoredActor(GetOwner());
        FHitResult Hit;
        const bool bHit = World->SweepSingleByChannel(Hit, Start, Start + Delta, NewRotation,
                                                      Primitive->GetCollisionObjectType(),
                                                      Primitive->GetCollisionShape(), Params);
        if (bHit && Hit.IsValidBlockingHit())
        {
            // Stop just short of the contact so that the next sweep does not start inside.
            const double Travel = std::max(0.0, Hit.Time * Length - ContactOffset);
            // With a Length of 100, a hit Time of 0.25 and a ContactOffset of 1, Travel is 24 and
            // 0.24 of Delta is applied. A contact closer than the offset gives 0 instead of a step
            // backwards.
            Applied = Delta * (Travel / Length);
            bWhole = false;
            if (OutHit)
            {
                *OutHit = Hit;
            }
        }
    }
    // The rotation is applied in full even when the move was cut short; false tells the caller
    // only that the path was blocked.
    Updated->SetWorldLocationAndRotation(Start + Applied, NewRotation.Rotator());
    return bWhole;
}
