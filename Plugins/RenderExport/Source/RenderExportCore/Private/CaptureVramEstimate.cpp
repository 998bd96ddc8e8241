/*
 * Predicts whether a capture will fit in video memory, picks a tile grid that keeps tiles near a
 * target pixel count, and reports memory use while a capture runs. The estimate and the grid are
 * advice: both are computed from the parameters, console variables and RHI statistics and
 * returned, without changing the parameters or stopping the capture. The probe sets the RHI's
 * texture statistics beside the driver query's budget and usage, warns under pressure, and at a
 * higher level runs memory dump commands. The names of those commands collect in a process-wide
 * list behind a lock, which callers can copy.
 */
#include "CaptureVramEstimate.h"

#include "RenderCaptureTypes.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include "Engine/Engine.h"
#include "HAL/IConsoleManager.h"
#include "Misc/OutputDevice.h"
#include "RHI.h"
#include "RHICapabilities.h"
#include "String/Printf.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace
{
constexpr double GiB = 1073741824.0;

// Guards GDumpLog, both while the probe appends and while a caller copies it.
std::mutex GDumpLogLock;
std::vector<FString> GDumpLog;

int64 TextureBytesInUse(const FTextureMemoryStats& Stats)
{
    return Stats.StreamingMemorySize + Stats.NonStreamingMemorySize;
}
} // namespace

FRenderVramEstimate EstimateVram(const FRenderCaptureParams& Params)
{
    const bool bTiled = Params.TileCount.X > 1 || Params.TileCount.Y > 1;
    int64 PixelW = Params.FullResolution.X, PixelH = Params.FullResolution.Y;
    if (bTiled)
    {
        // Size of one rendered tile along an axis: its owned pixels plus an apron on both sides.
        // For 7680 pixels, 4 tiles and a ratio of 0.125, it owns 1920, adds 240 per side and
        // renders 2400. Once either axis is tiled both go through here, so an axis with a single
        // tile gets an apron too.
        const auto Padded = [&](int32 Full, int32 Tiles)
        {
            const int64 Count = std::max(Tiles, 1);
            // Rounds up so the tiles cover the whole axis: 1000 pixels over 3 tiles gives 334, not
            // 333.
            const int64 Owned = (int64(Full) + Count - 1) / Count;
            const int64 Apron = int64(std::ceil(float(Owned) * Params.ApronRatio));
            return Owned + 2 * Apron;
        };
        PixelW = Padded(Params.FullResolution.X, Params.TileCount.X);
        PixelH = Padded(Params.FullResolution.Y, Params.TileCount.Y);
    }
    const int64 Pixels = PixelW * PixelH;
    FRenderVramEstimate Estimate;
    // A per-pixel cost, at least one byte, plus a fixed 2500 MiB that is charged whatever the
    // resolution.
    Estimate.EstimatedBytes =
        Pixels * int64(std::max(RenderExportCVars::GetInt("r.RenderExport.Vram.BytesPerPixel"), 1)) +
        2621440000ll;

    FTextureMemoryStats Stats;
    RHIGetTextureMemoryStats(Stats);
    // Dedicated memory is preferred and total graphics memory is the fallback. With neither
    // reported this stays 0 and no shortage is predicted.
    int64 Available = Stats.DedicatedVideoMemory > 0  ? Stats.DedicatedVideoMemory
                      : Stats.TotalGraphicsMemory > 0 ? Stats.TotalGraphicsMemory
                                                      : 0;
    const int64 InUse = TextureBytesInUse(Stats);
    if (Available > 0 && InUse > 0)
        Available = std::max<int64>(Available - InUse, 0);
    Estimate.AvailableBytes = Available;
    // The margin scales what is available, not the estimate: with 10 GiB available and a margin of
    // 0.9, anything above 9 GiB is flagged.
    Estimate.bLikelyOOM =
        Available > 0 && Estimate.EstimatedBytes > int64(double(Params.VramSafetyMargin) * double(Available));
    if (Estimate.bLikelyOOM)
    {
        UE_LOG(LogRenderExport, Warning,
               "VRAM pre-flight: estimated %.2f GB vs available ~%.2f GB at %dx%d (%s). This may exceed VRAM "
               "and "
               "CRASH (device removal), not just fail. Consider tiling or a lower resolution.",
               double(Estimate.EstimatedBytes) / GiB, double(Available) / GiB, int32(PixelW), int32(PixelH),
               bTiled ? "tiled" : "non-tiled");
    }
    return Estimate;
}

