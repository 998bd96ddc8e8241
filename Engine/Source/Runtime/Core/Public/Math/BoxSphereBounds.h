// Bounds as a box and a sphere sharing one origin (double). Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Box.h"
#include "Math/Vector.h"
#include <iosfwd>

struct FBoxSphereBounds
{
    FVector Origin;
    FVector BoxExtent;
    double SphereRadius = 0;

    constexpr FBoxSphereBounds() = default;
    constexpr FBoxSphereBounds(const FVector& InOrigin, const FVector& InExtent, double InRadius)
        : Origin(InOrigin), BoxExtent(InExtent), SphereRadius(InRadius)
    {
    }
    // The box's centre and half size, with the radius of the sphere through its corners.
    explicit FBoxSphereBounds(const FBox& Box);

    FBox GetBox() const { return {Origin - BoxExtent, Origin + BoxExtent}; }
    // Transformed origin, the box around the transformed box, and the radius scaled by the largest
    // axis length (never above the new box's corner distance).
    FBoxSphereBounds TransformBy(const FMatrix& Matrix) const;
    FBoxSphereBounds TransformBy(const FTransform& Transform) const;

    // "Origin=%s, BoxExtent=(%s), SphereRadius=(%f)".
    FString ToString() const;
};

void PrintTo(const FBoxSphereBounds& Bounds, std::ostream* OS);
