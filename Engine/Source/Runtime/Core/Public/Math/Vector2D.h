// 2D vector; FVector2D is double (screen positions, polygon points), FVector2f float. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/MathFwd.h"
#include "Math/MathUtility.h"
#include <cmath>
#include <iosfwd>

// Two-component counterpart of TVector, with the same split between operators that return new
// values and helpers built on them. Size and GetSafeNormal derive from SizeSquared, and the static
// products forward to the | and ^ operators. The cross product is a single signed number here, not
// a vector.
template <typename T> struct TVector2
{
    T X = 0;
    T Y = 0;

    static const TVector2 ZeroVector;
    // Both components are 1, so its length is the square root of 2 and it is not a normalised
    // direction.
    static const TVector2 UnitVector;

    constexpr TVector2() = default;
    constexpr TVector2(T InX, T InY) : X(InX), Y(InY) {}
    // Explicit, so a change between float and double has to be written out by the caller.
    template <typename U>
    constexpr explicit TVector2(const TVector2<U>& V) : X(static_cast<T>(V.X)), Y(static_cast<T>(V.Y))
    {
    }

    constexpr TVector2 operator+(const TVector2& V) const { return {X + V.X, Y + V.Y}; }
    constexpr TVector2 operator-(const TVector2& V) const { return {X - V.X, Y - V.Y}; }
    constexpr TVector2 operator*(const TVector2& V) const { return {X * V.X, Y * V.Y}; }
    constexpr TVector2 operator/(const TVector2& V) const { return {X / V.X, Y / V.Y}; }
    constexpr TVector2 operator*(T Scale) const { return {X * Scale, Y * Scale}; }
    constexpr TVector2 operator/(T Scale) const { return {X / Scale, Y / Scale}; }
    constexpr TVector2 operator-() const { return {-X, -Y}; }
    TVector2& operator+=(const TVector2& V) { return *this = *this + V; }
    TVector2& operator-=(const TVector2& V) { return *this = *this - V; }
    TVector2& operator*=(T Scale) { return *this = *this * Scale; }
    // Exact comparison; use Equals when the values come from rounded arithmetic.
    constexpr bool operator==(const TVector2& V) const { return X == V.X && Y == V.Y; }
    constexpr bool operator!=(const TVector2& V) const { return !(*this == V); }
    // Dot product.
    constexpr T operator|(const TVector2& V) const { return X * V.X + Y * V.Y; }
    // Z of the 3D cross product.
    constexpr T operator^(const TVector2& V) const { return X * V.Y - Y * V.X; }

    static constexpr T DotProduct(const TVector2& A, const TVector2& B) { return A | B; }
    // The sign tells on which side of A the vector B lies: (1, 0) with (0, 1) gives 1, the reverse
    // order gives -1, and parallel vectors give 0.
    static constexpr T CrossProduct(const TVector2& A, const TVector2& B) { return A ^ B; }
    static T Distance(const TVector2& A, const TVector2& B) { return (B - A).Size(); }
    static constexpr T DistSquared(const TVector2& A, const TVector2& B) { return (B - A).SizeSquared(); }

    T Size() const { return std::sqrt(SizeSquared()); }
    constexpr T SizeSquared() const { return X * X + Y * Y; }
    constexpr T GetMax() const { return FMath::Max(X, Y); }
    // Compares signed values, so (-5, 2) gives -5; take GetAbs first to compare magnitudes.
    constexpr T GetMin() const { return FMath::Min(X, Y); }
    constexpr TVector2 GetAbs() const { return {FMath::Abs(X), FMath::Abs(Y)}; }
    constexpr TVector2 ComponentMin(const TVector2& V) const
    {
        return {FMath::Min(X, V.X), FMath::Min(Y, V.Y)};
    }
    constexpr TVector2 ComponentMax(const TVector2& V) const
    {
        return {FMath::Max(X, V.X), FMath::Max(Y, V.Y)};
    }
    // A per-component test, not a length test: with Tolerance 1, (1, 1) passes although it is
    // longer than 1.
    bool IsNearlyZero(T Tolerance = T(KINDA_SMALL_NUMBER)) const
    {
        return std::abs(X) <= Tolerance && std::abs(Y) <= Tolerance;
    }
    constexpr bool IsZero() const { return X == T(0) && Y == T(0); }
    bool Equals(const TVector2& V, T Tolerance = T(KINDA_SMALL_NUMBER)) const
    {
        return std::abs(X - V.X) <= Tolerance && std::abs(Y - V.Y) <= Tolerance;
    }
    // Infinity counts as well as NaN, since both fail isfinite.
    bool ContainsNaN() const { return !(std::isfinite(X) && std::isfinite(Y)); }
    // Unit vector, or zero when the squared length is at most Tolerance.
    TVector2 GetSafeNormal(T Tolerance = T(SMALL_NUMBER)) const
    {
        const T SquareSum = SizeSquared();
        // The squared length is what Tolerance limits. Unlike the 3D version there is no early
        // return for unit vectors, so a Tolerance of 1 or more turns them into zero.
        if (SquareSum <= Tolerance)
            return ZeroVector;
        // For (0, 2) the squared length is 4 and the factor 0.5, giving (0, 1).
        return *this * (T(1) / std::sqrt(SquareSum));
    }

    // "X=%3.3f Y=%3.3f".
    FString ToString() const;
};

// Both arguments must agree on T, so an FVector2f needs a float scalar such as 2.0f.
template <typename T> constexpr TVector2<T> operator*(T Scale, const TVector2<T>& V)
{
    return V * Scale;
}

void PrintTo(const FVector2D& V, std::ostream* OS);
void PrintTo(const FVector2f& V, std::ostream* OS);

template <typename T> inline const TVector2<T> TVector2<T>::ZeroVector{0, 0};
template <typename T> inline const TVector2<T> TVector2<T>::UnitVector{1, 1};