// Chooses a square grid from the pixel count alone. For 7680x4320 and a target of 8,000,000 pixels
// the ratio is about 4.15 and its root 2.04, which rounds up to 3x3 tiles of about 3.7 million
// pixels. The cap wins over the target, so very large outputs can end up with bigger tiles. Aprons
// are not counted.
FIntPoint ComputeAutoTileCount(const FRenderCaptureParams& Params)
{
    const int64 Full = int64(Params.FullResolution.X) * int64(Params.FullResolution.Y);
    const int32 Cap = std::clamp(RenderExportCVars::GetInt("r.RenderExport.Vram.MaxTilesPerAxis"), 1, 64);
    if (Full < 1)
        return FIntPoint(1, 1);
    const int64 Target =
        std::max<int64>(RenderExportCVars::GetInt("r.RenderExport.Tile.TargetPixelsPerTile"), 1);
    const double Root = std::ceil(std::sqrt(double(Full) / double(Target)));
    // Clamped while still a double, so a huge ratio cannot overflow the conversion to int32.
    const int32 N = int32(std::clamp(Root, 1.0, double(Cap)));
    FTextureMemoryStats Stats;
    RHIGetTextureMemoryStats(Stats);
    UE_LOG(LogRenderExport, Log,
           "[AutoTile] %dx%d (%.2fMpx): targetPerTile=%.2fMpx -> %dx%d tiles (each owns ~%.2fMpx; "
           "texResidentNow=%.2fGB, advisory only).",
           Params.FullResolution.X, Params.FullResolution.Y, double(Full) * 1e-6, double(Target) * 1e-6, N, N,
           double(Full) / (double(N) * N) * 1e-6, double(TextureBytesInUse(Stats)) / GiB);
    return FIntPoint(N, N);
}

bool QueryDriverVideoMemory(uint64& OutBudget, uint64& OutUsage, uint64& OutNonLocalUsage)
{
    // One adapter, the device itself: its budget is the simulated video memory and its usage the
    // device's own accounting. The query cannot fail.
    static const bool bListed = []
    {
        // Runs as the initialiser of a function-local static, so the adapter line is logged on the
        // first query only.
        UE_LOG(LogRenderExport, Log,
               "[VramProbe] DXGI driver-memory query: %d matching adapter(s) for vendor=0x%04X device=0x%04X",
               1, RHIGetCapabilities().VendorId, GRHIDeviceId);
        return true;
    }();
    (void)bListed;
    const FRHIVideoMemoryInfo Info = RHIGetVideoMemoryInfo();
    OutBudget = Info.BudgetBytes;
    OutUsage = Info.UsageBytes;
    OutNonLocalUsage = Info.NonLocalUsageBytes;
    return true;
}

void LogVramProbe(UWorld* World, const FString& Phase, FIntPoint Resolution, bool bTiled)
{
    const int32 Level = RenderExportCVars::GetInt("r.RenderExport.DumpVram");
    if (Level <= 0)
        return;
    FTextureMemoryStats Stats;
    RHIGetTextureMemoryStats(Stats);
    FString Driver = " driver=n/a";
    bool bPressure = false;
    uint64 Budget = 0, Usage = 0, NonLocal = 0;
    if (QueryDriverVideoMemory(Budget, Usage, NonLocal))
    {
        const double Ratio = Budget ? double(Usage) / double(Budget) : 0.0;
        Driver = Printf(" driver=%.2f/%.2fGB (%.0f%%) nonlocal=%.2fGB", double(Usage) / GiB,
                        double(Budget) / GiB, Ratio * 100.0, double(NonLocal) / GiB);
        // Two ways to be under pressure: above 90% of the budget, or above 75% with more than 1
        // GiB already in non-local memory. At 80% usage the non-local amount therefore decides.
        bPressure = Budget != 0 && (Ratio > 0.9 || (Ratio > 0.75 && double(NonLocal) > GiB));
    }
    UE_LOG(LogRenderExport, Log,
           "[VramProbe:%s] res=%dx%d tiled=%d |%s | budget(Dedicated)=%.2fGB Total=%.2fGB "
           "texUsed(Stream+NonStream)=%.2fGB (Stream=%.2f NonStream=%.2f)",
           Phase, Resolution.X, Resolution.Y, int32(bTiled), Driver, double(Stats.DedicatedVideoMemory) / GiB,
           double(Stats.TotalGraphicsMemory) / GiB, double(TextureBytesInUse(Stats)) / GiB,
           double(Stats.StreamingMemorySize) / GiB, double(Stats.NonStreamingMemorySize) / GiB);
    if (bPressure)
        UE_LOG(LogRenderExport, Warning,
               "[VramProbe:%s] VRAM PRESSURE:%s — an allocation failure is likely from here on.", Phase,
               Driver);
    if (Level >= 2)
    {
        for (const char* Command : {"rhi.DumpMemory", "D3D12.DumpTrackedAllocations"})
        {
            if (GEngine)
                GEngine->Exec(World, Command, *GLog);
            else
                IConsoleManager::Get().Exec(World, Command, *GLog);
            std::lock_guard<std::mutex> Guard(GDumpLogLock);
            // Recorded after the call whatever its outcome, since the result of Exec is not looked
            // at.
            GDumpLog.push_back(Command);
        }
    }
}

std::vector<FString> GetExecutedVramDumpCommands()
{
    // The return value is copied before the guard is released, so the caller owns a stable
    // snapshot.
    std::lock_guard<std::mutex> Guard(GDumpLogLock);
    return GDumpLog;
}
