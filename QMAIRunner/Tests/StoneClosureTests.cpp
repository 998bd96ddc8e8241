// The stone gate, wrap-around components and the closure tests.
#include "QMAIRunnerTestSupport.h"
#include "RunnerErrors.h"
#include "StoneCandidate.h"
#include "StoneClosure.h"
#include "StoneImageOps.h"
#include "StoneTestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <limits>

using namespace QMAIRunner;
using StoneTest::ReadErrorOf;

namespace
{
// A 40 x 40 response with seam lines (value 1) at the given rows and columns, 0 elsewhere.
cv::Mat GridResponse(const std::vector<int>& Rows, const std::vector<int>& Cols)
{
    // Must be 64-bit float, since TestClosure refuses a 32-bit response. row() and col() return
    // views of the same data, so setTo writes into R itself.
    cv::Mat R = cv::Mat::zeros(40, 40, CV_64FC1);
    for (int Row : Rows)
        R.row(Row).setTo(1.0);
    for (int Col : Cols)
        R.col(Col).setTo(1.0);
    return R;
}

// Each rect is {R0, R1, C0, C1} with the end excluded. The four tile the 40 x 40 map, and each
// holds the seam on its own top and left side. Their order matters: fractions are listed in it,
// and the projected map numbers the rects from 1 in it.
const std::vector<FBlockRect> FourBlocks = {
    {0, 20, 0, 20}, {0, 20, 20, 40}, {20, 40, 0, 20}, {20, 40, 20, 40}};
} // namespace

