// Periodic Gaussian blur; kernels wider than the image fold around it on both routes.
#include "PeriodicBlur.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace WoodRouting
{
namespace
{
int BlurRadius(double Sigma)
{
    return static_cast<int>(std::ceil(4 * Sigma));
}

// Spectrum of the weights folded onto a period of Length (weight i lands on i mod Length).
cv::Mat FoldedSpectrum(const std::vector<double>& Weights, int Length)
{
    const int Radius = static_cast<int>(Weights.size() / 2);
    cv::Mat Folded = cv::Mat::zeros(1, Length, CV_64F);
    for (int Offset = -Radius; Offset <= Radius; ++Offset)
    {
        const int Position = ((Offset % Length) + Length) % Length;
        Folded.at<double>(0, Position) += Weights[Offset + Radius];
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
    cv::Mat Padded;
    cv::copyMakeBorder(Image, Padded, Radius, Radius, Radius, Radius, cv::BORDER_WRAP);
    const cv::Mat Kernel(static_cast<int>(Weights.size()), 1, CV_64F, const_cast<double*>(Weights.data()));
    cv::Mat Filtered;
    cv::sepFilter2D(Padded, Filtered, CV_64F, Kernel, Kernel, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    return Filtered(cv::Rect(Radius, Radius, Image.cols, Image.rows)).clone();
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
} // namespace WoodRouting
