// Pipeline stages checked against closed forms and brute-force references.
#include "MapStages.h"
#include "PbrConfig.h"

#include <cstring>
#include <gtest/gtest.h>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <random>

using namespace Orvantis;

TEST(ComputeGlobalSize, KeepsSmallImagesAndScalesTheLongerSideTo1024)
{
    struct FCase
    {
        int Rows, Cols, ExpectedRows, ExpectedCols;
    };
    // The longer side becomes 1024 and the shorter one follows the ratio: 1000 x 1500 gives 1000 *
    // 1024 / 1500 = 682.67, rounded to 683. A side that rounds to 0 is returned as 0 and not
    // raised to 1.
    const FCase Cases[] = {
        {300, 500, 300, 500}, {1024, 1024, 1024, 1024}, {1000, 1500, 683, 1024}, {2048, 2048, 1024, 1024},
        {1, 2048, 0, 1024}, // 0.5 rounds to even: refused later
        {3, 2048, 2, 1024}, // 1.5 rounds to 2
        {2048, 5, 1024, 2}, // 2.5 rounds to even
        {1, 1, 1, 1},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::to_string(Case.Rows) + "x" + std::to_string(Case.Cols));
        const FGlobalSize Size = ComputeGlobalSize(Case.Rows, Case.Cols);
        EXPECT_EQ(Size.Rows, Case.ExpectedRows);
        EXPECT_EQ(Size.Cols, Case.ExpectedCols);
    }
}

TEST(SeamWeights, WidthsAndShapeFollowTheAxisLength)
{
    struct FCase
    {
        int N, Outer;
        double Inner;
    };
    // These rows fit an outer width of N / 4 rounded down and capped at 96, with an inner width of
    // a third of it: 300 gives 75 and 25. Below N = 4 there is no seam zone and every weight is 0.
    const FCase Cases[] = {{1024, 96, 32.0},  {683, 96, 32.0}, {300, 75, 25.0},
                           {4, 1, 1.0 / 3.0}, {3, 0, 0.0},     {1, 0, 0.0}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.N);
        const FSeamWeights Seam = SeamWeights(Case.N);
        ASSERT_EQ(Seam.Weights.size(), static_cast<size_t>(Case.N));
        EXPECT_EQ(Seam.Outer, Case.Outer);
        EXPECT_DOUBLE_EQ(Seam.Inner, Case.Inner);
        for (int I = 0; I < Case.N; ++I)
        {
            const float W = Seam.Weights[static_cast<size_t>(I)];
            // Compared exactly, since both halves must hold the same floats and not merely close
            // ones.
            EXPECT_EQ(W, Seam.Weights[static_cast<size_t>(Case.N - 1 - I)]) << "symmetric at " << I;
            // Distance to the nearer end, 0 for both the first and the last element.
            const int Edge = std::min(I, Case.N - 1 - I);
            if (Case.Outer < 1 || Edge >= Case.Outer)
            {
                EXPECT_EQ(W, 0.0f) << I;
            }
            else if (Edge <= Case.Inner)
            {
                EXPECT_EQ(W, 1.0f) << I;
            }
            else
            {
                // G runs from 0 at the outer width to 1 at the inner one, and the cubic makes the
                // fade level at both ends. For N = 1024 and Edge = 64, G is 32 / 64 = 0.5 and so
                // is the weight.
                const double G = (Case.Outer - Edge) / (Case.Outer - Case.Inner);
                EXPECT_FLOAT_EQ(W, static_cast<float>((3 - 2 * G) * G * G)) << I;
            }
        }
    }
}

TEST(PairwiseSum, MatchesExactSumsAndStaysAccurate)
{
    for (size_t N : {0u, 1u, 7u, 8u, 9u, 128u, 129u, 1000u, 100003u})
    {
        SCOPED_TRACE(N);
        std::vector<double> Integers(N);
        std::iota(Integers.begin(), Integers.end(), 1.0);
        // Whole numbers of this size add without rounding in any order, so an exact match shows
        // that each element is counted once. The largest sum, 5,000,350,006, is far below 2^53,
        // and N = 0 gives 0.
        EXPECT_EQ(PairwiseSum(Integers.data(), N), static_cast<double>(N) * (N + 1) / 2);
    }
    // 0.1 is inexact: a left-to-right sum of a million drifts visibly, the blocked sum does not.
    const std::vector<double> Tenths(1000000, 0.1);
    // The bound is absolute, about one part in 10^13 of the sum.
    EXPECT_NEAR(PairwiseSum(Tenths.data(), Tenths.size()), 100000.0, 1e-8);
}

