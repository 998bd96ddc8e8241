// Profiles, peaks, seam-line statistics, the rotated rectangle and the circular arg-max.
#include "RunnerErrors.h"
#include "StoneProfiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace QMAIRunner;

TEST(StoneProfiles, RowAndWrappedColumnMeans)
{
    const cv::Mat Map = (cv::Mat_<double>(3, 2) << 1, 3, 5, 7, 9, 11);
    EXPECT_EQ(RowProfile(Map), (std::vector<double>{2, 6, 10}));
    EXPECT_EQ(ColumnProfile(Map, 1, 3), (std::vector<double>{7, 9}));
    // Rows 2, 3 and 4 are rows 2, 0 and 1.
    EXPECT_EQ(ColumnProfile(Map, 2, 5), (std::vector<double>{5, 7}));
    EXPECT_EQ(ColumnProfile(Map, -1, 1), (std::vector<double>{5, 7}));
}

TEST(StoneFindProfilePeaks, OnePeakPerRunAboveTheThreshold)
{
    struct FCase
    {
        const char* Name;
        std::vector<double> Profile;
        std::vector<int> Peaks;
    };
    const FCase Cases[] = {
        {"two runs", {0, 5, 0, 0, 3, 4, 0, 0}, {1, 5}},
        {"a run across the end is one run", {5, 0, 0, 0, 0, 0, 0, 4}, {0}},
        {"the first of equal maxima", {0, 5, 5, 0}, {1}},
        {"all equal", {2, 2, 2, 2}, {}},
        {"all zero", {0, 0, 0}, {}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(FindProfilePeaks(Case.Profile), Case.Peaks);
    }
    try
    {
        FindProfilePeaks({});
        ADD_FAILURE() << "no exception";
    }
    catch (const QMAIRunner::ReadError& Error)
    {
        EXPECT_STREQ(Error.what(), "stone_empty_profile");
    }
}

TEST(StoneSeamLineStats, SupportEvidenceAndStraightness)
{
    cv::Mat R = cv::Mat::zeros(20, 16, CV_64FC1);
    R.row(7).setTo(1.0); // two rows below the seam line at row 5
    const FSeamStats Straight = SeamLineStats(R, ESeamOrientation::Horizontal, 5, 0, 16, 0.5);
    EXPECT_EQ(Straight.Support, 1.0);
    EXPECT_EQ(Straight.Evidence, 1.0);
    EXPECT_EQ(Straight.Rms, 0.0); // a constant offset is no deviation

    // Half the line at -2 and half at +2: a step that a straight fit cannot follow.
    cv::Mat Step = cv::Mat::zeros(20, 16, CV_64FC1);
    Step(cv::Rect(0, 3, 8, 1)).setTo(1.0);
    Step(cv::Rect(8, 7, 8, 1)).setTo(1.0);
    const FSeamStats Stepped = SeamLineStats(Step, ESeamOrientation::Horizontal, 5, 0, 16, 0.5);
    EXPECT_GT(Stepped.Rms, 0.5);
    EXPECT_LT(Stepped.Rms, 2.0);

    // A vertical seam across the right edge, half of it missing: support 0.5.
    cv::Mat Vertical = cv::Mat::zeros(20, 16, CV_64FC1);
    Vertical(cv::Rect(0, 0, 1, 10)).setTo(1.0);
    const FSeamStats Half = SeamLineStats(Vertical, ESeamOrientation::Vertical, 15, 0, 20, 0.5);
    EXPECT_EQ(Half.Support, 0.5);
    EXPECT_EQ(Half.Evidence, 0.5);

    // NaN samples count as minus infinity: the finite sample wins.
    cv::Mat WithNaN(10, 4, CV_64FC1, cv::Scalar(std::numeric_limits<double>::quiet_NaN()));
    WithNaN.row(2).setTo(0.25);
    const FSeamStats Finite = SeamLineStats(WithNaN, ESeamOrientation::Horizontal, 3, 0, 4, 0.1);
    EXPECT_EQ(Finite.Evidence, 0.25);
    EXPECT_EQ(Finite.Support, 1.0);
}

TEST(StoneMinAreaRectArea, CountsPixelsOfTheSmallestRotatedRectangle)
{
    EXPECT_EQ(MinAreaRectArea({}), 0.0);
    EXPECT_EQ(MinAreaRectArea({{3, 4}}), 1.0);
    EXPECT_EQ(MinAreaRectArea({{0, 0}, {5, 5}}), 2.0);
    // Corners of a block 3 pixels wide and 2 high: (2 + 1) x (1 + 1).
    EXPECT_DOUBLE_EQ(MinAreaRectArea({{0, 0}, {2, 0}, {0, 1}, {2, 1}}), 6.0);
    // A diagonal of ten pixels: sqrt(2) wide and 10 sqrt(2) long at 45 degrees, area 20.
    std::vector<cv::Point> Diagonal;
    for (int Index = 0; Index < 10; ++Index)
        Diagonal.emplace_back(Index, Index);
    EXPECT_NEAR(MinAreaRectArea(Diagonal), 20.0, 1e-9);
}

TEST(StoneCircularArgmax, ReturnsTheUnwrappedIndexOfTheFirstMaximum)
{
    std::vector<double> Profile(10, 0.0);
    Profile[9] = 5;
    EXPECT_EQ(CircularArgmax(Profile, 0, 2), -1);
    Profile[1] = 5;
    EXPECT_EQ(CircularArgmax(Profile, 0, 2), -1); // -1 comes first and later ties do not replace it
    EXPECT_EQ(CircularArgmax(Profile, 10, 1), 9);
    Profile[9] = 0;
    EXPECT_EQ(CircularArgmax(Profile, 10, 1), 11); // index 1, seen one lap later
    EXPECT_EQ(CircularArgmax(Profile, 5, 1), 4);   // all equal: the first index
}
