// The renderer's post-process material passes beside OpenCV doing the same image operation, timed in
// alternation in one run: the M_Blur depth-of-field pass at radius 36 on a 3840x2160 float image
// beside cv::filter2D with the same normalised disc, and the selection outline (width 2) beside
// cv::dilate of the stencil mask with the same disc.
// OpenCV first: the engine defines a check macro that its headers use as a name.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "PostProcessMaterialPasses.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{
constexpr int32 Width = 3840;
constexpr int32 Height = 2160;

cv::Mat Disc(int32 Radius, int32 Type)
{
    cv::Mat Kernel = cv::Mat::zeros(2 * Radius + 1, 2 * Radius + 1, CV_32F);
    for (int32 Y = -Radius; Y <= Radius; ++Y)
        for (int32 X = -Radius; X <= Radius; ++X)
            if (X * X + Y * Y <= Radius * Radius)
                Kernel.at<float>(Y + Radius, X + Radius) = 1.0f;
    if (Type == CV_32F)
        return Kernel / cv::sum(Kernel)[0];
    cv::Mat Out;
    Kernel.convertTo(Out, Type);
    return Out;
}

FRenderImage MakeImage()
{
    FRenderImage Image(Width, Height);
    for (int32 Y = 0; Y < Height; ++Y)
        for (int32 X = 0; X < Width; ++X)
            Image.At(X, Y) = FLinearColor(float((X * 13 + Y * 7) % 97) / 97.0f, float(X % 31) / 31.0f,
                                          float(Y % 17) / 17.0f, 1.0f);
    return Image;
}

double Seconds(std::chrono::steady_clock::time_point A, std::chrono::steady_clock::time_point B)
{
    return std::chrono::duration<double>(B - A).count();
}

// Every pixel out of focus at radius 36 (kernel scale 2, taps one pixel apart), the whole disc taken.
void BM_BlurRadius36VsFilter2D(benchmark::State& State)
{
    const FRenderImage In = MakeImage();
    const std::vector<float> Depth(In.Pixels.size(), 10000.0f);
    FBlurPassParams Params;
    Params.FocalDistance = 100.0f;
    Params.KernelScale = 2.0f;
    Params.KernelTapCap = 72.0f;
    const cv::Mat Src(Height, Width, CV_32FC4, const_cast<FLinearColor*>(In.Pixels.data()));
    const cv::Mat Kernel = Disc(36, CV_32F);
    FRenderImage Out;
    cv::Mat Reference;
    double PassSeconds = 0.0, OpenCVSeconds = 0.0;
    for (auto _ : State)
    {
        const auto T0 = std::chrono::steady_clock::now();
        ApplyBlurPass(In, Depth, Params, Out);
        const auto T1 = std::chrono::steady_clock::now();
        cv::filter2D(Src, Reference, -1, Kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        const auto T2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Out.Pixels.data());
        benchmark::DoNotOptimize(Reference.data);
        PassSeconds += Seconds(T0, T1);
        OpenCVSeconds += Seconds(T1, T2);
    }
    const double N = double(State.iterations());
    State.counters["BlurMs"] = PassSeconds / N * 1e3;
    State.counters["Filter2DMs"] = OpenCVSeconds / N * 1e3;
    State.counters["Ratio"] = PassSeconds / OpenCVSeconds; // target <= 1.0
}
BENCHMARK(BM_BlurRadius36VsFilter2D)->Unit(benchmark::kMillisecond)->Iterations(3);

// Scattered stencilled boxes covering about a fifth of the frame.
void BM_OutlineWidth2VsDilate(benchmark::State& State)
{
    std::vector<int32> Stencil(size_t(Width) * Height, 0);
    cv::Mat Mask = cv::Mat::zeros(Height, Width, CV_8U);
    for (int32 Y = 0; Y < Height; ++Y)
        for (int32 X = 0; X < Width; ++X)
            if ((X / 97) % 3 == 0 && (Y / 61) % 2 == 0 && (X + Y) % 211 > 20)
            {
                Stencil[size_t(Y) * Width + X] = 1;
                Mask.at<uint8>(Y, X) = 1;
            }
    FRenderImage Image = MakeImage();
    const cv::Mat Element = Disc(2, CV_8U);
    cv::Mat Dilated;
    FOutlinePassParams Params;
    double PassSeconds = 0.0, OpenCVSeconds = 0.0;
    for (auto _ : State)
    {
        const auto T0 = std::chrono::steady_clock::now();
        ApplyOutlinePass(Image, Stencil, Params);
        const auto T1 = std::chrono::steady_clock::now();
        cv::dilate(Mask, Dilated, Element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
        const auto T2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(Image.Pixels.data());
        benchmark::DoNotOptimize(Dilated.data);
        PassSeconds += Seconds(T0, T1);
        OpenCVSeconds += Seconds(T1, T2);
    }
    const double N = double(State.iterations());
    State.counters["OutlineMs"] = PassSeconds / N * 1e3;
    State.counters["DilateMs"] = OpenCVSeconds / N * 1e3;
    State.counters["Ratio"] = PassSeconds / OpenCVSeconds; // target <= 2
}
BENCHMARK(BM_OutlineWidth2VsDilate)->Unit(benchmark::kMillisecond)->Iterations(20);
} // namespace

BENCHMARK_MAIN();