TEST(ParallelPairwiseSumOf, IsBitIdenticalToTheSerialSum)
{
    // Magnitudes spread over many decades, so any change of the summation order shows.
    std::mt19937_64 Random(5);
    std::uniform_real_distribution<double> Exponent(-8.0, 8.0);
    std::vector<double> Values((size_t{1} << 21) + 77);
    for (double& Value : Values)
    {
        // The low bit of a second draw picks the sign, so large terms partly cancel and the
        // rounding depends strongly on the order.
        Value = std::pow(10.0, Exponent(Random)) * ((Random() & 1) != 0 ? 1.0 : -1.0);
    }
    // Around the serial cut-off and the split points of the recursion.
    const size_t Counts[] = {0, 7, 129, 32768, 32769, 65536 + 3, 1000003, Values.size()};
    // Each count sums a prefix of the same values, and 0 checks that both forms agree on an empty
    // range.
    for (const size_t Count : Counts)
    {
        SCOPED_TRACE(Count);
        const double Serial = PairwiseSum(Values.data(), Count);
        const double Parallel = ParallelPairwiseSumOf(Count, [&Values](size_t I) { return Values[I]; });
        // Compares the bytes, which is stricter than ==: two zeros of different sign would count
        // as different.
        EXPECT_EQ(std::memcmp(&Serial, &Parallel, sizeof(double)), 0) << Serial << " " << Parallel;
    }
}

TEST(FMapBuffer, HoldsItsValuesAtHeapAndMappedSizesAcrossMoves)
{
    // Below and above the size from which the memory is its own huge-page mapping.
    const size_t Counts[] = {1, 1000, (size_t{4} << 20) / sizeof(float) + 1,
                             (size_t{9} << 20) / sizeof(float)};
    for (const size_t Count : Counts)
    {
        SCOPED_TRACE(Count);
        FMapBuffer<float> Buffer(Count);
        ASSERT_EQ(Buffer.size(), Count);
        for (size_t I = 0; I < Count; ++I)
        {
            // Whole numbers below 1000 are exact as floats, so the checks after the move can use
            // equality.
            Buffer[I] = static_cast<float>(I % 1000);
        }
        FMapBuffer<float> Moved = std::move(Buffer);
        // Reading the moved-from object is intended: a move has to leave it empty, so that only
        // one buffer owns the memory.
        EXPECT_TRUE(Buffer.empty());
        // Asserted before the last element is read below.
        ASSERT_EQ(Moved.size(), Count);
        EXPECT_EQ(Moved[0], 0.0f);
        EXPECT_EQ(Moved[Count - 1], static_cast<float>((Count - 1) % 1000));
        // For the third count this replaces a buffer just above 4 MiB by one of about 2 MiB, so
        // one assignment crosses between the two kinds of memory.
        Moved = FMapBuffer<float>(Count / 2 + 1); // replacing frees the old memory
        EXPECT_EQ(Moved.size(), Count / 2 + 1);
        Moved.Release();
        EXPECT_TRUE(Moved.empty());
    }
}

TEST(Quantile, InterpolatesBetweenRanks)
{
    struct FCase
    {
        std::vector<double> Values;
        double Q, Expected;
    };
    // The rank is Q * (n - 1) in sorted order, and the inputs are deliberately unsorted. For {3,
    // 3, 1, 1} and 0.5 the rank is 1.5, halfway between 1 and 3, which gives 2.
    const FCase Cases[] = {
        {{5, 1, 3, 2, 4}, 0.5, 3.0}, {{10, 0}, 0.25, 2.5}, // t < 0.5: lo + d * t
        {{10, 0}, 0.75, 7.5},                              // t >= 0.5: hi - (1 - t) * d
        {{10, 0}, 1.0, 10.0},        {{7}, 0.995, 7.0},    {{3, 3, 1, 1}, 0.5, 2.0},
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_DOUBLE_EQ(Quantile(Case.Values, Case.Q), Case.Expected);
    }
}

