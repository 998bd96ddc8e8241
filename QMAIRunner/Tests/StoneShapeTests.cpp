// Block shape preparation, the tilt measure and the tilt search with its fallbacks.
#include "QMAIRunnerTestSupport.h"
#include "RunnerErrors.h"
#include "StoneCandidate.h"
#include "StoneImageOps.h"
#include "StoneShape.h"
#include "StoneTestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>

using namespace QMAIRunner;

namespace
{
// Slopes that vary over the map and vanish on its first column; no AI detail.
FPreparedShape WavyShape(double AiTilt)
{
    // AiTilt is set by hand, not measured, so a test can choose the search target, AiTilt times G,
    // independently of the slopes.
    FPreparedShape Shape;
    Shape.ShapeSlopes = cv::Mat(32, 48, CV_64FC2);
    // The x slope peaks near column 12, where sin(1.56) is about 1, giving 0.1. The 48 columns
    // cover just under one full wave, so both signs occur.
    for (int Row = 0; Row < 32; ++Row)
        for (int Col = 0; Col < 48; ++Col)
            Shape.ShapeSlopes.at<cv::Vec2d>(Row, Col) =
                cv::Vec2d(0.1 * std::sin(Col * 0.13), 0.1 * std::sin(Col * 0.13) * std::cos(Row * 0.2));
    Shape.AiDetail = cv::Mat::zeros(32, 48, CV_64FC2);
    Shape.Shape = cv::Mat(32, 48, CV_64FC1);
    cv::randu(Shape.Shape, 0.0, 1.0);
    // clone gives Height its own pixels; a plain assignment would share them, and a test that
    // overwrites Height would change Shape too.
    Shape.Height = Shape.Shape.clone();
    Shape.AiTilt = AiTilt;
    return Shape;
}

FStoneParams ShapeParams(double G, double AMax)
{
    FStoneParams P;
    P.G = G;
    P.AMax = AMax;
    return P;
}

std::string FallbackOf(const std::function<void()>& Call)
{
    // Exceptions other than FStoneFallback pass through and fail the test, so they cannot be
    // mistaken for a reason.
    try
    {
        Call();
    }
    catch (const FStoneFallback& GaveUp)
    {
        return GaveUp.Reason;
    }
    return "no fallback";
}
} // namespace

TEST(StoneMeasureTilt, MeansTheHorizontalLengthOnAtMost1024Pixels)
{
    EXPECT_DOUBLE_EQ(MeasureTilt(cv::Mat(10, 30, CV_64FC2, cv::Scalar(0.3, 0.4))), 0.5);
    // Resized first: a 2048 x 1024 map whose left half tilts 0.5 and right half 0 averages 0.25.
    cv::Mat Large = cv::Mat::zeros(1024, 2048, CV_64FC2);
    Large(cv::Rect(0, 0, 1024, 1024)).setTo(cv::Scalar(0.3, 0.4));
    EXPECT_DOUBLE_EQ(MeasureTilt(Large), 0.25);

    FPreparedShape Shape = WavyShape(0.1);
    Shape.AiDetail.setTo(cv::Scalar(0.75, 0));
    // Scale 0 removes the shape slopes, so the result comes from the detail alone.
    const cv::Mat Flat = NormalXYAtScale(Shape, 0);
    EXPECT_DOUBLE_EQ(Flat.at<cv::Vec2d>(3, 4)[0], 0.6); // 0.75 / sqrt(0.75^2 + 1)
    EXPECT_EQ(Flat.at<cv::Vec2d>(3, 4)[1], 0.0);
}

TEST(StoneSearchTilt, FindsTheScaleOfTheTargetTilt)
{
    const FPreparedShape Shape = WavyShape(0.05);
    // The target is 0.05 * 2.0 = 0.1. The tilt is measured again below from the returned scale, so
    // that check does not rely on the reported actual_tilt.
    const FReshapedMaps Result = SearchTilt(Shape, ShapeParams(2.0, 64), [] {});
    const double A = Result.Meta.at("a");
    EXPECT_EQ(Result.Meta.at("target"), 0.1);
    EXPECT_NEAR(MeasureTilt(NormalXYAtScale(Shape, A)), 0.1, 1e-10);
    EXPECT_EQ(Result.Meta.at("error"), Result.Meta.at("actual_tilt") - 0.1);
    EXPECT_EQ(Result.Meta.at("g"), 2.0);
    EXPECT_EQ(Result.Meta.at("ai_tilt"), 0.05);
    EXPECT_EQ(Result.Meta.size(), 7u);
    ASSERT_EQ(Result.Normal.type(), CV_8UC3);
    ASSERT_EQ(Result.Height.type(), CV_8UC1);
    // The first column has no slope: a flat normal, stored B, G, R.
    EXPECT_EQ(Result.Normal.at<cv::Vec3b>(5, 0), cv::Vec3b(255, 128, 128));
    // A slope towards +x raises the red channel.
    EXPECT_GT(Result.Normal.at<cv::Vec3b>(5, 10)[2], 128);
}

