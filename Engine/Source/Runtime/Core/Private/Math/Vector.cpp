/*
 * Turns vectors, points and rectangles into rotations and text, and intersects integer rectangles.
 * The ToString overloads produce the short log form. The PrintTo overloads stream to a test-style
 * printer: the floating-point ones format their own full-precision text, while the integer ones
 * reuse ToString because whole numbers lose nothing there.
 */
#include "Math/Vector.h"

#include "Math/IntPoint.h"
#include "Math/IntRect.h"
#include "Math/IntVector.h"
#include "Math/Rotator.h"
#include "Math/Vector2D.h"
#include "Math/Vector4.h"
#include "String/Printf.h"

#include <cmath>
#include <ostream>

// Yaw is the angle in the XY plane and Pitch the rise above it, so (1, 1, 0) gives Yaw 45 and
// Pitch 0, and (0, 0, 5) gives Pitch 90. A direction says nothing about Roll, which stays 0. The
// length does not matter, and a zero vector gives zero angles because atan2(0, 0) is 0.
template <typename T> FRotator TVector<T>::Rotation() const
{
    const double Yaw = FMath::RadiansToDegrees(std::atan2(double(Y), double(X)));
    const double Pitch = FMath::RadiansToDegrees(
        std::atan2(double(Z), std::sqrt(double(X) * double(X) + double(Y) * double(Y))));
    return {Pitch, Yaw, 0.0};
}

template <typename T> FString TVector<T>::ToString() const
{
    return Printf("X=%3.3f Y=%3.3f Z=%3.3f", double(X), double(Y), double(Z));
}

template <typename T> FString TVector2<T>::ToString() const
{
    return Printf("X=%3.3f Y=%3.3f", double(X), double(Y));
}

// The member bodies above live in this source file, so another element type needs its own line
// here or its users fail to link.
template struct TVector<float>;
template struct TVector<double>;
template struct TVector2<float>;
template struct TVector2<double>;

FString FVector4::ToString() const
{
    return Printf("X=%3.3f Y=%3.3f Z=%3.3f W=%3.3f", X, Y, Z, W);
}

// Intersects in place. Clipping (0,0)-(10,10) by (20,0)-(30,10) first gives Min (20,0) and Max
// (10,10); the last step lifts Max to (20,10).
void FIntRect::Clip(const FIntRect& R)
{
    Min = Min.ComponentMax(R.Min);
    Max = Max.ComponentMin(R.Max);
    // An empty overlap collapses onto Min so Width and Height read 0, not negative.
    Max = Max.ComponentMax(Min);
}

FString FIntPoint::ToString() const
{
    return Printf("X=%d Y=%d", X, Y);
}
FString FIntVector::ToString() const
{
    return Printf("X=%d Y=%d Z=%d", X, Y, Z);
}
FString FIntRect::ToString() const
{
    return Printf("Min=(X=%d Y=%d) Max=(X=%d Y=%d)", Min.X, Min.Y, Max.X, Max.Y);
}

// Failure messages print every digit, unlike the three-decimal log form.
void PrintTo(const FVector& V, std::ostream* OS)
{
    *OS << Printf("(%.17g, %.17g, %.17g)", V.X, V.Y, V.Z);
}
// Nine significant digits are enough to tell any two floats apart; doubles need the seventeen used
// above.
void PrintTo(const FVector3f& V, std::ostream* OS)
{
    *OS << Printf("(%.9g, %.9g, %.9g)", double(V.X), double(V.Y), double(V.Z));
}
void PrintTo(const FVector2D& V, std::ostream* OS)
{
    *OS << Printf("(%.17g, %.17g)", V.X, V.Y);
}
void PrintTo(const FVector2f& V, std::ostream* OS)
{
    *OS << Printf("(%.9g, %.9g)", double(V.X), double(V.Y));
}
void PrintTo(const FVector4& V, std::ostream* OS)
{
    *OS << Printf("(%.17g, %.17g, %.17g, %.17g)", V.X, V.Y, V.Z, V.W);
}
void PrintTo(const FIntPoint& P, std::ostream* OS)
{
    *OS << P.ToString();
}
void PrintTo(const FIntVector& V, std::ostream* OS)
{
    *OS << V.ToString();
}
void PrintTo(const FIntRect& R, std::ostream* OS)
{
    *OS << R.ToString();
}
