/*
 * Checks a transform made of rotation, translation and per-axis scale, applied to a point as
 * scale, then rotation, then translation. Matrices act as the reference: transforms are built from
 * them, turned back into them and compared with their products. Mirrored matrices get special
 * attention, because the reflection has to end up as a negative X scale with a matching rotation.
 * The inverse operations are checked with zero and tiny scales, which must give finite results.
 * Composition and inversion use uniform scale where the result has to fit into one transform.
 */
#include "Math/Matrix.h"
#include "Math/Rotator.h"
#include "Math/Transform.h"

#include <gtest/gtest.h>

namespace
{
// A negative entry mirrors that axis; an odd number of them makes the determinant negative.
FMatrix Diagonal(double X, double Y, double Z)
{
    return FScaleMatrix(FVector(X, Y, Z));
}
} // namespace

TEST(Transform, AppliesScaleThenRotationThenTranslation)
{
    // The constructor takes rotation, translation and scale in that order, which is not the order
    // in which they act.
    const FTransform T(FRotator(0, 90, 0), FVector(10, 0, 0), FVector(2, 1, 1));
    // (1, 0, 0) scaled to (2, 0, 0), yawed to (0, 2, 0), moved to (10, 2, 0).
    EXPECT_TRUE(T.TransformPosition(FVector(1, 0, 0)).Equals(FVector(10, 2, 0), 1e-12));
    // A vector is scaled and rotated but not moved.
    EXPECT_TRUE(T.TransformVector(FVector(1, 0, 0)).Equals(FVector(0, 2, 0), 1e-12));
    // Without the scale, (1, 0, 0) is yawed to (0, 1, 0) and moved to (10, 1, 0).
    EXPECT_TRUE(T.TransformPositionNoScale(FVector(1, 0, 0)).Equals(FVector(10, 1, 0), 1e-12));
    EXPECT_TRUE(
        T.ToMatrixWithScale().TransformPosition(FVector(1, 0, 0)).XYZ().Equals(FVector(10, 2, 0), 1e-12));
    EXPECT_TRUE(T.GetScaledAxis(EAxis::X).Equals(FVector(0, 2, 0), 1e-12));
    EXPECT_TRUE(T.GetUnitAxis(EAxis::Y).Equals(FVector(-1, 0, 0), 1e-12));
}

