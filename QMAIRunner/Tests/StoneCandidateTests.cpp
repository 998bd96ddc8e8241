// Block candidates and AI evidence on generated running-bond brick maps.
#include "StoneCandidate.h"
#include "StoneImageOps.h"
#include "StoneTestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

using namespace QMAIRunner;

namespace
{
// Goes through the same reduction to the analysis image as the closure tests, so the candidates
// see luma made from that image and not from the raw albedo.
cv::Mat AnalysisLuma(const cv::Mat& AlbedoRgb)
{
    return Luma(MakeAnalysisRgb(AlbedoRgb));
}

// The list is sorted with the best score first, so front() is the partition that wins. It has an
// element even when no blocks are found, as the flat albedo test shows. The empty lambda is the
// cancel check, which does nothing here.
FStoneCandidate Chosen(const StoneTest::FBrickLayout& Layout)
{
    return BuildSortedCandidates(AnalysisLuma(StoneTest::MakeBrickAlbedo(Layout)), [] {}).front();
}
} // namespace

TEST(StoneCandidate, FindsTheBrickPartitionForEveryPolarityAndOrientation)
{
    struct FCase
    {
        const char* Name;
        bool bDark;
        bool bTransposed;
    };
    // Polarity and orientation are crossed, because each of the four candidates looks for one
    // combination. A row passes only if its own combination outscores the other three.
    const FCase Cases[] = {
        {"dark seams", true, false},
        {"light seams", false, false},
        {"dark seams, vertical courses", true, true},
        {"light seams, vertical courses", false, true},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        StoneTest::FBrickLayout Layout;
        Layout.bDarkSeams = Case.bDark;
        Layout.bTransposed = Case.bTransposed;
        const FStoneCandidate C = Chosen(Layout);
        EXPECT_EQ(C.bDarkSeams, Case.bDark);
        EXPECT_EQ(C.bTransposed, Case.bTransposed);
        // A transposed candidate keeps its rects in the turned frame, where vertical courses run
        // as rows. The expected sizes are therefore the same in all four cases, and code that
        // draws the rects on the picture has to turn them back.
        EXPECT_EQ(C.Rows, Layout.Height); // the analysis frame after transposition
        EXPECT_EQ(C.Cols, Layout.Width);
        // 8 courses of 4 bricks, each rect one course high and one brick wide.
        ASSERT_EQ(C.Rects.size(), 32u);
        EXPECT_EQ(C.Features.at("block_count"), 32);
        EXPECT_EQ(C.Features.at("row_count"), 8);
        for (const FBlockRect& Block : C.Rects)
        {
            EXPECT_NEAR(Block.R1 - Block.R0, Layout.CourseHeight, 1);
            EXPECT_NEAR(Block.C1 - Block.C0, Layout.BrickWidth, 1);
        }
        EXPECT_GT(C.Features.at("rectangularity_q10"), 0.95);
        EXPECT_LT(C.Features.at("area_cv"), 0.05);
        EXPECT_EQ(C.Features.at("covered"), 1.0); // the rects tile the frame
        EXPECT_EQ(C.Features.at("edge_support_q10"), 1.0);
        // Course height over brick width, 48 / 128 = 0.375. The tolerance leaves room for seams
        // found one pixel off.
        EXPECT_NEAR(C.Features.at("aspect_q10"), 48.0 / 128.0, 0.02);
        // Pins the size of the feature map, so a new feature has to be entered here as well.
        EXPECT_EQ(C.Features.size(), 12u);
        EXPECT_GT(C.Score, 0.9);
    }
}

TEST(StoneCandidate, AMissingSeamSegmentMergesTwoBricks)
{
    StoneTest::FBrickLayout Layout;
    // One vertical seam segment is left out, so two bricks of that course become one and 32 rects
    // drop to 31.
    Layout.MissingVerticalSeamCourse = 2;
    const FStoneCandidate C = Chosen(Layout);
    EXPECT_EQ(C.Rects.size(), 31u);
    int DoubleWidth = 0;
    // 200 lies between one brick of about 128 columns and a merged pair of about 256, so a seam
    // that is a pixel off cannot change the count.
    for (const FBlockRect& Block : C.Rects)
        DoubleWidth += Block.C1 - Block.C0 > 200 ? 1 : 0;
    EXPECT_EQ(DoubleWidth, 1);
    // Thirty equal areas and one twice as large give a standard deviation of about 0.17 of the
    // mean, well above the 0.05 allowed for the intact wall.
    EXPECT_GT(C.Features.at("area_cv"), 0.1);
}

