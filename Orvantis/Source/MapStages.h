// The pipeline's stages: sizes, shifts, model tensors, seam blending, wrap-around resampling and
// blurs, calibration, height statistics and quantisation. Calling thread of `pbr`.
#pragma once
#include "MapBuffer.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Orvantis
{
struct PbrConfig;

struct FGlobalSize
{
    int Rows = 0;
    int Cols = 0;
};

struct DesignStats
{
    double C = 0.0; // mean chroma
    double M = 0.0; // mean brightness
    double S = 0.0; // brightness standard deviation
    bool design_selected = false;
};

struct FSeamWeights
{
    std::vector<float> Weights;
    int Outer = 0;
    double Inner = 0.0;
};

struct FWrapResampleTable
{
    std::vector<int> I0;
    std::vector<int> I1;
    std::vector<float> W0;
    std::vector<float> W1;
};

struct FUpsampledMap
{
    FMapBuffer<float> Full; // H0 * W0 pixels of x, y, z, roughness, standardised height
    double HeightMean = 0.0;
    double HeightStd = 0.0; // before the 1e-6 floor
};

constexpr int MapPlanes = 5;

// Runs Body(Row) for every row on OpenCV's pool (sized to the call's thread count). Rows must be
// independent, so the result does not depend on the pool size.
template <typename FBody> void ParallelForRows(int Rows, const FBody& Body)
{
    cv::parallel_for_(cv::Range(0, Rows),
                      [&](const cv::Range& Range)
                      {
                          for (int Row = Range.start; Row < Range.end; ++Row)
                          {
                              Body(Row);
                          }
                      });
}

// a mod n in [0, n).
inline int WrapIndex(int A, int N)
{
    const int R = A % N;
    return R < 0 ? R + N : R;
}

double ElapsedSeconds(std::chrono::steady_clock::time_point Start);

// Sizes and images (8-bit R, G, B matrices).
FGlobalSize ComputeGlobalSize(int Rows, int Cols, int Target = 1024);
cv::Mat ResizeToGlobal(const cv::Mat& Working);
DesignStats ImageStats(const cv::Mat& Global);
cv::Mat RollImage(const cv::Mat& Source, int Dx, int Dy);
// The padded model side P for an image of Rows by Cols.
int PaddedSide(int Rows, int Cols);
// Planes R, G, B of side P (the padded side, returned in OutSide), edges repeated.
std::vector<float> BuildInputTensor(const cv::Mat& Image, int& OutSide);
// The tensor of RollImage(Image, Dx, Dy) without the rolled copy: 3 * Side * Side values to Out.
void BuildShiftedInputTensor(const cv::Mat& Image, int Dx, int Dy, int Side, float* Out);

// Model output (5 planes of P * P) back to h * w with the pass's shift undone.
std::vector<float> UnshiftPass(const std::vector<float>& Maps, int Side, int Rows, int Cols, int Dx, int Dy);
void UnshiftPassInto(const float* Maps, int Side, int Rows, int Cols, int Dx, int Dy, float* Out);
FSeamWeights SeamWeights(int N);
// Passes 0..3 (plane-major h * w) blended into the coarse map.
std::vector<float> BlendPasses(const std::vector<float> (&Passes)[4], const FSeamWeights& WeightsX,
                               const FSeamWeights& WeightsY, int Rows, int Cols);
void BlendPassesInto(const float* const (&Passes)[4], const FSeamWeights& WeightsX,
                     const FSeamWeights& WeightsY, int Rows, int Cols, float* Out);

FWrapResampleTable WrapResampleTable(int OutCount, int SourceCount);
std::vector<float> WrapResize(const std::vector<float>& Source, int Rows, int Cols, int Channels, int OutRows,
                              int OutCols);
FUpsampledMap UpsampleWrap(const std::vector<float>& Coarse, int Rows, int Cols, int OutRows, int OutCols);
FUpsampledMap UpsampleWrap(const float* Coarse, int Rows, int Cols, int OutRows, int OutCols);
void CalibrateMaps(std::vector<float>& Full, int Rows, int Cols, const PbrConfig& Config);
void CalibrateMaps(float* Full, int Rows, int Cols, const PbrConfig& Config);

// Fixed form: sigma 4 over a 16-pixel wrap-around pad (float or double, any channel count).
cv::Mat WrapGaussianBlur(const cv::Mat& Image);
// General form: single-channel double image, radius from sigma.
cv::Mat WrapGaussianBlur(const cv::Mat& Image, double Sigma);

// L - blur(L) of the working image's brightness, row-major.
std::vector<double> AlbedoHeight(const cv::Mat& Working);

double PairwiseSum(const double* Values, size_t Count);

// The same blocked summation over Get(0) .. Get(Count - 1), for sequences that are not stored
// as doubles; gives exactly the result of PairwiseSum on the materialised values.
template <typename FGet> double PairwiseSumOf(size_t Begin, size_t Count, const FGet& Get)
{
    if (Count < 8)
    {
        double Sum = 0.0;
        for (size_t I = 0; I < Count; ++I)
        {
            Sum += Get(Begin + I);
        }
        return Sum;
    }
    if (Count <= 128)
    {
        double R[8];
        for (size_t J = 0; J < 8; ++J)
        {
            R[J] = Get(Begin + J);
        }
        size_t I = 8;
        for (; I + 8 <= Count; I += 8)
        {
            for (size_t J = 0; J < 8; ++J)
            {
                R[J] += Get(Begin + I + J);
            }
        }
        double Sum = ((R[0] + R[1]) + (R[2] + R[3])) + ((R[4] + R[5]) + (R[6] + R[7]));
        for (; I < Count; ++I)
        {
            Sum += Get(Begin + I);
        }
        return Sum;
    }
    const size_t Half = (Count / 16) * 8;
    return PairwiseSumOf(Begin, Half, Get) + PairwiseSumOf(Begin + Half, Count - Half, Get);
}

// PairwiseSumOf(0, Count, Get) with the top of its recursion split over OpenCV's pool: the
// subranges are summed by PairwiseSumOf itself and joined in the recursion's own order, so the
// result is bit-identical to the serial sum. Get must be safe to call from several threads.
template <typename FGet> double ParallelPairwiseSumOf(size_t Count, const FGet& Get)
{
    constexpr size_t Serial = size_t{1} << 15;
    if (Count <= Serial)
    {
        return PairwiseSumOf(0, Count, Get);
    }
    const size_t Leaf = std::max(Serial, Count / 64);
    struct FRange
    {
        size_t Begin;
        size_t Count;
    };
    std::vector<FRange> Leaves;
    const auto Split = [Leaf, &Leaves](const auto& Self, size_t Begin, size_t N) -> void
    {
        if (N <= Leaf)
        {
            Leaves.push_back({Begin, N});
            return;
        }
        const size_t Half = (N / 16) * 8;
        Self(Self, Begin, Half);
        Self(Self, Begin + Half, N - Half);
    };
    Split(Split, 0, Count);
    std::vector<double> Sums(Leaves.size());
    ParallelForRows(static_cast<int>(Leaves.size()),
                    [&](int I)
                    {
                        const FRange& Range = Leaves[static_cast<size_t>(I)];
                        Sums[static_cast<size_t>(I)] = PairwiseSumOf(Range.Begin, Range.Count, Get);
                    });
    size_t Next = 0;
    const auto Join = [Leaf, &Sums, &Next](const auto& Self, size_t N) -> double
    {
        if (N <= Leaf)
        {
            return Sums[Next++];
        }
        const size_t Half = (N / 16) * 8;
        const double Left = Self(Self, Half);
        return Left + Self(Self, N - Half);
    };
    return Join(Join, Count);
}

// The two ranks around quantile Q of Count values and the interpolation fraction between them.
struct FQuantileRanks
{
    size_t Lower = 0;
    size_t Upper = 0;
    double Fraction = 0.0;
};
FQuantileRanks QuantileRanks(size_t Count, double Q);

template <typename T> double InterpolateQuantile(T Lo, T Hi, double Fraction)
{
    const T D = Hi - Lo; // in the values' own precision
    return Fraction >= 0.5 ? Hi - (1.0 - Fraction) * D : Lo + D * Fraction;
}

// Linear interpolation between ranks on a scratch copy whose order it changes; the value does
// not depend on that order, so one scratch serves several quantiles.
template <typename T> double QuantileInPlace(std::vector<T>& Values, double Q)
{
    const FQuantileRanks Ranks = QuantileRanks(Values.size(), Q);
    std::nth_element(Values.begin(), Values.begin() + static_cast<std::ptrdiff_t>(Ranks.Lower), Values.end());
    const T Lo = Values[Ranks.Lower];
    T Hi = Lo;
    if (Ranks.Upper != Ranks.Lower)
    {
        Hi = *std::min_element(Values.begin() + static_cast<std::ptrdiff_t>(Ranks.Upper), Values.end());
    }
    return InterpolateQuantile(Lo, Hi, Ranks.Fraction);
}

template <typename T> double Quantile(std::vector<T> Values, double Q)
{
    return QuantileInPlace(Values, Q);
}

// Exact values of the given ranks (0-based, ascending order) of non-NaN floats, found by a
// parallel two-pass radix selection instead of reordering a copy.
void SelectFloatRanks(const std::vector<float>& Values, const std::vector<size_t>& Ranks,
                      std::vector<float>& OutValues);
void SelectFloatRanks(const float* Values, size_t Count, const std::vector<size_t>& Ranks,
                      std::vector<float>& OutValues);

// Two quantiles of non-NaN floats by rank selection; equal to Quantile on the same values.
std::pair<double, double> FloatQuantilePair(const std::vector<float>& Values, double QLow, double QHigh);
std::pair<double, double> FloatQuantilePair(const float* Values, size_t Count, double QLow, double QHigh);

// Maps Count values into [0, 1] between Lo and Hi, to Out; 0.5 everywhere when Hi - Lo <= 1e-6.
template <typename T> void StretchBetweenInto(const T* Values, size_t Count, double Lo, double Hi, float* Out)
{
    const bool bFlat = !(Hi - Lo > 1e-6);
    const double Range = Hi - Lo;
    ParallelForRows(static_cast<int>((Count + 4095) / 4096),
                    [&](int Block)
                    {
                        const size_t Begin = static_cast<size_t>(Block) * 4096;
                        const size_t End = std::min(Count, Begin + 4096);
                        for (size_t I = Begin; I < End; ++I)
                        {
                            Out[I] = bFlat ? 0.5f
                                           : static_cast<float>(std::clamp(
                                                 (static_cast<double>(Values[I]) - Lo) / Range, 0.0, 1.0));
                        }
                    });
}

template <typename T> std::vector<float> StretchBetween(const std::vector<T>& Values, double Lo, double Hi)
{
    std::vector<float> Out(Values.size());
    StretchBetweenInto(Values.data(), Values.size(), Lo, Hi, Out.data());
    return Out;
}

// 0.5 % / 99.5 % percentile stretch into [0, 1], to Out (Values.size() floats); a flat input
// gives 0.5 everywhere.
template <typename T> void StretchHeightInto(const std::vector<T>& Values, float* Out)
{
    std::vector<T> Scratch = Values;
    const double Lo = QuantileInPlace(Scratch, 0.005);
    const double Hi = QuantileInPlace(Scratch, 0.995);
    Scratch = {};
    StretchBetweenInto(Values.data(), Values.size(), Lo, Hi, Out);
}

template <typename T> std::vector<float> StretchHeight(const std::vector<T>& Values)
{
    std::vector<float> Out(Values.size());
    StretchHeightInto(Values, Out.data());
    return Out;
}

// Single-precision heights: the same result through rank selection.
inline std::vector<float> StretchHeight(const std::vector<float>& Values)
{
    const auto [Lo, Hi] = FloatQuantilePair(Values, 0.005, 0.995);
    return StretchBetween(Values, Lo, Hi);
}

inline float QuantizeUnit(float V, float Scale)
{
    return std::floor(std::clamp(V, 0.0f, 1.0f) * Scale + 0.5f);
}
} // namespace Orvantis
