// Sums, design statistics and the brightness-derived height.
#include "MapStages.h"

#include "CallState.h"

namespace Orvantis
{
double ElapsedSeconds(std::chrono::steady_clock::time_point Start)
{
    const auto Ticks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - Start);
    return static_cast<double>(Ticks.count()) / 1e9;
}

double PairwiseSum(const double* Values, size_t Count)
{
    return PairwiseSumOf(0, Count, [Values](size_t I) { return Values[I]; });
}

DesignStats ImageStats(const cv::Mat& Global)
{
    const size_t Count = static_cast<size_t>(Global.rows) * static_cast<size_t>(Global.cols);
    std::vector<double> Brightness(Count);
    std::vector<double> Chroma(Count);
    size_t I = 0;
    for (int Row = 0; Row < Global.rows; ++Row)
    {
        const uint8_t* Pixel = Global.ptr<uint8_t>(Row);
        for (int Col = 0; Col < Global.cols; ++Col, Pixel += 3, ++I)
        {
            const int R = Pixel[0];
            const int G = Pixel[1];
            const int B = Pixel[2];
            Brightness[I] = static_cast<double>(R + G + B) / 3.0;
            Chroma[I] = static_cast<double>(std::max({R, G, B}) - std::min({R, G, B}));
        }
    }
    DesignStats Stats;
    const double N = static_cast<double>(Count);
    Stats.M = PairwiseSum(Brightness.data(), Count) / N;
    Stats.C = PairwiseSum(Chroma.data(), Count) / N;
    for (double& Value : Brightness)
    {
        const double Delta = Value - Stats.M;
        Value = Delta * Delta;
    }
    Stats.S = std::sqrt(PairwiseSum(Brightness.data(), Count) / N);
    return Stats;
}

std::vector<double> AlbedoHeight(const cv::Mat& Working)
{
    CancelPoint();
    cv::Mat Brightness(Working.rows, Working.cols, CV_64FC1);
    for (int Row = 0; Row < Working.rows; ++Row)
    {
        const uint8_t* Pixel = Working.ptr<uint8_t>(Row);
        double* Out = Brightness.ptr<double>(Row);
        for (int Col = 0; Col < Working.cols; ++Col, Pixel += 3)
        {
            Out[Col] = static_cast<double>(Pixel[0] + Pixel[1] + Pixel[2]) / 3.0;
        }
    }
    // The longer side / 32: 64 for a 2048-pixel side.
    const double Sigma = static_cast<double>(std::max(Working.rows, Working.cols)) * 64.0 / 2048.0;
    const cv::Mat Blurred = WrapGaussianBlur(Brightness, Sigma);
    std::vector<double> Height(static_cast<size_t>(Working.rows) * static_cast<size_t>(Working.cols));
    size_t I = 0;
    for (int Row = 0; Row < Working.rows; ++Row)
    {
        const double* L = Brightness.ptr<double>(Row);
        const double* B = Blurred.ptr<double>(Row);
        for (int Col = 0; Col < Working.cols; ++Col)
        {
            Height[I++] = L[Col] - B[Col];
        }
    }
    return Height;
}
} // namespace Orvantis
