// 3D vector in engine space (left-handed, Z up, centimetres); FVector is double, FVector3f float. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/MathFwd.h"
#include "Math/MathUtility.h"
#include <cmath>
#include <iosfwd>

// Arithmetic, length, normalising and tolerance tests on three components that start at zero.
// Binary operators return a new vector, and the compound forms assign that result back. Size and
// the 3D normalisers start from SizeSquared, the | and ^ operators back the named static products,
// and distances measure the difference B - A. What happens to a vector too short to normalise
// depends on the method: GetSafeNormal and GetSafeNormal2D return zero, Normalize returns false,
// and GetUnsafeNormal does not test for it.
template <typename T> struct TVector
{
    T X = 0;
    T Y = 0;
    T Z = 0;

    static const TVector ZeroVector;
    static const TVector OneVector;
    static const TVector UpVector;      // +Z
    static const TVector ForwardVector; // +X
    static const TVector RightVector;   // +Y

    constexpr TVector() = default;
    // Explicit, so a bare number never turns into a vector unnoticed; TVector(2) gives (2, 2, 2).
    constexpr explicit TVector(T InF) : X(InF), Y(InF), Z(InF) {}
    constexpr TVector(T InX, T InY, T InZ) : X(InX), Y(InY), Z(InZ) {}
    // Precision changes are explicit so that float/double mixing is visible at the call site.
    template <typename U>
    constexpr explicit TVector(const TVector<U>& V)
        : X(static_cast<T>(V.X)), Y(static_cast<T>(V.Y)), Z(static_cast<T>(V.Z))
    {
    }

    constexpr TVector operator+(const TVector& V) const { return {X + V.X, Y + V.Y, Z + V.Z}; }
    constexpr TVector operator-(const TVector& V) const { return {X - V.X, Y - V.Y, Z - V.Z}; }
    constexpr TVector operator*(const TVector& V) const { return {X * V.X, Y * V.Y, Z * V.Z}; }
    constexpr TVector operator/(const TVector& V) const { return {X / V.X, Y / V.Y, Z / V.Z}; }
    constexpr TVector operator*(T Scale) const { return {X * Scale, Y * Scale, Z * Scale}; }
    constexpr TVector operator/(T Scale) const { return {X / Scale, Y / Scale, Z / Scale}; }
    constexpr TVector operator-() const { return {-X, -Y, -Z}; }
    // The full result is built before the assignment, so V may be this same vector.
    TVector& operator+=(const TVector& V) { return *this = *this + V; }
    TVector& operator-=(const TVector& V) { return *this = *this - V; }
    TVector& operator*=(const TVector& V) { return *this = *this * V; }
    TVector& operator*=(T Scale) { return *this = *this * Scale; }
    TVector& operator/=(T Scale) { return *this = *this / Scale; }
    // Exact comparison: a NaN component makes vectors unequal, even to themselves. Use Equals for
    // computed values.
    constexpr bool operator==(const TVector& V) const { return X == V.X && Y == V.Y && Z == V.Z; }
    constexpr bool operator!=(const TVector& V) const { return !(*this == V); }
    // Dot product.
    constexpr T operator|(const TVector& V) const { return X * V.X + Y * V.Y + Z * V.Z; }
    // Cross product.
    constexpr TVector operator^(const TVector& V) const
    {
        // Order matters, since swapping the operands negates the result. Forward (1, 0, 0) ^ Right
        // (0, 1, 0) gives (0, 0, 1), which is Up.
        return {Y * V.Z - Z * V.Y, Z * V.X - X * V.Z, X * V.Y - Y * V.X};
    }
    // Index must be 0, 1 or 2; it is not checked, and any other value selects Z.
    T& operator[](int32 Index) { return Index == 0 ? X : (Index == 1 ? Y : Z); }
    T operator[](int32 Index) const { return Index == 0 ? X : (Index == 1 ? Y : Z); }

    static constexpr T DotProduct(const TVector& A, const TVector& B) { return A | B; }
    static constexpr TVector CrossProduct(const TVector& A, const TVector& B) { return A ^ B; }
    static T Dist(const TVector& A, const TVector& B) { return (B - A).Size(); }
    static T Distance(const TVector& A, const TVector& B) { return Dist(A, B); }
    // Saves the square root when only comparing distances; compare the result with the squared
    // radius.
    static constexpr T DistSquared(const TVector& A, const TVector& B) { return (B - A).SizeSquared(); }

    T Size() const { return std::sqrt(SizeSquared()); }
    constexpr T SizeSquared() const { return X * X + Y * Y + Z * Z; }
    T Size2D() const { return std::sqrt(X * X + Y * Y); }
    constexpr T SizeSquared2D() const { return X * X + Y * Y; }
    constexpr T GetMax() const { return FMath::Max3(X, Y, Z); }
    constexpr T GetMin() const { return FMath::Min3(X, Y, Z); }
    // Ignores sign, unlike GetMax: for (-5, 2, 1) this gives 5 and GetMax gives 2.
    constexpr T GetAbsMax() const { return FMath::Max3(FMath::Abs(X), FMath::Abs(Y), FMath::Abs(Z)); }
    constexpr TVector GetAbs() const { return {FMath::Abs(X), FMath::Abs(Y), FMath::Abs(Z)}; }
    // Each component's sign as +1 or -1 (zero counts as positive).
    constexpr TVector GetSignVector() const
    {
        return {X >= T(0) ? T(1) : T(-1), Y >= T(0) ? T(1) : T(-1), Z >= T(0) ? T(1) : T(-1)};
    }
    constexpr TVector ComponentMin(const TVector& V) const
    {
        return {FMath::Min(X, V.X), FMath::Min(Y, V.Y), FMath::Min(Z, V.Z)};
    }
    constexpr TVector ComponentMax(const TVector& V) const
    {
        return {FMath::Max(X, V.X), FMath::Max(Y, V.Y), FMath::Max(Z, V.Z)};
    }

    // Tests each component on its own, so a vector slightly longer than Tolerance can pass: (1, 1,
    // 1) passes with Tolerance 1. NaN fails.
    bool IsNearlyZero(T Tolerance = T(KINDA_SMALL_NUMBER)) const
    {
        return std::abs(X) <= Tolerance && std::abs(Y) <= Tolerance && std::abs(Z) <= Tolerance;
    }
    constexpr bool IsZero() const { return X == T(0) && Y == T(0) && Z == T(0); }
    bool Equals(const TVector& V, T Tolerance = T(KINDA_SMALL_NUMBER)) const
    {
        return std::abs(X - V.X) <= Tolerance && std::abs(Y - V.Y) <= Tolerance &&
               std::abs(Z - V.Z) <= Tolerance;
    }
    // The margin applies to the squared length, so lengths from about 0.995 to 1.005 pass.
    bool IsNormalized() const { return std::abs(T(1) - SizeSquared()) < T(0.01); }
    // Also true for an infinite component, not just NaN.
    bool ContainsNaN() const { return !(std::isfinite(X) && std::isfinite(Y) && std::isfinite(Z)); }

    // Unit vector, or zero when the squared length is at most Tolerance.
    TVector GetSafeNormal(T Tolerance = T(SMALL_NUMBER)) const;
    // Unit vector in the XY plane (Z = 0), or zero when the squared 2D length is at most Tolerance.
    TVector GetSafeNormal2D(T Tolerance = T(SMALL_NUMBER)) const;
    // The caller must know that the length is not zero, because the reciprocal is taken without a
    // test.
    TVector GetUnsafeNormal() const { return *this * (T(1) / Size()); }
    // Normalises in place; returns false (vector unchanged) when the squared length is at most Tolerance.
    bool Normalize(T Tolerance = T(SMALL_NUMBER));
    // The rotation whose forward (X) axis points along this vector; roll is zero.
    FRotator Rotation() const;

    // "X=%3.3f Y=%3.3f Z=%3.3f", the form log lines print.
    FString ToString() const;
};

