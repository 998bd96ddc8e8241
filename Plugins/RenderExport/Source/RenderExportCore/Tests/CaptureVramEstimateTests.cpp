/*
 * Checks the video memory pre-flight against figures worked out by hand: the bytes one tile needs,
 * the memory left, the warning, the automatic tile grid, the video estimate and the probe's log
 * lines. Scoped console variables set the simulated budget and the tuning values, and they must be
 * in place before the call they are meant to affect. Budget and texture usage belong to the whole
 * process, so the checks read the current usage or compare before and after instead of assuming an
 * empty start.
 */
#include "CaptureVramEstimate.h"
#include "LogText.h"
#include "RenderCaptureTypes.h"
#include "RenderExportVideoLibrary.h"
#include "ScopedCVar.h"

#include "Logging/LogCapture.h"
#include "RHI.h"
#include "String/Printf.h"

#include <gtest/gtest.h>

namespace
{
constexpr int64 MiB = 1048576;

// Streaming and non-streaming textures both count against the budget, so the expected availability
// has to subtract their sum.
int64 TexturesInUse()
{
    FTextureMemoryStats Stats;
    RHIGetTextureMemoryStats(Stats);
    return Stats.StreamingMemorySize + Stats.NonStreamingMemorySize;
}

FRenderCaptureParams Request(FIntPoint Size, FIntPoint Tiles, float Apron = 0.03f)
{
    FRenderCaptureParams Params;
    Params.FullResolution = Size;
    Params.TileCount = Tiles;
    Params.ApronRatio = Apron;
    return Params;
}
} // namespace

// Estimates, availability and the automatic grid as one table.
TEST(CaptureVramEstimateTest, EstimatesAndAutomaticTileCounts)
{
    // 1 GiB of the 8 GiB budget is held by textures (on top of whatever the process already holds).
    FScopedCVar Budget("r.RHI.SimulatedVideoMemoryMB", "8192");
    FTextureRHIRef Resident =
        RHICreateTexture(FRHITextureCreateDesc::Create2D("Resident", 4096, 4096, PF_FloatRGBA)); // 128 MiB
    ASSERT_TRUE(Resident);
    // Read after Resident exists and used for all cases, so nothing in the loop may keep a texture
    // alive or the equality on AvailableBytes fails.
    const int64 Available = 8192 * MiB - TexturesInUse();
    // Estimated is the pixels of one rendered tile times the bytes per pixel, plus a fixed 2500
    // MiB. For 7680x4320 in 3x3 tiles a tile owns 2560x1440; an apron of 0.125 on both sides makes
    // it 3200x1800, or 5760000 pixels. A single tile gets no apron, an uneven split rounds up
    // (1001 / 2 gives 501), and a setting of 0 bytes per pixel counts as 1. AutoTiles follows from
    // Size alone: 1000x1000 fits one tile, while one more column already needs 2x2.
    struct FCase
    {
        FIntPoint Size;
        FIntPoint Tiles;
        float Apron;
        const char* BytesPerPixel;
        int64 Estimated;
        FIntPoint AutoTiles;
    } Cases[] = {
        {{3840, 2160}, {1, 1}, 0.03f, "400", 8294400ll * 400 + 2621440000ll, {3, 3}},
        {{7680, 4320}, {3, 3}, 0.125f, "400", 5760000ll * 400 + 2621440000ll, {6, 6}},
        {{1920, 1080}, {1, 1}, 0.03f, "400", 2073600ll * 400 + 2621440000ll, {2, 2}},
        {{1920, 1080}, {1, 1}, 0.03f, "0", 2073600ll + 2621440000ll, {2, 2}},
        {{1000, 1000}, {1, 1}, 0.03f, "400", 1000000ll * 400 + 2621440000ll, {1, 1}},
        {{1001, 1000}, {2, 1}, 0.0f, "400", 501ll * 1000 * 400 + 2621440000ll, {2, 2}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Printf("%dx%d tiles %dx%d", Case.Size.X, Case.Size.Y, Case.Tiles.X, Case.Tiles.Y));
        FScopedCVar Bpp("r.RenderExport.Vram.BytesPerPixel", Case.BytesPerPixel);
        const FRenderCaptureParams Params = Request(Case.Size, Case.Tiles, Case.Apron);
        const FRenderVramEstimate Estimate = EstimateVram(Params);
        EXPECT_EQ(Estimate.EstimatedBytes, Case.Estimated);
        EXPECT_EQ(Estimate.AvailableBytes, Available);
        // The flag compares with 85% of what is available, not with all of it. The largest
        // estimate here is 5664 MiB, and the limit is at most about 6854 MiB once Resident holds
        // its 128 MiB.
        EXPECT_EQ(Estimate.bLikelyOOM, Case.Estimated > int64(0.85 * double(Available)));
        EXPECT_EQ(ComputeAutoTileCount(Params), Case.AutoTiles);
    }
}

