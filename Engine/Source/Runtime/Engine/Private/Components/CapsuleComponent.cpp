/*
 * Capsule component that keeps its radius and half-height unscaled, and derives the scaled
 * collision shape and the bounds from them.
 */
#include "Components/CapsuleComponent.h"

#include "CollisionShape.h"
#include "Math/Box.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <cmath>

VELMORA_REGISTER_CLASS(UCapsuleComponent, "Engine")
{
    Class.Function("SetCapsuleSize", &UCapsuleComponent::SetCapsuleSize, {"InRadius", "InHalfHeight"});
    Class.Function("GetUnscaledCapsuleRadius", &UCapsuleComponent::GetUnscaledCapsuleRadius);
    Class.Function("GetUnscaledCapsuleHalfHeight", &UCapsuleComponent::GetUnscaledCapsuleHalfHeight);
}

void UCapsuleComponent::InitCapsuleSize(float InRadius, float InHalfHeight)
{
    // NaN, infinite and negative radii become 0.
    CapsuleRadius = std::max(0.0f, std::isfinite(InRadius) ? InRadius : 0.0f);
    // The half-height includes the round cap, so it is never below the radius: radius 34 with
    // half-height 20 is stored as 34 and 34.
    CapsuleHalfHeight = std::max(CapsuleRadius, std::isfinite(InHalfHeight) ? InHalfHeight : 0.0f);
    UpdateBounds();
    MarkRenderStateDirty();
}

FCollisionShape UCapsuleComponent::GetCollisionShape() const
{
    const FVector Scale = GetComponentScale();
    // The cross-section must stay round, so the smaller side scale is used: scale (2, 3, 1) turns
    // radius 34 into 68.
    const double RadiusScale = std::min(std::abs(Scale.X), std::abs(Scale.Y));
    return FCollisionShape::MakeCapsule(CapsuleRadius * RadiusScale, CapsuleHalfHeight * std::abs(Scale.Z));
}

FBoxSphereBounds UCapsuleComponent::CalcBounds(const FTransform& LocalToWorld) const
{
    const FVector Extent(CapsuleRadius, CapsuleRadius, CapsuleHalfHeight);
    return FBoxSphereBounds(FBox(-Extent, Extent)).TransformBy(LocalToWorld);
}