TEST(StoneCandidate, FlatAlbedoHasNoBlocks)
{
    const cv::Mat Flat(64, 96, CV_8UC3, cv::Scalar(120, 110, 100));
    const std::vector<FStoneCandidate> Candidates = BuildSortedCandidates(AnalysisLuma(Flat), [] {});
    // All four candidates come back even though none has a block, so callers can take the first
    // without a check for an empty list. This is an ASSERT because the lines below index the list.
    ASSERT_EQ(Candidates.size(), 4u);
    // Equal scores keep the order dark-plain, dark-transposed, light-plain, light-transposed.
    const bool Expected[4][2] = {{true, false}, {true, true}, {false, false}, {false, true}};
    for (int Index = 0; Index < 4; ++Index)
    {
        EXPECT_EQ(Candidates[Index].bDarkSeams, Expected[Index][0]);
        EXPECT_EQ(Candidates[Index].bTransposed, Expected[Index][1]);
    }
    const FStoneCandidate& C = Candidates.front();
    EXPECT_TRUE(C.Rects.empty());
    EXPECT_EQ(C.Features.at("block_count"), 0);
    EXPECT_EQ(C.Features.at("area_cv"), 1000000);
    EXPECT_EQ(C.Features.at("edge_rms_q90"), 3.0);
    EXPECT_EQ(C.Features.at("covered"), 0.0);
    EXPECT_EQ(C.Score, 0.0);
}

TEST(StoneCandidate, ASingleCourseSpansTheWholeHeight)
{
    StoneTest::FBrickLayout Layout;
    Layout.Height = 48;
    Layout.CourseHeight = 48;
    // Builds one candidate directly, so the result does not depend on which of the four would
    // score best.
    const FStoneCandidate C = BuildCandidate(AnalysisLuma(StoneTest::MakeBrickAlbedo(Layout)), true, false);
    ASSERT_EQ(C.Features.at("row_count"), 1);
    ASSERT_FALSE(C.Rects.empty());
    // With one course, the same seam bounds a block above and, wrapped round the edge, below. The
    // height must come out as the full 48 rows and not as 0.
    for (const FBlockRect& Block : C.Rects)
        EXPECT_EQ(Block.R1 - Block.R0, 48);
}

TEST(StoneCandidate, CancelChecksBeforeEachCandidate)
{
    int Checks = 0;
    // The constant image has no seams, which shows that the check runs once for each candidate
    // whether or not anything is found.
    BuildSortedCandidates(cv::Mat(16, 16, CV_64FC1, cv::Scalar(0.5)), [&Checks] { ++Checks; });
    EXPECT_EQ(Checks, 4);
}

TEST(StoneAiEvidence, MeasuresTheAiHeightAlongTheChosenSeams)
{
    for (const bool bTransposed : {false, true})
    {
        SCOPED_TRACE(bTransposed ? "vertical courses" : "horizontal courses");
        StoneTest::FBrickLayout Layout;
        Layout.bTransposed = bTransposed;
        const FStoneCandidate C = Chosen(Layout);
        // The test hands over the height map as generated, without turning it for the candidate,
        // so AiEvidence has to apply the candidate's orientation itself. Running both orientations
        // covers that step.
        const FFeatureMap Matching = AiEvidence(C, StoneTest::MakeBrickHeight(Layout));
        ASSERT_EQ(Matching.size(), 3u);
        EXPECT_GT(Matching.at("ai_evidence_q10"), 0.5);
        EXPECT_GT(Matching.at("ai_support_q10"), 0.9);
        EXPECT_GT(Matching.at("ai_signal"), 0.1);

        // A flat height has no signal: everything divides by 1e-12 and stays 0.
        const FFeatureMap Flat =
            AiEvidence(C, cv::Mat(StoneTest::MakeBrickHeight(Layout).size(), CV_8UC1, cv::Scalar(90)));
        EXPECT_EQ(Flat.at("ai_signal"), 0.0);
        EXPECT_EQ(Flat.at("ai_evidence_q10"), 0.0);
    }
}
