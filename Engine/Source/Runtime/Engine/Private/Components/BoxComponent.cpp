/*
 * Box-shaped component that stores its half-size unscaled and applies the component scale when
 * asked for the scaled size or the bounds.
 */
#include "Components/BoxComponent.h"

#include "UObject/ReflectionBuilder.h"

#include <cmath>

VELMORA_REGISTER_CLASS(UBoxComponent, "Engine")
{
    Class.Property("BoxExtent", &UBoxComponent::BoxExtent,
                   EPropertyFlags::ReadOnly | EPropertyFlags::Private);
    Class.Function("SetBoxExtent", &UBoxComponent::SetBoxExtent, {"InBoxExtent", "bUpdateOverlaps"})
        .Default("bUpdateOverlaps", "true");
    Class.Function("GetUnscaledBoxExtent", &UBoxComponent::GetUnscaledBoxExtent);
    Class.Function("GetScaledBoxExtent", &UBoxComponent::GetScaledBoxExtent);
}

UBoxComponent::UBoxComponent() = default;

void UBoxComponent::SetBoxExtent(const FVector& InBoxExtent, bool /*bUpdateOverlaps*/)
{
    BoxExtent = InBoxExtent;
    // Bounds are computed from BoxExtent, so they must be refreshed after it changes.
    UpdateBounds();
    MarkRenderStateDirty();
}

FVector UBoxComponent::GetScaledBoxExtent() const
{
    // Absolute values keep a mirrored box positive: extent 50 with scale -2 gives 100.
    const FVector Scale = GetComponentScale();
    return FVector(BoxExtent.X * std::abs(Scale.X), BoxExtent.Y * std::abs(Scale.Y),
                   BoxExtent.Z * std::abs(Scale.Z));
}

FBoxSphereBounds UBoxComponent::CalcBounds(const FTransform& LocalToWorld) const
{
    // The unscaled extent is used because the transform brings the scale; a scaled one would count
    // it twice.
    return FBoxSphereBounds(FBox(-BoxExtent, BoxExtent)).TransformBy(LocalToWorld);
}
