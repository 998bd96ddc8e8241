// UBoxComponent: an axis-aligned box in the component's frame, used for collision. Game thread.
#pragma once
#include "Components/PrimitiveComponent.h"
#include "CoreTypes.h"
#include "Math/Vector.h"

class UBoxComponent : public UPrimitiveComponent
{
    VELMORA_CLASS(UBoxComponent, UPrimitiveComponent)
    UBoxComponent();

    // Half-size before the component's scale. Overlaps are not tracked here, so bUpdateOverlaps
    // has no effect.
    void SetBoxExtent(const FVector& InBoxExtent, bool bUpdateOverlaps = true);
    const FVector& GetUnscaledBoxExtent() const { return BoxExtent; }
    FVector GetScaledBoxExtent() const;
    FBoxSphereBounds CalcBounds(const FTransform& LocalToWorld) const override;

private:
    FVector BoxExtent{32.0, 32.0, 32.0};
};
