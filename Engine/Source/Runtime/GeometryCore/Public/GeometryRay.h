// A ray: origin and unit direction, in double precision. Any thread.
#pragma once
#include "Math/Vector.h"

struct FRay3d
{
    FVector Origin = FVector::ZeroVector;
    // Kept unit length by the constructor (a zero direction stays zero and hits nothing).
    FVector Direction = FVector(1.0, 0.0, 0.0);

    FRay3d() = default;
    FRay3d(const FVector& InOrigin, const FVector& InDirection, bool bIsNormalized = false)
        : Origin(InOrigin), Direction(bIsNormalized ? InDirection : InDirection.GetSafeNormal(0.0))
    {
    }

    FVector PointAt(double RayParameter) const { return Origin + Direction * RayParameter; }
};
