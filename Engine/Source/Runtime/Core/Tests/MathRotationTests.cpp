/*
 * Checks that rotators, quaternions and matrices describe the same rotation and convert into one
 * another. The common reference is a product of three elementary matrices, roll, then pitch, then
 * yaw, written from where the axes go. A shared list of sample rotators, with poles and angles
 * beyond a full turn among them, runs through the comparison, the round trips and the inverse.
 * Angles are compared directly only where they are unique; elsewhere the resulting matrices are
 * compared. Matrices compose left to right and quaternions right to left.
 */
#include "Math/Matrix.h"
#include "Math/Quat.h"
#include "Math/Rotator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Elementary rotations written from where they send the axes, independent of the combined formula.
FMatrix Yaw(double Degrees)
{
    // Each row is the image of one axis: at 90 degrees X goes to (0, 1, 0) and Y to (-1, 0, 0).
    const double A = Degrees * DOUBLE_PI / 180.0;
    return FMatrix({std::cos(A), std::sin(A), 0}, {-std::sin(A), std::cos(A), 0}, {0, 0, 1}, {0, 0, 0});
}
FMatrix Pitch(double Degrees)
{
    // At 90 degrees X goes to (0, 0, 1) and Z to (-1, 0, 0), so positive pitch raises the forward
    // axis.
    const double A = Degrees * DOUBLE_PI / 180.0;
    return FMatrix({std::cos(A), 0, std::sin(A)}, {0, 1, 0}, {-std::sin(A), 0, std::cos(A)}, {0, 0, 0});
}
FMatrix Roll(double Degrees)
{
    // At 90 degrees Y goes to (0, 0, -1) and Z to (0, 1, 0), the reverse of a right-handed turn
    // about X.
    const double A = Degrees * DOUBLE_PI / 180.0;
    return FMatrix({1, 0, 0}, {0, std::cos(A), -std::sin(A)}, {0, std::sin(A), std::cos(A)}, {0, 0, 0});
}
// Roll is applied first, then pitch, then yaw (row vectors compose left to right).
FMatrix Composed(const FRotator& R)
{
    return Roll(R.Roll) * Pitch(R.Pitch) * Yaw(R.Yaw);
}

// The order is pitch, yaw, roll. The list mixes ordinary angles with both poles, values just short
// of them, pitch beyond 90, several full turns and very small angles.
const FRotator SampleRotators[] = {
    {0, 0, 0},      {0, 90, 0},      {90, 0, 0},      {0, 0, 90},        {30, 45, 60},  {-45, 170, -30},
    {89, -120, 15}, {-89.9, 10, 80}, {10, -179, 179}, {60, 180, -180},   {5, 720, 365}, {-20, -400, 30},
    {90, 30, 10},   {-90, -60, 45},  {120, 30, 0},    {0.001, 0, 0.002},
};

// Rotations in the canonical range where the rotator form is unique.
bool IsCanonical(const FRotator& R)
{
    // Near pitch 90 yaw and roll act about almost the same axis and cannot be told apart well. The
    // lower bounds are strict because -180 comes back as +180; {60, 180, -180} is therefore left
    // out.
    return std::abs(R.Pitch) < 89.0 && R.Yaw > -180.0 && R.Yaw <= 180.0 && R.Roll > -180.0 && R.Roll <= 180.0;
}
} // namespace

TEST(Rotator, SendsAxesWhereTheConventionSays)
{
    // A case states where one axis must land, which pins down the signs and the order rather than
    // mere agreement between two formulas.
    struct FCase
    {
        const char* Name;
        FRotator Rotation;
        FVector In;
        FVector Out;
    };
    const FCase Cases[] = {
        {"yaw turns forward to right", {0, 90, 0}, {1, 0, 0}, {0, 1, 0}},
        {"pitch turns forward to up", {90, 0, 0}, {1, 0, 0}, {0, 0, 1}},
        {"roll turns right to down", {0, 0, 90}, {0, 1, 0}, {0, 0, -1}},
        // Roll sends Y to -Z, pitch sends -Z to X, yaw sends X to Y.
        {"roll before pitch before yaw", {90, 90, 90}, {0, 1, 0}, {0, 1, 0}},
        {"roll before pitch before yaw, second axis", {90, 90, 90}, {0, 0, 1}, {-1, 0, 0}},
    };
    // In the last case roll sends Z to Y, pitch leaves Y alone, and yaw sends Y to -X. Another
    // order of the three turns would end elsewhere.
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // 1e-12: a few rounding steps of sin/cos at right angles.
        EXPECT_TRUE(Case.Rotation.RotateVector(Case.In).Equals(Case.Out, 1e-12))
            << Case.Rotation.RotateVector(Case.In).ToString();
        EXPECT_TRUE(Case.Rotation.Quaternion().RotateVector(Case.In).Equals(Case.Out, 1e-12));
        EXPECT_TRUE(Case.Rotation.UnrotateVector(Case.Out).Equals(Case.In, 1e-12));
    }
}

