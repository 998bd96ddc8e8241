// FCollisionShape: the shape a sweep moves: a box (half extents), a sphere or a capsule (radius
// and half height, the caps included, along the rotation's Z). A line is the zero shape. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector.h"

enum class ECollisionShape : uint8
{
    Line,
    Box,
    Sphere,
    Capsule,
};

struct FCollisionShape
{
    ECollisionShape ShapeType = ECollisionShape::Line;
    // Box: half extents; sphere: X is the radius; capsule: X radius, Y half height.
    FVector Data = FVector::ZeroVector;

    static FCollisionShape MakeBox(const FVector& BoxHalfExtent);
    static FCollisionShape MakeSphere(double SphereRadius);
    // The half height is raised to the radius when smaller (a capsule is at least a sphere).
    static FCollisionShape MakeCapsule(double CapsuleRadius, double CapsuleHalfHeight);

    bool IsLine() const { return ShapeType == ECollisionShape::Line; }
    bool IsBox() const { return ShapeType == ECollisionShape::Box; }
    bool IsSphere() const { return ShapeType == ECollisionShape::Sphere; }
    bool IsCapsule() const { return ShapeType == ECollisionShape::Capsule; }
    // A shape without size sweeps like a line.
    bool IsNearlyZero() const;
    FVector GetBox() const { return Data; }
    double GetSphereRadius() const { return Data.X; }
    double GetCapsuleRadius() const { return Data.X; }
    double GetCapsuleHalfHeight() const { return Data.Y; }
    // Half extents of the box around the shape in its own frame.
    FVector GetExtent() const;
};