TEST(StretchHeight, MapsPercentilesToUnitRangeAndFlatToHalf)
{
    std::vector<float> Ramp(201);
    std::iota(Ramp.begin(), Ramp.end(), 0.0f); // 0.5 % at 1, 99.5 % at 199
    // The range runs from 1 to 199, so 100 maps to 99 / 198 = 0.5, while 0 and 200 lie outside and
    // are clamped to 0 and 1.
    const std::vector<float> Out = StretchHeight(Ramp);
    EXPECT_EQ(Out[0], 0.0f);
    EXPECT_EQ(Out[1], 0.0f);
    EXPECT_FLOAT_EQ(Out[100], 0.5f);
    EXPECT_EQ(Out[199], 1.0f);
    EXPECT_EQ(Out[200], 1.0f);

    // With both percentiles equal there is no range to divide by, so each value has to become 0.5.
    // This also runs the double-precision input.
    const std::vector<double> Flat(50, 3.25);
    for (const float V : StretchHeight(Flat))
    {
        EXPECT_EQ(V, 0.5f);
    }
}

TEST(QuantizeUnit, ClampsAndRoundsHalfUp)
{
    // 0.5 * 255 = 127.5 goes up to 128. Values outside 0 to 1 end at 0 or at the maximum and never
    // wrap.
    const std::pair<float, float> Cases[] = {{-0.5f, 0.0f},  {0.0f, 0.0f},   {0.5f, 128.0f},
                                             {1.0f, 255.0f}, {2.0f, 255.0f}, {1.0f / 255.0f, 1.0f}};
    for (const auto& [In, Expected] : Cases)
    {
        EXPECT_EQ(QuantizeUnit(In, 255.0f), Expected) << In;
    }
    EXPECT_EQ(QuantizeUnit(0.5f, 65535.0f), 32768.0f);
}

TEST(RollImage, MovesContentRightAndDownWithWrap)
{
    cv::Mat Source(3, 5, CV_8UC3);
    for (int Y = 0; Y < 3; ++Y)
    {
        for (int X = 0; X < 5; ++X)
        {
            // The first channel numbers the pixels from 0 to 14, so each one is unique and any
            // misplaced pixel shows.
            Source.at<cv::Vec3b>(Y, X) =
                cv::Vec3b(static_cast<uint8_t>(Y * 5 + X), 0, static_cast<uint8_t>(X));
        }
    }
    const cv::Mat Rolled = RollImage(Source, 2, 1);
    for (int Y = 0; Y < 3; ++Y)
    {
        for (int X = 0; X < 5; ++X)
        {
            // Output (0, 0) takes source row WrapIndex(-1, 3) = 2 and column WrapIndex(-2, 5) = 3:
            // content that leaves at the bottom right comes back at the top left.
            EXPECT_EQ(Rolled.at<cv::Vec3b>(Y, X),
                      Source.at<cv::Vec3b>(WrapIndex(Y - 1, 3), WrapIndex(X - 2, 5)));
        }
    }
}

TEST(BuildInputTensor, PadsToTheModelSideByRepeatingTheLastRowAndColumn)
{
    cv::Mat Image(3, 2, CV_8UC3, cv::Scalar(0, 0, 0));
    // The bottom-right pixel is the only one that is not black, so its value marks where the
    // padding repeats it.
    Image.at<cv::Vec3b>(2, 1) = cv::Vec3b(255, 0, 51); // R, G, B order
    int Side = 0;
    const std::vector<float> Tensor = BuildInputTensor(Image, Side);
    // An image far smaller than 1024 is padded, not enlarged. The side must be right before At
    // indexes the tensor with it.
    ASSERT_EQ(Side, 1024);
    ASSERT_EQ(Tensor.size(), 3u * 1024 * 1024);
    // The tensor is planar: a whole plane per channel, row by row.
    const auto At = [&](int C, int Row, int Col)
    { return Tensor[(static_cast<size_t>(C) * 1024 + Row) * 1024 + Col]; };
    EXPECT_EQ(At(0, 0, 0), -1.0f);
    EXPECT_EQ(At(0, 2, 1), 1.0f);
    // Bytes map to -1 up to 1 by v / 127.5 - 1, so 51 becomes -0.6.
    EXPECT_EQ(At(2, 2, 1), 51.0f / 127.5f - 1.0f);
    EXPECT_EQ(At(0, 1023, 1023), 1.0f); // bottom-right corner repeats pixel (2, 1)
    // Below the image the last row repeats column by column; column 0 of that row is black, hence
    // -1.
    EXPECT_EQ(At(0, 1023, 0), -1.0f);
    EXPECT_EQ(At(1, 500, 700), -1.0f);

    cv::Mat Wide(2, 1030, CV_8UC3, cv::Scalar(0, 0, 0));
    BuildInputTensor(Wide, Side);
    // 1030 lies between 32 * 32 = 1024 and 33 * 32 = 1056.
    EXPECT_EQ(Side, 1056); // next multiple of 32
}

