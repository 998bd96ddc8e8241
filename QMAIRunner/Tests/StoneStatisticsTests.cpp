// Summation order, quantiles and the Otsu threshold of the stone routing.
#include "RunnerErrors.h"
#include "StoneStatistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace QMAIRunner;

namespace
{
const double NaN = std::numeric_limits<double>::quiet_NaN();
using V = std::vector<double>;
} // namespace

TEST(StonePairwiseSum, FollowsTheBlockedSummationOrder)
{
    // Seven values are added in order from -0.0, so a sum of zeros keeps the negative sign.
    EXPECT_TRUE(std::signbit(PairwiseSum(std::vector<double>(7, -0.0))));
    EXPECT_TRUE(std::signbit(PairwiseSum(std::vector<double>{})));

    // Nine values: eight lanes, then the ninth. 1e16 + 1 rounds back to 1e16 inside the lanes,
    // so the lanes cancel to 0 and only the leftover 1 remains (in order it would be 2).
    EXPECT_EQ(PairwiseSum({1e16, 1, -1e16, 1, 0, 0, 0, 0, 1}), 1.0);

    // 200 values split at 96; every rounding depends on where the halves and lanes fall.
    // The reference values come from an independent implementation: 187 for the 96 + 104 split,
    // 184 for an even 100 + 100 split, 100 for a sequential sum.
    std::vector<double> Values(200, 1.0);
    Values[0] = std::ldexp(1.0, 53);
    Values[99] = -std::ldexp(1.0, 53);
    EXPECT_EQ(PairwiseSum(Values), 187.0);
    EXPECT_EQ(PairwiseSum(Values.data(), 96) + PairwiseSum(Values.data() + 96, 104), 187.0);
}

TEST(StoneMoments, MeanAndPopulationStdDev)
{
    EXPECT_DOUBLE_EQ(Mean(V{1, 2, 3, 4}), 2.5);
    EXPECT_DOUBLE_EQ(StdDev(V{1, 2, 3, 4}), std::sqrt(1.25));
    EXPECT_EQ(StdDev(V{5, 5, 5}), 0.0);
    const cv::Mat Map = (cv::Mat_<double>(2, 2) << 1, 2, 3, 4);
    EXPECT_DOUBLE_EQ(Mean(Map), 2.5);
    EXPECT_DOUBLE_EQ(StdDev(Map), std::sqrt(1.25));
}

TEST(StoneSortedQuantile, InterpolatesBetweenRanks)
{
    struct FCase
    {
        const char* Name;
        std::vector<double> Values;
        double Q;
        double Expected;
    };
    const FCase Cases[] = {
        {"low fraction", {4, 2, 1, 3}, 0.1, 1.3},
        {"half way uses the upper form", {1, 2, 3, 4}, 0.5, 2.5},
        {"top", {1, 2, 3, 4}, 1.0, 4},
        {"bottom", {3, 1, 2}, 0.0, 1},
        {"single value", {7}, 0.9, 7},
        {"empty", {}, 0.5, 0},
        {"repeated values", {2, 2, 2, 9}, 0.5, 2},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_NEAR(SortedQuantile(Case.Values, Case.Q), Case.Expected, 1e-12);
    }
}

TEST(StoneOtsuThreshold, EdgeCases)
{
    EXPECT_EQ(OtsuThreshold(std::vector<double>(5, 0.0)), 0.0);
    EXPECT_EQ(OtsuThreshold(V{-1, -2, -0.5}), 0.0);
    // Infinite values are skipped like NaN instead of turning every bin edge into NaN.
    const double Infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(OtsuThreshold(V{0, 0.5, Infinity, 0.25}), OtsuThreshold(V{0, 0.5, 0.25}));
    EXPECT_EQ(OtsuThreshold(V{0, 0.5, -Infinity, 0.25}), OtsuThreshold(V{0, 0.5, 0.25}));
    // All equal: every score is 0 and the first bin wins.
    EXPECT_DOUBLE_EQ(OtsuThreshold(std::vector<double>(10, 5.0)), 5.0 / 256);
    // Two clusters: every split between them scores the same, so the first one is taken, the
    // upper edge of the bin that holds 0.1.
    std::vector<double> TwoClusters(50, 0.1);
    TwoClusters.insert(TwoClusters.end(), 50, 0.9);
    EXPECT_DOUBLE_EQ(OtsuThreshold(TwoClusters), 29 * (0.9 / 256));
    try
    {
        OtsuThreshold(std::vector<double>{});
        ADD_FAILURE() << "no exception";
    }
    catch (const QMAIRunner::ReadError& Error)
    {
        EXPECT_STREQ(Error.what(), "stone_empty_feature_input");
    }
}

TEST(StoneOtsuThreshold, SkipsNaNAndClampsNegativeValuesIntoTheFirstBin)
{
    // A negative value counts in bin 0 like a 0 would; a NaN is not counted at all.
    const double WithOutliers = OtsuThreshold(V{-3, NaN, 0.2, 0.2, 1, 1, 0.9});
    const double Clean = OtsuThreshold(V{0, 0.2, 0.2, 1, 1, 0.9});
    EXPECT_EQ(WithOutliers, Clean);
    EXPECT_GT(WithOutliers, 0.0);
    EXPECT_LT(WithOutliers, 1.0);
    EXPECT_EQ(OtsuThreshold(V{NaN, NaN}), 0.0);
}
