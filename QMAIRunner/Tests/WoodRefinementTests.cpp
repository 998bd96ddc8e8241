// P2 building blocks against closed forms and brute force, and one refinement on a grain.
#include "WoodRefinement.h"

#include "QMAIRunnerTestSupport.h"
#include "WoodGate.h"
#include "WoodParams.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>

using namespace QMAIRunner;

using namespace QMAITest;

namespace
{
const FCancelCheckFn NoCancel = [] {};

FWoodParams TestParams()
{
    FWoodParams P;
    P.AlgoVersion = "00000000";
    SetTestRefinementConstants(P);
    return P;
}

cv::Mat FromRows(std::initializer_list<std::initializer_list<double>> Rows)
{
    cv::Mat Image(static_cast<int>(Rows.size()), static_cast<int>(Rows.begin()->size()), CV_64F);
    int Row = 0;
    for (const auto& Values : Rows)
    {
        int Col = 0;
        for (double Value : Values)
            Image.at<double>(Row, Col++) = Value;
        ++Row;
    }
    return Image;
}

// Mean horizontal length of the unit normals decoded from a normal map's R and G.
double DecodedMeanTilt(const cv::Mat& Bgr)
{
    double Sum = 0;
    for (int Row = 0; Row < Bgr.rows; ++Row)
        for (int Col = 0; Col < Bgr.cols; ++Col)
        {
            const cv::Vec3b Pixel = Bgr.at<cv::Vec3b>(Row, Col);
            const double X = Pixel[2] / 255.0 * 2 - 1;
            const double Y = Pixel[1] / 255.0 * 2 - 1;
            Sum += std::sqrt(X * X + Y * Y);
        }
    return Sum / static_cast<double>(Bgr.total());
}
} // namespace

TEST(WoodRefinement, SkewnessClosedForms)
{
    EXPECT_EQ(QMAIRunner::Skewness(cv::Mat(4, 4, CV_64F, cv::Scalar(3))), 0.0);
    // Bernoulli with p = 1/4: (1 - 2p) / sqrt(p (1 - p)).
    EXPECT_NEAR(QMAIRunner::Skewness(FromRows({{0, 0, 0, 1}})), 0.5 / std::sqrt(0.1875), 1e-12);
    EXPECT_NEAR(QMAIRunner::Skewness(FromRows({{0, 1, 1, 1}})), -0.5 / std::sqrt(0.1875), 1e-12);
    EXPECT_NEAR(QMAIRunner::Skewness(FromRows({{-2, -1, 0, 1, 2}})), 0.0, 1e-15);
}

TEST(WoodRefinement, QuantileTable)
{
    const cv::Mat Values = FromRows({{10, 0, 30, 20}});
    struct FCase
    {
        double Q;
        double Expected;
    };
    const FCase Cases[] = {{0, 0}, {1, 30}, {0.5, 15}, {1.0 / 3, 10}, {0.25, 7.5}, {0.995, 29.85}};
    for (const FCase& Case : Cases)
        EXPECT_NEAR(QMAIRunner::WoodQuantile(Values, Case.Q), Case.Expected, 1e-12) << Case.Q;
    EXPECT_EQ(QMAIRunner::WoodQuantile(FromRows({{4}}), 0.995), 4);
}

TEST(WoodRefinement, SlopesWrapAround)
{
    const cv::Mat H = FromRows({{1, 2, 4}, {8, 16, 32}});
    cv::Mat Sx, Sy;
    QMAIRunner::WrapSlopes(H, Sx, Sy);
    EXPECT_EQ(cv::norm(Sx,
                       FromRows({{(4 - 2) * 0.5, (1 - 4) * 0.5, (2 - 1) * 0.5},
                                 {(32 - 16) * 0.5, (8 - 32) * 0.5, (16 - 8) * 0.5}}),
                       cv::NORM_INF),
              0);
    // Two rows: the row above and the row below are the same row, so sy is zero.
    EXPECT_EQ(cv::norm(Sy, cv::NORM_INF), 0);
}

