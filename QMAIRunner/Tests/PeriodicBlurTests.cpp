// Periodic Gaussian blur: weights, both routes against a naive periodic convolution, shifts.
#include "PeriodicBlur.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <numeric>

using namespace QMAIRunner;

namespace
{
// Checks the wood blur against a brute-force periodic convolution. NaivePeriodicBlur takes its
// weights from the same WoodGaussianWeights as the code under test, so a wrong weight would show
// only in the weights test, which checks count, sum and symmetry. The direct route, the DFT route
// and WoodGaussianBlur are each held to that reference on small images. On a larger image the two
// routes are compared with each other, and shifts show that no edge is special. Fixed seeds make
// the inputs repeatable.
cv::Mat RandomImage(cv::Size Size, uint64_t Seed)
{
    cv::Mat Image(Size, CV_64F);
    cv::RNG(Seed).fill(Image, cv::RNG::UNIFORM, -1.0, 1.0);
    return Image;
}

cv::Mat NaivePeriodicBlur(const cv::Mat& Image, double Sigma)
{
    const std::vector<double> W = QMAIRunner::WoodGaussianWeights(Sigma);
    const int R = static_cast<int>(W.size() / 2);
    // % keeps the sign of its left operand, so the remainder is lifted by Size and reduced again.
    // With Size 6, -7 gives -1, then 5. This also holds when the kernel reaches several image
    // widths away.
    const auto Wrap = [](int Value, int Size) { return ((Value % Size) + Size) % Size; };
    cv::Mat Out(Image.size(), CV_64F);
    for (int Y = 0; Y < Image.rows; ++Y)
        for (int X = 0; X < Image.cols; ++X)
        {
            double Sum = 0;
            // The full two-dimensional sum costs (2R+1) squared products per pixel. Sigma 25.1
            // gives R = 101 and 41209 products, which is why images used with this function must
            // stay small.
            for (int I = -R; I <= R; ++I)
                for (int J = -R; J <= R; ++J)
                    Sum += W[I + R] * W[J + R] *
                           Image.at<double>(Wrap(Y + I, Image.rows), Wrap(X + J, Image.cols));
            Out.at<double>(Y, X) = Sum;
        }
    return Out;
}

// Moves each pixel by (Dx, Dy) with wrap-around: in a width of 160, column 150 moved by 37 lands
// at 187 % 160 = 27. The offsets must not be negative, because a plain % would then give negative
// indices, and the image must be CV_64F.
cv::Mat Shifted(const cv::Mat& Image, int Dx, int Dy)
{
    cv::Mat Out(Image.size(), Image.type());
    for (int Y = 0; Y < Image.rows; ++Y)
        for (int X = 0; X < Image.cols; ++X)
            Out.at<double>((Y + Dy) % Image.rows, (X + Dx) % Image.cols) = Image.at<double>(Y, X);
    return Out;
}
} // namespace

TEST(PeriodicBlur, WeightsAreNormalisedOverFourSigma)
{
    // 25.0 and 25.01 sit on either side of a step in the radius: ceil(100) = 100 gives 201
    // weights, ceil(100.04) = 101 gives 203.
    for (const double Sigma : {0.3, 1.0, 2.5, 25.0, 25.01, 256.0})
    {
        const std::vector<double> W = QMAIRunner::WoodGaussianWeights(Sigma);
        EXPECT_EQ(W.size(), 2 * static_cast<size_t>(std::ceil(4 * Sigma)) + 1) << Sigma;
        EXPECT_NEAR(std::accumulate(W.begin(), W.end(), 0.0), 1.0, 1e-12) << Sigma;
        EXPECT_DOUBLE_EQ(W.front(), W.back());
    }
}

TEST(PeriodicBlur, BothRoutesMatchANaivePeriodicConvolution)
{
    struct FCase
    {
        const char* Name;
        cv::Size Size;
        double Sigma;
    };
    // Sigma 3 has radius 12, so on the 9 by 6 image the kernel wraps more than once along both
    // axes. On the single pixel all weights fall on the same value, which must come back
    // unchanged.
    const FCase Cases[] = {
        {"small kernel", {37, 23}, 2.0},
        {"kernel wider than the image", {9, 6}, 3.0},
        {"radius just above the direct limit", {31, 17}, 25.1},
        {"one row", {16, 1}, 1.5},
        {"one column", {1, 16}, 1.5},
        {"single pixel", {1, 1}, 2.0},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const cv::Mat Image = RandomImage(Case.Size, 11);
        const cv::Mat Reference = NaivePeriodicBlur(Image, Case.Sigma);
        // Both routes sum the same products in another order; 1e-12 is far above double rounding.
        EXPECT_LT(cv::norm(QMAIRunner::WoodGaussianBlurDirect(Image, Case.Sigma), Reference, cv::NORM_INF),
                  1e-12);
        EXPECT_LT(cv::norm(QMAIRunner::WoodGaussianBlurDft(Image, Case.Sigma), Reference, cv::NORM_INF),
                  1e-12);
        EXPECT_LT(cv::norm(QMAIRunner::WoodGaussianBlur(Image, Case.Sigma), Reference, cv::NORM_INF), 1e-12);
    }
}

TEST(PeriodicBlur, RoutesAgreeOnALargeImageAndCommuteWithShifts)
{
    const cv::Mat Image = RandomImage({160, 96}, 5);
    // The radii are 32 and 160. The second spans the whole width of 160 and exceeds the height of
    // 96.
    for (const double Sigma : {8.0, 40.0})
    {
        SCOPED_TRACE(Sigma);
        const cv::Mat Direct = QMAIRunner::WoodGaussianBlurDirect(Image, Sigma);
        EXPECT_LT(cv::norm(Direct, QMAIRunner::WoodGaussianBlurDft(Image, Sigma), cv::NORM_INF), 1e-12);
        // Shifting before or after the blur must give the same image. Border handling other than
        // wrap-around would differ near the edges.
        const cv::Mat OfShifted = QMAIRunner::WoodGaussianBlur(Shifted(Image, 37, 11), Sigma);
        EXPECT_LT(
            cv::norm(OfShifted, Shifted(QMAIRunner::WoodGaussianBlur(Image, Sigma), 37, 11), cv::NORM_INF),
            1e-12);
    }
    // A constant image stays constant through either route.
    const cv::Mat Flat(40, 30, CV_64F, cv::Scalar(0.25));
    EXPECT_LT(cv::norm(QMAIRunner::WoodGaussianBlurDft(Flat, 30.0) - 0.25, cv::NORM_INF), 1e-14);
    EXPECT_LT(cv::norm(QMAIRunner::WoodGaussianBlurDirect(Flat, 3.0) - 0.25, cv::NORM_INF), 1e-14);
}
