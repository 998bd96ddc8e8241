// Scale, then rotation, then translation (double). A * B applies A first, then B. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/MathFwd.h"
#include "Math/Quat.h"
#include "Math/Vector.h"
#include <iosfwd>

struct FTransform
{
    FQuat Rotation = FQuat::Identity;
    FVector Translation = FVector::ZeroVector;
    FVector Scale3D = FVector::OneVector;

    static const FTransform Identity;

    FTransform() = default;
    explicit FTransform(const FVector& InTranslation) : Translation(InTranslation) {}
    explicit FTransform(const FQuat& InRotation) : Rotation(InRotation) {}
    explicit FTransform(const FRotator& InRotation);
    FTransform(const FQuat& InRotation, const FVector& InTranslation,
               const FVector& InScale3D = FVector::OneVector)
        : Rotation(InRotation), Translation(InTranslation), Scale3D(InScale3D)
    {
    }
    FTransform(const FRotator& InRotation, const FVector& InTranslation,
               const FVector& InScale3D = FVector::OneVector);
    explicit FTransform(const FMatrix& Matrix) { SetFromMatrix(Matrix); }

    // Scale from the axis lengths (X negated when the determinant is negative, and the X axis flipped
    // with it), rotation from the normalised axes, translation from row 3.
    void SetFromMatrix(const FMatrix& Matrix);
    FMatrix ToMatrixWithScale() const;
    FMatrix ToMatrixNoScale() const;

    // Applies this, then Other. With a negative scale on either side the result goes through matrices so
    // that mirroring composes correctly.
    FTransform operator*(const FTransform& Other) const;
    FTransform& operator*=(const FTransform& Other) { return *this = *this * Other; }
    // Inverse; exact for uniform scale. Scale components of magnitude at most 1e-8 invert to 0.
    FTransform Inverse() const;

    FVector TransformPosition(const FVector& V) const
    {
        return Rotation.RotateVector(Scale3D * V) + Translation;
    }
    FVector TransformPositionNoScale(const FVector& V) const
    {
        return Rotation.RotateVector(V) + Translation;
    }
    FVector TransformVector(const FVector& V) const { return Rotation.RotateVector(Scale3D * V); }
    FVector TransformVectorNoScale(const FVector& V) const { return Rotation.RotateVector(V); }
    // Subtracts the translation, undoes the rotation, divides by the scale; a scale component of
    // magnitude at most 1e-8 counts as 0 (that coordinate becomes 0 rather than infinite).
    FVector InverseTransformPosition(const FVector& V) const;
    FVector InverseTransformPositionNoScale(const FVector& V) const
    {
        return Rotation.UnrotateVector(V - Translation);
    }
    FVector InverseTransformVector(const FVector& V) const;
    FVector InverseTransformVectorNoScale(const FVector& V) const { return Rotation.UnrotateVector(V); }
    FQuat TransformRotation(const FQuat& Q) const { return Rotation * Q; }
    FQuat InverseTransformRotation(const FQuat& Q) const { return Rotation.Inverse() * Q; }

    // Component-wise 1 / Scale, with components of magnitude at most Tolerance giving 0.
    static FVector GetSafeScaleReciprocal(const FVector& Scale, double Tolerance = SMALL_NUMBER);

    const FVector& GetLocation() const { return Translation; }
    const FVector& GetTranslation() const { return Translation; }
    const FQuat& GetRotation() const { return Rotation; }
    const FVector& GetScale3D() const { return Scale3D; }
    FRotator Rotator() const;
    void SetLocation(const FVector& V) { Translation = V; }
    void SetTranslation(const FVector& V) { Translation = V; }
    void SetRotation(const FQuat& Q) { Rotation = Q; }
    void SetScale3D(const FVector& V) { Scale3D = V; }
    // Unit axis of the rotation (scale ignored).
    FVector GetUnitAxis(EAxis Axis) const;
    // Axis of the rotation multiplied by that axis's scale.
    FVector GetScaledAxis(EAxis Axis) const;
    double GetDeterminant() const { return Scale3D.X * Scale3D.Y * Scale3D.Z; }
    bool IsRotationNormalized() const { return Rotation.IsNormalized(); }
    bool ContainsNaN() const
    {
        return Rotation.ContainsNaN() || Translation.ContainsNaN() || Scale3D.ContainsNaN();
    }

    // Rotation (Q and -Q equal), translation and scale each within Tolerance.
    bool Equals(const FTransform& Other, double Tolerance = KINDA_SMALL_NUMBER) const;

    // "%f,%f,%f|%f,%f,%f|%f,%f,%f": translation, rotation as pitch, yaw, roll, scale.
    FString ToString() const;
};

inline const FTransform FTransform::Identity{};

void PrintTo(const FTransform& Transform, std::ostream* OS);