TEST(BuildShiftedInputTensor, EqualsTheTensorOfTheRolledImage)
{
    struct FCase
    {
        int Rows, Cols, Dx, Dy;
    };
    // Shifts as the passes use them (halves, rounded down), none, and sizes past the padded side.
    const FCase Cases[] = {{7, 11, 5, 3}, {7, 11, 0, 0}, {9, 4, 2, 4}, {1, 1, 0, 0}, {3, 1040, 520, 1}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::to_string(Case.Rows) + "x" + std::to_string(Case.Cols));
        cv::Mat Image(Case.Rows, Case.Cols, CV_8UC3);
        cv::randu(Image, 0, 256);
        int Side = 0;
        // The two-step path through RollImage is the reference for the direct one, and it also
        // sets Side.
        const std::vector<float> Expected = BuildInputTensor(RollImage(Image, Case.Dx, Case.Dy), Side);
        // PaddedSide has to agree before the call, because the buffer is sized from Expected and
        // BuildShiftedInputTensor gets only a raw pointer.
        ASSERT_EQ(PaddedSide(Case.Rows, Case.Cols), Side);
        // 99 lies outside the range of -1 to 1, so an element left unwritten cannot pass for a
        // pixel.
        std::vector<float> Tensor(Expected.size(), 99.0f);
        BuildShiftedInputTensor(Image, Case.Dx, Case.Dy, Side, Tensor.data());
        EXPECT_EQ(Tensor, Expected);
    }
}

TEST(UnshiftPass, UndoesTheShiftOfAPointwiseModel)
{
    // The model side is larger than the image in both directions, so the maps contain padding, and
    // the shifts are half of each image side.
    const int Rows = 6, Cols = 10, Side = 32, Dx = 5, Dy = 3;
    cv::Mat Source(Rows, Cols, CV_8UC3);
    cv::randu(Source, 0, 255);
    const cv::Mat Rolled = RollImage(Source, Dx, Dy);
    // Identity "model": every plane holds the red channel of its input.
    std::vector<float> Maps(static_cast<size_t>(MapPlanes) * Side * Side, -7.0f);
    for (int C = 0; C < MapPlanes; ++C)
    {
        for (int Y = 0; Y < Rows; ++Y)
        {
            for (int X = 0; X < Cols; ++X)
            {
                // Planes are Side values wide, not Cols, and only the image area is filled. The
                // padding keeps its -7, which no pixel can equal, so reading it by mistake shows
                // up.
                Maps[(static_cast<size_t>(C) * Side + Y) * Side + X] = Rolled.at<cv::Vec3b>(Y, X)[0];
            }
        }
    }
    // The result has lost the padding: each plane is Rows by Cols, which is why the index below
    // uses those instead of Side.
    const std::vector<float> Pass = UnshiftPass(Maps, Side, Rows, Cols, Dx, Dy);
    for (int C = 0; C < MapPlanes; ++C)
    {
        for (int Y = 0; Y < Rows; ++Y)
        {
            for (int X = 0; X < Cols; ++X)
            {
                // The shift is undone when each value is back at the place its pixel had before
                // rolling.
                EXPECT_EQ(Pass[(static_cast<size_t>(C) * Rows + Y) * Cols + X],
                          Source.at<cv::Vec3b>(Y, X)[0]);
            }
        }
    }
}