TEST(WoodRefinement, SmoothAlongGrainMatchesAWeightedPeriodicSum)
{
    cv::Mat D(5, 12, CV_64F);
    cv::RNG(2).fill(D, cv::RNG::UNIFORM, -1.0, 1.0);
    const cv::Mat Ux(D.size(), CV_64F, cv::Scalar(1)), Uy(D.size(), CV_64F, cv::Scalar(0));
    // Step larger than three sigma: K = 0 and the image comes back unchanged.
    EXPECT_EQ(cv::norm(QMAIRunner::SmoothAlongGrain(D, Ux, Uy, 1.0, 3.5, NoCancel), D, cv::NORM_INF), 0);

    // Horizontal grain, whole-pixel steps: a 1-D periodic weighted mean along each row.
    const double Sigma = 2.0, Step = 1.0;
    int Checks = 0;
    const cv::Mat S = QMAIRunner::SmoothAlongGrain(D, Ux, Uy, Sigma, Step, [&] { ++Checks; });
    EXPECT_EQ(Checks, 13); // i from -6 to 6
    for (int Row = 0; Row < D.rows; ++Row)
        for (int Col = 0; Col < D.cols; ++Col)
        {
            double Sum = 0, Weights = 0;
            for (int I = -6; I <= 6; ++I)
            {
                const double W = std::exp(-0.5 * (I / Sigma) * (I / Sigma));
                Sum += W * D.at<double>(Row, ((Col + I) % D.cols + D.cols) % D.cols);
                Weights += W;
            }
            EXPECT_NEAR(S.at<double>(Row, Col), Sum / Weights, 1e-6)
                << Row << "," << Col; // float sample positions
        }
}

TEST(WoodRefinement, PolarityFollowsSkewAndTileShare)
{
    // One bright pixel in every 2 x 2 tile: skewness 1.1547 overall and in each of the 16 tiles.
    cv::Mat Spiky(8, 8, CV_64F, cv::Scalar(0));
    for (int Row = 0; Row < 8; Row += 2)
        for (int Col = 0; Col < 8; Col += 2)
            Spiky.at<double>(Row, Col) = 1;
    FWoodParams P = TestParams();
    P.FlipSkew = 0.5;
    P.FlipTileShare = 0.75;
    EXPECT_EQ(QMAIRunner::GrainPolarity(Spiky, P), -1);
    P.FlipSkew = 1.2; // above the overall skewness: no tile test
    EXPECT_EQ(QMAIRunner::GrainPolarity(Spiky, P), 1);
    P.FlipSkew = 0.5;
    EXPECT_EQ(QMAIRunner::GrainPolarity(-Spiky, P), 1);

    // Bright pixels only in the top-left quarter: 4 of 16 tiles skew positive, flat tiles count 0.
    cv::Mat Corner(8, 8, CV_64F, cv::Scalar(0));
    for (int Row = 0; Row < 4; Row += 2)
        for (int Col = 0; Col < 4; Col += 2)
            Corner.at<double>(Row, Col) = 1;
    ASSERT_GT(QMAIRunner::Skewness(Corner), P.FlipSkew);
    P.FlipTileShare = 0.25;
    EXPECT_EQ(QMAIRunner::GrainPolarity(Corner, P), -1);
    P.FlipTileShare = 0.3;
    EXPECT_EQ(QMAIRunner::GrainPolarity(Corner, P), 1);

    // Uneven bands: 10 rows give bands of 3, 3, 2, 2, so row 2 closes the first band (skewed);
    // in a band of two rows it could not skew at all.
    cv::Mat Tall(10, 1, CV_64F, cv::Scalar(0));
    Tall.at<double>(2, 0) = 1;
    P.FlipSkew = 0.5;
    P.FlipTileShare = 0.25; // one band of four
    EXPECT_EQ(QMAIRunner::GrainPolarity(Tall, P), -1);
}

TEST(WoodRefinement, NormalScaleMeetsTheTargetTilt)
{
    cv::Mat H(64, 64, CV_64F);
    cv::RNG(4).fill(H, cv::RNG::NORMAL, 0.0, 1.0);
    cv::Mat Sx, Sy;
    QMAIRunner::WrapSlopes(H, Sx, Sy);
    const FWoodParams P = TestParams();
    const double A = QMAIRunner::FindNormalScale(Sx, Sy, P, NoCancel);
    EXPECT_LE(std::abs(QMAIRunner::MeanTilt(A, Sx, Sy, NoCancel) - P.T), P.TiltTolerance);

    const cv::Mat Zero = cv::Mat::zeros(8, 8, CV_64F);
    try
    {
        QMAIRunner::FindNormalScale(Zero, Zero, P, NoCancel);
        ADD_FAILURE() << "found a scale for a flat height";
    }
    catch (const FWoodFallback& GaveUp)
    {
        EXPECT_EQ(GaveUp.Reason, "zero_gradient");
    }
}

