// Unit quaternion (double) for rotations; A * B applies B first, then A. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/MathFwd.h"
#include "Math/Vector.h"
#include <iosfwd>

struct FQuat
{
    double X = 0;
    double Y = 0;
    double Z = 0;
    double W = 1;

    static const FQuat Identity;

    constexpr FQuat() = default;
    constexpr FQuat(double InX, double InY, double InZ, double InW) : X(InX), Y(InY), Z(InZ), W(InW) {}
    // Rotation of AngleRad radians about the unit vector Axis.
    FQuat(const FVector& Axis, double AngleRad);
    explicit FQuat(const FRotator& Rotator);
    // From the rotation part of a matrix whose three axes are unit length and orthogonal.
    explicit FQuat(const FMatrix& Matrix);

    // Hamilton product: the result applies Q first, then this.
    FQuat operator*(const FQuat& Q) const;
    FQuat& operator*=(const FQuat& Q) { return *this = *this * Q; }
    constexpr FQuat operator*(double Scale) const { return {X * Scale, Y * Scale, Z * Scale, W * Scale}; }
    constexpr FQuat operator+(const FQuat& Q) const { return {X + Q.X, Y + Q.Y, Z + Q.Z, W + Q.W}; }
    constexpr FQuat operator-(const FQuat& Q) const { return {X - Q.X, Y - Q.Y, Z - Q.Z, W - Q.W}; }
    constexpr FQuat operator-() const { return {-X, -Y, -Z, -W}; }
    constexpr bool operator==(const FQuat& Q) const { return X == Q.X && Y == Q.Y && Z == Q.Z && W == Q.W; }
    constexpr bool operator!=(const FQuat& Q) const { return !(*this == Q); }
    // Four-component dot product.
    constexpr double operator|(const FQuat& Q) const { return X * Q.X + Y * Q.Y + Z * Q.Z + W * Q.W; }
    // Rotates V, like the matrix of this quaternion.
    FVector operator*(const FVector& V) const { return RotateVector(V); }

    static FQuat MakeFromEuler(const FVector& Euler);

    double Size() const { return std::sqrt(SizeSquared()); }
    constexpr double SizeSquared() const { return X * X + Y * Y + Z * Z + W * W; }
    // Scales to unit length; a quaternion of squared length at most Tolerance becomes the identity.
    void Normalize(double Tolerance = SMALL_NUMBER);
    FQuat GetNormalized(double Tolerance = SMALL_NUMBER) const;
    bool IsNormalized() const { return std::abs(1.0 - SizeSquared()) < 0.01; }
    // Per component within Tolerance; Q and -Q are the same rotation and compare equal.
    bool Equals(const FQuat& Q, double Tolerance = KINDA_SMALL_NUMBER) const;
    bool IsIdentity(double Tolerance = SMALL_NUMBER) const { return Equals(Identity, Tolerance); }
    bool ContainsNaN() const;

    // Conjugate; the inverse rotation of a unit quaternion.
    constexpr FQuat Inverse() const { return {-X, -Y, -Z, W}; }
    FVector RotateVector(const FVector& V) const;
    FVector UnrotateVector(const FVector& V) const;
    FVector GetAxisX() const { return RotateVector(FVector::ForwardVector); }
    FVector GetAxisY() const { return RotateVector(FVector::RightVector); }
    FVector GetAxisZ() const { return RotateVector(FVector::UpVector); }
    FVector GetForwardVector() const { return GetAxisX(); }
    FVector GetRightVector() const { return GetAxisY(); }
    FVector GetUpVector() const { return GetAxisZ(); }
    FVector Vector() const { return GetAxisX(); }

    FRotator Rotator() const;
    // (Roll, Pitch, Yaw) in degrees packed as X, Y, Z.
    FVector Euler() const;
    FMatrix ToMatrix() const;

    // "X=%.9f Y=%.9f Z=%.9f W=%.9f".
    FString ToString() const;
};

inline constexpr FQuat FQuat::Identity{0, 0, 0, 1};

void PrintTo(const FQuat& Q, std::ostream* OS);
