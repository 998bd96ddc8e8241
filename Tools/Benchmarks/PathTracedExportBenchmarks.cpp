// A path-traced still through the export pipeline (2 x 2 tiles) beside a plain loop of the path tracer
// rendering the same image untiled, on the renderer benchmark's room: pixel-samples per second as a
// ratio (target at least 0.85), wall time over the loop's (aprons included), and the game thread's
// time per frame beside the mean slice time. VELMORA_PT_BENCH="W H SPP" changes the size (default
// 640 360 16; the 1920 1080 64 takes minutes on this CPU device).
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
#include "RenderGraphUtils.h"
#include "RenderTestScenes.h"
#include "RendererSceneSubsystem.h"
#include "RenderingThread.h"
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
double Seconds(FClock::time_point A, FClock::time_point B) { return std::chrono::duration<double>(B - A).count(); }

class FPassThroughDenoiser final : public IPathTracingSpatialDenoiser
{
public:
    void AddPasses(FRDGBuilder& GraphBuilder, const FSceneView&, const FPathTracingSpatialDenoiserInputs& Inputs) const override
    {
        AddCopyTexturePass(GraphBuilder, Inputs.Color, Inputs.Output);
    }
};

void SetCVar(const char* Name, const char* Value)
{
    if (IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name))
        Variable->Set(Value, ECVF_SetByConsole);
}

