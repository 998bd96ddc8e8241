// Exact ray-triangle intersection (both faces count), with the ray parameter and barycentric
// coordinates of the hit. Any thread.
#pragma once
#include "GeometryRay.h"
#include "Math/Vector.h"

class FIntrRay3Triangle3d
{
public:
    FIntrRay3Triangle3d(const FRay3d& InRay, const FVector& InA, const FVector& InB, const FVector& InC)
        : Ray(InRay), A(InA), B(InB), C(InC)
    {
    }

    // True when the ray (parameter >= 0) meets the triangle; the hit fields are then valid. A ray lying in
    // the triangle's plane, and a degenerate triangle, give no hit.
    bool Find();

    FRay3d Ray;
    FVector A, B, C;

    bool bIntersects = false;
    double RayParameter = 0.0;
    // Weights of A, B and C at the hit.
    FVector TriangleBaryCoords = FVector::ZeroVector;
};
