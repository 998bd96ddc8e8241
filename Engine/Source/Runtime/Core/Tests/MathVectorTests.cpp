/*
 * Exercises the vector, rotator, integer point and rectangle types with small hand-checkable
 * values. Each test builds its inputs as locals, so no state passes between tests and they can run
 * in any order. Exact equality is used where the arithmetic gives exact results, and Equals with a
 * tight tolerance where square roots or angles bring in rounding. Two tests walk a table of cases
 * and name the current row through SCOPED_TRACE, so a failure points to its data.
 */
#include "Math/IntPoint.h"
#include "Math/IntRect.h"
#include "Math/IntVector.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include "Math/Vector4.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(Vector, DotAndCrossFollowTheAxes)
{
    const FVector X = FVector::ForwardVector, Y = FVector::RightVector, Z = FVector::UpVector;
    // The three products go round the cycle X, Y, Z; swapping the operands, as in the CrossProduct
    // line below, flips the sign.
    EXPECT_EQ(X ^ Y, Z);
    EXPECT_EQ(Y ^ Z, X);
    EXPECT_EQ(Z ^ X, Y);
    EXPECT_EQ(FVector::CrossProduct(Y, X), -Z);
    // The | operator is the dot product: 1*4 + 2*(-5) + 3*6 = 12. The * operator between two
    // vectors multiplies per component instead.
    EXPECT_EQ(FVector(1, 2, 3) | FVector(4, -5, 6), 12.0);
    EXPECT_EQ(FVector::DotProduct(FVector(1, 2, 3), FVector(1, 2, 3)), 14.0);
    EXPECT_EQ(FVector(1, 2, 3) * FVector(2, 2, 2), FVector(2, 4, 6));
    EXPECT_EQ(2.0 * FVector(1, 2, 3), FVector(2, 4, 6));
}

TEST(Vector, MeasuresLengthsAndDistances)
{
    EXPECT_EQ(FVector(3, 4, 12).Size(), 13.0);
    EXPECT_EQ(FVector(3, 4, 12).SizeSquared(), 169.0);
    // Size2D leaves Z out: the root of 9 + 16 is 5, while the full length is the root of 169.
    EXPECT_EQ(FVector(3, 4, 12).Size2D(), 5.0);
    EXPECT_EQ(FVector::Dist(FVector(1, 1, 1), FVector(4, 5, 1)), 5.0);
    EXPECT_EQ(FVector::DistSquared(FVector(1, 1, 1), FVector(4, 5, 1)), 25.0);
    EXPECT_EQ(FVector(-7, 2, 3).GetAbsMax(), 7.0);
    EXPECT_EQ(FVector(-7, 2, 3).GetMax(), 3.0);
    EXPECT_EQ(FVector(-7, 2, 3).GetMin(), -7.0);
    // A zero component counts as positive, so its sign is 1 and not 0.
    EXPECT_EQ(FVector(-1, 0, 2).GetSignVector(), FVector(-1, 1, 1));
    EXPECT_EQ(FVector(1, 5, 3).ComponentMin(FVector(2, 4, 3)), FVector(1, 4, 3));
}

