// Exact distance from a point to a triangle, with the nearest point and its barycentric coordinates.
// Any thread.
#pragma once
#include "Math/Vector.h"

class FDistPoint3Triangle3d
{
public:
    FDistPoint3Triangle3d(const FVector& InPoint, const FVector& InA, const FVector& InB, const FVector& InC)
        : Point(InPoint), A(InA), B(InB), C(InC)
    {
    }

    // Computes the nearest point; returns the squared distance. Degenerate triangles (segments, points)
    // give the nearest point on what is left of them.
    double ComputeResult();
    double GetSquared() { return ComputeResult(); }
    double Get() { return std::sqrt(ComputeResult()); }

    FVector Point;
    FVector A, B, C;

    // Valid after ComputeResult.
    FVector ClosestTrianglePoint = FVector::ZeroVector;
    // Weights of A, B and C; they sum to 1 and are all in [0, 1].
    FVector TriangleBaryCoords = FVector::ZeroVector;
    double DistanceSquared = 0.0;
};
