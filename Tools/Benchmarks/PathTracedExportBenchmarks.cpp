// Path-traced stills through the export pipeline on the renderer benchmark's room: 2 x 2 tiles beside a
// plain loop of the path tracer rendering the same image untiled (pixel-samples per second as a ratio,
// wall time over the loop's, the game thread's time per frame beside the mean slice time), and 2 x 2
// tiles against the untiled still. VELMORA_PT_BENCH="W H SPP" changes the first one's size (default
// 960 540 16; 1920 1080 64 takes minutes on this CPU device), VELMORA_PT_TILED_BENCH the second's
// (default 640 360 16).
#include "CaptureTilePlan.h"
#include "RenderCaptureSession.h"
#include "RenderCaptureStats.h"
#include "RenderExportLibrary.h"

#include "Engine/Engine.h"
#include "Engine/World.h"
#include "HAL/IConsoleManager.h"
#include "HAL/PlatformMisc.h"
#include "LaunchEngineLoop.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"
#include "PathTracingDenoiser.h"
#include "RendererSceneSubsystem.h"
#include "RenderGraphUtils.h"
#include "RenderingThread.h"
#include "RenderTestScenes.h"
#include "Scene.h"
#include "SceneRenderer.h"
#include "SceneViewMatrices.h"
#include "SceneViewState.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace
{
using FClock = std::chrono::steady_clock;
double Seconds(FClock::time_point A, FClock::time_point B)
{
    return std::chrono::duration<double>(B - A).count();
}

class FPassThroughDenoiser final : public IPathTracingSpatialDenoiser
{
public:
    void AddPasses(FRDGBuilder& GraphBuilder, const FSceneView&,
                   const FPathTracingSpatialDenoiserInputs& Inputs) const override
    {
        AddCopyTexturePass(GraphBuilder, Inputs.Color, Inputs.Output);
    }
};

void SetCVar(const char* Name, const char* Value)
{
    if (IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name))
        Variable->Set(Value, ECVF_SetByConsole);
}

// The engine with the renderer benchmark's room in its play world, and captures of it through the
// export pipeline.
class FBenchEngine
{
public:
    FBenchEngine() : Loop(FEngineLoopParams())
    {
        Project = (std::filesystem::temp_directory_path() / "VelmoraPTBench-XXXXXX").string();
        if (!::mkdtemp(Project.data()))
            Project = "/tmp";
        if (Loop.PreInit("-Project=\"" + Project + "\" -ResX=8 -ResY=8") != 0)
            return;
        Loop.Init();
        FModuleManager::Get().LoadModule("RenderExport");
        SetCVar("r.RenderExport.CooldownFrames", "0");
        SetCVar("r.RenderExport.PathTracer.AdaptiveSampling", "0");
        RegisterPathTracingSpatialDenoiser(std::make_unique<FPassThroughDenoiser>(), "BenchPassThrough");
        World = GEngine->GetCurrentPlayWorld();
        Scene = URendererSceneSubsystem::GetScene(World);
        RendererTest::AddSphereGridRoom(*Scene);
        Scene->PrepareForRendering();
        bStarted = true;
    }
    ~FBenchEngine()
    {
        if (bStarted)
        {
            UnregisterPathTracingDenoiser("BenchPassThrough");
            Loop.Exit();
        }
        ResetEngineExitRequest();
        FPaths::SetProjectDir("");
        std::filesystem::remove_all(Project);
    }

    struct FCaptureRun
    {
        bool bOk = false;
        double WallSeconds = 0.0, RenderSeconds = 0.0, FrameMsSum = 0.0, MaxFrameMs = 0.0;
        uint64 Frames = 0, CaptureFrames = 0;
    };

    // One path-traced still of Size in Grid tiles at Spp, ticking the engine until it is over.
    FCaptureRun Capture(FIntPoint Size, FIntPoint Grid, int32 Spp)
    {
        FCaptureRun Run;
        const FRenderCaptureStats Before = GetRenderCaptureStats();
        const auto T0 = FClock::now();
        URenderCaptureSession* Session = URenderExportLibrary::CaptureStill(
            World, Size, Grid, Location, Rotation, Fov, ERenderOutputFormat::PNG, Project + "/pt.png",
            ERenderCaptureTech::PathTracer, 0, false, 1.0f, Spp, 0.0f, false, Near, false,
            EImageExportFormat::PNG, false, FRenderCaptureExposure(), -1.0f, -1, false,
            EStillUpscaleInputResolution::Auto, false, false);
        if (!Session)
            return Run;
        while (Session->IsRunning())
        {
            const auto F0 = FClock::now();
            Loop.Tick();
            const double Ms = Seconds(F0, FClock::now()) * 1e3;
            Run.MaxFrameMs = std::max(Run.MaxFrameMs, Ms);
            Run.FrameMsSum += Ms;
            ++Run.Frames;
        }
        FlushRenderingCommands();
        Run.WallSeconds = Seconds(T0, FClock::now());
        const FRenderCaptureStats After = GetRenderCaptureStats();
        Run.RenderSeconds = After.FrameRenderSeconds - Before.FrameRenderSeconds;
        Run.CaptureFrames = After.FramesRendered - Before.FramesRendered;
        Run.bOk = Session->GetResult() == ERenderCaptureResult::Success;
        return Run;
    }

