// Wrap-around blur, morphology, luma, seam response and distance transform.
#include "RunnerErrors.h"
#include "StoneImageOps.h"
#include "StoneStatistics.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace QMAIRunner;

namespace
{
// Uniform values from 0 to 1. The same seed gives the same map on each run, so a failing
// comparison can be repeated.
cv::Mat RandomMap(int Rows, int Cols, int Type, uint64 Seed)
{
    cv::Mat Map(Rows, Cols, Type);
    cv::RNG Random(Seed);
    Random.fill(Map, cv::RNG::UNIFORM, 0.0, 1.0);
    return Map;
}

// The map rolled by (Down, Right) with wrap-around.
cv::Mat Roll(const cv::Mat& Map, int Down, int Right)
{
    // Works for any element type and channel count because whole elements are copied as bytes.
    // Down and Right must not be negative, or % could yield a negative index. With 12 rows and
    // Down = 5, row 9 lands on (9 + 5) % 12 = 2.
    cv::Mat Result(Map.size(), Map.type());
    for (int Row = 0; Row < Map.rows; ++Row)
        for (int Col = 0; Col < Map.cols; ++Col)
        {
            const int Target = (Row + Down) % Map.rows;
            const int TargetCol = (Col + Right) % Map.cols;
            std::memcpy(Result.ptr(Target, TargetCol), Map.ptr(Row, Col), Map.elemSize());
        }
    return Result;
}

// The largest absolute difference over all elements and channels, so one wrong pixel is enough to
// show. Both maps must have the same size and type.
double MaxDifference(const cv::Mat& A, const cv::Mat& B)
{
    return cv::norm(A, B, cv::NORM_INF);
}

// Passes only when Call throws a ReadError with exactly this text. An exception of another type is
// not caught here and fails the calling test. Message is a std::string, so EXPECT_EQ compares
// characters and not pointers.
void ExpectReadError(const std::function<void()>& Call, const std::string& Message)
{
    try
    {
        Call();
        ADD_FAILURE() << "no exception, expected " << Message;
    }
    catch (const QMAIRunner::ReadError& Error)
    {
        EXPECT_EQ(Error.what(), Message);
    }
}
} // namespace

