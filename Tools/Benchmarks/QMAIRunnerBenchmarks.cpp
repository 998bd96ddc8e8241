// Wood refinement on a 2048 x 2048 albedo, with the share of its time spent in periodic blurs.
#include "PeriodicBlur.h"
#include "RoutingFixtures.h"
#include "StageTimings.h"
#include "WoodParams.h"
#include "WoodRefinement.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <chrono>
#include <filesystem>
#include <unistd.h>

using namespace QMAIRunner;

namespace
{
// Measures a whole wood refinement and the periodic blur by itself. BM_RefineP2 times RefineP2 and
// then, with the benchmark clock paused, lets SecondsInBlurs repeat the blurs to estimate their
// share. BM_WoodGaussianBlur sweeps sigma over one noise image on a single thread.
FWoodParams BenchParams()
{
    FWoodParams P;
    QMAITest::SetTestRefinementConstants(P);
    return P;
}

// The six periodic blurs one refinement makes, timed alone (same sizes and sigmas).
double SecondsInBlurs(const cv::Mat& L, double SizeFactor)
{
    const auto Start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(QMAIRunner::WoodGaussianBlur(L, 1));
    // At a size of 2048 the factor is 1 and the sigmas are 1, 8 three times, 16 and 256. At 1024
    // they would be 1, 4, 4, 4, 8 and 128, since the first one does not scale.
    for (int Tensor = 0; Tensor < 3; ++Tensor)
        benchmark::DoNotOptimize(QMAIRunner::WoodGaussianBlur(L, 8 * SizeFactor));
    benchmark::DoNotOptimize(QMAIRunner::WoodGaussianBlur(L, 16 * SizeFactor));
    benchmark::DoNotOptimize(QMAIRunner::WoodGaussianBlur(L, 256 * SizeFactor));
    return SecondsSince(Start);
}

void BM_RefineP2(benchmark::State& State)
{
    const int Size = static_cast<int>(State.range(0));
    const int Threads = static_cast<int>(State.range(1));
    cv::setNumThreads(Threads);
    const cv::Mat Albedo = QMAITest::MakeWoodGrain(Size, Size, 24, 9.0);
    const std::filesystem::path OutputDir =
        std::filesystem::temp_directory_path() / ("qmai-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(OutputDir);
    const FWoodParams P = BenchParams();
    const FCancelCheckFn NoCancel = [] {};
    FStageTimings Timings;
    double RefineSeconds = 0, BlurSeconds = 0;
    for (auto _ : State)
    {
        const auto Start = std::chrono::steady_clock::now();
        QMAIRunner::RefineP2(Albedo, P, OutputDir, NoCancel, Timings);
        RefineSeconds += SecondsSince(Start);
        // The blur repeat must stay out of the reported time. RefineSeconds has its own clock and
        // is already complete here.
        State.PauseTiming();
        cv::Mat L(Albedo.size(), CV_64F);
        cv::Mat Gray;
        Albedo.convertTo(Gray, CV_64FC3, 1 / 255.0);
        cv::extractChannel(Gray, L, 1);
        BlurSeconds += SecondsInBlurs(L, Size / 2048.0);
        State.ResumeTiming();
    }
    std::filesystem::remove_all(OutputDir);
    // An estimate from two separate measurements: 2 s of refinement and 0.5 s of repeated blurs
    // give 0.25.
    State.counters["blur_share"] = BlurSeconds / RefineSeconds;
    // A stage without an entry shows as -1, which no real duration can be.
    for (const char* Stage : {"layers", "smooth", "calibration", "encode"})
        State.counters[std::string(Stage) + "_s"] = Timings.count(Stage) ? Timings[Stage] : -1;
    // The library multiplies this by the iterations and divides by the time: 4,194,304 pixels at 2
    // s each give about 2.1 million a second.
    State.counters["pixels/s"] = benchmark::Counter(static_cast<double>(Albedo.total()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RefineP2)->Args({2048, 1})->Args({2048, 8})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WoodGaussianBlur(benchmark::State& State)
{
    const double Sigma = static_cast<double>(State.range(0));
    cv::Mat Image(2048, 2048, CV_64F);
    // The fixed seed gives each sigma the same noise.
    cv::RNG(1).fill(Image, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::setNumThreads(1);
    for (auto _ : State)
        benchmark::DoNotOptimize(QMAIRunner::WoodGaussianBlur(Image, Sigma));
    // Sigma 25 gives 100, 26 gives 104 and 256 gives 1024.
    State.counters["radius"] = std::ceil(4 * Sigma);
}
BENCHMARK(BM_WoodGaussianBlur)
    ->Arg(1)
    ->Arg(8)
    ->Arg(16)
    ->Arg(25)
    ->Arg(26)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
