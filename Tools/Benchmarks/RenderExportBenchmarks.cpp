// Still export: a 4096 x 4096 Lumen still in 3 x 3 tiles (wall time over the renderer's time for its
// frames), the feathered tile blit beside a memcpy of the same bytes, and the encoder's own overhead
// (SavePacked PNG and EXR beside the raw codec call).
#include "ImageCompositor.h"
#include "ImageExporter.h"
#include "RenderCaptureStats.h"
#include "RenderExportLibrary.h"

#include "Engine/Engine.h"
#include "Engine/World.h"
#include "HAL/IConsoleManager.h"
#include "HAL/PlatformMisc.h"
#include "IImageWrapperModule.h"
#include "LaunchEngineLoop.h"
#include "Math/Float16.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace
{
using FClock = std::chrono::steady_clock;
// Sets three export jobs against a reference timed in the same loop and reports both times with
// their ratio. The still benchmark starts a whole engine, ticks it until the capture session
// stops, and compares wall time with the frame seconds counted by the renderer. The blit and
// encoder benchmarks start no engine loop and work on generated pixels; each sets a console
// variable before its loop and unsets it afterwards, so that later benchmarks in the process do
// not inherit it.
double Seconds(FClock::time_point A, FClock::time_point B)
{
    return std::chrono::duration<double>(B - A).count();
}

std::string TempFolder()
{
    std::string Template = (std::filesystem::temp_directory_path() / "VelmoraExportBench-XXXXXX").string();
    return ::mkdtemp(Template.data()) ? Template : std::string("/tmp");
}

void BM_LumenStill4096In3x3VsRenderTime(benchmark::State& State)
{
    const std::string Project = TempFolder();
    FEngineLoop Loop{FEngineLoopParams()};
    if (Loop.PreInit("-Project=\"" + Project + "\" -ResX=8 -ResY=8") != 0)
    {
        State.SkipWithError("engine did not start");
        return;
    }
    Loop.Init();
    FModuleManager::Get().LoadModule("RenderExport");
    IConsoleManager::Get().FindConsoleVariable("r.Velmora.DirectionOnlySky")->Set(1, ECVF_SetByConsole);
    IConsoleManager::Get().FindConsoleVariable("r.RenderExport.CooldownFrames")->Set(0, ECVF_SetByConsole);
    double Wall = 0.0, Render = 0.0;
    for (auto _ : State)
    {
        // FrameRenderSeconds is used as a running total, so an iteration's share is a difference:
        // 12 s before and 20 s after count as 8 s.
        const FRenderCaptureStats Before = GetRenderCaptureStats();
        const auto T0 = FClock::now();
        URenderCaptureSession* Session = URenderExportLibrary::CaptureStill(
            GEngine->GetCurrentPlayWorld(), {4096, 4096}, {3, 3}, FVector(0, 0, 50), FRotator(10, 25, 0),
            80.0f, ERenderOutputFormat::PNG, Project + "/still.png", ERenderCaptureTech::Lumen, 4, false,
            1.0f, 0, -1.0f, false, 10.0f, false, EImageExportFormat::PNG, true, FRenderCaptureExposure(),
            -1.0f, -1, false, EStillUpscaleInputResolution::Auto, false, false);
        // Leaves the loop rather than the function, so the engine shutdown and folder removal
        // below still run.
        if (!Session)
        {
            State.SkipWithError("capture did not start");
            break;
        }
        // The session advances as the engine ticks, and no other loop drives it here, so this
        // thread ticks until it stops.
        while (Session->IsRunning())
            Loop.Tick();
        const auto T1 = FClock::now();
        Wall += Seconds(T0, T1);
        Render += GetRenderCaptureStats().FrameRenderSeconds - Before.FrameRenderSeconds;
    }
    // The lower bound of 1 avoids a division by zero if no iteration was completed.
    State.counters["ExportSeconds"] = Wall / std::max<double>(State.iterations(), 1);
    State.counters["RenderSeconds"] = Render / std::max<double>(State.iterations(), 1);
    State.counters["Ratio"] = Wall / std::max(Render, 1e-9); // target: at most 1.15
    // The process goes on to other benchmarks, so after the engine exits its exit request and
    // project folder setting are cleared, before the folder itself is deleted.
    Loop.Exit();
    ResetEngineExitRequest();
    FPaths::SetProjectDir("");
    std::filesystem::remove_all(Project);
}
// One iteration, as each one renders a complete tiled still.
BENCHMARK(BM_LumenStill4096In3x3VsRenderTime)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_BlitTileFeatherVsMemcpy(benchmark::State& State)
{
    IConsoleManager::Get().FindConsoleVariable("r.RenderExport.TileBlend")->Set(1, ECVF_SetByConsole);
    const FCaptureTilePlan Plan = MakeCaptureTilePlan({4096, 4096}, {3, 3}, 0.35);
    // Eight bytes a pixel: four channels of 16-bit floats, matching the PF_FloatRGBA format given
    // to the compositor.
    std::vector<uint8> Tile(size_t(Plan.PaddedSize.X) * Plan.PaddedSize.Y * 8);
    std::mt19937 Random(7);
    // Steps by two bytes, one half float at a time, with values from 0 to 0.999. The seed is
    // fixed, so the tile is the same in every run.
    for (size_t I = 0; I < Tile.size(); I += 2)
    {
        const uint16 Bits = FFloat16::FloatToHalfBits(float(Random() % 1000) / 1000.0f);
        std::memcpy(&Tile[I], &Bits, 2);
    }
    // Set up once outside the loop, so its initialisation is not timed. The iterations all blend
    // into the same canvas.
    FImageCompositor Compositor;
    Compositor.Init(Plan.OutputSize, PF_FloatRGBA, true);
    std::vector<uint8> Copy(Tile.size());
    double BlitSeconds = 0.0, CopySeconds = 0.0;
    for (auto _ : State)
    {
        const auto T0 = FClock::now();
        // Counted from zero, tile (1, 1) is the middle of the 3 x 3 grid and has a neighbour on
        // every side.
        BlitTile(Compositor, Tile.data(), int64(Tile.size()), 1, 1, Plan);
        const auto T1 = FClock::now();
        // Copies the whole padded tile, the same byte count that is handed to the blit.
        // DoNotOptimize keeps the compiler from dropping a copy whose result is never read.
        std::memcpy(Copy.data(), Tile.data(), Tile.size());
        benchmark::DoNotOptimize(Copy.data());
        const auto T2 = FClock::now();
        BlitSeconds += Seconds(T0, T1);
        CopySeconds += Seconds(T1, T2);
    }
    State.counters["BlitMs"] = 1e3 * BlitSeconds / State.iterations();
    State.counters["MemcpyMs"] = 1e3 * CopySeconds / State.iterations();
    State.counters["Ratio"] = BlitSeconds / std::max(CopySeconds, 1e-12);
    IConsoleManager::Get().FindConsoleVariable("r.RenderExport.TileBlend")->Unset(ECVF_SetByConsole);
}
BENCHMARK(BM_BlitTileFeatherVsMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// SavePacked against SetRaw + GetCompressed of the same pixels, in alternation.
void SavePackedVsRawEncoder(benchmark::State& State, EImageExportFormat Format)
{
    IConsoleManager::Get().FindConsoleVariable("r.RenderExport.Log.PixelStats")->Set(0, ECVF_SetByConsole);
    const int32 W = 2048, H = 2048;
    const bool bExr = Format == EImageExportFormat::EXR;
    // EXR takes four half floats a pixel and PNG four bytes, so the buffers are 32 MiB and 16 MiB.
    std::vector<uint8> Pixels(size_t(W) * H * (bExr ? 8 : 4));
    std::mt19937 Random(11);
    for (size_t I = 0; I < Pixels.size(); I += 2)
    {
        // EXR gets a ramp from 0 to just below 1 that repeats every 4096 bytes, or 512 pixels. PNG
        // gets random bytes, with the mask holding each one to 0 to 15, so the data is noisy yet
        // still compressible.
        const uint16 Bits =
            bExr ? FFloat16::FloatToHalfBits(float(I % 4096) / 4096.0f) : uint16(Random() & 0x0F0F);
        std::memcpy(&Pixels[I], &Bits, 2);
    }
    const std::string Folder = TempFolder();
    IImageWrapperModule& Codecs = FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper");
    double SaveSeconds = 0.0, RawSeconds = 0.0;
    for (auto _ : State)
    {
        const auto T0 = FClock::now();
        // This side is given a file path, while the raw side ends with bytes in memory, so the
        // cost of writing the file counts towards the overhead.
        ImageExporter::SavePacked(
            Folder + (bExr ? "/a.exr" : "/a.png"), Format, Pixels.data(), int64(Pixels.size()), W, H,
            bExr ? ImageExporter::LayoutHalfRGBA : ImageExporter::LayoutBGRA8, 100, false);
        const auto T1 = FClock::now();
        // A new wrapper per iteration, so nothing compressed earlier can be reused. It gets the
        // same pixels, channel order and bit depth as SavePacked.
        auto Wrapper = Codecs.CreateImageWrapper(bExr ? EImageFormat::EXR : EImageFormat::PNG);
        Wrapper->SetRaw(Pixels.data(), int64(Pixels.size()), W, H,
                        bExr ? ERGBFormat::RGBAF : ERGBFormat::BGRA, bExr ? 16 : 8);
        // Uses the same quality value, 100, as the SavePacked call. Reading the size keeps the
        // result in use.
        benchmark::DoNotOptimize(Wrapper->GetCompressed(100).size());
        const auto T2 = FClock::now();
        SaveSeconds += Seconds(T0, T1);
        RawSeconds += Seconds(T1, T2);
    }
    State.counters["SavePackedMs"] = 1e3 * SaveSeconds / State.iterations();
    State.counters["RawEncoderMs"] = 1e3 * RawSeconds / State.iterations();
    // For example, 110 ms for SavePacked against 100 ms for the raw codec gives 1.1.
    State.counters["Ratio"] = SaveSeconds / std::max(RawSeconds, 1e-12); // target: at most 1.1
    std::filesystem::remove_all(Folder);
    IConsoleManager::Get().FindConsoleVariable("r.RenderExport.Log.PixelStats")->Unset(ECVF_SetByConsole);
}
void BM_SavePackedPngVsRawEncoder(benchmark::State& State)
{
    SavePackedVsRawEncoder(State, EImageExportFormat::PNG);
}
void BM_SavePackedExrVsRawEncoder(benchmark::State& State)
{
    SavePackedVsRawEncoder(State, EImageExportFormat::EXR);
}
// The two formats are registered separately, so each gets its own five-second minimum and its own
// ratio.
BENCHMARK(BM_SavePackedPngVsRawEncoder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_SavePackedExrVsRawEncoder)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
} // namespace

BENCHMARK_MAIN();
