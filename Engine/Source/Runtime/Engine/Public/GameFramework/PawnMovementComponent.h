// UPawnMovementComponent: moves its updated component for the pawn that owns it, sweeping the
// component's shape through the world and stopping at the first blocking contact. Game thread.
#pragma once
#include "Components/ActorComponent.h"
#include "Engine/EngineTypes.h"
#include "Engine/HitResult.h"
#include "Math/Quat.h"
#include "Math/Vector.h"

class APawn;
class USceneComponent;

class UPawnMovementComponent : public UActorComponent
{
    VELMORA_CLASS(UPawnMovementComponent, UActorComponent)
    UPawnMovementComponent();

    void SetUpdatedComponent(USceneComponent* NewUpdatedComponent);
    USceneComponent* GetUpdatedComponent() const { return UpdatedComponent.Get(); }
    APawn* GetPawnOwner() const;

    // Moves the updated component by Delta and turns it to NewRotation. With bSweep a primitive's
    // shape sweeps on its object channel (the owner ignored) and stops just short of the first
    // blocking contact, which OutHit reports; a shape that starts inside something moves freely so
    // that it can leave. A non-finite delta moves nothing. True when the whole move was made.
    bool MoveUpdatedComponent(const FVector& Delta, const FQuat& NewRotation, bool bSweep,
                              FHitResult* OutHit = nullptr, ETeleportType Teleport = ETeleportType::None);

    // How far a swept move stays short of its contact, so that the next sweep starts outside.
    static constexpr double ContactOffset = 0.1;

private:
    TWeakObjectPtr<USceneComponent> UpdatedComponent;
};