TEST(Rotator, MatrixQuaternionAndElementaryRotationsAgree)
{
    for (const FRotator& R : SampleRotators)
    {
        SCOPED_TRACE(R.ToString());
        const FMatrix Reference = Composed(R);
        // 1e-12: double rounding of products of a handful of sines and cosines.
        EXPECT_TRUE(FRotationMatrix(R).Equals(Reference, 1e-12))
            << ::testing::PrintToString(FMatrix(FRotationMatrix(R)));
        EXPECT_TRUE(R.Quaternion().ToMatrix().Equals(Reference, 1e-12));
        // The quaternion must come out at unit length without a separate normalisation.
        EXPECT_NEAR(R.Quaternion().SizeSquared(), 1.0, 1e-14);
        // The direction vector is the image of the X axis, which is row 0 of the matrix; roll does
        // not affect it.
        EXPECT_TRUE(R.Vector().Equals(Reference.GetScaledAxis(EAxis::X), 1e-12));
        // The vector is about 6 long, so the absolute tolerance below is ten times wider than for
        // matrix entries.
        const FVector V(3, -2, 5);
        EXPECT_TRUE(R.RotateVector(V).Equals(Reference.TransformVector(V).XYZ(), 1e-11));
        EXPECT_TRUE(R.Quaternion().RotateVector(V).Equals(Reference.TransformVector(V).XYZ(), 1e-11));
        // Undoing roll, pitch, yaw takes the negated turns in reverse order, yaw first.
        EXPECT_TRUE(FInverseRotationMatrix(R).Equals(Yaw(-R.Yaw) * Pitch(-R.Pitch) * Roll(-R.Roll), 1e-12));
    }
}

TEST(Rotator, RoundTripsThroughQuaternionAndMatrix)
{
    for (const FRotator& R : SampleRotators)
    {
        SCOPED_TRACE(R.ToString());
        // The two ways back to angles are checked separately, since either could fail alone near a
        // pole.
        const FRotator FromQuat = R.Quaternion().Rotator();
        const FRotator FromMatrix = FRotationMatrix(R).Rotator();
        // Always the same rotation; 1e-9 covers asin/atan2 conditioning away from the poles.
        EXPECT_TRUE(FRotationMatrix(FromQuat).Equals(FRotationMatrix(R), 1e-9));
        EXPECT_TRUE(FRotationMatrix(FromMatrix).Equals(FRotationMatrix(R), 1e-9));
        if (IsCanonical(R))
        {
            // 1e-9 degrees: the angles themselves come back when the rotator is already canonical.
            EXPECT_TRUE(FromQuat.Equals(R, 1e-9)) << FromQuat.ToString();
            EXPECT_TRUE(FromMatrix.Equals(R, 1e-9)) << FromMatrix.ToString();
        }
        // A quaternion rebuilt from a matrix may carry the opposite sign; Equals accepts both.
        EXPECT_TRUE(FQuat(FRotationMatrix(R)).Equals(R.Quaternion(), 1e-12));
    }
}

TEST(Rotator, StraightUpKeepsYawAndFoldsTheRest)
{
    // At the poles yaw and roll act about the same axis; the quaternion form reports pitch exactly +-90.
    const FRotator Up = FQuat(FRotator(90, 30, 10)).Rotator();
    // At pitch 90 the rotation depends only on yaw minus roll, here 30 - 10 = 20, so many pairs of
    // angles describe it. That is why the next check compares matrices and not yaw and roll.
    EXPECT_EQ(Up.Pitch, 90.0);
    EXPECT_TRUE(FRotationMatrix(Up).Equals(FRotationMatrix(FRotator(90, 30, 10)), 1e-9));
    const FRotator Down = FQuat(FRotator(-90, -60, 45)).Rotator();
    EXPECT_EQ(Down.Pitch, -90.0);
    // At pitch -90 it is the sum that counts: -60 + 45 = -15.
    EXPECT_TRUE(FRotationMatrix(Down).Equals(FRotationMatrix(FRotator(-90, -60, 45)), 1e-9));
}