TEST(StoneCheckMapShape, RefusesEmptyWrongTypedAndMultiDimensionalMaps)
{
    // The three-dimensional case has the right element type, so only a check of the dimensions can
    // refuse it.
    const int Sizes[] = {2, 2, 2};
    struct FCase
    {
        const char* Name;
        cv::Mat Map;
        bool bAccepted;
    };
    const FCase Cases[] = {
        {"matching", cv::Mat(4, 4, CV_8UC3), true},
        {"empty", cv::Mat(), false},
        {"wrong channel count", cv::Mat(4, 4, CV_8UC1), false},
        {"wrong depth", cv::Mat(4, 4, CV_16UC3), false},
        {"three dimensions", cv::Mat(3, Sizes, CV_8UC3), false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        if (Case.bAccepted)
            EXPECT_NO_THROW(CheckMapShape(Case.Map, CV_8UC3, "albedo"));
        else
            ExpectReadError([&] { CheckMapShape(Case.Map, CV_8UC3, "albedo"); },
                            "stone_invalid_dimensions: albedo");
    }
}

TEST(StonePeriodicGaussianBlur, WrapsAroundAndKeepsTotals)
{
    const cv::Mat Map = RandomMap(12, 17, CV_64FC1, 1);
    const cv::Mat Blurred = PeriodicGaussianBlur(Map, 1.5);
    // Shift-equivariant only when the edges wrap; 1e-12 allows for the summation order.
    EXPECT_LT(MaxDifference(PeriodicGaussianBlur(Roll(Map, 5, 3), 1.5), Roll(Blurred, 5, 3)), 1e-12);
    // Normalised weights on a periodic map keep the total.
    EXPECT_NEAR(cv::sum(Blurred)[0], cv::sum(Map)[0], 1e-9);
    // A kernel wider than the map still wraps around it (radius 24 on 12 rows).
    const cv::Mat Wide = PeriodicGaussianBlur(Map, 6.0);
    EXPECT_LT(MaxDifference(PeriodicGaussianBlur(Roll(Map, 7, 11), 6.0), Roll(Wide, 7, 11)), 1e-12);

    // Two channels blur independently.
    const cv::Mat Other = RandomMap(12, 17, CV_64FC1, 2);
    cv::Mat Pair;
    cv::merge(std::vector<cv::Mat>{Map, Other}, Pair);
    std::vector<cv::Mat> Channels;
    cv::split(PeriodicGaussianBlur(Pair, 1.5), Channels);
    // Exact equality, without a tolerance: a channel of a pair has to go through the same sums in
    // the same order as a map of its own.
    EXPECT_EQ(MaxDifference(Channels[0], Blurred), 0.0);
    EXPECT_EQ(MaxDifference(Channels[1], PeriodicGaussianBlur(Other, 1.5)), 0.0);
}

// Shift and total checks would also hold for a kernel of the wrong width; this one pins the actual
// values against the plain double sum.
TEST(StonePeriodicGaussianBlur, MatchesADirectPeriodicConvolution)
{
    const cv::Mat Map = RandomMap(9, 14, CV_64FC1, 6);
    const double Sigma = 1.3;
    // 4 * 1.3 = 5.2 rounds up to 6, which gives 13 weights along each axis.
    const int Radius = 6; // ceil(4 sigma)
    std::vector<double> Weights;
    for (int Offset = -Radius; Offset <= Radius; ++Offset)
        Weights.push_back(std::exp(-0.5 * (Offset / Sigma) * (Offset / Sigma)));
    // The sum along one axis. The two-dimensional weight is a product of two such weights, so the
    // whole kernel sums to Total * Total, the divisor used below.
    double Total = 0;
    for (double Weight : Weights)
        Total += Weight;
    const cv::Mat Blurred = PeriodicGaussianBlur(Map, Sigma);
    for (int Row = 0; Row < Map.rows; ++Row)
        for (int Col = 0; Col < Map.cols; ++Col)
        {
            double Sum = 0;
            // Adding three laps keeps the index from going negative before the % is taken: row 0
            // with Dy = -6 gives (-6 + 27) % 9 = 3, which is row -6 seen around the edge.
            for (int Dy = -Radius; Dy <= Radius; ++Dy)
                for (int Dx = -Radius; Dx <= Radius; ++Dx)
                    Sum += Weights[Dy + Radius] * Weights[Dx + Radius] *
                           Map.at<double>((Row + Dy + 3 * Map.rows) % Map.rows,
                                          (Col + Dx + 3 * Map.cols) % Map.cols);
            // Another summation order: equal up to a few ulps.
            EXPECT_NEAR(Blurred.at<double>(Row, Col), Sum / (Total * Total), 1e-13) << Row << "," << Col;
        }
}

TEST(StoneWrapMorphology, IsShiftEquivariantAndOrdered)
{
    const cv::Mat Map = RandomMap(20, 23, CV_64FC1, 3);
    for (const EMorphology Operation : {EMorphology::Closing, EMorphology::Opening})
    {
        SCOPED_TRACE(Operation == EMorphology::Closing ? "closing" : "opening");
        const cv::Mat Result = WrapMorphology(Map, Operation, 3);
        // Minimum and maximum only select existing values and never round, so the shifted result
        // must match exactly. Rolling 20 rows by 19 equals one row up, which moves content across
        // the edge.
        EXPECT_EQ(MaxDifference(WrapMorphology(Roll(Map, 19, 1), Operation, 3), Roll(Result, 19, 1)), 0.0);
        // Closing may not lower a pixel and opening may not raise one. The comparison gives 255
        // where that holds, so the count has to reach the number of pixels.
        const cv::Mat Ordered =
            Operation == EMorphology::Closing ? cv::Mat(Result >= Map) : cv::Mat(Result <= Map);
        EXPECT_EQ(cv::countNonZero(Ordered), Map.rows * Map.cols);
    }
    // A one-pixel dark line across the edge is closed, also where it wraps.
    cv::Mat Line(10, 10, CV_64FC1, cv::Scalar(1.0));
    // Row 0 has row 9 as its upper neighbour. Dilation fills it from rows 9 and 1, and the erosion
    // after it then finds nothing but ones.
    Line.row(0).setTo(0.0);
    EXPECT_EQ(cv::countNonZero(WrapMorphology(Line, EMorphology::Closing, 1) != 1.0), 0);
}

TEST(StoneWrapMorphology, EqualsOpenCvOnAWrapPaddedCopy)
{
    // Reference: OpenCV's own closing or opening of a copy padded by the element size with
    // wrap-around, cropped back.
    const auto Reference = [](const cv::Mat& Map, int Operation, int Radius)
    {
        // Closing and opening are two passes that each reach Radius pixels, so a result depends on
        // pixels up to 2 * Radius away. Padding by Size, one more than that, keeps OpenCV's own
        // border handling out of the cropped part: radius 3 reaches 6 pixels and is padded by 7.
        const int Size = 2 * Radius + 1;
        cv::Mat Padded;
        cv::copyMakeBorder(Map, Padded, Size, Size, Size, Size, cv::BORDER_WRAP);
        cv::Mat Result;
        cv::morphologyEx(Padded, Result, Operation,
                         cv::getStructuringElement(cv::MORPH_ELLIPSE, {Size, Size}));
        return cv::Mat(Result(cv::Rect(Size, Size, Map.cols, Map.rows)));
    };
    const cv::Mat Map = RandomMap(57, 83, CV_64FC1, 8);
    for (const int Radius : {1, 2, 3, 7, 14})
    {
        SCOPED_TRACE(Radius);
        EXPECT_EQ(MaxDifference(WrapMorphology(Map, EMorphology::Closing, Radius),
                                Reference(Map, cv::MORPH_CLOSE, Radius)),
                  0.0);
        EXPECT_EQ(MaxDifference(WrapMorphology(Map, EMorphology::Opening, Radius),
                                Reference(Map, cv::MORPH_OPEN, Radius)),
                  0.0);
    }
    // Maps narrower than the element wrap onto themselves.
    for (const cv::Size Small : {cv::Size(3, 5), cv::Size(1, 4), cv::Size(2, 9)})
    {
        SCOPED_TRACE(testing::PrintToString(Small));
        // cv::Size is width first while RandomMap takes rows first, so Size(3, 5) becomes 5 rows
        // of 3 columns. Radius 7 pads by 15, which goes around such a map several times.
        const cv::Mat Tiny = RandomMap(Small.height, Small.width, CV_64FC1, 9);
        EXPECT_EQ(
            MaxDifference(WrapMorphology(Tiny, EMorphology::Closing, 7), Reference(Tiny, cv::MORPH_CLOSE, 7)),
            0.0);
        EXPECT_EQ(
            MaxDifference(WrapMorphology(Tiny, EMorphology::Opening, 3), Reference(Tiny, cv::MORPH_OPEN, 3)),
            0.0);
    }
    // Radius 0 means 1.
    EXPECT_EQ(MaxDifference(WrapMorphology(Map, EMorphology::Closing, 0), Reference(Map, cv::MORPH_CLOSE, 1)),
              0.0);
}

TEST(StoneLuma, UsesFusedWeightsInRgbOrder)
{
    const cv::Mat Rgb(1, 1, CV_64FC3, cv::Scalar(0.25, 0.5, 0.75));
    // The order of the fused steps matters because the comparison is exact: the green product is
    // rounded first, then red and blue are added with one rounding each. The three inputs differ,
    // so exchanging red and blue would show: 0.4649 as against 0.5351.
    const double Expected = std::fma(0.75, 0.0722, std::fma(0.25, 0.2126, 0.5 * 0.7152));
    EXPECT_EQ(Luma(Rgb).at<double>(0, 0), Expected);
    ExpectReadError([] { Luma(cv::Mat(2, 2, CV_8UC3)); }, "stone_invalid_dimensions: luma input");
}

TEST(StoneSeamResponse, FindsSeamsOfItsPolarityOnly)
{
    // The two seams lie 16 rows apart in both directions around the map, and row 16 is 8 rows from
    // either, so it serves as plain background.
    cv::Mat L(32, 32, CV_64FC1, cv::Scalar(0.5));
    L.row(8).setTo(0.1);  // dark seam
    L.row(24).setTo(0.9); // light seam
    const cv::Mat Dark = SeamResponse(L, true, 3, 1.0, false);
    const cv::Mat Light = SeamResponse(L, false, 3, 1.0, false);
    EXPECT_GT(Dark.at<double>(8, 5), 0.1);
    EXPECT_LT(Dark.at<double>(24, 5), 1e-12);
    EXPECT_GT(Light.at<double>(24, 5), 0.1);
    EXPECT_LT(Light.at<double>(8, 5), 1e-12);
    EXPECT_LT(Dark.at<double>(16, 5), 1e-12);
    // Normalised, the 0.995 quantile becomes 1.
    const cv::Mat Normalised = SeamResponse(L, true, 3, 1.0, true);
    // A quantile cannot exceed the maximum, so after the division the largest value is at least 1.
    // The seam pixel is then checked against the raw response divided by that quantile.
    double Largest = 0;
    cv::minMaxLoc(Normalised, nullptr, &Largest);
    EXPECT_GE(Largest, 1.0);
    EXPECT_NEAR(Normalised.at<double>(8, 5), Dark.at<double>(8, 5) / SortedQuantile(Dark, 0.995), 1e-12);
}

TEST(StoneDistanceTransform1D, MatchesBruteForce)
{
    cv::RNG Random(4);
    std::vector<double> F(37);
    // About a third of the entries are 0, a third 1e20 and the rest lie between 0 and 40, so the
    // transform meets ties, huge values and ordinary offsets in one profile.
    for (double& Value : F)
        Value =
            Random.uniform(0, 3) < 1 ? 0.0 : (Random.uniform(0, 2) < 1 ? 1e20 : Random.uniform(0.0, 40.0));
    const std::vector<double> D = DistanceTransform1D(F);
    for (int J = 0; J < static_cast<int>(F.size()); ++J)
    {
        // The definition itself: the minimum over Q of (J - Q)^2 + F[Q], without wrap-around. For
        // F = {0, 1e20, 5}, D[2] = min(4 + 0, 1 + 1e20, 0 + 5) = 4. The results are squared
        // distances, with no root taken.
        double Best = std::numeric_limits<double>::infinity();
        for (int Q = 0; Q < static_cast<int>(F.size()); ++Q)
            Best = std::min(Best, (J - Q) * (J - Q) + F[Q]);
        EXPECT_DOUBLE_EQ(D[J], Best) << "at " << J;
    }
    ExpectReadError([] { DistanceTransform1D({}); }, "stone_invalid_distance_dimensions");
}

TEST(StoneWrapDistanceTransform, WrapsAroundTheEdges)
{
    cv::Mat Mask = cv::Mat::zeros(10, 10, CV_8UC1);
    // On the left edge, so that column 9 is a direct neighbour.
    Mask.at<uchar>(4, 0) = 1;
    const cv::Mat Distance = WrapDistanceTransform(Mask, [] {});
    EXPECT_EQ(Distance.at<double>(4, 0), 0.0);
    // cv::Point is x first: Point(9, 4) is row 4, column 9, one step away across the edge.
    for (const cv::Point Neighbour : {cv::Point(1, 4), cv::Point(9, 4), cv::Point(0, 3), cv::Point(0, 5)})
        EXPECT_EQ(Distance.at<double>(Neighbour), 1.0) << Neighbour;
    // Row 9, column 5 is 5 rows and 5 columns away whichever way round, the farthest a pixel can
    // be on a 10 x 10 map.
    EXPECT_DOUBLE_EQ(Distance.at<double>(9, 5), std::sqrt(25.0 + 25.0));

    // Against a brute-force wrap-around distance on a random mask.
    cv::Mat Random(13, 9, CV_8UC1);
    cv::RNG(5).fill(Random, cv::RNG::UNIFORM, 0, 12);
    // The fill gives integers from 0 to 11, so roughly one pixel in twelve becomes a seam. The
    // comparison marks it with 255 instead of 1: any nonzero value has to count.
    Random = Random == 0;
    const cv::Mat Fast = WrapDistanceTransform(Random, [] {});
    for (int Row = 0; Row < Random.rows; ++Row)
        for (int Col = 0; Col < Random.cols; ++Col)
        {
            double Best = std::numeric_limits<double>::infinity();
            for (int Y = 0; Y < Random.rows; ++Y)
                for (int X = 0; X < Random.cols; ++X)
                    if (Random.at<uchar>(Y, X))
                    {
                        // The shorter way round: from row 1 to row 12 of 13 the plain distance is
                        // 11, but across the edge it is min(11, 13 - 11) = 2.
                        const int Dy = std::min(std::abs(Y - Row), Random.rows - std::abs(Y - Row));
                        const int Dx = std::min(std::abs(X - Col), Random.cols - std::abs(X - Col));
                        Best = std::min(Best, std::sqrt(static_cast<double>(Dy * Dy + Dx * Dx)));
                    }
            EXPECT_DOUBLE_EQ(Fast.at<double>(Row, Col), Best) << Row << "," << Col;
        }

    // Without any seam the result is a finite 1e10 everywhere, the square root of the 1e20 used as
    // a far value above.
    const cv::Mat NoSeam = WrapDistanceTransform(cv::Mat::zeros(4, 6, CV_8UC1), [] {});
    EXPECT_EQ(cv::countNonZero(NoSeam != 1e10), 0);
}

TEST(StoneWrapDistanceTransform, ChecksForCancellationEvery64Lines)
{
    int Checks = 0;
    WrapDistanceTransform(cv::Mat::zeros(130, 65, CV_8UC1), [&Checks] { ++Checks; });
    EXPECT_EQ(Checks, 3 + 2); // rows 0, 64, 128 and columns 0, 64
    // The first line of a pass is checked too, so even a map of 8 lines can be cancelled, and the
    // exception reaches the caller unchanged.
    EXPECT_THROW(WrapDistanceTransform(cv::Mat::zeros(8, 8, CV_8UC1), [] { throw QMAIRunner::Cancelled{}; }),
                 QMAIRunner::Cancelled);
}