TEST(CaptureVramEstimateTest, ALikelyOverflowOnlyWarnsAndNoStatisticsMeansNoWarning)
{
    {
        FScopedCVar Budget("r.RHI.SimulatedVideoMemoryMB", "4096");
        FScopedLogCapture Log;
        // 5760000 * 400 + 2621440000 is 4925440000 bytes, printed as 4.59 GB. That exceeds the
        // whole 4096 MiB budget, so the flag is set however little the process holds.
        const FRenderVramEstimate Estimate = EstimateVram(Request({7680, 4320}, {3, 3}, 0.125f));
        EXPECT_TRUE(Estimate.bLikelyOOM);
        EXPECT_TRUE(LogHas(Log, "VRAM pre-flight: estimated 4.59 GB vs available ~"));
        EXPECT_TRUE(LogHas(
            Log, "at 3200x1800 (tiled). This may exceed VRAM and CRASH (device removal), not just fail."));
    }
    {
        FScopedCVar Budget("r.RHI.SimulatedVideoMemoryMB", "0");
        FScopedLogCapture Log;
        // A budget of 0 stands for missing statistics: availability is reported as 0, yet it must
        // not be read as a full card.
        const FRenderVramEstimate Estimate = EstimateVram(Request({7680, 4320}, {1, 1}));
        EXPECT_EQ(Estimate.AvailableBytes, 0);
        EXPECT_FALSE(Estimate.bLikelyOOM);
        EXPECT_EQ(LogCount(Log, "VRAM pre-flight"), 0);
    }
}

TEST(CaptureVramEstimateTest, AutomaticGridCapAndItsLine)
{
    {
        FScopedCVar Cap("r.RenderExport.Vram.MaxTilesPerAxis", "0");
        // A cap below 1 is raised to 1, so the grid never has zero tiles; without the cap this
        // size gives 6x6.
        EXPECT_EQ(ComputeAutoTileCount(Request({7680, 4320}, {0, 0})), FIntPoint(1, 1));
    }
    {
        FScopedCVar Cap("r.RenderExport.Vram.MaxTilesPerAxis", "100");
        // One pixel per tile asks for far more than 64 tiles per axis, so the result shows the
        // upper limit on the cap itself: 100 is cut to 64.
        FScopedCVar Target("r.RenderExport.Tile.TargetPixelsPerTile", "1");
        EXPECT_EQ(ComputeAutoTileCount(Request({7680, 4320}, {0, 0})), FIntPoint(64, 64));
    }
    // Opened after the blocks above so that their grids leave no lines in it. An empty size gives
    // 1x1 silently, and the next size then logs 8294400 / 9 = 921600 pixels per tile, the 0.92Mpx
    // in the text.
    FScopedLogCapture Log;
    EXPECT_EQ(ComputeAutoTileCount(Request({0, 0}, {0, 0})), FIntPoint(1, 1));
    EXPECT_EQ(LogCount(Log, "[AutoTile]"), 0);
    EXPECT_EQ(ComputeAutoTileCount(Request({3840, 2160}, {0, 0})), FIntPoint(3, 3));
    EXPECT_TRUE(
        LogHas(Log, "[AutoTile] 3840x2160 (8.29Mpx): targetPerTile=1.00Mpx -> 3x3 tiles (each owns ~0.92Mpx; "
                    "texResidentNow="));
}

