// FMath: scalar helpers and the tolerances the math records use. Any thread.
#pragma once
#include "CoreTypes.h"
#include <cmath>
#include <type_traits>

inline constexpr double DOUBLE_PI = 3.141592653589793238462643383279502884197169399;
inline constexpr float FLOAT_PI = 3.14159265358979323846f;
// Squared-length and scale tolerance used by normalisation and safe reciprocals.
inline constexpr double SMALL_NUMBER = 1.e-8;
// Default tolerance of the Equals/IsNearlyZero family.
inline constexpr double KINDA_SMALL_NUMBER = 1.e-4;
// Quaternion-to-rotator switches to the gimbal-lock form beyond this value of Z*X - W*Y.
inline constexpr double SINGULARITY_THRESHOLD = 0.4999995;

struct FMath
{
    template <typename T> static constexpr T Min(T A, T B) { return A < B ? A : B; }
    template <typename T> static constexpr T Max(T A, T B) { return A > B ? A : B; }
    template <typename T> static constexpr T Min3(T A, T B, T C) { return Min(Min(A, B), C); }
    template <typename T> static constexpr T Max3(T A, T B, T C) { return Max(Max(A, B), C); }
    template <typename T> static constexpr T Abs(T A) { return A < T(0) ? -A : A; }
    template <typename T> static constexpr T Square(T A) { return A * A; }
    template <typename T> static constexpr T Sign(T A) { return A > T(0) ? T(1) : (A < T(0) ? T(-1) : T(0)); }
    // A NaN X gives MaxValue (both comparisons fail); callers that care check IsFinite first.
    template <typename T> static constexpr T Clamp(T X, T MinValue, T MaxValue)
    {
        return X < MinValue ? MinValue : (X < MaxValue ? X : MaxValue);
    }
    template <typename T, typename U> static constexpr T Lerp(const T& A, const T& B, const U& Alpha)
    {
        // (B - A) * Alpha, so records that only scale from the right (colours) work too.
        return static_cast<T>(A + (B - A) * Alpha);
    }

    template <typename T> static bool IsNearlyEqual(T A, T B, T Tolerance = T(SMALL_NUMBER))
    {
        return std::abs(A - B) <= Tolerance;
    }
    template <typename T> static bool IsNearlyZero(T Value, T Tolerance = T(SMALL_NUMBER))
    {
        return std::abs(Value) <= Tolerance;
    }
    template <typename T> static bool IsFinite(T Value) { return std::isfinite(Value); }
    template <typename T> static bool IsNaN(T Value) { return std::isnan(Value); }

    // Float-to-int conversions; results outside int32 are the caller's concern.
    static int32 FloorToInt(double Value) { return static_cast<int32>(std::floor(Value)); }
    static int32 CeilToInt(double Value) { return static_cast<int32>(std::ceil(Value)); }
    static int32 TruncToInt(double Value) { return static_cast<int32>(Value); }
    // Halves round up (towards +infinity), as floor(x + 0.5).
    static int32 RoundToInt(double Value) { return static_cast<int32>(std::floor(Value + 0.5)); }

    template <typename T> static T DegreesToRadians(T Degrees) { return Degrees * T(DOUBLE_PI / 180.0); }
    template <typename T> static T RadiansToDegrees(T Radians) { return Radians * T(180.0 / DOUBLE_PI); }
    template <typename T> static void SinCos(T* OutSin, T* OutCos, T Radians)
    {
        *OutSin = std::sin(Radians);
        *OutCos = std::cos(Radians);
    }
    template <typename T> static T InvSqrt(T Value) { return T(1) / std::sqrt(Value); }
    // Remainder with the sign of X, as fmod; returns 0 for a zero divisor instead of NaN.
    template <typename T> static T Fmod(T X, T Y) { return Y == T(0) ? T(0) : std::fmod(X, Y); }
    // Brings an angle in degrees into [-180, 180].
    template <typename T> static T UnwindDegrees(T Angle)
    {
        Angle = std::fmod(Angle, T(360));
        if (Angle > T(180))
            Angle -= T(360);
        else if (Angle < T(-180))
            Angle += T(360);
        return Angle;
    }
};