TEST(BlendPasses, SelectsThePassWhoseBorderIsFarAndKeepsEqualPasses)
{
    const int Rows = 8, Cols = 400; // x: outer 96, inner 33.3; y: outer 2
    const size_t Plane = static_cast<size_t>(Rows) * Cols;
    std::vector<float> Passes[4];
    for (int K = 0; K < 4; ++K)
    {
        // Each pass holds a single constant, its number plus one, so the blended value tells which
        // pass was chosen.
        Passes[K].assign(Plane * MapPlanes, static_cast<float>(K + 1));
    }
    const FSeamWeights Wx = SeamWeights(Cols);
    const FSeamWeights Wy = SeamWeights(Rows);
    const std::vector<float> Coarse = BlendPasses(Passes, Wx, Wy, Rows, Cols);
    // At these four places both seam weights are exactly 0 or 1, so one product of weights is 1
    // and the others are 0; hence the exact comparison. All the indices lie in the first plane.
    EXPECT_EQ(Coarse[4 * Cols + 200], 1.0f); // both weights 0: pass 0
    EXPECT_EQ(Coarse[4 * Cols + 0], 2.0f);   // x weight 1 at the left edge: pass 1
    EXPECT_EQ(Coarse[0 * Cols + 200], 3.0f); // y weight 1 at the top edge: pass 2
    EXPECT_EQ(Coarse[0], 4.0f);              // both: pass 3

    for (auto& Pass : Passes)
    {
        // With four equal passes the blend must return the same value everywhere, also inside the
        // fades, where several passes contribute.
        Pass.assign(Plane * MapPlanes, 0.3f);
    }
    // Weights sum to one up to rounding of the four products.
    for (const float V : BlendPasses(Passes, Wx, Wy, Rows, Cols))
    {
        EXPECT_NEAR(V, 0.3f, 2e-7f);
    }
}

TEST(WrapResize, IsIdentityAtEqualSizeAndWrapsAtTheBorders)
{
    const FWrapResampleTable Same = WrapResampleTable(7, 7);
    for (int I = 0; I < 7; ++I)
    {
        // At equal size every output falls exactly on one input, so its second neighbour gets
        // weight 0 and nothing is smoothed.
        EXPECT_EQ(Same.I0[static_cast<size_t>(I)], I);
        EXPECT_EQ(Same.W1[static_cast<size_t>(I)], 0.0f);
    }
    // The output size comes first, the input size second. Output i lies at s = (i + 0.5) * 4 / 8 -
    // 0.5, so i = 0 gives -0.25: between index -1, wrapped to 3, and index 0, which gets the
    // weight 0.75.
    const FWrapResampleTable Up = WrapResampleTable(8, 4);
    EXPECT_EQ(Up.I0[0], 3); // s = -0.25: the left border interpolates with the right one
    EXPECT_EQ(Up.I1[0], 0);
    EXPECT_FLOAT_EQ(Up.W1[0], 0.75f);

    // A row 0, 10, 20, 30 doubled: every output is a convex mix of its two circular neighbours.
    const std::vector<float> Row = {0, 10, 20, 30};
    const std::vector<float> Out = WrapResize(Row, 1, 4, 1, 1, 8);
    // The first value is 0.25 * 30 + 0.75 * 0 = 7.5 and the last 0.75 * 30 + 0.25 * 0 = 22.5; both
    // mix the two ends of the row.
    const std::vector<float> Expected = {7.5f, 2.5f, 7.5f, 12.5f, 17.5f, 22.5f, 27.5f, 22.5f};
    for (size_t I = 0; I < 8; ++I)
    {
        EXPECT_FLOAT_EQ(Out[I], Expected[I]) << I;
    }
}

TEST(UpsampleWrap, RenormalisesNormalsAndStandardisesHeight)
{
    const int Rows = 2, Cols = 3;
    const size_t Plane = 6;
    std::vector<float> Coarse(Plane * MapPlanes);
    for (size_t I = 0; I < Plane; ++I)
    {
        // The normal (3, 0, 4) has length 5, so it must come out as (0.6, 0, 0.8).
        Coarse[I] = 3.0f;                              // x
        Coarse[Plane + I] = 0.0f;                      // y
        Coarse[2 * Plane + I] = 4.0f;                  // z
        Coarse[3 * Plane + I] = 0.25f;                 // roughness
        Coarse[4 * Plane + I] = static_cast<float>(I); // height 0..5
    }
    // Equal input and output sizes make the resampling an identity, which leaves only the
    // normalisation to check.
    const FUpsampledMap Map = UpsampleWrap(Coarse, Rows, Cols, Rows, Cols);
    EXPECT_DOUBLE_EQ(Map.HeightMean, 2.5);
    // The variance divides by the number of pixels, 6, and not by 5. The squared distances of 0 to
    // 5 from 2.5 add up to 17.5.
    EXPECT_NEAR(Map.HeightStd, std::sqrt(17.5 / 6.0), 1e-12);
    for (size_t I = 0; I < Plane; ++I)
    {
        // The output is interleaved with five values a pixel, unlike the planar input.
        EXPECT_FLOAT_EQ(Map.Full[I * 5 + 0], 0.6f);
        EXPECT_FLOAT_EQ(Map.Full[I * 5 + 2], 0.8f);
        EXPECT_EQ(Map.Full[I * 5 + 3], 0.25f);
        // Height becomes its distance from the mean in standard deviations; the first pixel gives
        // -2.5 / 1.708, about -1.46.
        EXPECT_FLOAT_EQ(Map.Full[I * 5 + 4], static_cast<float>((I - 2.5) / Map.HeightStd));
    }
}