TEST(CaptureVramEstimateTest, VideoEstimateClampsTheSize)
{
    FScopedCVar Bpp("r.RenderExport.Vram.BytesPerPixel", "400");
    using L = URenderExportVideoLibrary;
    // Each axis is clamped on its own, so the square request becomes 3840x2160 and the result
    // truncates to 5664 MB.
    EXPECT_EQ(L::EstimateVideoVramMB(FIntPoint(5000, 5000)),
              int32((3840ll * 2160 * 400 + 2621440000ll) / MiB));
    // A negative width rises to the minimum of 64 and the odd height drops to the even 100, which
    // gives 2502 MB.
    EXPECT_EQ(L::EstimateVideoVramMB(FIntPoint(-5, 101)), int32((64ll * 100 * 400 + 2621440000ll) / MiB));
}

TEST(CaptureVramEstimateTest, ProbeLinesPressureAndDumps)
{
    // NonLocal starts at 1 so that the 0 expected below proves the query wrote it.
    uint64 Budget = 0, Usage = 0, NonLocal = 1;
    ASSERT_TRUE(QueryDriverVideoMemory(Budget, Usage, NonLocal));
    EXPECT_EQ(Budget, RHIGetVideoMemoryInfo().BudgetBytes);
    EXPECT_EQ(NonLocal, 0u);
    {
        FScopedCVar Dump("r.RenderExport.DumpVram", "0");
        FScopedLogCapture Log;
        LogVramProbe(nullptr, "off", {64, 32}, true);
        EXPECT_EQ(LogCount(Log, "[VramProbe:off]"), 0);
    }
    {
        FScopedLogCapture Log;
        LogVramProbe(nullptr, "baseline", {64, 32}, true);
        EXPECT_TRUE(LogHas(Log, "[VramProbe:baseline] res=64x32 tiled=1 | driver="));
        EXPECT_TRUE(LogHas(Log, " | budget(Dedicated)="));
        EXPECT_EQ(LogCount(Log, "VRAM PRESSURE"), 0);
    }
    {
        // Usage above 90% of the budget.
        FTextureRHIRef Big =
            RHICreateTexture(FRHITextureCreateDesc::Create2D("Big", 4096, 2048, PF_FloatRGBA));
        ASSERT_TRUE(Big);
        // Rounding up puts the budget less than 1 MiB above the usage. Big alone holds 64 MiB, so
        // usage stays above 98% of the budget and passes the 90% mark.
        const int64 UsedMB = int64((RHIGetVideoMemoryInfo().UsageBytes + MiB - 1) / MiB);
        FScopedCVar Small("r.RHI.SimulatedVideoMemoryMB", Printf("%lld", (long long)UsedMB));
        FScopedCVar Dump("r.RenderExport.DumpVram", "2");
        // The list of executed dumps grows over the life of the process, so only the two entries
        // added after this point are examined.
        const size_t DumpsBefore = GetExecutedVramDumpCommands().size();
        FScopedLogCapture Log;
        LogVramProbe(nullptr, "peak", {64, 64}, false);
        EXPECT_TRUE(LogHas(Log, "[VramProbe:peak] VRAM PRESSURE: driver="));
        EXPECT_TRUE(LogHas(Log, "rhi.DumpMemory: budget="));
        const std::vector<FString> Dumps = GetExecutedVramDumpCommands();
        ASSERT_EQ(Dumps.size(), DumpsBefore + 2);
        EXPECT_EQ(Dumps[DumpsBefore], "rhi.DumpMemory");
        EXPECT_EQ(Dumps[DumpsBefore + 1], "D3D12.DumpTrackedAllocations");
    }
}
