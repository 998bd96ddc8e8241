// Gate working size, pairwise sums, features on generated images and the blocked list.
#include "WoodGate.h"

#include "QMAIRunnerTestSupport.h"
#include "WoodParams.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

using namespace QMAIRunner;

using namespace QMAITest;

namespace
{
const FCancelCheckFn NoCancel = [] {};

QMAIRunner::FWoodGateFeatures Measure(const cv::Mat& Rgb)
{
    return QMAIRunner::MeasureWoodGate(Rgb, NoCancel);
}
} // namespace

TEST(WoodGate, WorkingSizeTable)
{
    struct FCase
    {
        cv::Size In;
        cv::Size Out;
    };
    const FCase Cases[] = {
        {{512, 256}, {1024, 512}},   {{3000, 1}, {1024, 1}},       {{1, 3000}, {1, 1024}},
        {{1536, 1000}, {1024, 667}}, {{2048, 3}, {1024, 2}},       {{2048, 5}, {1024, 2}},
        {{2048, 1}, {1024, 1}},      {{1024, 1024}, {1024, 1024}}, {{1, 1}, {1024, 1024}},
    };
    for (const FCase& Case : Cases)
        EXPECT_EQ(QMAIRunner::LongerSide1024(Case.In), Case.Out) << Case.In;
}

TEST(WoodGate, PairwiseSumKeepsItsBlockOrder)
{
    // 2^24 followed by ones: a running float sum never moves, the blocked sum keeps the lanes' ones.
    std::vector<float> Values(200, 1.f);
    Values[0] = 16777216.f;
    EXPECT_EQ(QMAIRunner::PairwiseSum(Values.data(), 7), 16777216.f);   // sequential below eight
    EXPECT_EQ(QMAIRunner::PairwiseSum(Values.data(), 64), 16777272.f);  // lane 0 loses its 7 ones
    EXPECT_EQ(QMAIRunner::PairwiseSum(Values.data(), 200), 16777404.f); // split at 96: 84 + 104 kept
    EXPECT_EQ(QMAIRunner::PairwiseSum(Values.data(), 0), 0.f);

    std::vector<float> Small = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f};
    for (size_t Count = 1; Count <= Small.size(); ++Count)
    {
        double Reference = 0;
        for (size_t Index = 0; Index < Count; ++Index)
            Reference += Small[Index];
        EXPECT_NEAR(QMAIRunner::PairwiseSum(Small.data(), Count), Reference, 1e-5) << Count; // float rounding
    }
}

TEST(WoodGate, FeaturesOnGeneratedImages)
{
    const cv::Mat Blue(64, 64, CV_8UC3, cv::Scalar(0, 0, 255));
    const cv::Mat Grey(64, 64, CV_8UC3, cv::Scalar(128, 128, 128));
    const auto BlueFeatures = Measure(Blue);
    EXPECT_EQ(BlueFeatures.BlueFraction, 1.0);
    const auto GreyFeatures = Measure(Grey);
    EXPECT_EQ(GreyFeatures.BlueFraction, 0.0);
    // A flat image has no detail and no gradient at all.
    EXPECT_EQ(GreyFeatures.Fine, 0.0);
    EXPECT_EQ(GreyFeatures.Persistence, 0.0);

    // Just below the blue margin of 0.15 on both sides does not count.
    const cv::Mat NearlyBlue(8, 8, CV_8UC3, cv::Scalar(100, 100, 138));
    EXPECT_EQ(Measure(NearlyBlue).BlueFraction, 0.0);

    // Stripes along y: every column has a constant gradient, so column means vary strongly.
    cv::Mat Stripes(256, 256, CV_8UC3);
    for (int Col = 0; Col < 256; ++Col)
        Stripes.col(Col).setTo((Col / 8) % 2 ? cv::Scalar(220, 220, 220) : cv::Scalar(40, 40, 40));
    cv::Mat Noise(256, 256, CV_8UC3);
    cv::RNG(3).fill(Noise, cv::RNG::UNIFORM, 0, 256);
    const auto StripeFeatures = Measure(Stripes);
    const auto NoiseFeatures = Measure(Noise);
    EXPECT_GT(StripeFeatures.Fine, 0.01);
    EXPECT_GT(StripeFeatures.Persistence, 0.5);
    EXPECT_GT(StripeFeatures.Persistence, 5 * NoiseFeatures.Persistence);

    // Degenerate shapes still measure.
    for (const cv::Size Size : {cv::Size(3000, 1), cv::Size(1, 300), cv::Size(2, 700)})
    {
        cv::Mat Thin(Size, CV_8UC3);
        cv::RNG(5).fill(Thin, cv::RNG::UNIFORM, 0, 256);
        const auto Features = Measure(Thin);
        EXPECT_TRUE(std::isfinite(Features.Fine) && std::isfinite(Features.Persistence)) << Size;
    }
}

TEST(WoodGate, CallsCancelCheckOnceBetweenTheGroups)
{
    int Calls = 0;
    Measure(MakeWoodGrain(32, 32));
    QMAIRunner::MeasureWoodGate(MakeWoodGrain(32, 32), [&] { ++Calls; });
    EXPECT_EQ(Calls, 1);
}

TEST(WoodGate, BlockedListTable)
{
    FWoodParams P;
    P.BlueMax = 0.2;
    P.FineMin = 0.01;
    P.PersistenceMax = 0.5;
    struct FCase
    {
        QMAIRunner::FWoodGateFeatures Features;
        std::vector<std::string> Blocked;
    };
    const FCase Cases[] = {
        {{0.1, 0.02, 0.4}, {}},
        {{0.2, 0.01, 0.5}, {}}, // thresholds themselves pass
        {{0.3, 0.02, 0.4}, {"blue_fraction"}},
        {{0.1, 0.005, 0.4}, {"fine"}},
        {{0.1, 0.02, 0.6}, {"persistence"}},
        {{0.9, 0.0, 0.9}, {"blue_fraction", "fine", "persistence"}},
    };
    for (const FCase& Case : Cases)
        EXPECT_EQ(QMAIRunner::BlockedByGate(Case.Features, P), Case.Blocked);

    const auto Blocked = QMAIRunner::WoodGate(cv::Mat(16, 16, CV_8UC3, cv::Scalar(0, 0, 255)), P, NoCancel);
    EXPECT_EQ(Blocked, (std::vector<std::string>{"blue_fraction", "fine"}));
}