TEST(WoodRefinement, RefinesASyntheticGrain)
{
    FTempFolder Temp;
    // 1024 on the longer side: the tilt is measured on the map's own grid.
    const cv::Mat Albedo = MakeWoodGrain(1024, 96);
    FStageTimings Timings;
    const FWoodParams P = TestParams();
    QMAIRunner::RefineP2(Albedo, P, Temp.Dir(), NoCancel, Timings);

    const cv::Mat Normal = cv::imread((Temp.Dir() / "normal.png").string(), cv::IMREAD_UNCHANGED);
    const cv::Mat Height = cv::imread((Temp.Dir() / "height.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(Normal.type(), CV_8UC3);
    ASSERT_EQ(Height.type(), CV_8UC1);
    EXPECT_EQ(Normal.size(), Albedo.size());
    // 8-bit components move each decoded tilt by up to about 1/255.
    EXPECT_NEAR(DecodedMeanTilt(Normal), P.T, P.TiltTolerance + 0.006);
    double Low, High;
    cv::minMaxLoc(Height, &Low, &High);
    EXPECT_EQ(Low, 0);
    EXPECT_EQ(High, 255);
    for (const char* Key : {"layers", "smooth", "calibration", "encode"})
        EXPECT_TRUE(Timings.count(Key)) << Key;
}

TEST(WoodRefinement, ShiftedAlbedoGivesAShiftedHeight)
{
    FTempFolder Temp;
    const cv::Mat Albedo = MakeWoodGrain(128, 96);
    cv::Mat ShiftedAlbedo(Albedo.size(), Albedo.type());
    const int Dx = 29, Dy = 13;
    for (int Row = 0; Row < Albedo.rows; ++Row)
        for (int Col = 0; Col < Albedo.cols; ++Col)
            ShiftedAlbedo.at<cv::Vec3b>((Row + Dy) % Albedo.rows, (Col + Dx) % Albedo.cols) =
                Albedo.at<cv::Vec3b>(Row, Col);
    FWoodParams P = TestParams();
    P.FlipSkew = 1e9; // the tile test is tied to positions; keep the polarity fixed
    std::filesystem::create_directories(Temp.Dir() / "a");
    std::filesystem::create_directories(Temp.Dir() / "b");
    FStageTimings Timings;
    QMAIRunner::RefineP2(Albedo, P, Temp.Dir() / "a", NoCancel, Timings);
    QMAIRunner::RefineP2(ShiftedAlbedo, P, Temp.Dir() / "b", NoCancel, Timings);
    const cv::Mat HeightA = cv::imread((Temp.Dir() / "a" / "height.png").string(), cv::IMREAD_UNCHANGED);
    const cv::Mat HeightB = cv::imread((Temp.Dir() / "b" / "height.png").string(), cv::IMREAD_UNCHANGED);
    int Mismatches = 0;
    for (int Row = 0; Row < HeightA.rows; ++Row)
        for (int Col = 0; Col < HeightA.cols; ++Col)
        {
            const int Difference =
                std::abs(HeightA.at<uchar>(Row, Col) -
                         HeightB.at<uchar>((Row + Dy) % HeightA.rows, (Col + Dx) % HeightA.cols));
            EXPECT_LE(Difference, 1);
            Mismatches += Difference != 0;
        }
    // Rounding of the float sample positions may tip a few values over a quantisation step.
    EXPECT_LT(Mismatches, static_cast<int>(HeightA.total() / 100));
}

TEST(WoodRefinement, SameMapsForEveryThreadCount)
{
    FTempFolder Temp;
    const cv::Mat Albedo = MakeWoodGrain(160, 120);
    const FWoodParams P = TestParams();
    FStageTimings Timings;
    for (const int Threads : {1, 4})
    {
        cv::setNumThreads(Threads);
        const std::filesystem::path Dir = Temp.Dir() / std::to_string(Threads);
        std::filesystem::create_directories(Dir);
        QMAIRunner::RefineP2(Albedo, P, Dir, NoCancel, Timings);
    }
    for (const char* Map : {"normal.png", "height.png"})
        EXPECT_EQ(ReadTextFile(Temp.Dir() / "1" / Map), ReadTextFile(Temp.Dir() / "4" / Map)) << Map;
}
