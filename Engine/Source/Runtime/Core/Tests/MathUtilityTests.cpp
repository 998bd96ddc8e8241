/*
 * Checks the scalar helpers the other maths code builds on: clamping, interpolation, tolerant
 * comparison, rounding to integers and angle arithmetic. The inputs sit mostly on boundaries, such
 * as the ends of a range, exact halves, NaN and a zero divisor, where the helpers may differ from
 * the standard library.
 */
#include "Math/Color.h"
#include "Math/MathUtility.h"
#include "Math/Vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(FMath, ClampsIncludingTheBounds)
{
    EXPECT_EQ(FMath::Clamp(5, 0, 10), 5);
    EXPECT_EQ(FMath::Clamp(-1, 0, 10), 0);
    EXPECT_EQ(FMath::Clamp(11, 0, 10), 10);
    EXPECT_EQ(FMath::Clamp(0.0, 0.0, 1.0), 0.0);
    EXPECT_EQ(FMath::Clamp(1.0, 0.0, 1.0), 1.0);
    // A NaN fails both comparisons and lands on the upper bound; colour quantisation relies on this.
    EXPECT_EQ(FMath::Clamp(std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0), 1.0);
}

TEST(FMath, LerpsScalarsVectorsAndColours)
{
    EXPECT_EQ(FMath::Lerp(2.0, 6.0, 0.25), 3.0);
    EXPECT_EQ(FMath::Lerp(2.0, 6.0, 0.0), 2.0);
    EXPECT_EQ(FMath::Lerp(2.0, 6.0, 1.0), 6.0);
    // Alpha beyond 1 extrapolates: 2 + 1.5 * 4 = 8.
    EXPECT_EQ(FMath::Lerp(2.0, 6.0, 1.5), 8.0) << "no clamping of alpha";
    EXPECT_EQ(FMath::Lerp(FVector(0, 0, 0), FVector(2, 4, 8), 0.5), FVector(1, 2, 4));
    EXPECT_EQ(FMath::Lerp(FLinearColor(0, 0, 0, 0), FLinearColor(1, 1, 1, 1), 0.5f),
              FLinearColor(0.5f, 0.5f, 0.5f, 0.5f));
}

TEST(FMath, ComparesWithinTolerance)
{
    EXPECT_TRUE(FMath::IsNearlyEqual(1.0, 1.0 + 1e-9));
    EXPECT_FALSE(FMath::IsNearlyEqual(1.0, 1.0 + 1e-7));
    EXPECT_TRUE(FMath::IsNearlyEqual(1.0, 1.5, 0.5));
    // The tolerance is inclusive and applies to the magnitude, so -1e-8 still counts as zero.
    EXPECT_TRUE(FMath::IsNearlyZero(-1e-8));
    EXPECT_FALSE(FMath::IsNearlyZero(2e-8));
    // The difference of two NaNs is NaN, which is not within a tolerance however large.
    EXPECT_FALSE(FMath::IsNearlyEqual(std::nan(""), std::nan(""), 1.0));
    EXPECT_FALSE(FMath::IsFinite(std::numeric_limits<double>::infinity()));
    EXPECT_TRUE(FMath::IsNaN(std::nan("")));
}

TEST(FMath, ConvertsToIntegers)
{
    struct FCase
    {
        double Value;
        int32 Floor;
        int32 Ceil;
        int32 Trunc;
        int32 Round;
    };
    // Exact halves round towards positive infinity, as floor(x + 0.5) does: 2.5 gives 3 and -2.5
    // gives -2, where std::round would give -3. Negative values also separate truncation from
    // floor: -7.6 truncates to -7 but floors to -8.
    const FCase Cases[] = {{2.5, 2, 3, 2, 3}, {-2.5, -3, -2, -2, -2}, {-0.4, -1, 0, 0, 0},
                           {7.0, 7, 7, 7, 7}, {2.49, 2, 3, 2, 2},     {-7.6, -8, -7, -7, -8}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Value);
        EXPECT_EQ(FMath::FloorToInt(Case.Value), Case.Floor);
        EXPECT_EQ(FMath::CeilToInt(Case.Value), Case.Ceil);
        EXPECT_EQ(FMath::TruncToInt(Case.Value), Case.Trunc);
        EXPECT_EQ(FMath::RoundToInt(Case.Value), Case.Round);
    }
}

TEST(FMath, AnglesAndRemainders)
{
    EXPECT_DOUBLE_EQ(FMath::DegreesToRadians(180.0), DOUBLE_PI);
    EXPECT_DOUBLE_EQ(FMath::RadiansToDegrees(DOUBLE_PI / 2), 90.0);
    // Results lie in (-180, 180], so 180 stays as it is below.
    EXPECT_DOUBLE_EQ(FMath::UnwindDegrees(190.0), -170.0);
    EXPECT_DOUBLE_EQ(FMath::UnwindDegrees(-190.0), 170.0);
    EXPECT_DOUBLE_EQ(FMath::UnwindDegrees(720.0), 0.0);
    EXPECT_DOUBLE_EQ(FMath::UnwindDegrees(180.0), 180.0);
    EXPECT_DOUBLE_EQ(FMath::Fmod(-370.0, 360.0), -10.0) << "the remainder keeps the sign of the dividend";
    // A zero divisor gives 0, whereas std::fmod would return NaN.
    EXPECT_EQ(FMath::Fmod(5.0, 0.0), 0.0);
    double Sin = 0, Cos = 0;
    // The sine goes to the first pointer and the cosine to the second; the unequal results at 30
    // degrees would reveal a swap.
    FMath::SinCos(&Sin, &Cos, DOUBLE_PI / 6);
    EXPECT_DOUBLE_EQ(Sin, 0.5);
    EXPECT_DOUBLE_EQ(Cos, std::sqrt(3.0) / 2);
    EXPECT_EQ(FMath::Max3(1, 5, 3), 5);
    EXPECT_EQ(FMath::Min3(4, 2, 3), 2);
    EXPECT_EQ(FMath::Sign(-3.0), -1.0);
    EXPECT_EQ(FMath::Square(-3), 9);
}
