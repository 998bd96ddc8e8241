// UCapsuleComponent: an upright capsule (radius and half height, caps included) for collision and
// sweeps. Game thread.
#pragma once
#include "Components/PrimitiveComponent.h"

class UCapsuleComponent : public UPrimitiveComponent
{
    VELMORA_CLASS(UCapsuleComponent, UPrimitiveComponent)

    // The half height is raised to the radius when smaller.
    void InitCapsuleSize(float InRadius, float InHalfHeight);
    void SetCapsuleSize(float InRadius, float InHalfHeight) { InitCapsuleSize(InRadius, InHalfHeight); }
    float GetUnscaledCapsuleRadius() const { return CapsuleRadius; }
    float GetUnscaledCapsuleHalfHeight() const { return CapsuleHalfHeight; }
    FCollisionShape GetCollisionShape() const override;
    FBoxSphereBounds CalcBounds(const FTransform& LocalToWorld) const override;

    // Movement hints read by walking characters; kept for the settings a pawn makes.
    bool bCanCharacterStepUpOn = true;
    bool bShouldUpdatePhysicsVolume = false;
    bool bDynamicObstacle = false;

private:
    float CapsuleRadius = 22.0f;
    float CapsuleHalfHeight = 44.0f;
};