TEST(Rotator, NormalisesAndComparesAnglesModulo360)
{
    // Normalized lies in (-180, 180] and Clamped in [0, 360).
    struct FCase
    {
        double Angle;
        double Normalized;
        double Clamped;
    };
    // Both ends matter: -180 must become +180, and 720 must become 0. Adding 360 to -1e-15 rounds
    // to exactly 360 in double, which has to read as 0 and not as a full turn.
    const FCase Cases[] = {{0, 0, 0},        {180, 180, 180},     {-180, 180, 180}, {540, 180, 180},
                           {-190, 170, 170}, {370, 10, 10},       {-90, -90, 270},  {720, 0, 0},
                           {-1e-15, 0, 0},   {359.5, -0.5, 359.5}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Angle);
        EXPECT_DOUBLE_EQ(FRotator::NormalizeAxis(Case.Angle), Case.Normalized);
        EXPECT_DOUBLE_EQ(FRotator::ClampAxis(Case.Angle), Case.Clamped);
    }
    // The plain difference is about 360, so this passes only if the difference is wrapped before
    // it is compared.
    EXPECT_TRUE(FRotator(0, 359.99999, 0).Equals(FRotator(0, -0.00001, 0), 1e-6));
    EXPECT_TRUE(FRotator(360, -720, 180).Equals(FRotator(0, 0, -180)));
    EXPECT_FALSE(FRotator(0, 1, 0).Equals(FRotator(0, 1.001, 0)));
    EXPECT_TRUE(FRotator(360, 0, -360).IsNearlyZero());
    EXPECT_EQ(FRotator(370, -190, 0).GetNormalized(), FRotator(10, 170, 0));
    // Euler vectors are ordered roll, pitch, yaw, while the rotator's constructor takes pitch,
    // yaw, roll. So (1, 2, 3) becomes (2, 3, 1).
    EXPECT_EQ(FRotator::MakeFromEuler(FVector(1, 2, 3)), FRotator(2, 3, 1));
    EXPECT_EQ(FRotator(2, 3, 1).Euler(), FVector(1, 2, 3));
}

TEST(Rotator, InverseUndoesTheRotation)
{
    const FVector V(1, 2, 3);
    for (const FRotator& R : SampleRotators)
    {
        SCOPED_TRACE(R.ToString());
        // Negating the three angles is not enough in general, because the turns must also be
        // undone in reverse order.
        EXPECT_TRUE(R.GetInverse().RotateVector(R.RotateVector(V)).Equals(V, 1e-9));
    }
}

TEST(Quat, ComposesRightToLeft)
{
    const FQuat A = FRotator(10, 20, 30).Quaternion();
    const FQuat B = FRotator(-40, 100, 5).Quaternion();
    const FVector V(1, -2, 0.5);
    // 1e-12: two rotations of a unit-sized vector.
    EXPECT_TRUE((A * B).RotateVector(V).Equals(A.RotateVector(B.RotateVector(V)), 1e-12));
    // The same composition is written in the opposite order for matrices, where the left factor
    // acts first.
    EXPECT_TRUE((A * B).ToMatrix().Equals(B.ToMatrix() * A.ToMatrix(), 1e-12));
    EXPECT_TRUE((A * A.Inverse()).IsIdentity(1e-12));
    EXPECT_TRUE(A.UnrotateVector(A.RotateVector(V)).Equals(V, 1e-12));
}

TEST(Quat, AxisAngleMatchesTheRotatorConvention)
{
    // Axis-angle follows the right-hand rule about the axis, so only yaw has the same sign as its angle.
    struct FCase
    {
        const char* Name;
        FVector Axis;
        FRotator Rotation;
    };
    // A right-handed quarter turn about +Y carries forward to -Z, which is pitch -90. About +X it
    // carries right to +Z, whereas positive roll carries it to -Z.
    const FCase Cases[] = {{"about +Z is positive yaw", FVector::UpVector, {0, 90, 0}},
                           {"about +Y is negative pitch", FVector::RightVector, {-90, 0, 0}},
                           {"about +X is negative roll", FVector::ForwardVector, {0, 0, -90}}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_TRUE(FQuat(Case.Axis, DOUBLE_PI / 2).Equals(Case.Rotation.Quaternion(), 1e-12));
    }
}