// T is deduced from both arguments, so the scalar type must match exactly: 2.0 * FVector compiles,
// 2 * FVector does not.
template <typename T> constexpr TVector<T> operator*(T Scale, const TVector<T>& V)
{
    return V * Scale;
}

void PrintTo(const FVector& V, std::ostream* OS);
void PrintTo(const FVector3f& V, std::ostream* OS);

// Defined outside the struct because TVector is still incomplete inside its own body. Constant
// arguments to a constexpr constructor mean these are set before any dynamic initialiser runs.
template <typename T> inline const TVector<T> TVector<T>::ZeroVector{0, 0, 0};
template <typename T> inline const TVector<T> TVector<T>::OneVector{1, 1, 1};
template <typename T> inline const TVector<T> TVector<T>::UpVector{0, 0, 1};
template <typename T> inline const TVector<T> TVector<T>::ForwardVector{1, 0, 0};
template <typename T> inline const TVector<T> TVector<T>::RightVector{0, 1, 0};

template <typename T> TVector<T> TVector<T>::GetSafeNormal(T Tolerance) const
{
    const T SquareSum = SizeSquared();
    // An exact unit vector comes back bit for bit, without rounding from a square root. This test
    // comes first, so it holds even when Tolerance is 1 or more.
    if (SquareSum == T(1))
        return *this;
    // Tolerance is compared with the squared length: passing 0.01 zeroes vectors up to length 0.1.
    if (SquareSum <= Tolerance)
        return ZeroVector;
    // For (3, 4, 0) the sum is 25 and the factor 0.2, giving (0.6, 0.8, 0).
    return *this * (T(1) / std::sqrt(SquareSum));
}

template <typename T> TVector<T> TVector<T>::GetSafeNormal2D(T Tolerance) const
{
    // Z plays no part in the length, so (3, 4, 12) gives (0.6, 0.8, 0) and a vertical vector gives
    // zero.
    const T SquareSum = SizeSquared2D();
    // Z must still be cleared here: (1, 0, 5) has 2D length 1 but returns (1, 0, 0).
    if (SquareSum == T(1))
        return {X, Y, T(0)};
    if (SquareSum <= Tolerance)
        return ZeroVector;
    const T Scale = T(1) / std::sqrt(SquareSum);
    return {X * Scale, Y * Scale, T(0)};
}

template <typename T> bool TVector<T>::Normalize(T Tolerance)
{
    const T SquareSum = SizeSquared();
    if (SquareSum <= Tolerance)
        return false;
    *this *= T(1) / std::sqrt(SquareSum);
    return true;
}