TEST(StoneGate, StrictMinAndMaxWithNaNBlocking)
{
    FStoneParams P;
    // Each entry is a feature name, true for a minimum or false for a maximum, and the limit. One
    // feature may have several entries, and the blocked names come back in this order.
    P.Thresholds = {{"block_count", true, 3}, {"block_count", false, 100}, {"area_cv", false, 0.5}};
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    struct FCase
    {
        const char* Name;
        double Blocks;
        double AreaCv;
        std::vector<std::string> Blocked;
    };
    // A value passes only when it is strictly inside its limits, so 3 is blocked by the minimum 3
    // and 100 by the maximum 100. Every comparison with NaN is false, so the gate has to ask
    // whether the value passes and not whether it fails. A NaN block count then fails both its
    // entries and is listed twice.
    const FCase Cases[] = {
        {"inside", 10, 0.1, {}},
        {"equal to min", 3, 0.1, {"block_count"}},
        {"equal to max", 100, 0.5, {"block_count", "area_cv"}},
        {"NaN blocks both directions", NaN, 0.1, {"block_count", "block_count"}},
        {"NaN max", 10, NaN, {"area_cv"}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(ApplyStoneGate({{"block_count", Case.Blocks}, {"area_cv", Case.AreaCv}}, P), Case.Blocked);
    }
}

TEST(StoneWrapComponents, JoinsComponentsAcrossTheEdges)
{
    // Non-seam pixels: a band that leaves at the right edge and returns at the left, and a
    // block that leaves at the bottom and returns at the top.
    cv::Mat NonSeam = cv::Mat::zeros(6, 8, CV_8UC1);
    // cv::Rect takes x, y, width, height, so this is row 1, columns 0 and 1; the next line adds
    // columns 6 and 7 of the same row. The two pieces touch only across the side edge.
    NonSeam(cv::Rect(0, 1, 2, 1)).setTo(1);
    NonSeam(cv::Rect(6, 1, 2, 1)).setTo(1);
    NonSeam(cv::Rect(4, 0, 1, 1)).setTo(1);
    NonSeam(cv::Rect(4, 5, 1, 1)).setTo(1);
    // A pixel with no neighbours, to check that merging leaves other components alone.
    NonSeam(cv::Rect(2, 3, 1, 1)).setTo(1);
    const cv::Mat Labels = WrapComponents(NonSeam);
    EXPECT_EQ(Labels.at<int>(1, 0), Labels.at<int>(1, 7));
    EXPECT_EQ(Labels.at<int>(0, 4), Labels.at<int>(5, 4));
    EXPECT_EQ(Labels.at<int>(2, 2), 0); // seams keep 0
    // Numbered in raster order of each merged component's first pixel.
    EXPECT_EQ(Labels.at<int>(0, 4), 1);
    // Without wrapping there would be five components, and the lone pixel would be number 4. After
    // merging, the numbers are closed up to 1, 2 and 3 with no gaps.
    EXPECT_EQ(Labels.at<int>(1, 0), 2);
    EXPECT_EQ(Labels.at<int>(3, 2), 3);
    EXPECT_EQ(ReadErrorOf([] { WrapComponents(cv::Mat(2, 2, CV_32SC1)); }),
              "stone_invalid_dimensions: nonseam mask");
}

TEST(StoneTestClosure, VerdictsOnSyntheticPartitions)
{
    struct FCase
    {
        const char* Name;
        cv::Mat R;
        std::vector<FBlockRect> Rects;
        double X;
        bool bPassed;
        int Cross;
        int Uncovered;                 // -1: any positive count
        std::vector<double> Fractions; // empty: not checked
    };
    // A partition passes only if no component crosses rects, no non-seam pixel lies outside them
    // and every rect is mostly one component. The failing rows break one condition each. The split
    // block has no crossing and nothing uncovered, yet fails on fractions of 0.5. With no seam at
    // column 20, the upper and lower bands each join two rects, which gives 2 crossings. The last
    // row stops at column 39 and leaves that column uncovered. A start of -1 means the last row or
    // column, reached across the edge.
    const FCase Cases[] = {
        {"closed grid", GridResponse({0, 20}, {0, 20}), FourBlocks, 1, true, 0, 0, {1, 1, 1, 1}},
        {"grid seams across the edge",
         GridResponse({39, 19}, {39, 19}),
         {{-1, 19, -1, 19}, {-1, 19, 19, 39}, {19, 39, -1, 19}, {19, 39, 19, 39}},
         1,
         true,
         0,
         0,
         {}},
        {"one rect over the whole image", GridResponse({0}, {0}), {{0, 40, 0, 40}}, 1, true, 0, 0, {1}},
        // The extra line at column 10 splits the two left rects into halves.
        {"a block split in two",
         GridResponse({0, 20}, {0, 10, 20}),
         FourBlocks,
         10,
         false,
         0,
         0,
         {0.5, 1, 0.5, 1}},
        {"no seam between two rects", GridResponse({0, 20}, {0}), FourBlocks, 1, false, 2, 0, {}},
        {"an uncovered pixel",
         GridResponse({0, 20}, {0, 20}),
         {{0, 20, 0, 20}, {0, 20, 20, 40}, {20, 40, 0, 20}, {20, 40, 20, 39}},
         1,
         false,
         0,
         -1,
         {1, 1, 1, 1}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FStoneClosure Record = TestClosure(Case.R, Case.Rects, Case.X, 1);
        EXPECT_EQ(Record.bPassed, Case.bPassed);
        EXPECT_EQ(Record.CrossComponentCount, Case.Cross);
        // The number of uncovered pixels depends on how wide the mask comes out, so that row asks
        // only for more than none.
        if (Case.Uncovered < 0)
        {
            EXPECT_GT(Record.UncoveredNonseamPixels, 0);
        }
        else
        {
            EXPECT_EQ(Record.UncoveredNonseamPixels, Case.Uncovered);
        }
        EXPECT_EQ(Record.Rects, Case.Rects);
        EXPECT_EQ(Record.DominantFractions.size(), Case.Rects.size());
        for (size_t Index = 0; Index < Case.Fractions.size(); ++Index)
            EXPECT_NEAR(Record.DominantFractions[Index], Case.Fractions[Index], 0.02) << Index;
        EXPECT_EQ(Record.Mask.type(), CV_8UC1);
        // The count must describe the final mask, because callers may use either one.
        EXPECT_EQ(Record.SeamPixels, cv::countNonZero(Record.Mask));
    }
}

TEST(StoneTestClosure, RefusesInvalidArguments)
{
    // A valid response shared by the rows below, so that each of them has one bad argument and the
    // message can only come from that.
    const cv::Mat R = GridResponse({0, 20}, {0, 20});
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    struct FCase
    {
        const char* Name;
        cv::Mat R;
        std::vector<FBlockRect> Rects;
        double X;
        int A;
        const char* Message;
    };
    // Rects may start outside the map because they wrap, but none may be empty or longer than the
    // map, so 41 rows on a 40-row map are refused. NaN needs care because a plain test for a
    // negative half width is false for it. The closing radius must be at least 1.
    const FCase Cases[] = {
        {"float response", cv::Mat(40, 40, CV_32FC1, cv::Scalar(0)), FourBlocks, 1, 1,
         "stone_invalid_dimensions: closure response"},
        {"no rects", R, {}, 1, 1, "stone_invalid_block_count"},
        {"taller than the map", R, {{0, 41, 0, 20}}, 1, 1, "stone_invalid_block_extent"},
        {"empty rect", R, {{5, 5, 0, 20}}, 1, 1, "stone_invalid_block_extent"},
        {"NaN half width", R, FourBlocks, NaN, 1, "stone_invalid_seam_dimensions"},
        {"negative half width", R, FourBlocks, -1, 1, "stone_invalid_seam_dimensions"},
        {"closing radius 0", R, FourBlocks, 1, 0, "stone_invalid_seam_dimensions"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(ReadErrorOf([&] { TestClosure(Case.R, Case.Rects, Case.X, Case.A); }), Case.Message);
    }
    // A map with no rows has no pixels, so even one rect is too many. The count is checked before
    // the extent, as the message shows.
    EXPECT_EQ(ReadErrorOf([] { CheckRects({{0, 1, 0, 1}}, 0, 4); }), "stone_invalid_block_count");
    EXPECT_EQ(ReadErrorOf(
                  [] {
                      // Five rects on a 2 x 2 map exceed its 4 pixels. Each one alone is valid, so
                      // only the limit on their number can refuse them.
                      CheckRects(std::vector<FBlockRect>(5, FBlockRect{0, 1, 0, 1}), 2, 2);
                  }),
              "stone_invalid_block_count");
}

TEST(StoneClosureOnBricks, PassesAtAnalysisAndFullSizeInPictureOrientation)
{
    FTempFolder Temp;
    const FStoneParams P = StoneTest::LoadTestStoneParams(Temp.Dir());
    for (const bool bTransposed : {false, true})
    {
        SCOPED_TRACE(bTransposed ? "vertical courses" : "horizontal courses");
        StoneTest::FBrickLayout Layout;
        Layout.bTransposed = bTransposed;
        const cv::Mat Albedo = StoneTest::MakeBrickAlbedo(Layout);
        const cv::Mat AnalysisRgb = MakeAnalysisRgb(Albedo);
        // The candidate is found once on the analysis image and then used for both closures, so
        // the full-size run has to fit the same rects to the original albedo.
        const FStoneCandidate C = BuildSortedCandidates(Luma(AnalysisRgb), [] {}).front();

        const FStoneClosure Small = AnalysisClosure(AnalysisRgb, C, P);
        EXPECT_TRUE(Small.bPassed);
        EXPECT_EQ(Small.ActualComponents, 32);
        // The candidate may live in the turned frame, but the mask has to come back in picture
        // orientation. For vertical courses the sizes agree only if it was turned back.
        EXPECT_EQ(Small.Mask.size(), Albedo.size());

        const FStoneClosure Native = NativeClosure(Albedo, C, P);
        EXPECT_TRUE(Native.bPassed);
        EXPECT_EQ(Native.ActualComponents, 32);
        ASSERT_EQ(Native.Mask.size(), Albedo.size());
        // The seam mask lies on the generated mortar.
        const cv::Mat Mortar = StoneTest::MakeBrickSeamMask(Layout);
        const int SeamPixels = cv::countNonZero(Native.Mask);
        // One-sided on purpose: at least nine tenths of the mask must lie on mortar, but the mask
        // need not cover all the mortar, so a thinner seam still passes.
        EXPECT_GT(cv::countNonZero(Native.Mask & Mortar), SeamPixels * 0.9);
    }
}

TEST(StoneClosureOnBricks, FailsWhenTwoBlocksTouch)
{
    FTempFolder Temp;
    const FStoneParams P = StoneTest::LoadTestStoneParams(Temp.Dir());
    StoneTest::FBrickLayout Layout;
    // Leaves a gap in one horizontal seam, so the blocks above and below it touch there.
    Layout.MissingHorizontalSeamCourse = 3;
    const cv::Mat AnalysisRgb = MakeAnalysisRgb(StoneTest::MakeBrickAlbedo(Layout));
    const FStoneCandidate C = BuildSortedCandidates(Luma(AnalysisRgb), [] {}).front();
    EXPECT_EQ(C.Rects.size(), 32u); // the seam is found from its other three quarters
    const FStoneClosure Small = AnalysisClosure(AnalysisRgb, C, P);
    // The rects alone look right, so only the closure test notices the gap: one component runs
    // through it into a second rect. At analysis size this is returned as a failed record and not
    // thrown.
    EXPECT_FALSE(Small.bPassed);
    EXPECT_GT(Small.CrossComponentCount, 0);

    // At full size the same partition throws the fallback.
    try
    {
        NativeClosure(StoneTest::MakeBrickAlbedo(Layout), C, P);
        ADD_FAILURE() << "no fallback";
    }
    catch (const FStoneFallback& GaveUp)
    {
        EXPECT_EQ(GaveUp.Reason, "not_closed");
    }
}

TEST(StoneRawMaps, WritesRowsWithoutHeader)
{
    FTempFolder Temp;
    const FStoneClosure Record = TestClosure(GridResponse({0, 20}, {0, 20}), FourBlocks, 1, 1);
    // An empty base path turns the dump off, and the folder must still be empty afterwards.
    WriteRawMaps("", ".small", Record);
    EXPECT_TRUE(std::filesystem::is_empty(Temp.Dir()));
    const std::string Base = (Temp.Dir() / "dump.png").string();
    WriteRawMaps(Base, ".small", Record);
    const std::string Mask = QMAITest::ReadTextFile(Base + ".small_mask.u8");
    const std::string Labels = QMAITest::ReadTextFile(Base + ".small_labels.i32");
    const std::string Projected = QMAITest::ReadTextFile(Base + ".small_projected.i32");
    // One byte per pixel for the mask and four for each label map, so 1600 and 6400 bytes. The
    // exact sizes prove that there is no header or row padding; a reader has to know the map size
    // from elsewhere.
    ASSERT_EQ(Mask.size(), 40u * 40u);
    ASSERT_EQ(Labels.size(), 40u * 40u * 4u);
    ASSERT_EQ(Projected.size(), 40u * 40u * 4u);
    // A single comparison over the whole image relies on the rows of the Mat lying next to each
    // other in memory.
    EXPECT_EQ(std::memcmp(Mask.data(), Record.Mask.data, Mask.size()), 0);
    EXPECT_EQ(std::memcmp(Labels.data(), Record.Labels.data, Labels.size()), 0);
    int32_t Last = 0;
    // Copied out byte by byte, because the string buffer need not be aligned for an int32_t.
    std::memcpy(&Last, Projected.data() + Projected.size() - 4, 4);
    EXPECT_EQ(Last, 4); // the bottom-right pixel lies in the fourth rect
}