    // Pixels the tiles of a Grid capture trace per sample: tiles take the pixels they share with
    // earlier tiles from those, so each image pixel once (the benchmark's aprons are wide enough).
    static double TracedPixels(FIntPoint Size, FIntPoint /*Grid*/) { return double(Size.X) * Size.Y; }

    // Pixels the padded tiles of a Grid capture cover inside the image: what the denoiser and the
    // composition go over.
    static double PaddedPixels(FIntPoint Size, FIntPoint Grid)
    {
        if (Grid.X * Grid.Y <= 1)
            return double(Size.X) * Size.Y;
        double Apron = 0.08;
        if (IConsoleVariable* Variable =
                IConsoleManager::Get().FindConsoleVariable("r.RenderExport.PathTracer.ApronRatio"))
            Apron = Variable->GetFloat();
        const FCaptureTilePlan Plan = MakeCaptureTilePlan(Size, Grid, Apron);
        double Pixels = 0.0;
        for (int32 Row = 0; Row < Grid.Y; ++Row)
            for (int32 Column = 0; Column < Grid.X; ++Column)
            {
                const int32 X0 = Column * Plan.CoreSize.X - Plan.Apron.X,
                            Y0 = Row * Plan.CoreSize.Y - Plan.Apron.Y;
                const int32 W = std::min(Size.X, X0 + Plan.PaddedSize.X) - std::max(0, X0);
                const int32 H = std::min(Size.Y, Y0 + Plan.PaddedSize.Y) - std::max(0, Y0);
                Pixels += double(std::max(W, 0)) * std::max(H, 0);
            }
        return Pixels;
    }

    bool bStarted = false;
    FEngineLoop Loop;
    std::string Project;
    UWorld* World = nullptr;
    FScene* Scene = nullptr;
    const FVector Location{-350, 0, 220};
    const FRotator Rotation{-18, 0, 0};
    const float Fov = 70.0f, Near = 10.0f;
};