TEST(Quat, FromMatrixHandlesEveryTraceBranch)
{
    // Rotations near 180 degrees about each axis drive the trace negative and pick each diagonal branch.
    const FQuat Cases[] = {
        FQuat(FVector(1, 0, 0), DOUBLE_PI * 0.999),
        FQuat(FVector(0, 1, 0), DOUBLE_PI * 0.999),
        FQuat(FVector(0, 0, 1), DOUBLE_PI),
        FQuat(FVector(1, 1, 1).GetSafeNormal(), 3.0),
        FQuat(FVector(1, 0, 0), 0.25),
        FQuat::Identity,
    };
    // The trace is 1 + 2 cos(angle): about -0.98 for the turn of 3.0 radians and about 2.94 for
    // 0.25. When it is negative W is small, and deriving the other components from it would lose
    // digits. The (1, 1, 1) axis makes the three diagonal entries equal, so no branch is clearly
    // preferred.
    for (const FQuat& Q : Cases)
    {
        SCOPED_TRACE(Q.ToString());
        EXPECT_TRUE(FQuat(Q.ToMatrix()).Equals(Q, 1e-12));
        EXPECT_TRUE(Q.ToMatrix().ToQuat().Equals(Q, 1e-12));
    }
}

TEST(Quat, EqualityTreatsANegatedQuaternionAsTheSameRotation)
{
    const FQuat Q = FRotator(10, 20, 30).Quaternion();
    // Rotating applies the quaternion and its inverse, so a sign on all four components cancels.
    EXPECT_TRUE(Q.Equals(-Q));
    EXPECT_FALSE(Q.Equals(Q.Inverse()));
    // These two lines bracket the default tolerance: an offset of 0.00005 passes and 0.0002 does
    // not.
    EXPECT_TRUE(Q.Equals(Q + FQuat(0.00005, 0, 0, 0)));
    EXPECT_FALSE(Q.Equals(Q + FQuat(0.0002, 0, 0, 0)));
}

TEST(Quat, NormalisesAndFallsBackToIdentity)
{
    // The length is 5, so Z and W become 3/5 and 4/5.
    FQuat Q(0, 0, 3, 4);
    Q.Normalize();
    EXPECT_DOUBLE_EQ(Q.Z, 0.6);
    EXPECT_DOUBLE_EQ(Q.W, 0.8);
    EXPECT_EQ(FQuat(0, 0, 0, 0).GetNormalized(), FQuat::Identity);
    // The squared length 1e-10 counts as zero; scaling so short a quaternion up would turn noise
    // into a rotation.
    EXPECT_EQ(FQuat(1e-5, 0, 0, 0).GetNormalized(), FQuat::Identity);
}

TEST(Quat, ExposesAxesOfTheRotation)
{
    const FQuat Q = FRotator(0, 90, 0).Quaternion();
    EXPECT_TRUE(Q.GetAxisX().Equals(FVector(0, 1, 0), 1e-12));
    EXPECT_TRUE(Q.GetAxisY().Equals(FVector(-1, 0, 0), 1e-12));
    EXPECT_TRUE(Q.GetAxisZ().Equals(FVector(0, 0, 1), 1e-12));
    // The yaw appears in Z, as Euler order is roll, pitch, yaw.
    EXPECT_TRUE(Q.Euler().Equals(FVector(0, 0, 90), 1e-9));
    EXPECT_TRUE(FQuat::MakeFromEuler(FVector(0, 0, 90)).Equals(Q, 1e-12));
}

TEST(Rotation, PrintsForLogsAndFailures)
{
    EXPECT_EQ(FRotator(10, -20.5, 0).ToString(), "P=10.000000 Y=-20.500000 R=0.000000");
    // The exact text is compared, so a component of -0 printed as "-0.000000" would fail here.
    EXPECT_EQ(FQuat::Identity.Rotator().ToString(), "P=0.000000 Y=0.000000 R=0.000000");
    EXPECT_EQ(FQuat(0, 0, 0.5, 1).ToString(), "X=0.000000000 Y=0.000000000 Z=0.500000000 W=1.000000000");
    // Test failures print 17 significant digits, enough to tell apart doubles that ToString would
    // show alike.
    EXPECT_EQ(::testing::PrintToString(FRotator(0.1, 0, 0)), "(P=0.10000000000000001, Y=0, R=0)");
}
