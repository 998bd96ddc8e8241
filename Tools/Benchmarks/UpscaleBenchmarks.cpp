// Neural still upscale: the tiled upscale of a 1920 x 1080 image at 2x on the shipped model, in tiles per
// second, beside a raw ONNX Runtime Run loop on the same model and tile size (ratio, target >= 0.8); the
// quality of the shipped 2x and 4x models on the held-out photographs (PSNR against the originals
// beside OpenCV's INTER_CUBIC of the same area-reduced image, target gain >= 0.5 dB); and the Mitchell
// resize of a 5120 x 2880 half-float image beside OpenCV's INTER_CUBIC on the same image as floats
// (time ratio).
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ImageCompositor.h"
#include "NeuralStillUpscaler.h"
#include "OrtBinding.h"
#include "SrgbUpscale.h"

#include "ImageCore.h"
#include "Math/Float16.h"
#include "Misc/FileHelper.h"
#include "Modules/ModuleManager.h"
#include "NNERuntimeORT.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

namespace
{
using FClock = std::chrono::steady_clock;
double Seconds(FClock::time_point A, FClock::time_point B)
{
    return std::chrono::duration<double>(B - A).count();
}

// The directory macro must expand to a string literal, because it is joined to the file name at
// compile time.
const FString ModelPath = UPSCALE_BENCH_MODEL_DIR "/model_x2.onnx";

// The generator is seeded anew on each call, so equal sizes and seeds give identical pixels.
// Colour lies in [0, 1) and alpha is 1.
void FillImage(FImageCompositor& Image, FIntPoint Size, uint32 Seed)
{
    Image.Init(Size, PF_FloatRGBA, false);
    std::mt19937 Random(Seed);
    std::uniform_real_distribution<float> Value(0.0f, 1.0f);
    uint16* Pixels = reinterpret_cast<uint16*>(Image.GetPixelData());
    for (int64 I = 0; I < Image.GetPixelCount(); ++I)
    {
        for (int32 C = 0; C < 3; ++C)
            Pixels[I * 4 + C] = FFloat16::FloatToHalfBits(Value(Random));
        Pixels[I * 4 + 3] = FFloat16::FloatToHalfBits(1.0f);
    }
}

// The library path is set before the module is loaded. Callers must check the result before they
// create a model or session; the Mitchell benchmark needs no runtime and does not call this.
bool LoadRuntime()
{
    SetOnnxRuntimePath(UPSCALE_BENCH_ORT_LIBRARY);
    FModuleManager::Get().LoadModule("NNERuntimeORT");
    return IsOnnxRuntimeLoaded();
}

// Each iteration times one whole upscale and then a loop of raw runs with its own clock readings,
// so the two rates come from neighbouring moments. The library may call the function again with
// more iterations until the minimum time is reached; the model and session are then rebuilt, and
// the summary line can print more than once.
void BM_TiledUpscale1080pAt2xVsRawOrtRun(benchmark::State& State)
{
    if (!LoadRuntime())
    {
        State.SkipWithError("ONNX Runtime did not load");
        return;
    }
    std::vector<uint8> Bytes;
    if (!FFileHelper::LoadFileToArray(Bytes, ModelPath.c_str()))
    {
        State.SkipWithError("model missing");
        return;
    }
    UNNEModelData ModelData;
    ModelData.Init("onnx", Bytes);
    FNeuralStillUpscaler Upscaler;
    // Must agree with the x2 model file and with the 1920 x 1080 to 3840 x 2160 target below.
    Upscaler.Scale = 2;
    Upscaler.Model = CreateRendererDeviceDmlModel(&ModelData);
    if (!Upscaler.Model)
    {
        State.SkipWithError("no model");
        return;
    }
    // The reference: the same session settings, one Run per tile into preallocated tensors.
    Ort::SessionOptions Options;
    Options.SetIntraOpNumThreads(4);
    Options.SetExecutionMode(ORT_SEQUENTIAL);
    Options.SetGraphOptimizationLevel(ORT_ENABLE_ALL);
    // Without spinning, the idle workers of this session sleep instead of taking CPU time while
    // the tiled upscale is being measured.
    Options.AddConfigEntry("session.intra_op.allow_spinning", "0");
    Ort::Session Session(GetOrtEnv(), Bytes.data(), Bytes.size(), Options);
    // One tile of three channels: 512 x 512 in and, at 2x, 1024 x 1024 out. The element counts
    // must match the products of the dimensions below, or tensor creation fails.
    std::vector<float> Input(size_t(512) * 512 * 3, 0.5f), Output(size_t(1024) * 1024 * 3);
    const int64_t InDims[] = {1, 3, 512, 512}, OutDims[] = {1, 3, 1024, 1024};
    const Ort::MemoryInfo Memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const char* InName = "input";
    const char* OutName = "output";
    const std::atomic<bool> NoCancel{false};
    double OursSeconds = 0.0, RawSeconds = 0.0;
    int64 OursTiles = 0, RawTiles = 0;
    FImageCompositor Image;
    for (auto _ : State)
    {
        // Every iteration starts from the same content, whatever the previous upscale left in
        // Image. The fill comes before T0, so it counts in the benchmark's reported time but not
        // in the tile rate.
        FillImage(Image, {1920, 1080}, 7);
        FString Error;
        uint8 Reason = 0;
        const auto T0 = FClock::now();
        const bool bOk =
            RunTiledStillUpscale(Upscaler, Image, {3840, 2160}, NoCancel, Error, Reason, "", false);
        const auto T1 = FClock::now();
        if (!bOk)
        {
            State.SkipWithError(Error.c_str());
            return;
        }
        OursSeconds += Seconds(T0, T1);
        OursTiles += Upscaler.TilesDone.load();
        const auto T2 = FClock::now();
        // The raw rate divides these 15 tiles by their own time, so the count need not equal the
        // number of tiles the upscaler used.
        for (int32 Tile = 0; Tile < 15; ++Tile)
        {
            // Both tensors only wrap the vectors' memory, so nothing is copied and the vectors
            // must outlive them. Because Out already exists, Run writes straight into Output.
            Ort::Value In = Ort::Value::CreateTensor<float>(Memory, Input.data(), Input.size(), InDims, 4);
            Ort::Value Out =
                Ort::Value::CreateTensor<float>(Memory, Output.data(), Output.size(), OutDims, 4);
            Session.Run(Ort::RunOptions{nullptr}, &InName, &In, 1, &OutName, &Out, 1);
        }
        const auto T3 = FClock::now();
        RawSeconds += Seconds(T2, T3);
        RawTiles += 15;
        benchmark::DoNotOptimize(Output.data());
    }
    // Rates are total tiles over total seconds, not a mean of per-iteration rates. For example, 60
    // tiles in 3 s give 20 per second; against a raw 25 per second the ratio is 0.8.
    const double Ours = OursTiles / std::max(OursSeconds, 1e-9), Raw = RawTiles / std::max(RawSeconds, 1e-9);
    State.counters["TilesPerSecond"] = Ours;
    State.counters["RawRunTilesPerSecond"] = Raw;
    State.counters["Ratio"] = Ours / Raw; // target: at least 0.8
    std::printf("tiled upscale 1920x1080 at 2x: %.1f tiles/s, raw Run loop %.1f tiles/s, ratio %.3f (target "
                ">= 0.8)\n",
                Ours, Raw, Ours / Raw);
}
// Wall time decides the iteration count, since CPU time of the calling thread would leave out the
// work done on the session's threads.
BENCHMARK(BM_TiledUpscale1080pAt2xVsRawOrtRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Measures quality, not speed: each photograph is shrunk, enlarged again by the model and by
// bicubic, and both results are compared with the original. The reported time also includes
// loading models and images.
void BM_UpscaleQualityOnHeldOutPhotographsVsBicubic(benchmark::State& State)
{
    if (!LoadRuntime())
    {
        State.SkipWithError("ONNX Runtime did not load");
        return;
    }
    const char* const Photos[] = {"coffee", "chelsea", "rocket"};
    for (auto _ : State)
    {
        for (const int32 Scale : {2, 4})
        {
            std::vector<uint8> Bytes;
            if (!FFileHelper::LoadFileToArray(
                    Bytes, Printf(UPSCALE_BENCH_MODEL_DIR "/model_x%d.onnx", Scale).c_str()))
            {
                State.SkipWithError("model missing");
                return;
            }
            UNNEModelData ModelData;
            ModelData.Init("onnx", Bytes);
            FNeuralStillUpscaler Upscaler;
            Upscaler.Scale = Scale;
            Upscaler.Model = CreateRendererDeviceDmlModel(&ModelData);
            double Ours = 0.0, Cubic = 0.0;
            for (const char* Photo : Photos)
            {
                const cv::Mat Original = cv::imread(
                    std::string(UPSCALE_BENCH_HELD_OUT_DIR) + "/" + Photo + ".png", cv::IMREAD_COLOR);
                // imread returns an empty matrix on failure. The size must divide evenly so that
                // the enlarged image matches the original pixel for pixel: a width of 451 at 2x
                // would shrink to 225 and come back as 450.
                if (Original.empty() || Original.cols % Scale || Original.rows % Scale)
                {
                    State.SkipWithError("held-out photograph missing or not a multiple of the scale");
                    return;
                }
                cv::Mat Low, Bicubic, High;
                // Area reduction averages each Scale x Scale block into one pixel. Both methods
                // start from this same Low, so they have lost the same detail.
                cv::resize(Original, Low, cv::Size(Original.cols / Scale, Original.rows / Scale), 0, 0,
                           cv::INTER_AREA);
                cv::resize(Low, Bicubic, Original.size(), 0, 0, cv::INTER_CUBIC);
                FString Error;
                if (!UpscaleSrgb(Upscaler, Low, Scale, High, Error))
                {
                    State.SkipWithError(Error.c_str());
                    return;
                }
                const double O = Psnr(High, Original), C = Psnr(Bicubic, Original);
                std::printf("  x%d %-8s %.2f dB, bicubic %.2f dB (%+.2f)\n", Scale, Photo, O, C, O - C);
                // Accumulates the mean of the decibel values, not the PSNR of pooled errors: 30,
                // 33 and 36 dB give 33 dB.
                Ours += O / std::size(Photos);
                Cubic += C / std::size(Photos);
            }
            State.counters[Printf("x%d_psnr_db", Scale).c_str()] = Ours;
            State.counters[Printf("x%d_bicubic_db", Scale).c_str()] = Cubic;
            State.counters[Printf("x%d_gain_db", Scale).c_str()] = Ours - Cubic;
            std::printf("upscaler x%d on %zu held-out photographs: %.2f dB, bicubic %.2f dB, gain %+.2f dB "
                        "(target >= +0.5)\n",
                        Scale, std::size(Photos), Ours, Cubic, Ours - Cubic);
        }
    }
}
// The scores do not need repetition to settle, so one pass is enough.
BENCHMARK(BM_UpscaleQualityOnHeldOutPhotographsVsBicubic)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MitchellHalf5120x2880VsOpenCvCubic(benchmark::State& State)
{
    // A reduction to three quarters in each direction.
    const int32 W = 5120, H = 2880, OW = 3840, OH = 2160;
    std::mt19937 Random(3);
    std::uniform_real_distribution<float> Value(0.0f, 1.0f);
    std::vector<uint16> Half(size_t(W) * H * 4);
    cv::Mat Float(H, W, CV_32FC4);
    for (int32 Y = 0; Y < H; ++Y)
        for (int32 X = 0; X < W; ++X)
        {
            cv::Vec4f& F = Float.at<cv::Vec4f>(Y, X);
            for (int32 C = 0; C < 4; ++C)
            {
                const uint16 Bits = FFloat16::FloatToHalfBits(C == 3 ? 1.0f : Value(Random));
                Half[(size_t(Y) * W + X) * 4 + C] = Bits;
                // The float is decoded from the stored half, not taken from the random value, so
                // both resizers see exactly the same rounded input.
                F[C] = FFloat16::HalfBitsToFloat(Bits);
            }
        }
    std::vector<uint16> Out(size_t(OW) * OH * 4);
    cv::Mat CvOut;
    double OursSeconds = 0.0, CvSeconds = 0.0;
    for (auto _ : State)
    {
        const auto T0 = FClock::now();
        FImageCore::ResizeRawMitchell(Half.data(), W, H, ERawImageFormat::RGBA16F, false, Out.data(), OW, OH);
        const auto T1 = FClock::now();
        // INTER_CUBIC reads a fixed 4 x 4 neighbourhood even when shrinking. CvOut is allocated on
        // the first pass and reused afterwards because its size and type stay the same, whereas
        // Out is allocated before timing.
        cv::resize(Float, CvOut, cv::Size(OW, OH), 0, 0, cv::INTER_CUBIC);
        const auto T2 = FClock::now();
        OursSeconds += Seconds(T0, T1);
        CvSeconds += Seconds(T1, T2);
        benchmark::DoNotOptimize(Out.data());
        benchmark::DoNotOptimize(CvOut.data);
    }
    // Mean milliseconds per pass: 0.24 s over 6 iterations gives 40 ms.
    State.counters["MitchellMs"] = 1e3 * OursSeconds / State.iterations();
    State.counters["OpenCvCubicMs"] = 1e3 * CvSeconds / State.iterations();
    // This is time over time, so below 1 means the Mitchell resize is faster; in the tile
    // benchmark a higher ratio is better.
    State.counters["Ratio"] = OursSeconds / std::max(CvSeconds, 1e-12);
    std::printf("Mitchell resize 5120x2880 half -> 3840x2160: %.1f ms, OpenCV INTER_CUBIC on floats %.1f ms, "
                "time ratio %.2f\n",
                1e3 * OursSeconds / State.iterations(), 1e3 * CvSeconds / State.iterations(),
                OursSeconds / std::max(CvSeconds, 1e-12));
}
BENCHMARK(BM_MitchellHalf5120x2880VsOpenCvCubic)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
} // namespace

BENCHMARK_MAIN();