TEST(WrapGaussianBlur, EqualsACircularConvolution)
{
    // Brute-force circular convolution with the same truncated kernels; sizes include images
    // smaller than the pad, which must wrap more than once.
    struct FCase
    {
        int Rows, Cols;
        double Sigma; // 0 selects the fixed form
    };
    const FCase Cases[] = {{20, 24, 0.0}, {7, 5, 0.0}, {40, 30, 1.5}, {9, 11, 2.0}};
    std::mt19937 Random(7);
    std::uniform_real_distribution<double> Uniform(0.0, 1.0);
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::to_string(Case.Rows) + "x" + std::to_string(Case.Cols) + " sigma " +
                     std::to_string(Case.Sigma));
        cv::Mat Image(Case.Rows, Case.Cols, CV_64FC1);
        for (int I = 0; I < Image.rows * Image.cols; ++I)
        {
            Image.at<double>(I) = Uniform(Random);
        }
        // The fixed form must match a sigma of 4 with a radius of 16, so on the 7 x 5 image the
        // kernel reaches round the image several times.
        const double Sigma = Case.Sigma == 0.0 ? 4.0 : Case.Sigma;
        // The OR with 1 makes the kernel length odd, so that it has a centre: sigma 1.5 gives a
        // length of 13 and a radius of 6, sigma 2 gives 17 and 8.
        const int Radius = Case.Sigma == 0.0 ? 16 : (static_cast<int>(std::rint(8 * Sigma + 1)) | 1) / 2;
        const cv::Mat Kernel = cv::getGaussianKernel(2 * Radius + 1, Sigma, CV_64F);
        const cv::Mat Blurred =
            Case.Sigma == 0.0 ? WrapGaussianBlur(Image) : WrapGaussianBlur(Image, Case.Sigma);
        for (int Y = 0; Y < Case.Rows; ++Y)
        {
            for (int X = 0; X < Case.Cols; ++X)
            {
                double Sum = 0.0;
                for (int I = -Radius; I <= Radius; ++I)
                {
                    for (int J = -Radius; J <= Radius; ++J)
                    {
                        // A two-dimensional Gaussian is the product of two one-dimensional ones,
                        // so the full double sum must equal a blur done in separate passes.
                        Sum += Kernel.at<double>(I + Radius) * Kernel.at<double>(J + Radius) *
                               Image.at<double>(WrapIndex(Y + I, Case.Rows), WrapIndex(X + J, Case.Cols));
                    }
                }
                EXPECT_NEAR(Blurred.at<double>(Y, X), Sum, 1e-12); // double rounding only
            }
        }
    }
}

TEST(CalibrateMaps, ScalesDetailAroundTheBlurOnlyForEnabledGains)
{
    const int Rows = 16, Cols = 16;
    std::vector<float> Full(static_cast<size_t>(Rows) * Cols * 5);
    for (size_t I = 0; I < Full.size() / 5; ++I)
    {
        // Cols is even, so the sign alternates along each row and stays the same down each column.
        // The detail therefore averages out under the blur.
        const float Wave = (I % 2 == 0) ? 0.1f : -0.1f;
        Full[I * 5 + 0] = Wave;
        Full[I * 5 + 1] = 0.0f;
        // Makes every normal unit length, so the normalisation inside CalibrateMaps has nothing to
        // correct at the start.
        Full[I * 5 + 2] = std::sqrt(1.0f - Wave * Wave);
        Full[I * 5 + 4] = Wave;
    }
    const std::vector<float> Before = Full;
    PbrConfig Config;
    CalibrateMaps(Full, Rows, Cols, Config);
    // A default configuration enables neither gain, and the map must then stay exactly as it was.
    EXPECT_EQ(Full, Before);

    Config.g_h_enabled = true;
    Config.g_h = 3.0;
    // With a mean near 0, the height becomes (0.1 - 0) * (3 - 1) + 0.1 = 0.3.
    CalibrateMaps(Full, Rows, Cols, Config);
    // The blur of the alternating columns is ~0, so the detail triples; normals stay.
    EXPECT_NEAR(Full[4], 0.3f, 1e-3f);
    EXPECT_EQ(Full[0], Before[0]);

    // The height gain goes off, so that the second call changes only the normals of the map
    // already calibrated above.
    Config.g_h_enabled = false;
    Config.g_n_enabled = true;
    Config.g_n = 2.0f;
    CalibrateMaps(Full, Rows, Cols, Config);
    const float X = Full[0], Z = Full[2];
    // The gain doubles x and leaves z alone before renormalising. Dividing both by the same length
    // does not change their ratio, so it can be checked without knowing that length.
    EXPECT_NEAR(X / Z, 0.2f / std::sqrt(1.0f - 0.01f), 1e-3f);
    EXPECT_NEAR(X * X + Z * Z, 1.0f, 1e-6f);
}

