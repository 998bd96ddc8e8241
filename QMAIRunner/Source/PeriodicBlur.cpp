// Periodic Gaussian blur; kernels wider than the image fold around it on both routes.
// The direct route spreads its rows over OpenCV's worker pool.
#include "PeriodicBlur.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace QMAIRunner
{
namespace
{
int WrapIndex(int Index, int Size)
{
    const int Wrapped = Index % Size;
    return Wrapped < 0 ? Wrapped + Size : Wrapped;
}

int BlurRadius(double Sigma)
{
    return static_cast<int>(std::ceil(4 * Sigma));
}

// Out[x] = sum over taps, in tap order, of Weights[tap] * Source(tap)[x]; every pixel adds its
// taps in the same order, so equal neighbourhoods give bit-equal results.
template <typename FSource>
void AccumulateTaps(double* __restrict Out, int Count, const std::vector<double>& Weights,
                    const FSource& Source)
{
    std::fill(Out, Out + Count, 0.0);
    for (int Tap = 0; Tap < static_cast<int>(Weights.size()); ++Tap)
    {
        const double Weight = Weights[Tap];
        const double* __restrict In = Source(Tap);
        for (int Index = 0; Index < Count; ++Index)
            Out[Index] += Weight * In[Index];
    }
}

// Spectrum of the weights folded onto a period of Length (weight i lands on i mod Length).
cv::Mat FoldedSpectrum(const std::vector<double>& Weights, int Length)
{
    const int Radius = static_cast<int>(Weights.size() / 2);
    cv::Mat Folded = cv::Mat::zeros(1, Length, CV_64F);
    for (int Offset = -Radius; Offset <= Radius; ++Offset)
    {
        Folded.at<double>(0, WrapIndex(Offset, Length)) += Weights[Offset + Radius];
    }
    cv::Mat Spectrum;
    cv::dft(Folded, Spectrum, cv::DFT_COMPLEX_OUTPUT);
    return Spectrum;
}
} // namespace

std::vector<double> WoodGaussianWeights(double Sigma)
{
    const int Radius = BlurRadius(Sigma);
    std::vector<double> Weights(2 * Radius + 1);
    double Sum = 0;
    for (int Offset = -Radius; Offset <= Radius; ++Offset)
    {
        const double E = Offset / Sigma;
        Weights[Offset + Radius] = std::exp(E * -0.5 * E);
        Sum += Weights[Offset + Radius];
    }
    const double Reciprocal = 1.0 / Sum;
    for (double& Weight : Weights)
        Weight *= Reciprocal;
    return Weights;
}

cv::Mat WoodGaussianBlurDirect(const cv::Mat& Image, double Sigma)
{
    const std::vector<double> Weights = WoodGaussianWeights(Sigma);
    const int Radius = static_cast<int>(Weights.size() / 2);
    const int Rows = Image.rows;
    const int Cols = Image.cols;

    // Along the rows: each row gets its wrap-around border, then every tap adds in order.
    cv::Mat AlongRows(Image.size(), CV_64F);
    cv::parallel_for_(cv::Range(0, Rows),
                      [&](const cv::Range& Band)
                      {
                          std::vector<double> Padded(static_cast<size_t>(Cols + 2 * Radius));
                          for (int Row = Band.start; Row < Band.end; ++Row)
                          {
                              const double* Source = Image.ptr<double>(Row);
                              for (int Index = 0; Index < Cols + 2 * Radius; ++Index)
                                  Padded[Index] = Source[WrapIndex(Index - Radius, Cols)];
                              AccumulateTaps(AlongRows.ptr<double>(Row), Cols, Weights,
                                             [&](int Tap) { return Padded.data() + Tap; });
                          }
                      });

    // Along the columns: each output row sums the wrapped rows above and below it, tap by tap.
    cv::Mat Result(Image.size(), CV_64F);
    cv::parallel_for_(cv::Range(0, Rows),
                      [&](const cv::Range& Band)
                      {
                          for (int Row = Band.start; Row < Band.end; ++Row)
                          {
                              AccumulateTaps(
                                  Result.ptr<double>(Row), Cols, Weights,
                                  [&](int Tap)
                                  { return AlongRows.ptr<double>(WrapIndex(Row + Tap - Radius, Rows)); });
                          }
                      });
    return Result;
}

cv::Mat WoodGaussianBlurDft(const cv::Mat& Image, double Sigma)
{
    const std::vector<double> Weights = WoodGaussianWeights(Sigma);
    const cv::Mat WidthSpectrum = FoldedSpectrum(Weights, Image.cols);
    const cv::Mat HeightSpectrum = FoldedSpectrum(Weights, Image.rows);
    cv::Mat Spectrum;
    cv::dft(Image, Spectrum, cv::DFT_COMPLEX_OUTPUT);
    for (int Row = 0; Row < Spectrum.rows; ++Row)
    {
        const cv::Vec2d RowFactor = HeightSpectrum.at<cv::Vec2d>(0, Row);
        const cv::Vec2d* ColumnFactors = WidthSpectrum.ptr<cv::Vec2d>(0);
        cv::Vec2d* Values = Spectrum.ptr<cv::Vec2d>(Row);
        for (int Col = 0; Col < Spectrum.cols; ++Col)
        {
            const double FactorRe =
                RowFactor[0] * ColumnFactors[Col][0] - RowFactor[1] * ColumnFactors[Col][1];
            const double FactorIm =
                RowFactor[0] * ColumnFactors[Col][1] + RowFactor[1] * ColumnFactors[Col][0];
            const double Re = Values[Col][0];
            const double Im = Values[Col][1];
            Values[Col] = cv::Vec2d(Re * FactorRe - Im * FactorIm, Re * FactorIm + Im * FactorRe);
        }
    }
    cv::Mat Result;
    cv::idft(Spectrum, Result, cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
    return Result;
}

cv::Mat WoodGaussianBlur(const cv::Mat& Image, double Sigma)
{
    return BlurRadius(Sigma) > 100 ? WoodGaussianBlurDft(Image, Sigma) : WoodGaussianBlurDirect(Image, Sigma);
}
} // namespace QMAIRunner