void BM_PathTracedStillPipelineVsPlainLoop(benchmark::State& State)
{
    int32 Width = 960, Height = 540, Spp = 16;
    if (const char* Size = std::getenv("VELMORA_PT_BENCH"))
        std::sscanf(Size, "%d %d %d", &Width, &Height, &Spp);
    FBenchEngine Engine;
    if (!Engine.bStarted)
    {
        State.SkipWithError("engine did not start");
        return;
    }
    FScene* Scene = Engine.Scene;
    double PipelineWall = 0.0, LoopWall = 0.0, MaxFrameMs = 0.0, FrameMsSum = 0.0, RenderSeconds = 0.0;
    uint64 Frames = 0, LoopRays = 0, CaptureFrames = 0;
    double PipelinePixelSamples = 0.0, LoopPixelSamples = 0.0;
    // The plain loop: the same view, untiled, sample after sample until the cap. Half its samples run
    // before the pipeline and half after, so a change of load during the run falls on both alike.
    auto PlainLoop = [&](int32 LoopSpp)
    {
        FSceneViewFamily Family;
        FSceneView View;
        FSceneViewState ViewState;
        Family.TargetSize = FIntPoint(Width, Height);
        Family.EngineShowFlags.PathTracing = true;
        Family.Views = {&View};
        View.Family = &Family;
        View.State = &ViewState;
        View.ViewLocation = Engine.Location;
        View.ViewRotation = Engine.Rotation;
        View.UnscaledViewRect = FIntRect(0, 0, Width, Height);
        View.ProjectionMatrix = MakeReversedZPerspectiveMatrix(Engine.Fov * 3.14159265358979323846 / 360.0,
                                                               Width, Height, Engine.Near);
        View.bIsOfflineRender = true;
        View.FinalPostProcessSettings.bOverride_PathTracingSamplesPerPixel = true;
        View.FinalPostProcessSettings.PathTracingSamplesPerPixel = LoopSpp;
        View.FinalPostProcessSettings.PathTracingMaxBounces = 8;
        FRenderImage Color;
        const auto L0 = FClock::now();
        // The renderer runs on the rendering thread, as the pipeline's slices do.
        ENQUEUE_RENDER_COMMAND(BenchPlainPathTraceLoop)
        (
            [&]
            {
                for (int32 Call = 0; Call < LoopSpp * 4 + 8; ++Call)
                {
                    const FPathTracingCallResult Result =
                        RenderPathTracedView(*Scene, View, FPathTracingDispatch(), Color);
                    LoopRays += Result.RaysTraced;
                    if (Result.bComplete || !Result.bTraced)
                        break;
                }
            });
        FlushRenderingCommands();
        LoopWall += Seconds(L0, FClock::now());
        LoopPixelSamples += double(Width) * Height * LoopSpp;
    };
    for (auto _ : State)
    {
        if (Spp / 2 > 0)
            PlainLoop(Spp / 2);
        const FBenchEngine::FCaptureRun Run = Engine.Capture({Width, Height}, {2, 2}, Spp);
        if (!Run.bOk)
        {
            State.SkipWithError("capture failed");
            break;
        }
        PipelineWall += Run.WallSeconds;
        RenderSeconds += Run.RenderSeconds;
        CaptureFrames += Run.CaptureFrames;
        FrameMsSum += Run.FrameMsSum;
        MaxFrameMs = std::max(MaxFrameMs, Run.MaxFrameMs);
        Frames += Run.Frames;
        PipelinePixelSamples += FBenchEngine::TracedPixels({Width, Height}, {2, 2}) * Spp;
        PlainLoop(Spp - Spp / 2);
    }
    const double PipelineRate = PipelinePixelSamples / std::max(PipelineWall, 1e-9);
    const double LoopRate = LoopPixelSamples / std::max(LoopWall, 1e-9);
    State.counters["PipelineSeconds"] = PipelineWall;
    State.counters["LoopSeconds"] = LoopWall;
    State.counters["LoopRays/s"] = double(LoopRays) / std::max(LoopWall, 1e-9);
    State.counters["RateRatio"] = PipelineRate / std::max(LoopRate, 1e-9); // target: at least 0.9
    State.counters["WallRatio"] = PipelineWall / std::max(LoopWall, 1e-9); // target: at most 1.15
    State.counters["GameFrameMeanMs"] = FrameMsSum / std::max<double>(double(Frames), 1.0);
    State.counters["GameFrameMaxMs"] = MaxFrameMs;
    State.counters["SliceMeanMs"] = 1e3 * RenderSeconds / std::max<double>(double(CaptureFrames), 1.0);
    std::printf(
        "[PTExportBench] %dx%d %d spp 2x2: pixel-samples/s ratio %.3f (target >= 0.9), wall ratio %.3f "
        "(target <= 1.15, aprons included), game-thread frame mean %.2f ms max %.2f ms, mean slice %.2f ms\n",
        Width, Height, Spp, PipelineRate / std::max(LoopRate, 1e-9), PipelineWall / std::max(LoopWall, 1e-9),
        FrameMsSum / std::max<double>(double(Frames), 1.0), MaxFrameMs,
        1e3 * RenderSeconds / std::max<double>(double(CaptureFrames), 1.0));
}
BENCHMARK(BM_PathTracedStillPipelineVsPlainLoop)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The same still in 2 x 2 tiles and untiled through the pipeline at the same samples, in alternation.
// Ratio: tiled wall time over untiled (target at most 1.1).
void BM_PathTracedStillTiledVsUntiled(benchmark::State& State)
{
    int32 Width = 640, Height = 360, Spp = 16;
    if (const char* Size = std::getenv("VELMORA_PT_TILED_BENCH"))
        std::sscanf(Size, "%d %d %d", &Width, &Height, &Spp);
    FBenchEngine Engine;
    if (!Engine.bStarted)
    {
        State.SkipWithError("engine did not start");
        return;
    }
    double TiledSeconds = 0.0, UntiledSeconds = 0.0, TiledRender = 0.0, UntiledRender = 0.0;
    bool bTiledFirst = true;
    for (auto _ : State)
    {
        FBenchEngine::FCaptureRun Tiled, Untiled;
        if (bTiledFirst)
            Tiled = Engine.Capture({Width, Height}, {2, 2}, Spp);
        Untiled = Engine.Capture({Width, Height}, {1, 1}, Spp);
        if (!bTiledFirst)
            Tiled = Engine.Capture({Width, Height}, {2, 2}, Spp);
        bTiledFirst = !bTiledFirst;
        if (!Tiled.bOk || !Untiled.bOk)
        {
            State.SkipWithError("capture failed");
            break;
        }
        TiledSeconds += Tiled.WallSeconds;
        UntiledSeconds += Untiled.WallSeconds;
        TiledRender += Tiled.RenderSeconds;
        UntiledRender += Untiled.RenderSeconds;
    }
    const double PixelRatio = FBenchEngine::PaddedPixels({Width, Height}, {2, 2}) /
                              FBenchEngine::PaddedPixels({Width, Height}, {1, 1});
    State.counters["TiledSeconds"] = TiledSeconds;
    State.counters["UntiledSeconds"] = UntiledSeconds;
    State.counters["PaddedPixelRatio"] = PixelRatio;
    // Time inside the captures' frames; the rest of the wall time is the run between them.
    State.counters["TiledRenderSeconds"] = TiledRender;
    State.counters["UntiledRenderSeconds"] = UntiledRender;
    State.counters["Ratio"] = TiledSeconds / std::max(UntiledSeconds, 1e-9);
    std::printf("[PTExportBench] %dx%d %d spp: 2x2 tiled over untiled wall %.3f (target <= 1.1), padded "
                "pixels %.3f\n",
                Width, Height, Spp, TiledSeconds / std::max(UntiledSeconds, 1e-9), PixelRatio);
}
BENCHMARK(BM_PathTracedStillTiledVsUntiled)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);
} // namespace

BENCHMARK_MAIN();