TEST(CalibrateMaps, BlursTheMapAsItWasBeforeCalibration)
{
    // Many blur bands (each band's pads read rows of its neighbours, which must still hold their
    // uncalibrated values however the bands are scheduled), a last band whose pads wrap into
    // itself, an image smaller than the pad, and widths that are not a multiple of four.
    struct FCase
    {
        int Rows, Cols;
    };
    const FCase Cases[] = {{1024, 23}, {70, 9}, {5, 3}};
    std::mt19937 Random(11);
    std::uniform_real_distribution<float> Detail(-0.5f, 0.5f);
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(std::to_string(Case.Rows) + "x" + std::to_string(Case.Cols));
        const int Rows = Case.Rows, Cols = Case.Cols;
        const size_t Count = static_cast<size_t>(Rows) * Cols;
        std::vector<float> Full(Count * 5);
        cv::Mat Xy(Rows, Cols, CV_32FC2);
        cv::Mat Height(Rows, Cols, CV_64FC1);
        for (size_t I = 0; I < Count; ++I)
        {
            Full[I * 5 + 0] = Detail(Random);
            Full[I * 5 + 1] = Detail(Random);
            Full[I * 5 + 2] = 0.7f;
            Full[I * 5 + 3] = 0.5f;
            Full[I * 5 + 4] = 4.0f * Detail(Random);
            // Indexing from row 0 across the whole image relies on the matrix being continuous,
            // which one just allocated with its own size is.
            Xy.ptr<float>(0)[I * 2] = Full[I * 5 + 0];
            Xy.ptr<float>(0)[I * 2 + 1] = Full[I * 5 + 1];
            // Height is blurred in double precision, the two normal components in single, so the
            // references need matrices of different types.
            Height.ptr<double>(0)[I] = Full[I * 5 + 4];
        }
        PbrConfig Config;
        Config.g_n_enabled = true;
        Config.g_h_enabled = true;
        Config.g_n = 1.25f;
        Config.g_h = 1.5;
        // Reference: blurs of untouched copies, then the per-pixel formulas in scalar form.
        const cv::Mat BlurredXy = WrapGaussianBlur(Xy);
        const cv::Mat BlurredHeight = WrapGaussianBlur(Height);
        // Copied before CalibrateMaps changes Full in place, so the reference starts from the
        // uncalibrated values.
        std::vector<float> Expected = Full;
        const float GainN = Config.g_n - 1.0f;
        const double GainH = Config.g_h - 1.0;
        for (size_t I = 0; I < Count; ++I)
        {
            float* Pixel = Expected.data() + I * 5;
            // The result is compared bit for bit, so the form (p - blur) * (g - 1) + p matters: an
            // algebraically equal one could round differently.
            const float X = (Pixel[0] - BlurredXy.ptr<float>(0)[I * 2]) * GainN + Pixel[0];
            const float Y = (Pixel[1] - BlurredXy.ptr<float>(0)[I * 2 + 1]) * GainN + Pixel[1];
            // The order of the additions is part of the exact result too. The lower bound of 1e-8
            // keeps a normal of zero length from dividing by zero.
            const float D = std::max(std::sqrt((Y * Y + X * X) + Pixel[2] * Pixel[2]), 1e-8f);
            Pixel[0] = X / D;
            Pixel[1] = Y / D;
            Pixel[2] = Pixel[2] / D;
            const double H = Pixel[4];
            // Computed in double and narrowed once at the end, since an earlier rounding to float
            // could change the last bit.
            Pixel[4] = static_cast<float>((H - BlurredHeight.ptr<double>(0)[I]) * GainH + H);
        }
        CalibrateMaps(Full, Rows, Cols, Config);
        EXPECT_EQ(Full, Expected);
    }
}