TEST(Transform, SetFromMatrixRecoversRotationScaleAndTranslation)
{
    struct FCase
    {
        const char* Name;
        FRotator Rotation;
        FVector Scale;
        FVector Translation;
    };
    const FCase Cases[] = {
        {"identity", {0, 0, 0}, {1, 1, 1}, {0, 0, 0}},
        {"general", {30, 45, 60}, {2, 3, 4}, {100, -200, 300}},
        {"tiny uniform scale", {-10, 170, 5}, {1e-3, 1e-3, 1e-3}, {1, 2, 3}},
        {"upside down", {0, 0, 180}, {1, 0.5, 2}, {-5, 0, 0}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // The factors follow the transform's own order, scale first, so rows 0 to 2 are the scaled
        // axes and their lengths give the scale back.
        const FMatrix M =
            FScaleMatrix(Case.Scale) * FRotationTranslationMatrix(Case.Rotation, Case.Translation);
        const FTransform T(M);
        // 1e-9: rotation recovered through a square root of the trace.
        EXPECT_TRUE(T.Rotation.Equals(Case.Rotation.Quaternion(), 1e-9)) << T.ToString();
        EXPECT_TRUE(T.Scale3D.Equals(Case.Scale, 1e-12));
        // The translation is a plain row of the matrix and needs no arithmetic, so it must match
        // exactly.
        EXPECT_EQ(T.Translation, Case.Translation);
        EXPECT_TRUE(T.ToMatrixWithScale().Equals(M, 1e-9));
    }
}

TEST(Transform, NegativeDeterminantBecomesNegativeXScale)
{
    // Mirror in Y with a translation: X scale -1, and the flipped X axis makes it a half turn about Z.
    FMatrix Mirror = Diagonal(1, -1, 1);
    Mirror.SetOrigin(FVector(5, 6, 7));
    const FTransform T(Mirror);
    EXPECT_TRUE(T.Scale3D.Equals(FVector(-1, 1, 1), 1e-12));
    // With scale -1 on X, (x, y, z) becomes (-x, y, z), and the half turn about Z makes that (x,
    // -y, z), which is the mirror in Y.
    EXPECT_TRUE(T.Rotation.Equals(FQuat(0, 0, 1, 0), 1e-12)) << T.Rotation.ToString();
    EXPECT_EQ(T.Translation, FVector(5, 6, 7));
    EXPECT_TRUE(T.ToMatrixWithScale().Equals(Mirror, 1e-12));

    // A general mirrored matrix: any axis mirrored shows up as a negative X scale of the right size.
    const FMatrix General =
        Diagonal(2, 3, -4) * FRotationTranslationMatrix(FRotator(20, -70, 35), FVector(1, 2, 3));
    const FTransform G(General);
    // The matrix was mirrored in Z, yet the sign moves to X: which axis was flipped cannot be read
    // back from a matrix. The rotation absorbs the difference, so the sizes and the rebuilt matrix
    // still agree.
    EXPECT_LT(G.Scale3D.X, 0.0);
    EXPECT_TRUE(G.Scale3D.GetAbs().Equals(FVector(2, 3, 4), 1e-12));
    EXPECT_TRUE(G.ToMatrixWithScale().Equals(General, 1e-9));
    EXPECT_TRUE(G.TransformPosition(FVector(1, -1, 2))
                    .Equals(General.TransformPosition(FVector(1, -1, 2)).XYZ(), 1e-9));
}

TEST(Transform, MirroringTwiceRestoresThePlacement)
{
    const FTransform Start(FRotator(10, 40, -25), FVector(50, -20, 5), FVector(1, 2, 3));
    const FMatrix MirrorX = Diagonal(-1, 1, 1);
    // The mirror is on the right and so acts after the whole transform, on the placement as well
    // as the shape. It turns the determinant negative, which shows up as a negative X scale.
    const FTransform Once(Start.ToMatrixWithScale() * MirrorX);
    EXPECT_LT(Once.Scale3D.X, 0.0);
    // The second mirror makes the determinant positive again, so the scale returns with no
    // negative component and the transform can be compared with Start directly.
    const FTransform Twice(Once.ToMatrixWithScale() * MirrorX);
    EXPECT_TRUE(Twice.Equals(Start, 1e-9)) << Twice.ToString();
}

TEST(Transform, InverseTransformPositionTreatsTinyScaleAsZero)
{
    struct FCase
    {
        const char* Name;
        FVector Scale;
        FVector Expected;
    };
    // Position (1, 2, 3) relative to translation (1, 0, 0) is (0, 2, 3), then divided by the scale.
    const FCase Cases[] = {
        {"regular scale", {2, 4, 0.5}, {0, 0.5, 6}},
        {"scale below the tolerance", {1, 1e-9, 1}, {0, 0, 3}},
        {"scale exactly at the tolerance", {1, 1e-8, -1e-8}, {0, 0, 0}},
        {"scale just above the tolerance", {1, 2e-8, 1}, {0, 1e8, 3}},
        {"zero scale", {1, 0, 1}, {0, 0, 3}},
        {"negative scale", {1, -2, 1}, {0, -1, 3}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FTransform T(FQuat::Identity, FVector(1, 0, 0), Case.Scale);
        // The limit of 1e-8 is inclusive and applies to the magnitude, so both 1e-8 and -1e-8 give
        // 0. At 2e-8 the division takes place: 2 / 2e-8 = 1e8.
        const FVector Local = T.InverseTransformPosition(FVector(1, 2, 3));
        EXPECT_FALSE(Local.ContainsNaN());
        EXPECT_TRUE(Local.Equals(Case.Expected, 1e-6)) << Local.ToString();
    }
}

TEST(Transform, InverseTransformUndoesTransform)
{
    // The scale is uneven and mirrored but has no zero component; a zero would discard a
    // coordinate and leave nothing to undo.
    const FTransform T(FRotator(33, -120, 71), FVector(7, 8, -9), FVector(0.5, 2, -3));
    for (const FVector& P : {FVector(0, 0, 0), FVector(1, 2, 3), FVector(-1000, 5, 0.25)})
    {
        SCOPED_TRACE(P.ToString());
        // 1e-9: a rotation and a division by a scale of order one.
        EXPECT_TRUE(T.InverseTransformPosition(T.TransformPosition(P)).Equals(P, 1e-9));
        EXPECT_TRUE(T.InverseTransformVector(T.TransformVector(P)).Equals(P, 1e-9));
        // The variants without scale form their own pair; mixing one with a scaled call would not
        // return the original point.
        EXPECT_TRUE(T.InverseTransformPositionNoScale(T.TransformPositionNoScale(P)).Equals(P, 1e-9));
    }
}

TEST(Transform, ComposesLeftThenRight)
{
    struct FCase
    {
        const char* Name;
        FTransform A;
        FTransform B;
    };
    // B has uniform scale, so A * B is exactly representable as one transform.
    const FCase Cases[] = {
        {"positive scales",
         {FRotator(10, 20, 30), FVector(1, 2, 3), FVector(1, 2, 3)},
         {FRotator(-5, 80, 0), FVector(-4, 0, 9), FVector(2, 2, 2)}},
        {"mirrored left",
         {FRotator(0, 30, 0), FVector(1, 0, 0), FVector(-1, 1, 1)},
         {FRotator(45, 0, 10), FVector(0, 5, 0), FVector(3, 3, 3)}},
        {"mirrored right",
         {FRotator(0, 0, 0), FVector(1, 1, 1), FVector(1, 2, 1)},
         {FRotator(0, 90, 0), FVector(0, 0, 1), FVector(-2, -2, -2)}},
    };
    const FVector P(0.5, -1, 2);
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // The left operand acts first, as with matrices and unlike quaternions.
        const FTransform AB = Case.A * Case.B;
        EXPECT_TRUE(
            AB.TransformPosition(P).Equals(Case.B.TransformPosition(Case.A.TransformPosition(P)), 1e-9))
            << AB.ToString();
        // One point could agree by chance, so the full matrices are compared too.
        EXPECT_TRUE(
            AB.ToMatrixWithScale().Equals(Case.A.ToMatrixWithScale() * Case.B.ToMatrixWithScale(), 1e-9));
        // Scales multiply per component with their signs: (1, 2, 1) times (-2, -2, -2) is (-2, -4,
        // -2). An uneven scale in B acting after A's rotation would in general add shear, which
        // rotation, translation and scale cannot hold.
        EXPECT_TRUE(AB.Scale3D.Equals(Case.A.Scale3D * Case.B.Scale3D, 1e-12));
    }
}

TEST(Transform, InverseComposesToIdentityForUniformScale)
{
    // A uniform scale commutes with the rotation, so the inverse is itself a scale, here 1/4,
    // followed by a rotation and a translation.
    const FTransform T(FRotator(12, 34, 56), FVector(100, -50, 25), FVector(4, 4, 4));
    EXPECT_TRUE((T * T.Inverse()).Equals(FTransform::Identity, 1e-9)) << (T * T.Inverse()).ToString();
    EXPECT_TRUE((T.Inverse() * T).Equals(FTransform::Identity, 1e-9));
    // The inverse must carry the transform's own origin back to zero.
    EXPECT_TRUE(T.Inverse().TransformPosition(T.Translation).IsNearlyZero(1e-9));

    const FTransform Flat(FQuat::Identity, FVector(1, 2, 3), FVector(1, 0, 1));
    EXPECT_FALSE(Flat.Inverse().ContainsNaN());
    // The reciprocal of a zero scale is taken as 0, so the flattened axis stays flat instead of
    // becoming infinite.
    EXPECT_EQ(Flat.Inverse().Scale3D, FVector(1, 0, 1));
}

TEST(Transform, EqualityAcceptsTheNegatedRotation)
{
    const FTransform T(FRotator(10, 20, 30), FVector(1, 2, 3));
    FTransform Negated = T;
    // Negating all four components leaves the rotation unchanged, so only a comparison that
    // accepts both signs passes.
    Negated.Rotation = -T.Rotation;
    EXPECT_TRUE(T.Equals(Negated));
    // This shows that the result still depends on the translation: 0.001 is beyond the default
    // tolerance.
    Negated.Translation.X += 0.001;
    EXPECT_FALSE(T.Equals(Negated));
}

TEST(Transform, PrintsTranslationRotationScale)
{
    // The text gives translation, rotation as pitch, yaw, roll, and scale, separated by bars.
    const FTransform T(FRotator(0, 90, 0), FVector(1, 2, 3), FVector(1, 1, 2));
    EXPECT_EQ(T.ToString(),
              "1.000000,2.000000,3.000000|0.000000,90.000000,0.000000|1.000000,1.000000,2.000000");
    EXPECT_NE(::testing::PrintToString(T).find("Scale3D=(1, 1, 2)"), std::string::npos);
}
