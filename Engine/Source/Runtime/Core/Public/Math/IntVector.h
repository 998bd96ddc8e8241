// Integer 3D vector (voxel and brick coordinates). Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/MathUtility.h"
#include <iosfwd>

// Components are plain int32 and start at 0. Sums, differences and products are not widened, so
// callers must keep them within int32; signed overflow is undefined.
struct FIntVector
{
    int32 X = 0;
    int32 Y = 0;
    int32 Z = 0;

    static const FIntVector ZeroValue;

    constexpr FIntVector() = default;
    constexpr FIntVector(int32 InX, int32 InY, int32 InZ) : X(InX), Y(InY), Z(InZ) {}
    // Explicit, to keep a scalar from converting unnoticed; FIntVector(4) is (4, 4, 4).
    constexpr explicit FIntVector(int32 InXYZ) : X(InXYZ), Y(InXYZ), Z(InXYZ) {}

    constexpr FIntVector operator+(const FIntVector& V) const { return {X + V.X, Y + V.Y, Z + V.Z}; }
    constexpr FIntVector operator-(const FIntVector& V) const { return {X - V.X, Y - V.Y, Z - V.Z}; }
    constexpr FIntVector operator*(int32 Scale) const { return {X * Scale, Y * Scale, Z * Scale}; }
    // Integer division truncating towards zero; a zero divisor is the caller's fault.
    constexpr FIntVector operator/(int32 Divisor) const { return {X / Divisor, Y / Divisor, Z / Divisor}; }
    constexpr bool operator==(const FIntVector& V) const { return X == V.X && Y == V.Y && Z == V.Z; }
    constexpr bool operator!=(const FIntVector& V) const { return !(*this == V); }
    // Unchecked: 0 is X, 1 is Y, and any other index, negative ones included, falls through to Z.
    int32& operator[](int32 Index) { return Index == 0 ? X : (Index == 1 ? Y : Z); }
    int32 operator[](int32 Index) const { return Index == 0 ? X : (Index == 1 ? Y : Z); }

    // Compares signed values, not magnitudes: (-9, 4, 2) gives 4 here and -9 from GetMin.
    constexpr int32 GetMax() const { return FMath::Max3(X, Y, Z); }
    constexpr int32 GetMin() const { return FMath::Min3(X, Y, Z); }

    // "X=%d Y=%d Z=%d".
    FString ToString() const;
};

// Must follow the closing brace, since the type is incomplete inside its own body.
inline constexpr FIntVector FIntVector::ZeroValue{0, 0, 0};

void PrintTo(const FIntVector& V, std::ostream* OS);
