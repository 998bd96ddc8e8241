// Narrow-phase collision in world space, double precision: a moving core (point, segment or
// oriented box, optionally rounded by a radius) against a box, sphere, capsule or triangle.
// Boxes against boxes and triangles use continuous separating-axis tests; rounded shapes find the
// first contact on their (convex) distance along the move. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Quat.h"
#include "Math/Vector.h"

namespace CollisionGeometry
{
struct FOrientedBox
{
    FVector Center = FVector::ZeroVector;
    FVector Axis[3] = {FVector(1, 0, 0), FVector(0, 1, 0), FVector(0, 0, 1)};
    FVector Extent = FVector::ZeroVector;

    FOrientedBox() = default;
    FOrientedBox(const FVector& InCenter, const FQuat& Rotation, const FVector& InExtent);
    FVector ToLocal(const FVector& P) const;
    FVector ToWorld(const FVector& Local) const;
};

// A convex core and the radius around it: a sphere is a point, a capsule a segment.
struct FCore
{
    enum class EKind : uint8
    {
        Point,
        Segment,
        Box,
        Triangle,
    };
    EKind Kind = EKind::Point;
    FVector P[3] = {FVector::ZeroVector, FVector::ZeroVector, FVector::ZeroVector};
    FOrientedBox Box;
    double Radius = 0.0;

    static FCore MakePoint(const FVector& P0, double InRadius = 0.0);
    static FCore MakeSegment(const FVector& P0, const FVector& P1, double InRadius);
    static FCore MakeBox(const FOrientedBox& InBox);
    static FCore MakeTriangle(const FVector& A, const FVector& B, const FVector& C);
    FCore Translated(const FVector& Offset) const;
};

struct FContact
{
    // Fraction of Delta at first contact; 0 when penetrating at the start.
    double Time = 1.0;
    bool bStartPenetrating = false;
    double PenetrationDepth = 0.0;
    // Normal of the contact, pointing from the target towards the moving shape.
    FVector Normal = FVector::ZeroVector;
    FVector ImpactPoint = FVector::ZeroVector;
};

// First contact of Moving (moved by Delta from where it is) with Target within [0, 1] of Delta.
// Delta must not be zero; Moving and Target are never both boxes or triangles unless Moving is a
// box (the separating-axis pair). False when they do not meet.
bool Sweep(const FCore& Moving, const FVector& Delta, const FCore& Target, FContact& OutContact);

// Closest points of two cores (radii ignored); returns their distance.
double CoreDistance(const FCore& A, const FCore& B, FVector& OutPointA, FVector& OutPointB);

// Two-sided ray against a triangle: T along the unnormalised Dir (any sign of the face).
bool RayTriangle(const FVector& Origin, const FVector& Dir, const FVector& A, const FVector& B,
                 const FVector& C, double& OutT);

FVector ClosestPointOnTriangle(const FVector& P, const FVector& A, const FVector& B, const FVector& C);
} // namespace CollisionGeometry
