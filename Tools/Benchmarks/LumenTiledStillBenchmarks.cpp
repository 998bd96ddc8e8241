// A wide Lumen still in 3 x 1 tiles beside the same still untiled, on the renderer benchmark's room:
// the tiled wall time over the untiled one, printed beside the pixel ratio the aprons impose (the
// target: the tiled still costs no more than its extra pixels). VELMORA_LUMEN_TILE_BENCH="W H" changes
// the size (default 6000 600; 12000 1200 takes minutes on this CPU device).
#include "RenderCaptureSession.h"
#include "RenderExportLibrary.h"

#include "Engine/Engine.h"
#include "Engine/World.h"
#include "HAL/IConsoleManager.h"
#include "HAL/PlatformMisc.h"
#include "LaunchEngineLoop.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"
#include "RendererSceneSubsystem.h"
#include "RenderingThread.h"
#include "RenderTestScenes.h"
#include "Scene.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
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

void SetCVar(const char* Name, const char* Value)
{
    if (IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name))
        Variable->Set(Value, ECVF_SetByConsole);
}

void BM_LumenStill3x1TiledVsUntiled(benchmark::State& State)
{
    int32 Width = 6000, Height = 600;
    if (const char* Size = std::getenv("VELMORA_LUMEN_TILE_BENCH"))
        std::sscanf(Size, "%d %d", &Width, &Height);
    std::string Project = (std::filesystem::temp_directory_path() / "VelmoraLumenTileBench-XXXXXX").string();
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
    // Kernels and aprons scale with the viewport's height; the 8-pixel headless viewport would widen them.
    SetCVar("r.RenderExport.PostProcess.DofRefHeight", "1080");
    UWorld* World = GEngine->GetCurrentPlayWorld();
    FScene* Scene = URendererSceneSubsystem::GetScene(World);
    RendererTest::AddSphereGridRoom(*Scene);
    Scene->PrepareForRendering();

    // Wall time of one still; negative when it did not complete.
    auto RunStill = [&](FIntPoint Tiles, const char* File)
    {
        const auto T0 = FClock::now();
        URenderCaptureSession* Session = URenderExportLibrary::CaptureStill(
            World, {Width, Height}, Tiles, FVector(-350, 0, 220), FRotator(-18, 0, 0), 100.0f,
            ERenderOutputFormat::PNG, Project + "/" + File, ERenderCaptureTech::Lumen, 4, false, 1.0f, 0,
            -1.0f, false, 10.0f, false, EImageExportFormat::PNG, true, FRenderCaptureExposure(), -1.0f, -1,
            false, EStillUpscaleInputResolution::Auto, false, false);
        if (!Session)
            return -1.0;
        while (Session->IsRunning())
            Loop.Tick();
        FlushRenderingCommands();
        return Session->GetResult() == ERenderCaptureResult::Success ? Seconds(T0, FClock::now()) : -1.0;
    };
    double Untiled = 0.0, Tiled = 0.0;
    for (auto _ : State)
    {
        const double A = RunStill({1, 1}, "untiled.png");
        const double B = RunStill({3, 1}, "tiled.png");
        if (A < 0.0 || B < 0.0)
        {
            State.SkipWithError("a still did not complete");
            break;
        }
        Untiled += A;
        Tiled += B;
    }
    // The tiles' padded pixels over the still's: the apron is 0.35 of the tile's core each way.
    const double Apron = 0.35;
    const double CoreW = std::ceil(Width / 3.0), CoreH = Height;
    const double PixelRatio = 3.0 * (CoreW + 2 * std::ceil(CoreW * Apron)) *
                              (CoreH + 2 * std::ceil(CoreH * Apron)) / (double(Width) * Height);
    const double Ratio = Tiled / std::max(Untiled, 1e-9);
    State.counters["UntiledSeconds"] = Untiled / std::max<double>(State.iterations(), 1);
    State.counters["TiledSeconds"] = Tiled / std::max<double>(State.iterations(), 1);
    State.counters["TiledOverUntiled"] = Ratio;
    State.counters["ApronPixelRatio"] = PixelRatio; // target: TiledOverUntiled at most this
    State.counters["TargetMet"] = Ratio <= PixelRatio ? 1.0 : 0.0;
    Loop.Exit();
    ResetEngineExitRequest();
    FPaths::SetProjectDir("");
    std::filesystem::remove_all(Project);
}
BENCHMARK(BM_LumenStill3x1TiledVsUntiled)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
} // namespace

BENCHMARK_MAIN();
