// Rotation as Pitch (about Y), Yaw (about Z), Roll (about X) in degrees; applied roll, then pitch, then yaw.
// Positive yaw turns +X towards +Y, positive pitch turns +X towards +Z. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/MathFwd.h"
#include "Math/Vector.h"
#include <iosfwd>

struct FRotator
{
    double Pitch = 0;
    double Yaw = 0;
    double Roll = 0;

    static const FRotator ZeroRotator;

    constexpr FRotator() = default;
    constexpr FRotator(double InPitch, double InYaw, double InRoll) : Pitch(InPitch), Yaw(InYaw), Roll(InRoll)
    {
    }
    explicit FRotator(const FQuat& Quat);

    constexpr FRotator operator+(const FRotator& R) const
    {
        return {Pitch + R.Pitch, Yaw + R.Yaw, Roll + R.Roll};
    }
    constexpr FRotator operator-(const FRotator& R) const
    {
        return {Pitch - R.Pitch, Yaw - R.Yaw, Roll - R.Roll};
    }
    constexpr FRotator operator*(double Scale) const { return {Pitch * Scale, Yaw * Scale, Roll * Scale}; }
    FRotator& operator+=(const FRotator& R) { return *this = *this + R; }
    FRotator& operator-=(const FRotator& R) { return *this = *this - R; }
    constexpr bool operator==(const FRotator& R) const
    {
        return Pitch == R.Pitch && Yaw == R.Yaw && Roll == R.Roll;
    }
    constexpr bool operator!=(const FRotator& R) const { return !(*this == R); }

    // Angle in (-180, 180].
    static double NormalizeAxis(double Angle);
    // Angle in [0, 360).
    static double ClampAxis(double Angle);
    // From (Roll, Pitch, Yaw) packed as X, Y, Z.
    static FRotator MakeFromEuler(const FVector& Euler) { return {Euler.Y, Euler.Z, Euler.X}; }

    // Each axis in (-180, 180].
    FRotator GetNormalized() const { return {NormalizeAxis(Pitch), NormalizeAxis(Yaw), NormalizeAxis(Roll)}; }
    void Normalize() { *this = GetNormalized(); }
    // Each axis in [0, 360).
    FRotator Clamp() const { return {ClampAxis(Pitch), ClampAxis(Yaw), ClampAxis(Roll)}; }
    // Compares angles modulo 360 per axis.
    bool Equals(const FRotator& R, double Tolerance = KINDA_SMALL_NUMBER) const;
    bool IsNearlyZero(double Tolerance = KINDA_SMALL_NUMBER) const;
    bool IsZero() const { return ClampAxis(Pitch) == 0 && ClampAxis(Yaw) == 0 && ClampAxis(Roll) == 0; }
    bool ContainsNaN() const { return !(std::isfinite(Pitch) && std::isfinite(Yaw) && std::isfinite(Roll)); }

    FQuat Quaternion() const;
    // Unit forward (X) axis of this rotation.
    FVector Vector() const;
    // (Roll, Pitch, Yaw) packed as X, Y, Z.
    FVector Euler() const { return {Roll, Pitch, Yaw}; }
    FVector RotateVector(const FVector& V) const;
    FVector UnrotateVector(const FVector& V) const;
    // The rotation that undoes this one.
    FRotator GetInverse() const;

    // "P=%f Y=%f R=%f".
    FString ToString() const;
};

inline constexpr FRotator FRotator::ZeroRotator{0, 0, 0};

void PrintTo(const FRotator& R, std::ostream* OS);
