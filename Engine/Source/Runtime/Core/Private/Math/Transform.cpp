/*
 * Combines scale, rotation and translation, applied to a point in that order. Composition and
 * inversion work on the three parts directly, falling back to matrices when a scale is negative.
 * Conversion from a matrix splits it into the same parts, with a mirror stored as a negative scale
 * since a quaternion cannot hold one.
 */
#include "Math/Transform.h"

#include "Math/Matrix.h"
#include "Math/Rotator.h"
#include "String/Printf.h"

#include <cmath>
#include <ostream>

namespace
{
bool HasNegativeComponent(const FVector& V)
{
    return V.X < 0.0 || V.Y < 0.0 || V.Z < 0.0;
}

// Rotation and translation from a matrix, with the scale given rather than measured, so that the signs of
// a mirrored scale survive: the axes are normalised, then flipped where DesiredScale is negative.
FTransform FromMatrixWithDesiredScale(const FMatrix& Matrix, const FVector& DesiredScale)
{
    FMatrix M = Matrix;
    M.RemoveScaling();
    const FVector Sign = DesiredScale.GetSignVector();
    // With DesiredScale.X = -2 and no rotation, row 0 is (-2, 0, 0), normalises to (-1, 0, 0) and
    // flips back to (1, 0, 0), leaving a proper rotation for the quaternion.
    M.SetAxis(0, M.GetScaledAxis(EAxis::X) * Sign.X);
    M.SetAxis(1, M.GetScaledAxis(EAxis::Y) * Sign.Y);
    M.SetAxis(2, M.GetScaledAxis(EAxis::Z) * Sign.Z);
    return FTransform(FQuat(M).GetNormalized(), Matrix.GetOrigin(), DesiredScale);
}
} // namespace

FTransform::FTransform(const FRotator& InRotation) : Rotation(InRotation.Quaternion()) {}

FTransform::FTransform(const FRotator& InRotation, const FVector& InTranslation, const FVector& InScale3D)
    : Rotation(InRotation.Quaternion()), Translation(InTranslation), Scale3D(InScale3D)
{
}

void FTransform::SetFromMatrix(const FMatrix& Matrix)
{
    FMatrix M = Matrix;
    Scale3D = M.ExtractScaling();
    // A mirror cannot be a rotation: carry it as a negative X scale and flip the X axis to match.
    if (Matrix.Determinant() < 0.0)
    {
        Scale3D.X = -Scale3D.X;
        M.SetAxis(0, -M.GetScaledAxis(EAxis::X));
    }
    Rotation = FQuat(M).GetNormalized();
    Translation = Matrix.GetOrigin();
}

FMatrix FTransform::ToMatrixWithScale() const
{
    FMatrix M = FQuatRotationTranslationMatrix(Rotation, Translation);
    // Scaling the rows applies scale along the local axes, before rotation. Row 3 is skipped so
    // the translation stays unscaled.
    for (int32 Row = 0; Row < 3; ++Row)
        for (int32 Col = 0; Col < 3; ++Col)
            M.M[Row][Col] *= Scale3D[Row];
    return M;
}

FMatrix FTransform::ToMatrixNoScale() const
{
    return FQuatRotationTranslationMatrix(Rotation, Translation);
}

// Applies this transform first, then Other.
FTransform FTransform::operator*(const FTransform& Other) const
{
    const FVector DesiredScale = Scale3D * Other.Scale3D;
    if (HasNegativeComponent(Scale3D) || HasNegativeComponent(Other.Scale3D))
        return FromMatrixWithDesiredScale(ToMatrixWithScale() * Other.ToMatrixWithScale(), DesiredScale);
    // Quaternions compose right to left, hence the swapped order. Without rotation, a translation
    // of 10 under an Other with scale 2 and translation 5 ends at 2 * 10 + 5 = 25.
    return FTransform(Other.Rotation * Rotation,
                      Other.Rotation.RotateVector(Other.Scale3D * Translation) + Other.Translation,
                      DesiredScale);
}

FTransform FTransform::Inverse() const
{
    const FQuat InvRotation = Rotation.Inverse();
    const FVector InvScale = GetSafeScaleReciprocal(Scale3D);
    // The translation is where the inverse sends the origin, so Inverse().TransformPosition(Translation) is
    // 0.
    return FTransform(InvRotation, InvRotation.RotateVector(-Translation) * InvScale, InvScale);
}

// Undoes the steps in reverse order: translation, rotation, then scale.
FVector FTransform::InverseTransformPosition(const FVector& V) const
{
    return Rotation.UnrotateVector(V - Translation) * GetSafeScaleReciprocal(Scale3D);
}

FVector FTransform::InverseTransformVector(const FVector& V) const
{
    return Rotation.UnrotateVector(V) * GetSafeScaleReciprocal(Scale3D);
}

// A scale within the tolerance of zero gives 0 instead of a huge or infinite factor, so inverse
// transforms send a collapsed axis to 0. A scale of 4 gives 0.25.
FVector FTransform::GetSafeScaleReciprocal(const FVector& Scale, double Tolerance)
{
    FVector Result;
    for (int32 I = 0; I < 3; ++I)
        Result[I] = std::abs(Scale[I]) <= Tolerance ? 0.0 : 1.0 / Scale[I];
    return Result;
}

FRotator FTransform::Rotator() const
{
    return Rotation.Rotator();
}

FVector FTransform::GetUnitAxis(EAxis Axis) const
{
    switch (Axis)
    {
    case EAxis::X:
        return Rotation.GetAxisX();
    case EAxis::Y:
        return Rotation.GetAxisY();
    case EAxis::Z:
        return Rotation.GetAxisZ();
    case EAxis::None:
        break;
    }
    return FVector::ZeroVector;
}

FVector FTransform::GetScaledAxis(EAxis Axis) const
{
    switch (Axis)
    {
    case EAxis::X:
        return Rotation.GetAxisX() * Scale3D.X;
    case EAxis::Y:
        return Rotation.GetAxisY() * Scale3D.Y;
    case EAxis::Z:
        return Rotation.GetAxisZ() * Scale3D.Z;
    case EAxis::None:
        break;
    }
    return FVector::ZeroVector;
}

// One tolerance serves all three parts, though their units differ. Rotations of opposite
// quaternion sign still match.
bool FTransform::Equals(const FTransform& Other, double Tolerance) const
{
    return Rotation.Equals(Other.Rotation, Tolerance) && Translation.Equals(Other.Translation, Tolerance) &&
           Scale3D.Equals(Other.Scale3D, Tolerance);
}

// Order is translation, then pitch, yaw and roll in degrees, then scale, with bars between the
// groups.
FString FTransform::ToString() const
{
    const FRotator R = Rotator();
    return Printf("%f,%f,%f|%f,%f,%f|%f,%f,%f", Translation.X, Translation.Y, Translation.Z, R.Pitch, R.Yaw,
                  R.Roll, Scale3D.X, Scale3D.Y, Scale3D.Z);
}

void PrintTo(const FTransform& Transform, std::ostream* OS)
{
    *OS << "{Rotation=";
    PrintTo(Transform.Rotation, OS);
    *OS << ", Translation=";
    PrintTo(Transform.Translation, OS);
    *OS << ", Scale3D=";
    PrintTo(Transform.Scale3D, OS);
    *OS << "}";
}
