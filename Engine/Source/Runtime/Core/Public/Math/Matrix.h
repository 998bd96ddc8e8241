// 4x4 matrix for row vectors (v * M): rows 0-2 are the transformed X, Y, Z axes, row 3 the translation.
// A * B applies A first, then B. FMatrix is double, FMatrix44f float. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/MathFwd.h"
#include "Math/Vector.h"
#include "Math/Vector4.h"
#include <iosfwd>

template <typename T> struct TMatrix
{
    T M[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

    static const TMatrix Identity;

    constexpr TMatrix() = default;
    // Rows X, Y, Z, W as given; the fourth column is (0, 0, 0, 1).
    TMatrix(const TVector<T>& InX, const TVector<T>& InY, const TVector<T>& InZ, const TVector<T>& InW);
    template <typename U> explicit TMatrix(const TMatrix<U>& Other);

    TMatrix operator*(const TMatrix& Other) const;
    TMatrix& operator*=(const TMatrix& Other) { return *this = *this * Other; }
    TMatrix operator+(const TMatrix& Other) const;
    TMatrix operator*(T Scale) const;
    bool operator==(const TMatrix& Other) const;
    bool operator!=(const TMatrix& Other) const { return !(*this == Other); }
    bool Equals(const TMatrix& Other, T Tolerance = T(KINDA_SMALL_NUMBER)) const;

    FVector4 TransformFVector4(const FVector4& V) const;
    // v * M with w = 1; W of the result is not divided out.
    FVector4 TransformPosition(const TVector<T>& V) const
    {
        return TransformFVector4(FVector4(FVector(V), 1.0));
    }
    // v * M with w = 0 (no translation).
    FVector4 TransformVector(const TVector<T>& V) const
    {
        return TransformFVector4(FVector4(FVector(V), 0.0));
    }
    // Position through the inverse matrix; a singular matrix behaves as the identity (see Inverse).
    TVector<T> InverseTransformPosition(const TVector<T>& V) const;
    TVector<T> InverseTransformVector(const TVector<T>& V) const;

    TMatrix GetTransposed() const;
    T Determinant() const;
    // Determinant of the upper-left 3x3 block.
    T RotDeterminant() const;
    // General inverse. A singular or non-finite matrix (determinant 0 or not finite) gives the identity;
    // callers that must tell the cases apart test Determinant() first.
    TMatrix Inverse() const;

    TVector<T> GetOrigin() const { return {M[3][0], M[3][1], M[3][2]}; }
    void SetOrigin(const TVector<T>& Origin);
    // Row of the axis, scale included; zero for EAxis::None.
    TVector<T> GetScaledAxis(EAxis Axis) const;
    TVector<T> GetUnitAxis(EAxis Axis) const { return GetScaledAxis(Axis).GetSafeNormal(); }
    void SetAxis(int32 Index, const TVector<T>& Axis);
    // Length of each axis row; rows of squared length at most Tolerance give 0.
    TVector<T> GetScaleVector(T Tolerance = T(SMALL_NUMBER)) const;
    // Returns the axis lengths and normalises the axis rows (rows at most Tolerance squared are left as they
    // are).
    TVector<T> ExtractScaling(T Tolerance = T(SMALL_NUMBER));
    void RemoveScaling(T Tolerance = T(SMALL_NUMBER)) { ExtractScaling(Tolerance); }
    TMatrix GetMatrixWithoutScale(T Tolerance = T(SMALL_NUMBER)) const;
    TMatrix RemoveTranslation() const;
    bool ContainsNaN() const;

    // Rotation of the (possibly scaled) axes as pitch, yaw, roll.
    FRotator Rotator() const;
    // Rotation of the axes; scale must already be removed.
    FQuat ToQuat() const;

    // Four rows "[%g %g %g %g] ".
    FString ToString() const;
};

void PrintTo(const FMatrix& Matrix, std::ostream* OS);
void PrintTo(const FMatrix44f& Matrix, std::ostream* OS);

template <typename T> inline const TMatrix<T> TMatrix<T>::Identity{};

template <typename T> template <typename U> TMatrix<T>::TMatrix(const TMatrix<U>& Other)
{
    for (int32 Row = 0; Row < 4; ++Row)
        for (int32 Col = 0; Col < 4; ++Col)
            M[Row][Col] = static_cast<T>(Other.M[Row][Col]);
}

// Rotation from pitch, yaw, roll (roll first, then pitch, then yaw), optionally with a translation.
struct FRotationTranslationMatrix : FMatrix
{
    FRotationTranslationMatrix(const FRotator& Rotation, const FVector& Origin);
};

struct FRotationMatrix : FRotationTranslationMatrix
{
    explicit FRotationMatrix(const FRotator& Rotation);
};

// The inverse of FRotationMatrix(Rotation): yaw undone first, then pitch, then roll.
struct FInverseRotationMatrix : FMatrix
{
    explicit FInverseRotationMatrix(const FRotator& Rotation);
};

struct FQuatRotationTranslationMatrix : FMatrix
{
    FQuatRotationTranslationMatrix(const FQuat& Quat, const FVector& Origin);
};

struct FScaleMatrix : FMatrix
{
    explicit FScaleMatrix(const FVector& Scale);
    explicit FScaleMatrix(double Scale) : FScaleMatrix(FVector(Scale)) {}
};

struct FTranslationMatrix : FMatrix
{
    explicit FTranslationMatrix(const FVector& Delta);
};
