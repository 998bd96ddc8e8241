/*
 * Implements rotation quaternions, with the vector part in X, Y, Z and the scalar part in W, and
 * converts them to and from axis-angle, rotator and matrix forms. The rotation formulas assume
 * unit length, which callers restore by normalising. A quaternion and its negation describe the
 * same rotation, and comparison honours that. Euler conversions go through FRotator.
 */
#include "Math/Quat.h"

#include "Math/Matrix.h"
#include "Math/Rotator.h"
#include "String/Printf.h"

#include <cmath>
#include <ostream>

// Axis must have unit length, otherwise the result does not either. Half the angle is used because
// rotating a vector applies the quaternion twice: 180 degrees about Z gives (0, 0, 1, 0).
FQuat::FQuat(const FVector& Axis, double AngleRad)
{
    const double S = std::sin(0.5 * AngleRad);
    X = Axis.X * S;
    Y = Axis.Y * S;
    Z = Axis.Z * S;
    W = std::cos(0.5 * AngleRad);
}

FQuat::FQuat(const FRotator& Rotator)
{
    *this = Rotator.Quaternion();
}

FQuat::FQuat(const FMatrix& Matrix)
{
    // Row vectors: M[i][j] is the transpose of the column-vector rotation, hence the index order below.
    const auto& M = Matrix.M;
    // For a rotation the trace equals 4 * W * W - 1, so Root is 2W. Identity has trace 3, Root 2
    // and W 1. Scaled or mirrored axes break this relation.
    const double Trace = M[0][0] + M[1][1] + M[2][2];
    if (Trace > 0.0)
    {
        const double Root = std::sqrt(Trace + 1.0);
        const double S = 0.5 / Root;
        W = 0.5 * Root;
        X = (M[1][2] - M[2][1]) * S;
        Y = (M[2][0] - M[0][2]) * S;
        Z = (M[0][1] - M[1][0]) * S;
        return;
    }
    // Build from the largest diagonal element so the square root stays well away from zero.
    int32 I = 0;
    if (M[1][1] > M[0][0])
        I = 1;
    if (M[2][2] > M[I][I])
        I = 2;
    constexpr int32 Next[3] = {1, 2, 0};
    const int32 J = Next[I];
    const int32 K = Next[J];
    const double Root = std::sqrt(M[I][I] - M[J][J] - M[K][K] + 1.0);
    const double S = 0.5 / Root;
    double Q[4];
    Q[I] = 0.5 * Root;
    Q[J] = (M[I][J] + M[J][I]) * S;
    Q[K] = (M[I][K] + M[K][I]) * S;
    Q[3] = (M[J][K] - M[K][J]) * S;
    X = Q[0];
    Y = Q[1];
    Z = Q[2];
    W = Q[3];
}

// A * B rotates by B first and then by A, the reverse of the matrix product order.
FQuat FQuat::operator*(const FQuat& Q) const
{
    return {W * Q.X + X * Q.W + Y * Q.Z - Z * Q.Y, W * Q.Y - X * Q.Z + Y * Q.W + Z * Q.X,
            W * Q.Z + X * Q.Y - Y * Q.X + Z * Q.W, W * Q.W - X * Q.X - Y * Q.Y - Z * Q.Z};
}

FQuat FQuat::MakeFromEuler(const FVector& Euler)
{
    return FRotator::MakeFromEuler(Euler).Quaternion();
}

void FQuat::Normalize(double Tolerance)
{
    *this = GetNormalized(Tolerance);
}

FQuat FQuat::GetNormalized(double Tolerance) const
{
    const double SquareSum = SizeSquared();
    // Tolerance applies to the squared length. Too short a quaternion, or one with a NaN, fails
    // the test and becomes identity.
    if (SquareSum >= Tolerance)
        return *this * (1.0 / std::sqrt(SquareSum));
    return Identity;
}

// All four components must match with one common sign; mixing signs would accept different
// rotations.
bool FQuat::Equals(const FQuat& Q, double Tolerance) const
{
    const bool bSame = std::abs(X - Q.X) <= Tolerance && std::abs(Y - Q.Y) <= Tolerance &&
                       std::abs(Z - Q.Z) <= Tolerance && std::abs(W - Q.W) <= Tolerance;
    const bool bNegated = std::abs(X + Q.X) <= Tolerance && std::abs(Y + Q.Y) <= Tolerance &&
                          std::abs(Z + Q.Z) <= Tolerance && std::abs(W + Q.W) <= Tolerance;
    return bSame || bNegated;
}

bool FQuat::ContainsNaN() const
{
    return !(std::isfinite(X) && std::isfinite(Y) && std::isfinite(Z) && std::isfinite(W));
}

FVector FQuat::RotateVector(const FVector& V) const
{
    // v' = v + 2w(q x v) + 2 q x (q x v), with q the vector part.
    const FVector Q(X, Y, Z);
    // For a 90 degree yaw, Q = (0, 0, 0.7071) and V = (1, 0, 0) give T = (0, 1.4142, 0). Then T *
    // W is (0, 1, 0), Q ^ T is (-1, 0, 0), and the sum is (0, 1, 0).
    const FVector T = (Q ^ V) * 2.0;
    return V + T * W + (Q ^ T);
}

FVector FQuat::UnrotateVector(const FVector& V) const
{
    return Inverse().RotateVector(V);
}

FRotator FQuat::Rotator() const
{
    // Equals half the sine of the pitch, so it runs from -0.5 to 0.5 for a unit quaternion; the
    // asin below doubles it.
    const double SingularityTest = Z * X - W * Y;
    const double YawY = 2.0 * (W * Z + X * Y);
    const double YawX = 1.0 - 2.0 * (Y * Y + Z * Z);
    const double Yaw = FMath::RadiansToDegrees(std::atan2(YawY, YawX));
    // Near straight up or down only yaw minus or plus roll is defined; keep the yaw and derive the roll.
    if (SingularityTest < -SINGULARITY_THRESHOLD)
        return {-90.0, Yaw, FRotator::NormalizeAxis(-Yaw - 2.0 * FMath::RadiansToDegrees(std::atan2(X, W)))};
    if (SingularityTest > SINGULARITY_THRESHOLD)
        return {90.0, Yaw, FRotator::NormalizeAxis(Yaw - 2.0 * FMath::RadiansToDegrees(std::atan2(X, W)))};
    const double Pitch = FMath::RadiansToDegrees(std::asin(2.0 * SingularityTest));
    const double Roll =
        FMath::RadiansToDegrees(std::atan2(-2.0 * (W * X + Y * Z), 1.0 - 2.0 * (X * X + Y * Y)));
    // Adding zero turns -0 into +0, so an unrolled rotation prints as 0.000000 rather than -0.000000.
    return {Pitch + 0.0, Yaw + 0.0, Roll + 0.0};
}

FVector FQuat::Euler() const
{
    return Rotator().Euler();
}

FMatrix FQuat::ToMatrix() const
{
    return FQuatRotationTranslationMatrix(*this, FVector::ZeroVector);
}

FString FQuat::ToString() const
{
    return Printf("X=%.9f Y=%.9f Z=%.9f W=%.9f", X, Y, Z, W);
}

void PrintTo(const FQuat& Q, std::ostream* OS)
{
    *OS << Printf("(X=%.17g, Y=%.17g, Z=%.17g, W=%.17g)", Q.X, Q.Y, Q.Z, Q.W);
}