TEST(StoneSearchTilt, FallbackReasons)
{
    struct FCase
    {
        const char* Name;
        double AiTilt;
        double G;
        double AMax;
        cv::Scalar Detail;
        bool bFlatShape;
        const char* Reason;
    };
    // The tilt is the horizontal part of a unit normal and stays below 1, hence the first limit. A
    // detail slope of 0.5 alone leans 0.5 / sqrt(1.25) = 0.447, above the target of 0.05. At a_max
    // = 0.001 the scaled slopes reach at most about 0.00014, far too little for a target of 0.1.
    const FCase Cases[] = {
        {"target of 1", 0.5, 2.0, 64, {0, 0}, false, "invalid_target_tilt"},
        {"target of 0", 0.0, 2.0, 64, {0, 0}, false, "invalid_target_tilt"},
        {"detail tilts more than the target",
         0.05,
         1.0,
         64,
         {0.5, 0},
         false,
         "target_below_ai_high_frequency"},
        {"a flat shape never reaches the target",
         0.05,
         1.0,
         64,
         {0, 0},
         true,
         "scale_bracket_nonconvergence"},
        {"scale above a_max", 0.05, 2.0, 1e-3, {0, 0}, false, "a_exceeds_max"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FPreparedShape Shape = WavyShape(Case.AiTilt);
        Shape.AiDetail.setTo(Case.Detail);
        if (Case.bFlatShape)
            Shape.ShapeSlopes.setTo(cv::Scalar(0, 0));
        EXPECT_EQ(FallbackOf([&] { SearchTilt(Shape, ShapeParams(Case.G, Case.AMax), [] {}); }), Case.Reason);
    }
}

TEST(StoneSearchTilt, EncodesHeightBetweenItsQuantilesAndStopsWhenCancelled)
{
    FPreparedShape Shape = WavyShape(0.05);
    // With a single height value the two quantiles coincide and leave no range to stretch, so the
    // result is the middle value 128.
    Shape.Height.setTo(0.25);
    const FReshapedMaps Uniform = SearchTilt(Shape, ShapeParams(2.0, 64), [] {});
    EXPECT_EQ(cv::countNonZero(Uniform.Height != 128), 0);

    for (int Col = 0; Col < Shape.Height.cols; ++Col)
        Shape.Height.col(Col).setTo(Col);
    const FReshapedMaps Ramp = SearchTilt(Shape, ShapeParams(2.0, 64), [] {});
    EXPECT_EQ(Ramp.Height.at<uchar>(0, 0), 0);
    EXPECT_EQ(Ramp.Height.at<uchar>(0, 47), 255);
    // 24 / 47 * 255 is about 130. The tolerance leaves room for quantiles that lie a little inside
    // 0 and 47.
    EXPECT_NEAR(Ramp.Height.at<uchar>(0, 24), 24.0 / 47 * 255, 3);

    int Checks = 0;
    EXPECT_THROW(SearchTilt(Shape, ShapeParams(2.0, 64),
                            [&Checks]
                            {
                                // A throw from the third check must leave SearchTilt as it is, not
                                // turn into a fallback.
                                if (++Checks == 3)
                                    throw QMAIRunner::Cancelled{};
                            }),
                 QMAIRunner::Cancelled);
}

TEST(StonePrepareShape, BevelsTheBlocksOfTheNativePartition)
{
    FTempFolder Temp;
    const FStoneParams P = StoneTest::LoadTestStoneParams(Temp.Dir());
    StoneTest::FBrickLayout Layout;
    const StoneTest::FBrickMaps Maps = StoneTest::MakeBrickMaps(Layout);
    // front() refers into a temporary vector, so the candidate is copied out before that vector is
    // destroyed.
    const FStoneCandidate C = BuildSortedCandidates(Luma(MakeAnalysisRgb(Maps.Albedo)), [] {}).front();
    // PrepareShape takes the channels as x, y, z, so z = 255 comes last. The normal map from
    // SearchTilt is stored the other way round, with z first.
    const cv::Mat FlatNormal(Maps.Albedo.size(), CV_8UC3, cv::Scalar(128, 128, 255));

    const FPreparedShape Shape = PrepareShape(Maps.Albedo, FlatNormal, Maps.Height, C, P, [] {});
    // The decoded flat normal leans by 1/255 in x and -1/255 in y.
    EXPECT_NEAR(Shape.AiTilt, std::hypot(1.0 / 255, 1.0 / 255), 1e-12);
    EXPECT_EQ(Shape.Shape.size(), Maps.Albedo.size());
    EXPECT_EQ(Shape.ShapeSlopes.type(), CV_64FC2);
    EXPECT_TRUE(Shape.NativeClosure.bPassed);
    // Low on the mortar, high in the middle of a brick (a horizontal seam at row 1).
    EXPECT_LT(Shape.Shape.at<double>(1, 64), Shape.Shape.at<double>(24, 64) - 0.5);
    // A uniform normal map has a constant lean, which counts towards AiTilt but must not show up
    // as detail.
    EXPECT_LT(cv::norm(Shape.AiDetail, cv::NORM_INF), 1e-12); // a flat normal has no detail

    try
    {
        PrepareShape(Maps.Albedo, FlatNormal, cv::Mat(10, 10, CV_8UC1, cv::Scalar(0)), C, P, [] {});
        ADD_FAILURE() << "no exception";
    }
    catch (const QMAIRunner::ReadError& Error)
    {
        EXPECT_STREQ(Error.what(), "stone_incompatible_ai_dimensions");
    }
}
