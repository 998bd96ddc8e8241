/*
 * Handles rotations as pitch, yaw and roll in degrees. Angles may lie outside one turn;
 * comparisons wrap them and trigonometry reduces them first. Composition and inversion go through
 * quaternions, vector rotation through matrices.
 */
#include "Math/Rotator.h"

#include "Math/Matrix.h"
#include "Math/Quat.h"
#include "String/Printf.h"

#include <cmath>
#include <ostream>

FRotator::FRotator(const FQuat& Quat)
{
    *this = Quat.Rotator();
}

// Result lies in 0 up to but not including 360: -90 becomes 270.
double FRotator::ClampAxis(double Angle)
{
    Angle = std::fmod(Angle, 360.0);
    if (Angle < 0.0)
        Angle += 360.0;
    // fmod of a tiny negative angle plus 360 can round up to exactly 360.
    return Angle >= 360.0 ? 0.0 : Angle;
}

// Result lies above -180 and up to 180 inclusive: 270 becomes -90, and -180 becomes 180.
double FRotator::NormalizeAxis(double Angle)
{
    Angle = ClampAxis(Angle);
    if (Angle > 180.0)
        Angle -= 360.0;
    return Angle;
}

// Wrapping the difference makes 359 and -1 equal. Axes are compared one by one, so (180, 180, 180)
// does not equal zero although both give the same orientation.
bool FRotator::Equals(const FRotator& R, double Tolerance) const
{
    return std::abs(NormalizeAxis(Pitch - R.Pitch)) <= Tolerance &&
           std::abs(NormalizeAxis(Yaw - R.Yaw)) <= Tolerance &&
           std::abs(NormalizeAxis(Roll - R.Roll)) <= Tolerance;
}

bool FRotator::IsNearlyZero(double Tolerance) const
{
    return std::abs(NormalizeAxis(Pitch)) <= Tolerance && std::abs(NormalizeAxis(Yaw)) <= Tolerance &&
           std::abs(NormalizeAxis(Roll)) <= Tolerance;
}

FQuat FRotator::Quaternion() const
{
    // Half angles; the product of the three axis quaternions Yaw * Pitch * Roll, written out.
    constexpr double HalfDegToRad = DOUBLE_PI / 360.0;
    const double SP = std::sin(std::fmod(Pitch, 360.0) * HalfDegToRad);
    const double CP = std::cos(std::fmod(Pitch, 360.0) * HalfDegToRad);
    const double SY = std::sin(std::fmod(Yaw, 360.0) * HalfDegToRad);
    const double CY = std::cos(std::fmod(Yaw, 360.0) * HalfDegToRad);
    const double SR = std::sin(std::fmod(Roll, 360.0) * HalfDegToRad);
    const double CR = std::cos(std::fmod(Roll, 360.0) * HalfDegToRad);
    // The minus signs match FRotationTranslationMatrix, where positive pitch raises X and positive
    // roll lowers Y.
    return {CR * SP * SY - SR * CP * CY, -CR * SP * CY - SR * CP * SY, CR * CP * SY - SR * SP * CY,
            CR * CP * CY + SR * SP * SY};
}

// Direction of the rotated X axis, which roll cannot change. Pitch 90 gives (0, 0, 1) up to
// rounding.
FVector FRotator::Vector() const
{
    const double P = FMath::DegreesToRadians(std::fmod(Pitch, 360.0));
    const double Y = FMath::DegreesToRadians(std::fmod(Yaw, 360.0));
    const double CP = std::cos(P);
    return {CP * std::cos(Y), CP * std::sin(Y), std::sin(P)};
}

FVector FRotator::RotateVector(const FVector& V) const
{
    return FRotationMatrix(*this).TransformVector(V).XYZ();
}

FVector FRotator::UnrotateVector(const FVector& V) const
{
    return FRotationMatrix(*this).GetTransposed().TransformVector(V).XYZ();
}

// Negating the three angles would not do, because the inverse must also undo them in reverse
// order.
FRotator FRotator::GetInverse() const
{
    return Quaternion().Inverse().Rotator();
}

FString FRotator::ToString() const
{
    return Printf("P=%f Y=%f R=%f", Pitch, Yaw, Roll);
}

void PrintTo(const FRotator& R, std::ostream* OS)
{
    *OS << Printf("(P=%.17g, Y=%.17g, R=%.17g)", R.Pitch, R.Yaw, R.Roll);
}