TEST(Vector, SafeNormalHandlesTinyAndZeroVectors)
{
    struct FCase
    {
        const char* Name;
        FVector In;
        FVector Normal;
        FVector Normal2D;
    };
    // The tolerance applies to the squared length. An X of 1e-5 gives 1e-10 and 1e-4 gives about
    // 1e-8, which both count as too short, while 2e-4 gives 4e-8 and is normalized. The 2D normal
    // judges X and Y alone, so the unit vector along Z has a zero 2D normal.
    const FCase Cases[] = {
        {"regular", {3, 4, 0}, {0.6, 0.8, 0}, {0.6, 0.8, 0}},
        {"already unit", {0, 0, 1}, {0, 0, 1}, {0, 0, 0}},
        {"zero", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"squared length below the tolerance", {1e-5, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"squared length at the tolerance", {1e-4, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"squared length above the tolerance", {2e-4, 0, 0}, {1, 0, 0}, {1, 0, 0}},
        {"2D ignores Z", {0, -2, 5}, {0, -2 / std::sqrt(29.0), 5 / std::sqrt(29.0)}, {0, -1, 0}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_TRUE(Case.In.GetSafeNormal().Equals(Case.Normal, 1e-15)) << Case.In.GetSafeNormal().ToString();
        EXPECT_TRUE(Case.In.GetSafeNormal2D().Equals(Case.Normal2D, 1e-15));
        FVector Copy = Case.In;
        // Normalize works in place and reports whether it did anything. A vector that is too short
        // keeps its old value, whereas GetSafeNormal returns zero for it.
        EXPECT_EQ(Copy.Normalize(), !Case.Normal.IsZero());
        EXPECT_TRUE(Copy.Equals(Case.Normal.IsZero() ? Case.In : Case.Normal, 1e-15));
    }
}

TEST(Vector, ToleranceComparisons)
{
    // The limit is inclusive and holds per component: this vector is about 1.41e-4 long, yet it
    // passes because no component exceeds 1e-4.
    EXPECT_TRUE(FVector(1e-4, -1e-4, 0).IsNearlyZero());
    EXPECT_FALSE(FVector(1.1e-4, 0, 0).IsNearlyZero());
    EXPECT_TRUE(FVector(1, 2, 3).Equals(FVector(1.00005, 2, 3)));
    EXPECT_FALSE(FVector(1, 2, 3).Equals(FVector(1.0002, 2, 3)));
    EXPECT_TRUE(FVector(0, 0.6, 0.8).IsNormalized());
    EXPECT_FALSE(FVector(0, 0, 1.1).IsNormalized());
    // Infinity is reported as well, so the check amounts to "not every component is finite".
    EXPECT_TRUE(FVector(0, std::numeric_limits<double>::infinity(), 0).ContainsNaN());
    EXPECT_TRUE(FVector(std::nan(""), 0, 0).ContainsNaN());
    EXPECT_FALSE(FVector(1, 2, 3).ContainsNaN());
}

TEST(Vector, RotationPointsTheForwardAxisAlongTheVector)
{
    struct FCase
    {
        FVector Direction;
        FRotator Expected;
    };
    // Expected angles are in degrees: first the rise towards Z, then the turn from X towards Y,
    // then a roll that stays 0. For (1, 1, sqrt 2) the horizontal length is also sqrt 2, so the
    // rise is 45 degrees.
    const FCase Cases[] = {{{1, 0, 0}, {0, 0, 0}},
                           {{0, 1, 0}, {0, 90, 0}},
                           {{0, 0, 1}, {90, 0, 0}},
                           {{-1, 0, 0}, {0, 180, 0}},
                           {{1, 1, std::sqrt(2.0)}, {45, 45, 0}},
                           {{0, -3, -3}, {-45, -90, 0}}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Direction.ToString());
        const FRotator R = Case.Direction.Rotation();
        EXPECT_TRUE(R.Equals(Case.Expected, 1e-12)) << R.ToString();
        // Turning the rotation back into a vector gives the direction at unit length, since a
        // rotation cannot carry the original length.
        EXPECT_TRUE(R.Vector().Equals(Case.Direction.GetSafeNormal(), 1e-12));
    }
}

TEST(Vector, ConvertsPrecisionExplicitly)
{
    // Narrowing rounds to the nearest float, which is what the 0.1f literal holds. -2 is exact in
    // both precisions and survives the way back.
    const FVector3f Single(FVector(0.1, 1e10, -2));
    EXPECT_EQ(Single.X, 0.1f);
    EXPECT_EQ(Single.Y, 1e10f);
    EXPECT_EQ(FVector(Single).Z, -2.0);
    EXPECT_EQ(FVector4(FVector(1, 2, 3), 4).XYZ(), FVector(1, 2, 3));
    EXPECT_EQ(FVector2f(FVector2D(0.5, 2)), FVector2f(0.5f, 2.0f));
}

TEST(Vector2D, DotCrossAndNormal)
{
    EXPECT_EQ(FVector2D(1, 2) | FVector2D(3, 4), 11.0);
    // In two dimensions the cross product is a single number, here 1*1 - 0*0.
    EXPECT_EQ(FVector2D(1, 0) ^ FVector2D(0, 1), 1.0);
    EXPECT_EQ(FVector2D(3, 4).Size(), 5.0);
    EXPECT_TRUE(FVector2D(3, 4).GetSafeNormal().Equals(FVector2D(0.6, 0.8), 1e-15));
    EXPECT_EQ(FVector2D(1e-5, 0).GetSafeNormal(), FVector2D::ZeroVector);
    EXPECT_EQ(FVector2D::Distance(FVector2D(0, 0), FVector2D(-3, 4)), 5.0);
}

TEST(IntPoint, ArithmeticAndLimits)
{
    EXPECT_EQ(FIntPoint(1, 2) + FIntPoint(3, 4), FIntPoint(4, 6));
    // Integer division drops the fraction towards zero, so -7 / 2 gives -3 and not -4.
    EXPECT_EQ(FIntPoint(-7, 7) / 2, FIntPoint(-3, 3));
    EXPECT_EQ(FIntPoint(3, -1).GetMax(), 3);
    EXPECT_EQ(FIntPoint(3, -1).ComponentMax(FIntPoint(1, 1)), FIntPoint(3, 1));
    EXPECT_EQ(FIntVector(1, 2, 3) * 2, FIntVector(2, 4, 6));
    EXPECT_EQ(FIntVector(1, -2, 3).GetMin(), -2);
}

TEST(IntRect, SizesContainmentAndClipping)
{
    // The arguments are the Min corner (10, 20) and the Max corner (30, 60), so the width is 30 -
    // 10.
    const FIntRect Rect(10, 20, 30, 60);
    EXPECT_EQ(Rect.Width(), 20);
    EXPECT_EQ(Rect.Height(), 40);
    EXPECT_EQ(Rect.Size(), FIntPoint(20, 40));
    EXPECT_EQ(Rect.Area(), 800);
    EXPECT_EQ(FIntRect(0, 0, 100000, 100000).Area(), 10000000000LL) << "area must not overflow int32";
    EXPECT_TRUE(Rect.Contains(FIntPoint(10, 20)));
    EXPECT_FALSE(Rect.Contains(FIntPoint(30, 20))) << "Max is exclusive";
    EXPECT_FALSE(Rect.IsEmpty());
    // No width is enough to make a rectangle empty, even though this one is 4 high.
    EXPECT_TRUE(FIntRect(5, 5, 5, 9).IsEmpty());

    FIntRect Clipped = Rect;
    Clipped.Clip(FIntRect(0, 0, 15, 100));
    EXPECT_EQ(Clipped, FIntRect(10, 20, 15, 60));
    FIntRect Disjoint = Rect;
    // Intersecting the corners alone would give Min (100, 100) and Max (30, 60), a width of -70.
    // Clip has to yield a zero size instead.
    Disjoint.Clip(FIntRect(100, 100, 200, 200));
    EXPECT_TRUE(Disjoint.IsEmpty());
    EXPECT_EQ(Disjoint.Width(), 0);
    EXPECT_EQ(Disjoint.Height(), 0);
}

TEST(Vector, PrintsForLogsAndFailures)
{
    // Three decimals are printed, so 0.0004 shows as 0.000.
    EXPECT_EQ(FVector(1, -2.5, 0.0004).ToString(), "X=1.000 Y=-2.500 Z=0.000");
    EXPECT_EQ(FVector2D(1, 2).ToString(), "X=1.000 Y=2.000");
    EXPECT_EQ(FVector4(1, 2, 3, 4).ToString(), "X=1.000 Y=2.000 Z=3.000 W=4.000");
    EXPECT_EQ(FIntPoint(3, -4).ToString(), "X=3 Y=-4");
    EXPECT_EQ(FIntVector(1, 2, 3).ToString(), "X=1 Y=2 Z=3");
    EXPECT_EQ(FIntRect(1, 2, 3, 4).ToString(), "Min=(X=1 Y=2) Max=(X=3 Y=4)");
    // Test failures print enough digits to tell apart values that ToString would show as equal.
    EXPECT_EQ(::testing::PrintToString(FVector(0.1, 0, 1)), "(0.10000000000000001, 0, 1)");
    EXPECT_EQ(::testing::PrintToString(FIntPoint(1, 2)), "X=1 Y=2");
}
