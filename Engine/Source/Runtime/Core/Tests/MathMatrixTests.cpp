/*
 * Checks 4x4 matrix algebra under the row-vector convention: a vector multiplies from the left,
 * the left factor of a product acts first, and translation sits in row 3. Expected values are
 * worked out by hand or follow from identities such as M times its inverse. One affine sample with
 * rotation, uneven scale, a mirrored axis and translation is rebuilt on demand and shared by
 * several tests. Exact comparison is used where the arithmetic is exact, and a tolerance where
 * sines, divisions or single precision come in.
 */
#include "Math/Matrix.h"
#include "Math/Rotator.h"

#include <gtest/gtest.h>

namespace
{
// The parameter is a reference to a 4x4 array, so a table with too many rows or columns does not
// compile. The first index is the row.
FMatrix MakeMatrix(const double (&Rows)[4][4])
{
    FMatrix M;
    for (int32 Row = 0; Row < 4; ++Row)
        for (int32 Col = 0; Col < 4; ++Col)
            M.M[Row][Col] = Rows[Row][Col];
    return M;
}

// An affine matrix with rotation, non-uniform scale and translation.
FMatrix SampleAffine()
{
    // The scale is the left factor and so acts before the rotation, along the unrotated axes. Its
    // product 2 * 3 * -1 = -6 is the determinant expected below.
    return FScaleMatrix(FVector(2, 3, -1)) *
           FRotationTranslationMatrix(FRotator(20, 30, 40), FVector(5, -6, 7));
}
} // namespace

TEST(Matrix, RowVectorsApplyTheLeftMatrixFirst)
{
    const FMatrix TranslateThenScale = FTranslationMatrix(FVector(1, 0, 0)) * FScaleMatrix(2.0);
    // (1, 2, 3) moved to (2, 2, 3), then doubled.
    EXPECT_EQ(TranslateThenScale.TransformPosition(FVector(1, 2, 3)), FVector4(4, 4, 6, 1));
    // A direction takes w = 0, which drops row 3: the translation has no effect and only the
    // doubling remains.
    EXPECT_EQ(TranslateThenScale.TransformVector(FVector(1, 2, 3)), FVector4(2, 4, 6, 0));
    // The later scale also acts on the earlier translation, so the origin 1 becomes 2.
    EXPECT_EQ(TranslateThenScale.GetOrigin(), FVector(2, 0, 0));
    EXPECT_EQ(FMatrix::Identity * TranslateThenScale, TranslateThenScale);
}

TEST(Matrix, DeterminantMatchesClosedForms)
{
    EXPECT_DOUBLE_EQ(FMatrix::Identity.Determinant(), 1.0);
    EXPECT_DOUBLE_EQ(FScaleMatrix(FVector(2, 3, 4)).Determinant(), 24.0);
    // Rotation keeps the volume; the scale's product is -6.
    EXPECT_NEAR(SampleAffine().Determinant(), -6.0, 1e-12);
    // The last column of an affine matrix is (0, 0, 0, 1), so the upper 3x3 block has the same
    // determinant as the whole.
    EXPECT_NEAR(SampleAffine().RotDeterminant(), -6.0, 1e-12);
    // The lower right block {0, 1; 5, 0} has determinant -5, and 2 * 3 * -5 = -30.
    const FMatrix Projective = MakeMatrix({{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 0, 1}, {0, 0, 5, 0}});
    EXPECT_DOUBLE_EQ(Projective.Determinant(), -30.0);
    EXPECT_DOUBLE_EQ(FMatrix(FScaleMatrix(FVector(1, 0, 1))).Determinant(), 0.0);
}

TEST(Matrix, InverseUndoesTheMatrix)
{
    // The second matrix has 0 at [2][2], so elimination without a row exchange would divide by
    // zero. The third has no affine column, so a shortcut for affine matrices would fail on it.
    const FMatrix Cases[] = {
        SampleAffine(),
        MakeMatrix({{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 0, 1}, {0, 0, 5, 0}}),
        MakeMatrix({{1, 2, 3, 4}, {0, 1, 5, 6}, {7, 0, 1, 8}, {9, 10, 0, 1}}),
    };
    for (const FMatrix& M : Cases)
    {
        SCOPED_TRACE(M.ToString());
        // 1e-12: one elimination over entries of order ten.
        EXPECT_TRUE((M * M.Inverse()).Equals(FMatrix::Identity, 1e-12))
            << ::testing::PrintToString(M * M.Inverse());
        EXPECT_TRUE((M.Inverse() * M).Equals(FMatrix::Identity, 1e-12));
    }
    // TransformPosition returns four components; XYZ() drops w, which stays 1 for an affine
    // matrix.
    const FVector P(3, -1, 2);
    EXPECT_TRUE(
        SampleAffine().InverseTransformPosition(SampleAffine().TransformPosition(P).XYZ()).Equals(P, 1e-12));
    EXPECT_TRUE(
        SampleAffine().InverseTransformVector(SampleAffine().TransformVector(P).XYZ()).Equals(P, 1e-12));
}

