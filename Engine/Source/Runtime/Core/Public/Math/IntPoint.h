// Integer 2D point or size (pixels, tile grids). Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/MathUtility.h"
#include <iosfwd>

// Arithmetic works per component in plain int32 with no widening or saturation, so a result
// outside the int32 range is undefined behaviour; FIntRect::Area widens to int64 before it
// multiplies for that reason.
struct FIntPoint
{
    int32 X = 0;
    int32 Y = 0;

    static const FIntPoint ZeroValue;

    constexpr FIntPoint() = default;
    constexpr FIntPoint(int32 InX, int32 InY) : X(InX), Y(InY) {}
    // Explicit, so a lone integer never turns into a point silently; FIntPoint(8) is (8, 8).
    constexpr explicit FIntPoint(int32 InXY) : X(InXY), Y(InXY) {}

    constexpr FIntPoint operator+(const FIntPoint& P) const { return {X + P.X, Y + P.Y}; }
    constexpr FIntPoint operator-(const FIntPoint& P) const { return {X - P.X, Y - P.Y}; }
    constexpr FIntPoint operator*(int32 Scale) const { return {X * Scale, Y * Scale}; }
    // Integer division truncating towards zero; a zero divisor is the caller's fault.
    constexpr FIntPoint operator/(int32 Divisor) const { return {X / Divisor, Y / Divisor}; }
    FIntPoint& operator+=(const FIntPoint& P) { return *this = *this + P; }
    FIntPoint& operator-=(const FIntPoint& P) { return *this = *this - P; }
    constexpr bool operator==(const FIntPoint& P) const { return X == P.X && Y == P.Y; }
    constexpr bool operator!=(const FIntPoint& P) const { return !(*this == P); }
    // No range check: every index except 0 selects Y, so -1 and 2 do too.
    int32& operator[](int32 Index) { return Index == 0 ? X : Y; }
    int32 operator[](int32 Index) const { return Index == 0 ? X : Y; }

    constexpr int32 GetMax() const { return FMath::Max(X, Y); }
    constexpr int32 GetMin() const { return FMath::Min(X, Y); }
    // Picks each axis separately, so the result can differ from both inputs: (1, 5) and (3, 2)
    // give (1, 2).
    constexpr FIntPoint ComponentMin(const FIntPoint& P) const
    {
        return {FMath::Min(X, P.X), FMath::Min(Y, P.Y)};
    }
    constexpr FIntPoint ComponentMax(const FIntPoint& P) const
    {
        return {FMath::Max(X, P.X), FMath::Max(Y, P.Y)};
    }

    // "X=%d Y=%d".
    FString ToString() const;
};

// Defined after the struct because a constexpr object needs a complete type; inline lets many
// source files include it.
inline constexpr FIntPoint FIntPoint::ZeroValue{0, 0};

void PrintTo(const FIntPoint& P, std::ostream* OS);