void BM_PathTracedStillPipelineVsPlainLoop(benchmark::State& State)
{
    int32 Width = 640, Height = 360, Spp = 16;
    if (const char* Size = std::getenv("VELMORA_PT_BENCH"))
        std::sscanf(Size, "%d %d %d", &Width, &Height, &Spp);
    std::string Project = (std::filesystem::temp_directory_path() / "VelmoraPTBench-XXXXXX").string();
    if (!::mkdtemp(Project.data()))
        Project = "/tmp";
    FEngineLoop Loop{FEngineLoopParams()};
    if (Loop.PreInit("-Project=\"" + Project + "\" -ResX=8 -ResY=8") != 0)
    {
        State.SkipWithError("engine did not start");
        return;
    }
    Loop.Init();
    FModuleManager::Get().LoadModule("RenderExport");
    SetCVar("r.RenderExport.CooldownFrames", "0");
    SetCVar("r.RenderExport.PathTracer.AdaptiveSampling", "0");
    RegisterPathTracingSpatialDenoiser(std::make_unique<FPassThroughDenoiser>(), "BenchPassThrough");
    UWorld* World = GEngine->GetCurrentPlayWorld();
    FScene* Scene = URendererSceneSubsystem::GetScene(World);
    RendererTest::AddSphereGridRoom(*Scene);
    Scene->PrepareForRendering();
    const FVector Location(-350, 0, 220);
    const FRotator Rotation(-18, 0, 0);
    const float Fov = 70.0f, Near = 10.0f;

    double PipelineWall = 0.0, LoopWall = 0.0, MaxFrameMs = 0.0, FrameMsSum = 0.0, RenderSeconds = 0.0;
    uint64 Frames = 0, LoopRays = 0, CaptureFrames = 0;
    double PipelinePixelSamples = 0.0, LoopPixelSamples = 0.0;
    for (auto _ : State)
    {
        const FRenderCaptureStats Before = GetRenderCaptureStats();
        const auto T0 = FClock::now();
        URenderCaptureSession* Session = URenderExportLibrary::CaptureStill(
            World, {Width, Height}, {2, 2}, Location, Rotation, Fov, ERenderOutputFormat::PNG, Project + "/pt.png",
            ERenderCaptureTech::PathTracer, 0, false, 1.0f, Spp, 0.0f, false, Near, false, EImageExportFormat::PNG,
            false, FRenderCaptureExposure(), -1.0f, -1, false, EStillUpscaleInputResolution::Auto, false, false);
        if (!Session)
        {
            State.SkipWithError("capture did not start");
            break;
        }
        while (Session->IsRunning())
        {
            const auto F0 = FClock::now();
            Loop.Tick();
            const double Ms = Seconds(F0, FClock::now()) * 1e3;
            MaxFrameMs = std::max(MaxFrameMs, Ms);
            FrameMsSum += Ms;
            ++Frames;
        }
        FlushRenderingCommands();
        PipelineWall += Seconds(T0, FClock::now());
        const FRenderCaptureStats After = GetRenderCaptureStats();
        RenderSeconds += After.FrameRenderSeconds - Before.FrameRenderSeconds;
        CaptureFrames += After.FramesRendered - Before.FramesRendered;
        if (Session->Result != ERenderCaptureResult::Success)
        {
            State.SkipWithError("capture failed");
            break;
        }
        // Every tile traces its padded size.
        const double Apron = 0.08; // r.RenderExport.PathTracer.ApronRatio
        const double CoreW = double((Width + 1) / 2), CoreH = double((Height + 1) / 2);
        PipelinePixelSamples += 4.0 * (CoreW + 2 * std::ceil(CoreW * Apron)) * (CoreH + 2 * std::ceil(CoreH * Apron)) * Spp;

        // The plain loop: the same view, untiled, sample after sample until the cap.
        FSceneViewFamily Family;
        FSceneView View;
        FSceneViewState ViewState;
        Family.TargetSize = FIntPoint(Width, Height);
        Family.EngineShowFlags.PathTracing = true;
        Family.Views = {&View};
        View.Family = &Family;
        View.State = &ViewState;
        View.ViewLocation = Location;
        View.ViewRotation = Rotation;
        View.UnscaledViewRect = FIntRect(0, 0, Width, Height);
        View.ProjectionMatrix = MakeReversedZPerspectiveMatrix(Fov * 3.14159265358979323846 / 360.0, Width, Height, Near);
        View.bIsOfflineRender = true;
        View.FinalPostProcessSettings.bOverride_PathTracingSamplesPerPixel = true;
        View.FinalPostProcessSettings.PathTracingSamplesPerPixel = Spp;
        View.FinalPostProcessSettings.PathTracingMaxBounces = 8;
        FRenderImage Color;
        const auto L0 = FClock::now();
        // The renderer runs on the rendering thread, as the pipeline's slices do.
        ENQUEUE_RENDER_COMMAND(BenchPlainPathTraceLoop)(
            [&]
            {
                for (int32 Call = 0; Call < Spp * 4 + 8; ++Call)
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
        LoopPixelSamples += double(Width) * Height * Spp;
    }
    const double PipelineRate = PipelinePixelSamples / std::max(PipelineWall, 1e-9);
    const double LoopRate = LoopPixelSamples / std::max(LoopWall, 1e-9);
    State.counters["PipelineSeconds"] = PipelineWall;
    State.counters["LoopSeconds"] = LoopWall;
    State.counters["LoopRays/s"] = double(LoopRays) / std::max(LoopWall, 1e-9);
    State.counters["RateRatio"] = PipelineRate / std::max(LoopRate, 1e-9); // target: at least 0.85
    State.counters["WallRatio"] = PipelineWall / std::max(LoopWall, 1e-9);
    State.counters["GameFrameMeanMs"] = FrameMsSum / std::max<double>(double(Frames), 1.0);
    State.counters["GameFrameMaxMs"] = MaxFrameMs;
    State.counters["SliceMeanMs"] = 1e3 * RenderSeconds / std::max<double>(double(CaptureFrames), 1.0);
    std::printf("[PTExportBench] %dx%d %d spp 2x2: pixel-samples/s ratio %.3f (target >= 0.85), wall ratio %.3f "
                "(aprons included), game-thread frame mean %.2f ms max %.2f ms, mean slice %.2f ms\n",
                Width, Height, Spp, PipelineRate / std::max(LoopRate, 1e-9), PipelineWall / std::max(LoopWall, 1e-9),
                FrameMsSum / std::max<double>(double(Frames), 1.0), MaxFrameMs,
                1e3 * RenderSeconds / std::max<double>(double(CaptureFrames), 1.0));
    UnregisterPathTracingDenoiser("BenchPassThrough");
    Loop.Exit();
    ResetEngineExitRequest();
    FPaths::SetProjectDir("");
    std::filesystem::remove_all(Project);
}
BENCHMARK(BM_PathTracedStillPipelineVsPlainLoop)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
} // namespace

BENCHMARK_MAIN();