TEST(Matrix, SingularInverseIsTheIdentity)
{
    FMatrix NaNMatrix;
    NaNMatrix.M[1][1] = std::nan("");
    EXPECT_EQ(FMatrix(FScaleMatrix(FVector(1, 0, 1))).Inverse(), FMatrix::Identity);
    // A NaN compares false with everything, so testing the determinant for equality with zero
    // would not catch this case.
    EXPECT_EQ(NaNMatrix.Inverse(), FMatrix::Identity);
    EXPECT_TRUE(NaNMatrix.ContainsNaN());
    EXPECT_FALSE(SampleAffine().ContainsNaN());
}

TEST(Matrix, TransposeSwapsRowsAndColumns)
{
    // The sixteen entries are all different, so an element moved to the wrong place cannot go
    // unnoticed.
    const FMatrix M = MakeMatrix({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}});
    const FMatrix T = M.GetTransposed();
    EXPECT_EQ(T.M[0][3], 13.0);
    EXPECT_EQ(T.M[3][0], 4.0);
    EXPECT_EQ(T.M[1][2], 10.0);
    EXPECT_EQ(T.GetTransposed(), M);
}

TEST(Matrix, ExtractsScalingAndLeavesUnitAxes)
{
    // With the scale on the left, row i is the rotated axis i times its scale, so the row lengths
    // are 2, 3 and 4.
    FMatrix M = FScaleMatrix(FVector(2, 3, 4)) * FRotationMatrix(FRotator(10, 20, 30));
    // This must run before ExtractScaling, which divides the scale out of M itself.
    EXPECT_TRUE(M.GetScaleVector().Equals(FVector(2, 3, 4), 1e-12));
    const FVector Scale = M.ExtractScaling();
    EXPECT_TRUE(Scale.Equals(FVector(2, 3, 4), 1e-12));
    EXPECT_TRUE(M.Equals(FRotationMatrix(FRotator(10, 20, 30)), 1e-12));

    // An axis whose squared length is at the tolerance reads as 0 and is left as it was.
    FMatrix Flat = FScaleMatrix(FVector(1e-4, 5, 1));
    EXPECT_EQ(Flat.ExtractScaling(), FVector(0, 5, 1));
    // 1e-4 squared is 1e-8. Dividing so short a row by its length would magnify noise, so it keeps
    // its value, while the Y row of length 5 is still brought to 1.
    EXPECT_EQ(Flat.M[0][0], 1e-4);
    EXPECT_EQ(Flat.M[1][1], 1.0);
}

TEST(Matrix, ReportsAxesAndRotation)
{
    // The X axis is doubled and then yawed by 90 degrees, so row 0 is (0, 2, 0).
    const FMatrix M =
        FScaleMatrix(FVector(2, 1, 1)) * FRotationTranslationMatrix(FRotator(0, 90, 0), FVector(1, 2, 3));
    EXPECT_TRUE(M.GetScaledAxis(EAxis::X).Equals(FVector(0, 2, 0), 1e-12));
    EXPECT_TRUE(M.GetUnitAxis(EAxis::X).Equals(FVector(0, 1, 0), 1e-12));
    EXPECT_EQ(M.GetScaledAxis(EAxis::None), FVector::ZeroVector);
    EXPECT_TRUE(M.Rotator().Equals(FRotator(0, 90, 0), 1e-9));
    EXPECT_EQ(M.RemoveTranslation().GetOrigin(), FVector::ZeroVector);
    // Removing the scale must keep the translation (1, 2, 3).
    EXPECT_TRUE(M.GetMatrixWithoutScale().Equals(
        FRotationTranslationMatrix(FRotator(0, 90, 0), FVector(1, 2, 3)), 1e-12));
}

TEST(Matrix, ConvertsBetweenPrecisions)
{
    const FMatrix44f Single(SampleAffine());
    EXPECT_TRUE(FMatrix(Single).Equals(SampleAffine(), 1e-6)); // float keeps about seven digits
    // The scale acts before the translation and leaves it alone, so the Y offset of -6 arrives
    // unscaled, and float holds it exactly.
    EXPECT_EQ(Single.M[3][1], -6.0f);
    EXPECT_TRUE((Single * Single.Inverse()).Equals(FMatrix44f::Identity, 1e-5f));
}