TEST(UpsampleWrap, ResizePathEqualsWrapResizeOfTheInterleavedMap)
{
    // UpsampleWrap resamples row by row straight from the planes; it must give exactly what
    // WrapResize of the interleaved map followed by the renormalisation gives.
    const int Rows = 7, Cols = 5, OutRows = 16, OutCols = 11;
    const size_t Plane = static_cast<size_t>(Rows) * Cols;
    std::mt19937 Random(3);
    std::uniform_real_distribution<float> Uniform(-1.0f, 1.0f);
    std::vector<float> Coarse(Plane * MapPlanes);
    for (float& V : Coarse)
    {
        V = Uniform(Random);
    }
    std::vector<float> Interleaved(Plane * MapPlanes);
    for (size_t I = 0; I < Plane; ++I)
    {
        for (size_t C = 0; C < MapPlanes; ++C)
        {
            // Coarse stores one plane after the other, while WrapResize takes the channels of each
            // pixel side by side.
            Interleaved[I * MapPlanes + C] = Coarse[Plane * C + I];
        }
    }
    const std::vector<float> Reference = WrapResize(Interleaved, Rows, Cols, MapPlanes, OutRows, OutCols);
    const FUpsampledMap Map = UpsampleWrap(Coarse, Rows, Cols, OutRows, OutCols);
    ASSERT_EQ(Map.Full.size(), Reference.size());
    // The fifth channel is left out, because UpsampleWrap standardises the height and WrapResize
    // does not.
    for (size_t I = 0; I < Reference.size() / MapPlanes; ++I)
    {
        const float* R = Reference.data() + I * MapPlanes;
        // The squares are added in a fixed order, as the divisions below are compared exactly.
        const float Length = std::sqrt((R[1] * R[1] + R[0] * R[0]) + R[2] * R[2]);
        const float D = std::max(Length, 1e-8f);
        EXPECT_EQ(Map.Full[I * MapPlanes + 0], R[0] / D) << I;
        EXPECT_EQ(Map.Full[I * MapPlanes + 1], R[1] / D) << I;
        EXPECT_EQ(Map.Full[I * MapPlanes + 2], R[2] / D) << I;
        EXPECT_EQ(Map.Full[I * MapPlanes + 3], R[3]) << I;
    }
}

TEST(FloatQuantilePair, MatchesQuantileOnTheSameValues)
{
    // Rank selection over float keys must pick exactly the values that reordering a copy picks,
    // including negatives, signed zeros and heavy duplication.
    std::mt19937 Random(11);
    std::normal_distribution<float> Normal(0.0f, 3.0f);
    std::uniform_int_distribution<int> Small(-3, 3);
    struct FCase
    {
        const char* Name;
        size_t Count;
        bool bDuplicates;
    };
    // With one value both quantiles are that value. With 200 values the low rank is 0.005 * 199 =
    // 0.995, so it must interpolate between two neighbours.
    const FCase Cases[] = {{"one", 1, false},
                           {"two", 2, false},
                           {"three", 3, true},
                           {"two hundred", 200, false},
                           {"many duplicates", 5000, true},
                           {"large", 100003, false}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        std::vector<float> Values(Case.Count);
        for (float& V : Values)
        {
            // The duplicate case draws from only seven values, -1.5 to 1.5 in steps of 0.5, so
            // many equal values lie around each rank.
            V = Case.bDuplicates ? static_cast<float>(Small(Random)) * 0.5f : Normal(Random);
        }
        // The guard keeps the fixed indices 3 and 7 inside the small cases.
        if (Case.Count > 10)
        {
            // The two zeros have different bits but compare equal, so EXPECT_EQ accepts either one
            // where a quantile falls on a zero.
            Values[3] = -0.0f;
            Values[7] = 0.0f;
        }
        const auto [Lo, Hi] = FloatQuantilePair(Values, 0.005, 0.995);
        // Exact equality is required, so both the chosen ranks and the interpolation between them
        // have to agree.
        EXPECT_EQ(Lo, Quantile(Values, 0.005));
        EXPECT_EQ(Hi, Quantile(Values, 0.995));
        // The single-precision stretch goes through rank selection; the generic one reorders.
        EXPECT_EQ(StretchHeight(Values),
                  StretchBetween(Values, Quantile(Values, 0.005), Quantile(Values, 0.995)));
    }
}
