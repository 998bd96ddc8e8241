// CPU renderer throughput: path-tracer rays per second against raw Embree rays on the same scene of
// 200k+ triangles at 1280x720 with all cores, sliced export sweeps and GPU timing against their plain
// forms, and the time to 64 samples per pixel.
#include "PathTracerExport.h"
#include "RenderTestScenes.h"
#include "Scene.h"
#include "SceneRayProbe.h"
#include "SceneRenderer.h"
#include "SceneViewMatrices.h"
#include "SceneViewState.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr int32 Width = 1280;
constexpr int32 Height = 720;

// The sphere-grid room seen at Width x Height.
struct FBenchScene
{
    FScene Scene;
    FSceneViewFamily Family;
    FSceneView View;
    FSceneViewState State;

    FBenchScene()
    {
        RendererTest::AddSphereGridRoom(Scene);

        Family.TargetSize = FIntPoint(Width, Height);
        Family.EngineShowFlags.PathTracing = true;
        Family.Views = {&View};
        View.Family = &Family;
        View.State = &State;
        View.ViewLocation = FVector(-350, 0, 220);
        View.ViewRotation = FRotator(-18, 0, 0);
        View.UnscaledViewRect = FIntRect(0, 0, Width, Height);
        View.ProjectionMatrix =
            MakeReversedZPerspectiveMatrix(35.0 * 3.14159265358979323846 / 180.0, Width, Height, 10.0);
        View.FinalPostProcessSettings.PathTracingMaxBounces = 4;
        View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 1 << 20;
        Scene.PrepareForRendering();
    }
};

FBenchScene& GetBenchScene()
{
    // Built once for the whole run: the BVH build is not what these benchmarks measure.
    static FBenchScene Scene;
    return Scene;
}

void BM_PathTracerSample(benchmark::State& State)
{
    FBenchScene& Bench = GetBenchScene();
    FRenderImage Color;
    uint64 Rays = 0;
    for (auto _ : State)
    {
        const FPathTracingCallResult Result =
            RenderPathTracedView(Bench.Scene, Bench.View, FPathTracingDispatch(), Color);
        Rays += Result.RaysTraced;
        benchmark::DoNotOptimize(Color.Pixels.data());
    }
    State.counters["Rays/s"] = benchmark::Counter(static_cast<double>(Rays), benchmark::Counter::kIsRate);
    State.counters["Triangles"] = static_cast<double>(Bench.Scene.GetNumTriangles());
}
BENCHMARK(BM_PathTracerSample)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

