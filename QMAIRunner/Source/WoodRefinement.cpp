// P2 refinement: layers, grain smoothing, calibration and scale search, map encoding.
#include "WoodRefinement.h"

#include "MapImageIO.h"
#include "PeriodicBlur.h"
#include "WoodGate.h"
#include "WoodParams.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace QMAIRunner
{
namespace
{
// Runs Body(Row) for every row on OpenCV's worker pool; rows are independent.
template <typename FBody> void ForEachRow(int Rows, const FBody& Body)
{
    // The call returns only after all bands are done, so bodies may capture locals by reference. A
    // body must write nothing but its own row.
    cv::parallel_for_(cv::Range(0, Rows),
                      [&](const cv::Range& Band)
                      {
                          for (int Row = Band.start; Row < Band.end; ++Row)
                              Body(Row);
                      });
}

// Expects R, G, B channel order. The weights add up to 1, so the result spans 0 to 1.
cv::Mat Luminance(const cv::Mat& RoutingAlbedo)
{
    cv::Mat L(RoutingAlbedo.size(), CV_64F);
    ForEachRow(L.rows,
               [&](int Row)
               {
                   const cv::Vec3b* Pixel = RoutingAlbedo.ptr<cv::Vec3b>(Row);
                   double* Out = L.ptr<double>(Row);
                   for (int Col = 0; Col < L.cols; ++Col)
                       Out[Col] =
                           ((Pixel[Col][1] * 0.7152 + Pixel[Col][0] * 0.2126) + Pixel[Col][2] * 0.0722) /
                           255.0;
               });
    return L;
}

// Treats the picture as a repeating tile. The result is eight times the slope per pixel, which
// does not matter to ComputeWoodLayers because only the ratio of the gradients enters the grain
// angle.
cv::Mat WrapSobel(const cv::Mat& Image, int Dx, int Dy)
{
    cv::Mat Padded, Filtered;
    cv::copyMakeBorder(Image, Padded, 1, 1, 1, 1, cv::BORDER_WRAP);
    cv::Sobel(Padded, Filtered, CV_64F, Dx, Dy, 3, 1, 0, cv::BORDER_CONSTANT);
    // One wrapped pixel is enough for a 3x3 kernel. The cut removes the outer ring, whose values
    // were filtered against the constant border.
    return Filtered(cv::Rect(1, 1, Image.cols, Image.rows)).clone();
}

// Band Index of Count bands over Size: the first (Size mod Count) bands get one more line.
cv::Range Band(int Size, int Count, int Index)
{
    // Ten lines in four bands give Base 2 and Extra 2, hence the ranges 0-3, 3-6, 6-8 and 8-10,
    // without gap or overlap.
    const int Base = Size / Count;
    const int Extra = Size % Count;
    const int Begin = Index * Base + std::min(Index, Extra);
    return cv::Range(Begin, Begin + Base + (Index < Extra ? 1 : 0));
}

double MeanSquaredDeviation(const cv::Mat& Image)
{
    const double Mean = cv::mean(Image)[0];
    cv::Mat Centred = Image - Mean;
    return cv::mean(Centred.mul(Centred))[0];
}

// Rounds halves up: 0.5 becomes floor(127.5 + 0.5) = 128.
uint8_t Quantise(double Value)
{
    return static_cast<uint8_t>(std::floor(std::clamp(Value, 0.0, 1.0) * 255 + 0.5));
}

// Normalises (A * Sx, A * Sy, 1) and stores it as B, G, R, so z goes to channel 0. Green is
// subtracted because WrapSlopes gives Sy the opposite sign convention to Sx. A flat pixel becomes
// (255, 128, 128); NX = 1 with NY = 0 becomes (218, 128, 218).
cv::Mat EncodeNormal(const cv::Mat& Sx, const cv::Mat& Sy, double A)
{
    cv::Mat Normal(Sx.size(), CV_8UC3);
    ForEachRow(Sx.rows,
               [&](int Row)
               {
                   const double* X = Sx.ptr<double>(Row);
                   const double* Y = Sy.ptr<double>(Row);
                   cv::Vec3b* Out = Normal.ptr<cv::Vec3b>(Row);
                   for (int Col = 0; Col < Sx.cols; ++Col)
                   {
                       const double NX = A * X[Col];
                       const double NY = A * Y[Col];
                       const double Inverse = 1.0 / std::sqrt((NX * NX + 1) + NY * NY);
                       Out[Col][0] = Quantise(Inverse * 0.5 + 0.5);
                       Out[Col][1] = Quantise(0.5 - Inverse * NY * 0.5);
                       Out[Col][2] = Quantise(Inverse * NX * 0.5 + 0.5);
                   }
               });
    return Normal;
}

cv::Mat EncodeHeight(const cv::Mat& H)
{
    // Stretching between these quantiles instead of the extremes keeps a few outliers from
    // squeezing the rest of the range; values beyond them are clamped to 0 or 255.
    const double Low = WoodQuantile(H, 0.005);
    const double High = WoodQuantile(H, 0.995);
    // A nearly constant map would be divided by almost zero; it is written as uniform 128 instead.
    const bool bSpread = High - Low > 1e-6;
    cv::Mat Height(H.size(), CV_8U);
    ForEachRow(H.rows,
               [&](int Row)
               {
                   const double* In = H.ptr<double>(Row);
                   uint8_t* Out = Height.ptr<uint8_t>(Row);
                   for (int Col = 0; Col < H.cols; ++Col)
                   {
                       const float V =
                           bSpread ? static_cast<float>(std::clamp((In[Col] - Low) / (High - Low), 0.0, 1.0))
                                   : 0.5f;
                       Out[Col] = static_cast<uint8_t>(std::floor(V * 255.f + 0.5f));
                   }
               });
    return Height;
}
} // namespace

// Finds the grain direction from a blurred structure tensor: products of the gradients are
// averaged over a neighbourhood, then turned into one angle per pixel. The wider blurs scale with
// the picture, while the first blur stays at sigma 1 to suppress pixel noise before
// differentiation.
FWoodLayers ComputeWoodLayers(const cv::Mat& RoutingAlbedo, double SizeFactor)
{
    FWoodLayers Layers;
    Layers.L = Luminance(RoutingAlbedo);
    const cv::Mat B1 = WoodGaussianBlur(Layers.L, 1);
    const cv::Mat Gx = WrapSobel(B1, 1, 0);
    const cv::Mat Gy = WrapSobel(B1, 0, 1);
    const cv::Mat Jxx = WoodGaussianBlur(Gx.mul(Gx), 8 * SizeFactor);
    const cv::Mat Jyy = WoodGaussianBlur(Gy.mul(Gy), 8 * SizeFactor);
    const cv::Mat Jxy = WoodGaussianBlur(Gx.mul(Gy), 8 * SizeFactor);
    Layers.GrainX.create(Layers.L.size(), CV_64F);
    Layers.GrainY.create(Layers.L.size(), CV_64F);
    ForEachRow(Layers.L.rows,
               [&](int Row)
               {
                   for (int Col = 0; Col < Layers.L.cols; ++Col)
                   {
                       // Theta is twice the angle of the dominant gradient, so gradients on both
                       // flanks of a fibre reinforce each other instead of cancelling. Half of it
                       // points across the grain, and (-sin, cos) is the perpendicular along it.
                       // For vertical stripes Jyy and Jxy are 0, Theta is 0 and the grain is (0,
                       // 1).
                       const double Theta = std::atan2(2 * Jxy.at<double>(Row, Col),
                                                       Jxx.at<double>(Row, Col) - Jyy.at<double>(Row, Col));
                       Layers.GrainX.at<double>(Row, Col) = -std::sin(Theta / 2);
                       Layers.GrainY.at<double>(Row, Col) = std::cos(Theta / 2);
                   }
               });
    Layers.Base = WoodGaussianBlur(Layers.L, 16 * SizeFactor);
    return Layers;
}

// Gaussian average of samples on a straight line through each pixel, using that pixel's own grain
// direction for the whole line. Offsets run symmetrically to both sides, so the sign of the grain
// vector has no effect.
cv::Mat SmoothAlongGrain(const cv::Mat& Image, const cv::Mat& GrainX, const cv::Mat& GrainY, double Sigma,
                         double Step, const FCancelCheckFn& CancelCheck)
{
    // Samples reach three sigmas out: Sigma 6 and Step 1 give K = 18 and 37 samples. If 3 * Sigma
    // is below Step, only the centre remains and the image comes back unchanged.
    const int K = static_cast<int>(std::floor(3 * Sigma / Step));
    cv::Mat Accumulator = cv::Mat::zeros(Image.size(), CV_64F);
    cv::Mat MapX(Image.size(), CV_32F), MapY(Image.size(), CV_32F), Sample;
    double WeightSum = 0;
    for (int Index = -K; Index <= K; ++Index)
    {
        CancelCheck();
        const double Offset = Index * Step;
        const double E = Offset / Sigma;
        const double Weight = std::exp((E * -0.5) * E);
        if (Index == 0)
        {
            // The centre sample lies exactly on the pixel, so no interpolation is needed.
            Accumulator += Weight * Image;
        }
        else
        {
            ForEachRow(Image.rows,
                       [&](int Row)
                       {
                           const double* UX = GrainX.ptr<double>(Row);
                           const double* UY = GrainY.ptr<double>(Row);
                           float* MX = MapX.ptr<float>(Row);
                           float* MY = MapY.ptr<float>(Row);
                           for (int Col = 0; Col < Image.cols; ++Col)
                           {
                               MX[Col] = static_cast<float>(Col + Offset * UX[Col]);
                               MY[Col] = static_cast<float>(Row + Offset * UY[Col]);
                           }
                       });
            // Positions beyond an edge continue on the opposite side, which keeps the result
            // tileable.
            cv::remap(Image, Sample, MapX, MapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
            cv::scaleAdd(Sample, Weight, Accumulator, Accumulator);
        }
        WeightSum += Weight;
    }
    // Dividing by the weights actually used keeps a constant image constant despite the cut-off
    // tails.
    return Accumulator * (1.0 / WeightSum);
}

// Mean cube of the standardised values: positive when a few bright values stand out from a darker
// majority. A nearly constant image returns 0 instead of dividing by almost zero.
double Skewness(const cv::Mat& Image)
{
    const double Mean = cv::mean(Image)[0];
    const double Deviation = std::sqrt(MeanSquaredDeviation(Image));
    if (Deviation <= 1e-12)
        return 0;
    const cv::Mat Z = (Image - Mean) / Deviation;
    return cv::mean(Z.mul(Z).mul(Z))[0];
}

// Returns the sign for the detail layer, -1 to invert it. The skew of the whole map must exceed
// the limit and enough tiles must also be skewed upwards, so a single bright area cannot cause a
// flip alone.
int GrainPolarity(const cv::Mat& S, const FWoodParams& P)
{
    if (Skewness(S) <= P.FlipSkew)
        return 1;
    // Maps with fewer than four rows or columns get fewer bands, so no tile is empty.
    const int RowBands = std::min(S.rows, 4);
    const int ColBands = std::min(S.cols, 4);
    int Positive = 0;
    for (int RowBand = 0; RowBand < RowBands; ++RowBand)
        for (int ColBand = 0; ColBand < ColBands; ++ColBand)
            if (Skewness(S(Band(S.rows, RowBands, RowBand), Band(S.cols, ColBands, ColBand))) > 0)
                ++Positive;
    // With 16 tiles and a limit of 0.75, at least 12 must have positive skew.
    const double Share = static_cast<double>(Positive) / (RowBands * ColBands);
    return Share >= P.FlipTileShare ? -1 : 1;
}

void WrapSlopes(const cv::Mat& H, cv::Mat& OutSx, cv::Mat& OutSy)
{
    OutSx.create(H.size(), CV_64F);
    OutSy.create(H.size(), CV_64F);
    const int Rows = H.rows;
    const int Cols = H.cols;
    ForEachRow(Rows,
               [&](int Row)
               {
                   // Adding Rows before the modulo keeps the index of row 0 from turning negative.
                   const double* Up = H.ptr<double>((Row + Rows - 1) % Rows);
                   const double* Here = H.ptr<double>(Row);
                   const double* Down = H.ptr<double>((Row + 1) % Rows);
                   double* Sx = OutSx.ptr<double>(Row);
                   double* Sy = OutSy.ptr<double>(Row);
                   for (int Col = 0; Col < Cols; ++Col)
                   {
                       Sx[Col] = (Here[(Col + Cols - 1) % Cols] - Here[(Col + 1) % Cols]) * 0.5;
                       Sy[Col] = (Down[Col] - Up[Col]) * 0.5;
                   }
               });
}

// Mean length of the x, y part of the unit normals at scale A, taken after reduction to the
// measuring grid. Components are averaged before the length is formed, so opposite tilts inside
// one grid cell cancel, as they would in a downscaled normal map.
double MeanTilt(double A, const cv::Mat& Sx, const cv::Mat& Sy, const FCancelCheckFn& CancelCheck)
{
    CancelCheck();
    cv::Mat TiltX(Sx.size(), CV_64F), TiltY(Sx.size(), CV_64F);
    ForEachRow(Sx.rows,
               [&](int Row)
               {
                   const double* X = Sx.ptr<double>(Row);
                   const double* Y = Sy.ptr<double>(Row);
                   double* OX = TiltX.ptr<double>(Row);
                   double* OY = TiltY.ptr<double>(Row);
                   for (int Col = 0; Col < Sx.cols; ++Col)
                   {
                       const double G = X[Col] * X[Col] + Y[Col] * Y[Col];
                       // X * W is the x component of the normalised vector (A * X, A * Y, 1).
                       const double W = A / std::sqrt(1 + A * A * G);
                       OX[Col] = X[Col] * W;
                       OY[Col] = Y[Col] * W;
                   }
               });
    const cv::Size Grid = LongerSide1024(Sx.size());
    cv::Mat SmallX, SmallY;
    cv::resize(TiltX, SmallX, Grid, 0, 0, cv::INTER_AREA);
    cv::resize(TiltY, SmallY, Grid, 0, 0, cv::INTER_AREA);
    // One running sum in a fixed order, so the search is the same for every thread count.
    double Sum = 0;
    for (int Row = 0; Row < SmallX.rows; ++Row)
    {
        const double* X = SmallX.ptr<double>(Row);
        const double* Y = SmallY.ptr<double>(Row);
        for (int Col = 0; Col < SmallX.cols; ++Col)
            Sum += std::sqrt(X[Col] * X[Col] + Y[Col] * Y[Col]);
    }
    return Sum / static_cast<double>(SmallX.total());
}

// Searches the slope factor whose measured tilt meets P.T within the tolerance: quick proportional
// steps first, then bracketing and bisection if those do not settle. Each probe runs MeanTilt,
// which also checks for cancellation.
double FindNormalScale(const cv::Mat& Sx, const cv::Mat& Sy, const FWoodParams& P,
                       const FCancelCheckFn& CancelCheck)
{
    // Without any slope the tilt stays 0 at every scale, so no search could succeed.
    if (cv::countNonZero(Sx.mul(Sx) + Sy.mul(Sy)) == 0)
        throw FWoodFallback{"zero_gradient"};
    const auto Tilt = [&](double A) { return MeanTilt(A, Sx, Sy, CancelCheck); };

    double A = 1;
    for (int Step = 0; Step < 35; ++Step)
    {
        const double T = Tilt(A);
        if (std::abs(T - P.T) <= P.TiltTolerance)
            return A;
        if (T < 1e-15)
            break;
        // For small slopes the tilt grows almost in proportion to A: a tilt of 0.1 at A = 1 with a
        // target of 0.2 moves A to 2. The guard above avoids dividing by a vanishing tilt.
        A *= P.T / T;
    }

    // Scale 0 has tilt 0, which is below the target because ParseWoodParams requires T > 0. Low
    // can therefore start there without a probe.
    double Low = 0;
    double High = std::max(A, 1.0);
    bool bBracketed = false;
    for (int Step = 0; Step < 60 && !bBracketed; ++Step)
    {
        if (Tilt(High) >= P.T)
            bBracketed = true;
        else
        {
            // The failed upper bound is known to lie below the target and becomes the new lower
            // bound.
            Low = High;
            High *= 2;
        }
    }
    if (!bBracketed)
        throw FWoodFallback{"scale_xy_bracket_nonconvergence"};

    // Low stays at a scale measured below the target and High at one measured at or above it. Only
    // meeting the tolerance ends the loop with a result; a narrow interval alone does not.
    for (int Step = 0; Step < 80; ++Step)
    {
        const double Middle = (High + Low) * 0.5;
        const double T = Tilt(Middle);
        if (std::abs(T - P.T) <= P.TiltTolerance)
            return Middle;
        if (T < P.T)
            Low = Middle;
        else
            High = Middle;
    }
    throw FWoodFallback{"scale_xy_bisection_nonconvergence"};
}

// Interpolates between neighbouring ranks: 501 values with Q = 0.005 give Position 2.5, the
// midpoint of the third and fourth smallest. Needs a CV_64F map with at least one element and Q in
// 0..1.
double WoodQuantile(const cv::Mat& Image, double Q)
{
    const cv::Mat Continuous = Image.isContinuous() ? Image : Image.clone();
    // The selection below reorders its input, so it works on a copy and the map stays intact.
    std::vector<double> Values(Continuous.ptr<double>(0), Continuous.ptr<double>(0) + Continuous.total());
    const size_t Count = Values.size();
    const double Position = Q * static_cast<double>(Count - 1);
    const size_t J = static_cast<size_t>(std::floor(Position));
    std::nth_element(Values.begin(), Values.begin() + J, Values.end());
    const double V = Values[J];
    if (J + 1 < Count && Position != static_cast<double>(J))
    {
        // Everything behind J is at least V, so the minimum of that part is the next rank.
        const double Next = *std::min_element(Values.begin() + J + 1, Values.end());
        return V + (Position - static_cast<double>(J)) * (Next - V);
    }
    return V;
}

// Builds a height field from the albedo, calibrates its slopes to the target tilt and writes both
// maps. All fallbacks thrown directly here or by FindNormalScale come before the first PNG is
// written.
void RefineP2(const cv::Mat& RoutingAlbedo, const FWoodParams& P, const std::filesystem::path& OutputDir,
              const FCancelCheckFn& CancelCheck, FStageTimings& Timings)
{
    // Blur widths are stated for a longer side of 2048. At 4096 the factor is 2, so sigma 16
    // becomes 32 and covers the same share of the picture.
    const double SizeFactor = std::max(RoutingAlbedo.cols, RoutingAlbedo.rows) / 2048.0;

    auto Start = std::chrono::steady_clock::now();
    const FWoodLayers Layers = ComputeWoodLayers(RoutingAlbedo, SizeFactor);
    CancelCheck();
    Timings["layers"] = SecondsSince(Start);

    Start = std::chrono::steady_clock::now();
    const cv::Mat Detail = Layers.L - Layers.Base;
    const cv::Mat S =
        SmoothAlongGrain(Detail, Layers.GrainX, Layers.GrainY, 6 * SizeFactor, P.AlongStep, CancelCheck);
    Timings["smooth"] = SecondsSince(Start);

    Start = std::chrono::steady_clock::now();
    CancelCheck();
    // Keeps the broad variation between the two blur widths; the slowest shading is removed.
    const cv::Mat Low = Layers.Base - WoodGaussianBlur(Layers.L, 256 * SizeFactor);
    // Polarity flips only the grain detail, while the broad part keeps its sign and is weighted by
    // K.
    cv::Mat H = GrainPolarity(S, P) * S + P.K * Low;
    const double Sigma = std::sqrt(MeanSquaredDeviation(H));
    if (Sigma <= 1e-12)
        throw FWoodFallback{"height_std_too_small"};
    // Measures heights in standard deviations and limits them softly to plus or minus C. With C =
    // 2, a height of 2 sigma becomes 2 * tanh(1), about 1.52, while small heights pass almost
    // unchanged. The check above protects the division by Sigma.
    H.forEach<double>([&](double& Value, const int*) { Value = P.C * std::tanh((Value / Sigma) / P.C); });
    cv::Mat Sx, Sy;
    // The slopes must come from the limited heights so that the normal and height maps describe
    // the same surface.
    WrapSlopes(H, Sx, Sy);
    const double A = FindNormalScale(Sx, Sy, P, CancelCheck);
    // A very large scale means the surface is almost flat and would need extreme amplification to
    // reach the target, so the refinement gives up.
    if (A > P.AMax)
        throw FWoodFallback{"a_exceeds_max"};
    Timings["calibration"] = SecondsSince(Start);

    Start = std::chrono::steady_clock::now();
    CancelCheck();
    // A is not applied to the heights: EncodeHeight stretches them to the full range, which would
    // cancel a common factor.
    const cv::Mat Height = EncodeHeight(H);
    const cv::Mat Normal = EncodeNormal(Sx, Sy, A);
    WriteRgbPng(OutputDir / "normal.png", Normal);
    CancelCheck();
    WriteRgbPng(OutputDir / "height.png", Height);
    Timings["encode"] = SecondsSince(Start);
}
} // namespace QMAIRunner
