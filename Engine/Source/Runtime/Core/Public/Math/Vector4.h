// Homogeneous 4D vector (double), the result of a full matrix transform. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector.h"
#include <iosfwd>

// Plain four-component value with component-wise arithmetic, in which W is treated like the other
// three. Nothing here divides by W, so a caller that needs a projected point must do that itself.
struct FVector4
{
    double X = 0;
    double Y = 0;
    double Z = 0;
    double W = 0;

    constexpr FVector4() = default;
    constexpr FVector4(double InX, double InY, double InZ, double InW) : X(InX), Y(InY), Z(InZ), W(InW) {}
    // By the usual homogeneous convention, pass W = 1 for a position, which translation moves, and
    // W = 0 for a direction, which it does not.
    constexpr FVector4(const FVector& V, double InW) : X(V.X), Y(V.Y), Z(V.Z), W(InW) {}

    constexpr FVector4 operator+(const FVector4& V) const { return {X + V.X, Y + V.Y, Z + V.Z, W + V.W}; }
    constexpr FVector4 operator-(const FVector4& V) const { return {X - V.X, Y - V.Y, Z - V.Z, W - V.W}; }
    constexpr FVector4 operator*(double Scale) const { return {X * Scale, Y * Scale, Z * Scale, W * Scale}; }
    constexpr bool operator==(const FVector4& V) const
    {
        return X == V.X && Y == V.Y && Z == V.Z && W == V.W;
    }
    // Indices 0 to 2 select X, Y and Z; any other value selects W.
    double& operator[](int32 Index) { return Index == 0 ? X : (Index == 1 ? Y : (Index == 2 ? Z : W)); }
    double operator[](int32 Index) const { return Index == 0 ? X : (Index == 1 ? Y : (Index == 2 ? Z : W)); }

    // The first three components; W is dropped, not divided out.
    constexpr FVector XYZ() const { return {X, Y, Z}; }
    // Compares raw components, so (2, 0, 0, 2) and (1, 0, 0, 1) differ although they project to
    // the same point.
    bool Equals(const FVector4& V, double Tolerance = KINDA_SMALL_NUMBER) const
    {
        return std::abs(X - V.X) <= Tolerance && std::abs(Y - V.Y) <= Tolerance &&
               std::abs(Z - V.Z) <= Tolerance && std::abs(W - V.W) <= Tolerance;
    }

    // "X=%3.3f Y=%3.3f Z=%3.3f W=%3.3f".
    FString ToString() const;
};

void PrintTo(const FVector4& V, std::ostream* OS);