void BM_EmbreeIncoherentRays(benchmark::State& State)
{
    FBenchScene& Bench = GetBenchScene();
    constexpr int64 RaysPerIteration = 4 << 20;
    uint32 Seed = 1;
    for (auto _ : State)
        benchmark::DoNotOptimize(TraceIncoherentRays(Bench.Scene, RaysPerIteration, Seed++));
    State.counters["Rays/s"] = benchmark::Counter(static_cast<double>(RaysPerIteration) * State.iterations(),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmbreeIncoherentRays)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// The two rates measured in alternation, so that load from other processes falls on both alike.
void BM_PathTracerVsEmbree(benchmark::State& State)
{
    FBenchScene& Bench = GetBenchScene();
    FRenderImage Color;
    double TraceSeconds = 0.0, RawSeconds = 0.0;
    uint64 TraceRays = 0, RawRays = 0;
    uint32 Seed = 1000;
    for (auto _ : State)
    {
        const auto T0 = std::chrono::steady_clock::now();
        const uint64 Rays =
            RenderPathTracedView(Bench.Scene, Bench.View, FPathTracingDispatch(), Color).RaysTraced;
        const auto T1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(TraceIncoherentRays(Bench.Scene, static_cast<int64>(Rays), Seed++));
        const auto T2 = std::chrono::steady_clock::now();
        TraceSeconds += std::chrono::duration<double>(T1 - T0).count();
        RawSeconds += std::chrono::duration<double>(T2 - T1).count();
        TraceRays += Rays;
        RawRays += Rays;
    }
    const double TraceRate = TraceRays / std::max(TraceSeconds, 1e-9);
    const double RawRate = RawRays / std::max(RawSeconds, 1e-9);
    State.counters["PathTracerRays/s"] = TraceRate;
    State.counters["EmbreeRays/s"] = RawRate;
    State.counters["Ratio"] = TraceRate / std::max(RawRate, 1e-9);
}
BENCHMARK(BM_PathTracerVsEmbree)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(10.0);

// An export view of the bench scene with its own family and state.
struct FExportBenchView
{
    FSceneViewFamily Family;
    FSceneView View;
    FSceneViewState State;

    explicit FExportBenchView(const FBenchScene& Bench)
    {
        Family = Bench.Family;
        Family.bPathTracedExportFamily = true;
        Family.Views = {&View};
        View = Bench.View;
        View.Family = &Family;
        View.State = &State;
        View.bIsOfflineRender = true;
        View.bIsCaptureView = true;
        View.PathTracerExportSettings.bExportPipeline = true;
        View.PathTracerExportSettings.MaxBounces = 4;
        View.PathTracerExportSettings.FailureRecord = MakeDenoiserFailureRecord();
        View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 4;
    }

    // Seconds to accumulate the whole cap from an empty state.
    double TimeAccumulation(FScene& Scene)
    {
        State.InvalidatePathTracingState();
        FRenderImage Color;
        const auto T0 = std::chrono::steady_clock::now();
        for (int32 Call = 0; Call < 1000; ++Call)
            if (RenderPathTracedView(Scene, View, FPathTracingDispatch(), Color).bComplete)
                break;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    }
};

// Sliced export (4 tiles of 256 per call, compaction on every bounce) against whole sweeps of the same
// view and samples, in alternation. Ratio: whole-sweep time over sliced time.
void BM_SlicedExportVsWholeSweep(benchmark::State& State)
{
    FBenchScene& Bench = GetBenchScene();
    FExportBenchView Sliced(Bench), Whole(Bench);
    Sliced.View.PathTracerExportSettings.TilesPerSlice = 4;
    Sliced.View.PathTracerExportSettings.DispatchSize = 256;
    Sliced.View.PathTracerExportSettings.CompactionDepth = -1;
    Whole.View.PathTracerExportSettings.TilesPerSlice = 0;
    Whole.View.PathTracerExportSettings.DispatchSize = 2048;
    double SlicedSeconds = 0.0, WholeSeconds = 0.0;
    bool bSlicedFirst = true;
    for (auto _ : State)
    {
        // The order flips every iteration, so whichever runs second pays no systematic extra.
        if (bSlicedFirst)
            SlicedSeconds += Sliced.TimeAccumulation(Bench.Scene);
        WholeSeconds += Whole.TimeAccumulation(Bench.Scene);
        if (!bSlicedFirst)
            SlicedSeconds += Sliced.TimeAccumulation(Bench.Scene);
        bSlicedFirst = !bSlicedFirst;
    }
    State.counters["Ratio"] = WholeSeconds / std::max(SlicedSeconds, 1e-9);
}
BENCHMARK(BM_SlicedExportVsWholeSweep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// An export accumulation with the capture's default shape (1024-pixel tiles, 4 per slice, every bounce
// a dispatch with a flush after it) against the viewport's whole sweeps of the same view and samples, in
// alternation. Ratio: export pixel-samples per second over the viewport's (target at least 0.95).
void BM_ExportSweepVsViewportSweep(benchmark::State& State)
{
    FBenchScene& Bench = GetBenchScene();
    FExportBenchView Export(Bench);
    Export.View.PathTracerExportSettings.DispatchSize = 1024;
    Export.View.PathTracerExportSettings.TilesPerSlice = 4;
    Export.View.PathTracerExportSettings.CompactionDepth = -1;
    Export.View.PathTracerExportSettings.FlushDispatch = 1;
    FSceneViewFamily ViewportFamily = Bench.Family;
    FSceneView Viewport = Bench.View;
    FSceneViewState ViewportState;
    ViewportFamily.Views = {&Viewport};
    Viewport.Family = &ViewportFamily;
    Viewport.State = &ViewportState;
    Viewport.FinalPostProcessSettings.PathTracingSamplesPerPixel = 4;
    auto TimeViewport = [&]
    {
        ViewportState.InvalidatePathTracingState();
        FRenderImage Color;
        const auto T0 = std::chrono::steady_clock::now();
        for (int32 Call = 0; Call < 1000; ++Call)
            if (RenderPathTracedView(Bench.Scene, Viewport, FPathTracingDispatch(), Color).bComplete)
                break;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    };
    double ExportSeconds = 0.0, ViewportSeconds = 0.0;
    bool bExportFirst = true;
    for (auto _ : State)
    {
        if (bExportFirst)
            ExportSeconds += Export.TimeAccumulation(Bench.Scene);
        ViewportSeconds += TimeViewport();
        if (!bExportFirst)
            ExportSeconds += Export.TimeAccumulation(Bench.Scene);
        bExportFirst = !bExportFirst;
    }
    // Both trace the same pixels and samples, so the rate ratio is the time ratio.
    State.counters["ExportSeconds"] = ExportSeconds;
    State.counters["ViewportSeconds"] = ViewportSeconds;
    State.counters["Ratio"] = ViewportSeconds / std::max(ExportSeconds, 1e-9);
}
// Several alternations, so that load from other processes falls on both alike.
BENCHMARK(BM_ExportSweepVsViewportSweep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

// GPU timing on against off for whole export sweeps, in alternation. Ratio: time off over time on.
void BM_ExportMeasureGPUOnVsOff(benchmark::State& State)
{
    FBenchScene& Bench = GetBenchScene();
    FExportBenchView On(Bench), Off(Bench);
    On.View.PathTracerExportSettings.TilesPerSlice = 0;
    On.View.PathTracerExportSettings.bMeasureGPU = true;
    Off.View.PathTracerExportSettings.TilesPerSlice = 0;
    Off.View.PathTracerExportSettings.bMeasureGPU = false;
    double OnSeconds = 0.0, OffSeconds = 0.0;
    bool bOnFirst = true;
    for (auto _ : State)
    {
        if (bOnFirst)
            OnSeconds += On.TimeAccumulation(Bench.Scene);
        OffSeconds += Off.TimeAccumulation(Bench.Scene);
        if (!bOnFirst)
            OnSeconds += On.TimeAccumulation(Bench.Scene);
        bOnFirst = !bOnFirst;
    }
    State.counters["Ratio"] = OffSeconds / std::max(OnSeconds, 1e-9);
}
BENCHMARK(BM_ExportMeasureGPUOnVsOff)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// Adaptive sampling against uniform sampling at equal time: adaptive with a cap, then uniform with as
// many samples as fit in the adaptive run's time (from the measured time per uniform sample), each
// one's RMSE against a long uniform reference. Counters: RmseRatio (adaptive over uniform at equal
// time, target at most 1.0), TimeRatio (adaptive over uniform at the cap) and the uniform samples.
struct FAdaptiveComparison
{
    double AdaptiveSeconds = 0.0, UniformCapSeconds = 0.0, AdaptiveRmse = 0.0, UniformRmse = 0.0;
    double EqualTimeSpp = 0.0;
    double AdaptiveMeanSpp = 0.0;
};

// One scene and view, its reference rendered once.
struct FAdaptiveBench
{
    FScene& Scene;
    int32 W, H;
    FVector Location;
    FRotator Rotation;
    int32 Cap, Bounces;
    std::vector<FLinearColor> Reference;
};

FAdaptiveComparison CompareAdaptiveWithUniform(FAdaptiveBench& Bench, int32 ReferenceSpp)
{
    FScene& Scene = Bench.Scene;
    const int32 W = Bench.W, H = Bench.H, Cap = Bench.Cap, Bounces = Bench.Bounces;
    const FVector Location = Bench.Location;
    const FRotator Rotation = Bench.Rotation;
    auto MakeView = [&](int32 Spp, bool bAdaptive)
    {
        auto View = RendererTest::MakeView(W, H, Location, Rotation, 60.0);
        View->Family.EngineShowFlags.PathTracing = true;
        View->Family.bPathTracedExportFamily = true;
        View->View.bIsOfflineRender = true;
        FPathTracerExportSettings& Settings = View->View.PathTracerExportSettings;
        Settings.bExportPipeline = true;
        Settings.bAdaptiveSampling = bAdaptive;
        Settings.AdaptiveMinSamples = 16;
        Settings.AdaptiveCheckInterval = 16;
        Settings.MaxBounces = Bounces;
        Settings.TilesPerSlice = 0;
        Settings.DispatchSize = 2048;
        Settings.FailureRecord = MakeDenoiserFailureRecord();
        View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = Spp;
        return View;
    };
    auto Render = [&](RendererTest::FTestView& View)
    {
        FRenderImage Color;
        const auto T0 = std::chrono::steady_clock::now();
        for (int32 Call = 0; Call < 100000; ++Call)
            if (RenderPathTracedView(Scene, View.View, FPathTracingDispatch(), Color).bComplete)
                break;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    };
    if (Bench.Reference.empty())
    {
        auto Reference = MakeView(ReferenceSpp, false);
        Render(*Reference);
        Bench.Reference = Reference->State.PathTracingRadiance.Pixels;
    }
    auto Rmse = [&](const RendererTest::FTestView& View)
    {
        double Sum = 0.0;
        const auto& A = View.State.PathTracingRadiance.Pixels;
        const auto& B = Bench.Reference;
        for (size_t I = 0; I < A.size(); ++I)
            for (float D : {A[I].R - B[I].R, A[I].G - B[I].G, A[I].B - B[I].B})
                Sum += double(D) * D;
        return std::sqrt(Sum / (3.0 * A.size()));
    };
    FAdaptiveComparison Out;
    auto Adaptive = MakeView(Cap, true);
    auto UniformCap = MakeView(Cap, false);
    Out.AdaptiveSeconds = Render(*Adaptive);
    Out.UniformCapSeconds = Render(*UniformCap);
    Out.AdaptiveRmse = Rmse(*Adaptive);
    uint64 Samples = 0;
    for (const uint32 N : Adaptive->State.Accumulation.SampleCount)
        Samples += N;
    Out.AdaptiveMeanSpp =
        double(Samples) / double(std::max<size_t>(Adaptive->State.Accumulation.SampleCount.size(), 1));
    const int32 Spp = std::max(1, static_cast<int32>(std::lround(Cap * Out.AdaptiveSeconds /
                                                                 std::max(Out.UniformCapSeconds, 1e-9))));
    auto Uniform = MakeView(Spp, false);
    Render(*Uniform);
    Out.UniformRmse = Rmse(*Uniform);
    Out.EqualTimeSpp = Spp;
    return Out;
}

void ReportAdaptiveComparison(benchmark::State& State, const std::vector<FAdaptiveComparison>& Runs)
{
    double AdaptiveSeconds = 0.0, UniformCapSeconds = 0.0, AdaptiveRmse = 0.0, UniformRmse = 0.0, Spp = 0.0,
           MeanSpp = 0.0;
    for (const FAdaptiveComparison& Run : Runs)
    {
        AdaptiveSeconds += Run.AdaptiveSeconds;
        UniformCapSeconds += Run.UniformCapSeconds;
        AdaptiveRmse += Run.AdaptiveRmse;
        UniformRmse += Run.UniformRmse;
        Spp += Run.EqualTimeSpp;
        MeanSpp += Run.AdaptiveMeanSpp;
    }
    State.counters["AdaptiveMeanSpp"] = MeanSpp / std::max<double>(double(Runs.size()), 1.0);
    State.counters["TimeRatio"] = AdaptiveSeconds / std::max(UniformCapSeconds, 1e-9);
    State.counters["RmseRatio"] = AdaptiveRmse / std::max(UniformRmse, 1e-12);
    State.counters["EqualTimeSpp"] = Spp / std::max<double>(double(Runs.size()), 1.0);
}

// The half-sky scene at 128 x 72, cap 256, against 4096 uniform samples.
void BM_AdaptiveVsUniformHalfSky(benchmark::State& State)
{
    FScene Scene;
    RendererTest::AddHalfSkyFloor(Scene);
    FAdaptiveBench Bench{Scene, 128, 72, FVector(0, 0, 100), FRotator(0, 0, 0), 256, 4, {}};
    std::vector<FAdaptiveComparison> Runs;
    for (auto _ : State)
        Runs.push_back(CompareAdaptiveWithUniform(Bench, 4096));
    ReportAdaptiveComparison(State, Runs);
}
BENCHMARK(BM_AdaptiveVsUniformHalfSky)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The sphere-grid room, an interior, at 96 x 54 with 8 bounces, cap 128, against 1024 uniform samples.
void BM_AdaptiveVsUniformInterior(benchmark::State& State)
{
    FBenchScene& Room = GetBenchScene();
    FAdaptiveBench Bench{Room.Scene, 96, 54, Room.View.ViewLocation, Room.View.ViewRotation, 128, 8, {}};
    std::vector<FAdaptiveComparison> Runs;
    for (auto _ : State)
        Runs.push_back(CompareAdaptiveWithUniform(Bench, 1024));
    ReportAdaptiveComparison(State, Runs);
}
BENCHMARK(BM_AdaptiveVsUniformInterior)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_PathTracerTo64Spp(benchmark::State& State)
{
    FBenchScene& Bench = GetBenchScene();
    Bench.View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 64;
    FRenderImage Color;
    for (auto _ : State)
    {
        Bench.State.InvalidatePathTracingState();
        bool bComplete = false;
        for (int32 Call = 0; Call <= 64 && !bComplete; ++Call)
            bComplete =
                RenderPathTracedView(Bench.Scene, Bench.View, FPathTracingDispatch(), Color).bComplete;
        if (!bComplete)
        {
            State.SkipWithError("the path tracer did not reach 64 samples in 65 calls");
            break;
        }
        benchmark::DoNotOptimize(Color.Pixels.data());
    }
    Bench.View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 1 << 20;
}
BENCHMARK(BM_PathTracerTo64Spp)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
} // namespace

BENCHMARK_MAIN();
