/*
 * Decides which pixels of a path-traced export still need samples, and when the export is finished
 * or has failed. ScheduleExportAdaptiveCheck arms a check between sweeps; repeated calls of
 * AddPathTracingExportAdaptivePasses then build the pixel mask slice by slice, queue a copy of the
 * per-tile statistics and, once that copy is ready, fold it into totals. State.ExportAdaptive
 * carries the phase, mask and previous tile totals from call to call, so the calls must share one
 * view state. State.Accumulation supplies the sums, which must not change while a mask is being
 * built, since its slices are spread over several calls.
 */
#include "PathTracingAdaptive.h"

#include "PathTracerExport.h"
#include "PathTracingDenoiser.h"
#include "PathTracingExport.h"
#include "RendererLog.h"
#include "RHI.h"
#include "RHICapabilities.h"
#include "RHICommandList.h"
#include "SceneView.h"
#include "SceneViewState.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Words per tile record: 0 active pixels, 1 lowest and 2 highest sample count, 3 and 4 the low and
// high halves of the 64-bit sample total, 5 pixels evaluated, 6 pixels with a non-finite error.
// The builder and the read-back loop both index by this layout, so change them together.
constexpr uint32 StatsWords = 7;
// Tile indices start at 0, so -1 selects none.
std::atomic<int32> GStarvedTile{-1};

void InitialStats(uint32* Words, uint32 TileCount)
{
    for (uint32 Tile = 0; Tile < TileCount; ++Tile)
    {
        uint32* Record = Words + StatsWords * Tile;
        std::fill(Record, Record + StatsWords, 0u);
        // The minimum starts at the largest value so that the first pixel's count replaces it;
        // zero would stick.
        Record[1] = 0xFFFFFFFFu;
    }
}

// Edge in pixels of the blocks whose pooled error a pixel's own must also pass.
constexpr int32 ErrorBlock = PathTracedErrorBlockSize;

// The first view pixel at or before View of the block grid of the output image.
int32 BlockStart(int32 View, int32 Offset)
{
    const int32 Image = View + Offset;
    // Integer division truncates toward zero, so negative positions are shifted first to round
    // down. If the edge were 8, View 5 with Offset 6 gives image 11, block start 8, result 2;
    // image -3 gives -10 / 8 = -1, block start -8. The result can lie before the view's first
    // pixel, so callers must clamp it.
    return (Image >= 0 ? Image : Image - (ErrorBlock - 1)) / ErrorBlock * ErrorBlock - Offset;
}

// The error of a block of pixels from their pooled statistics: the root of the mean variance of their
// means relative to the block's mean. A pixel whose few samples all missed a rare bright path (a dark floor
// under a bright sky) estimates no variance at all; its neighbours that caught one keep it going.
double BlockError(const FPathTracingAccumulation& Acc, int32 BX0, int32 BY0, int32 BX1, int32 BY1)
{
    double VarianceSum = 0.0, MeanSum = 0.0;
    int32 Pixels = 0;
    for (int32 Y = BY0; Y < BY1; ++Y)
        for (int32 X = BX0; X < BX1; ++X)
        {
            const size_t I = static_cast<size_t>(Y) * Acc.Size.X + X;
            const uint32 N = Acc.SampleCount[I];
            // One unsampled pixel makes the whole block infinite, which keeps its neighbours
            // active until they reach the cap.
            if (N == 0)
                return std::numeric_limits<double>::infinity();
            const double Mean = Acc.LuminanceSum[I] / N;
            // Rounding can push the difference slightly below zero, which would turn the square
            // root into NaN. The last division turns the variance of samples into the variance of
            // their mean.
            VarianceSum += std::max(0.0, Acc.LuminanceSquaredSum[I] / N - Mean * Mean) / N;
            MeanSum += Mean;
            ++Pixels;
        }
    // A block clamped to nothing, wholly outside the traced rect, has no error to report.
    if (Pixels == 0)
        return 0.0;
    const double Mean = std::abs(MeanSum / Pixels) + 1e-3;
    // The variance is averaged, not reduced further for pooling, so this is a typical pixel's
    // error. Two pixels with means 0 and 2 and variances of the mean 0 and 0.04 give sqrt(0.02) /
    // 1.001, about 0.14, although the first alone would report 0.
    return std::sqrt(VarianceSum / Pixels) / Mean;
}

// One tile of the mask pass: every pixel is evaluated once, whatever the tile's activity.
void BuildMaskTile(const FSceneViewState& State, std::vector<uint32>& Mask, uint32* Stats, int32 Tile,
                   int32 TilesX, int32 DispatchSize, const FExportAdaptiveCall& Call)
{
    const FPathTracingAccumulation& Acc = State.Accumulation;
    const int32 W = Acc.Size.X, H = Acc.Size.Y;
    const int32 X0 = (Tile % TilesX) * DispatchSize, Y0 = (Tile / TilesX) * DispatchSize;
    // Tiles on the right and bottom edges are cut to the view.
    const int32 X1 = std::min(W, X0 + DispatchSize), Y1 = std::min(H, Y0 + DispatchSize);
    const FIntRect& Traced = Call.Traced;
    uint32* Record = Stats + StatsWords * static_cast<uint32>(Tile);
    uint64 Total = uint64(Record[3]) | (uint64(Record[4]) << 32);
    // Blocks lie on the output image's grid, so an export tile pools each pixel with the neighbours it
    // has in the untiled image; a block may reach into the next internal tile, whose sums stand still
    // while the mask is built.
    const int32 GX0 = BlockStart(X0, Call.ImageOffset.X), GY0 = BlockStart(Y0, Call.ImageOffset.Y);
    // Rounded up to cover a partly overlapped last block: with an edge of 8, GX0 = 60 and X1 = 128
    // need (68 + 7) / 8 = 9 blocks.
    const int32 BlocksX = (X1 - GX0 + ErrorBlock - 1) / ErrorBlock;
    std::vector<double> Blocks(static_cast<size_t>(BlocksX) * ((Y1 - GY0 + ErrorBlock - 1) / ErrorBlock));
    for (size_t B = 0; B < Blocks.size(); ++B)
    {
        const int32 BX0 = GX0 + static_cast<int32>(B % BlocksX) * ErrorBlock;
        const int32 BY0 = GY0 + static_cast<int32>(B / BlocksX) * ErrorBlock;
        // Clamping to the traced rect keeps untraced pixels, which may have no samples, from
        // making a border block infinite.
        Blocks[B] =
            BlockError(Acc, std::max(BX0, Traced.Min.X), std::max(BY0, Traced.Min.Y),
                       std::min(BX0 + ErrorBlock, Traced.Max.X), std::min(BY0 + ErrorBlock, Traced.Max.Y));
    }
    for (int32 Y = Y0; Y < Y1; ++Y)
        for (int32 X = X0; X < X1; ++X)
        {
            const size_t I = static_cast<size_t>(Y) * W + X;
            // Untraced pixels are neither sampled nor counted.
            if (X < Traced.Min.X || X >= Traced.Max.X || Y < Traced.Min.Y || Y >= Traced.Max.Y)
            {
                Mask[I] = 0u;
                continue;
            }
            const uint32 N = Acc.SampleCount[I];
            const double Error = ExportAdaptivePixelError(Acc.LuminanceSum[I], Acc.LuminanceSquaredSum[I], N);
            const double Pooled =
                Blocks[static_cast<size_t>((Y - GY0) / ErrorBlock) * BlocksX + (X - GX0) / ErrorBlock];
            // The cap is tested first, so a pixel at the cap stops even when MinSamples is larger.
            // Between the two limits, either its own error or its block's is enough to keep it
            // going.
            bool bActive;
            if (N >= Call.SppCap)
                bActive = false;
            else if (N < Call.MinSamples)
                bActive = true;
            else
                bActive = Error > Call.ErrorThreshold || Pooled > Call.ErrorThreshold;
            Mask[I] = bActive ? 1u : 0u;
            Record[0] += bActive ? 1u : 0u;
            Record[1] = std::min(Record[1], N);
            Record[2] = std::max(Record[2], N);
            Total += N;
            Record[5] += 1;
            // A traced pixel without samples has infinite error and is counted here, which later
            // makes the whole check invalid.
            Record[6] += std::isfinite(Error) ? 0u : 1u;
        }
    Record[3] = static_cast<uint32>(Total);
    Record[4] = static_cast<uint32>(Total >> 32);
}
} // namespace

double ExportAdaptivePixelError(double LuminanceSum, double LuminanceSquaredSum, uint32 Samples)
{
    if (Samples == 0)
        return std::numeric_limits<double>::infinity();
    const double Mean = LuminanceSum / Samples;
    // With 100 samples, sum 100 and squared sum 104, the variance is 0.04 and that of the mean
    // 0.0004, so the error is 0.02 / 1.001, just under 2%.
    const double VarianceOfMean = std::max(0.0, LuminanceSquaredSum / Samples - Mean * Mean) / Samples;
    return std::sqrt(VarianceOfMean) / (std::abs(Mean) + 1e-3);
}

bool IsExportAdaptiveAllowed(const FSceneView& View)
{
    return IsPathTracingExportView(View) && View.PathTracerExportSettings.bAdaptiveSampling &&
           View.FinalPostProcessSettings.PathTracingSamplesPerPixel <= (1 << 24) &&
           View.GPUMask.GetNumActive() == 1 && IsDenoiserCompatibleWithAdaptiveSampling(View);
}

void SetExportAdaptiveStarvedTileForTests(int32 Tile)
{
    GStarvedTile = Tile;
}

int32 GetExportAdaptiveStarvedTileForTests()
{
    return GStarvedTile.load();
}

void ScheduleExportAdaptiveCheck(FSceneViewState& State, uint32 SppCap, uint32 MinSamples,
                                 uint32 CheckInterval)
{
    FPathTracingExportAdaptiveState& Adaptive = State.ExportAdaptive;
    const uint32 I = State.SampleIndex;
    // Taking the smaller limit lets a cap below MinSamples still get its check. Reaching the cap
    // forces one whatever the interval: with minimum 16, interval 8, cap 30 and the last check at
    // 16, the next ones fall at 24 and 30.
    if (I >= std::min(SppCap, MinSamples) && (I - Adaptive.LastCheckSample >= CheckInterval || I == SppCap))
    {
        Adaptive.Phase = 1;
        // Starting at tile 0 also makes the next pass create a fresh statistics buffer.
        Adaptive.MaskNextTile = 0;
    }
}

void AddPathTracingExportAdaptivePasses(const FSceneView& View, FSceneViewState& State,
                                        const FExportAdaptiveCall& InCall, FDenoiserFailureRecord* Record)
{
    // Phase 0 is idle, 1 builds the mask, 2 waits for the statistics, and 3 is the end, either
    // converged or failed; InvalidCount tells which.
    FPathTracingExportAdaptiveState& Adaptive = State.ExportAdaptive;
    const FIntPoint Size = State.Accumulation.Size;
    // No traced rect given: the whole view is traced.
    FExportAdaptiveCall Call = InCall;
    if (Call.Traced.IsEmpty())
        Call.Traced = FIntRect(0, 0, Size.X, Size.Y);
    const int32 D = Call.DispatchSize;
    const int32 TilesX = (Size.X + D - 1) / D;
    // Partial tiles count: a 100 x 70 view with D = 64 has 2 x 2 = 4 tiles.
    const uint32 T = static_cast<uint32>(TilesX * ((Size.Y + D - 1) / D));
    // Until a first check has run, every pixel counts as active.
    if (Adaptive.Mask.empty())
        Adaptive.Mask.assign(static_cast<size_t>(Size.X) * Size.Y, 1u);
    // The CPU device's command list holds no state: commands execute as they are recorded.
    FRHICommandListImmediate CmdList;

    if (Adaptive.Phase == 1)
    {
        bool bTimed = false;
        if (Call.bMeasureGPU && Record && RHIGetCapabilities().bSupportsTimestampRenderQueries)
            bTimed = IsSampledTimingCounter(Adaptive.MaskTimingCounter++);
        const size_t SamplesBefore = Record ? Record->GpuTimingSamples.size() : 0;
        FExportGpuTimingScope Timing(Record, FPathTracerGpuTimingSample::AdaptiveMask, bTimed);
        // The timing scope may add no sample; only if the list grew is its last entry this
        // slice's, to be tagged with the slice's first tile.
        if (Record && Record->GpuTimingSamples.size() > SamplesBefore)
            Record->GpuTimingSamples.back().InternalTile = static_cast<int32>(Adaptive.MaskNextTile);
        // Records accumulate, so each build needs newly initialised ones, while later slices must
        // keep the buffer of the first.
        if (Adaptive.MaskNextTile == 0 || !Adaptive.StatsBuffer)
        {
            FRHIBufferDesc Desc;
            Desc.Size = StatsWords * 4 * T;
            Desc.Stride = 4;
            Desc.Usage = EBufferUsageFlags::UnorderedAccess | EBufferUsageFlags::ShaderResource;
            Adaptive.StatsBuffer = RHICreateBuffer(Desc, "PTExport.AdaptiveStats");
            if (uint32* Words = static_cast<uint32*>(
                    CmdList.LockBuffer(Adaptive.StatsBuffer.get(), 0, Desc.Size, RLM_WriteOnly)))
            {
                InitialStats(Words, T);
                CmdList.UnlockBuffer(Adaptive.StatsBuffer.get());
            }
        }
        const uint32 Start = Adaptive.MaskNextTile < T ? Adaptive.MaskNextTile : 0;
        // At least one tile is built per call, even with TilesPerSlice at 0, so the build always
        // advances. Ten tiles at four per slice give 0-3, 4-7 and 8-9.
        const uint32 End =
            Start + std::min<uint32>(static_cast<uint32>(std::max(Call.TilesPerSlice, 1)), T - Start);
        for (uint32 Tile = Start; Tile < End; ++Tile)
        {
            if (uint32* Words = static_cast<uint32*>(CmdList.LockBuffer(
                    Adaptive.StatsBuffer.get(), 0, Adaptive.StatsBuffer->GetSize(), RLM_WriteOnly)))
            {
                BuildMaskTile(State, Adaptive.Mask, Words, static_cast<int32>(Tile), TilesX, D, Call);
                CmdList.UnlockBuffer(Adaptive.StatsBuffer.get());
            }
            // Each tile of the mask is its own submission, whatever the flush settings say.
            CmdList.SubmitCommandsHint();
        }
        ++Adaptive.AdaptiveActivity;
        Adaptive.MaskNextTile = End == T ? 0 : End;
        if (End == T)
        {
            if (!Adaptive.StatsReadback)
                Adaptive.StatsReadback = std::make_unique<FRHIGPUBufferReadback>("PTExport.AdaptiveStats");
            // The copy is queued only after the last tile, so the read-back holds a complete set
            // of records.
            Adaptive.StatsReadback->EnqueueCopy(CmdList, Adaptive.StatsBuffer.get(), StatsWords * 4 * T);
            Adaptive.Phase = 2;
        }
        return;
    }
    // The copy is polled rather than waited for; the call simply returns and a later one tries
    // again.
    if (Adaptive.Phase != 2 || !Adaptive.StatsReadback || !Adaptive.StatsReadback->IsReady())
        return;

    const uint32* Words = static_cast<const uint32*>(Adaptive.StatsReadback->Lock(StatsWords * 4 * T));
    // Without statistics convergence cannot be judged, so the check ends as failed.
    if (!Words)
    {
        ++Adaptive.AdaptiveActivity;
        Adaptive.InvalidCount = 1;
        Adaptive.Phase = 3;
        return;
    }
    Adaptive.InvalidCount = 0;
    Adaptive.PixelCount = 0;
    Adaptive.TotalSamples = 0;
    Adaptive.ActivePixels = 0;
    Adaptive.MinSpp = 0xFFFFFFFFu;
    Adaptive.MaxSpp = 0;
    const uint32 S = State.SampleIndex;
    // Growth can be judged only against an earlier check with the same tile count and fewer
    // sweeps. This must be worked out before the resizes below, which would make the sizes match.
    const bool bGrowthCheck = Adaptive.TileTotals.size() == T && Adaptive.LastCheckSample < S;
    Adaptive.TileActivity.resize(T, 0);
    Adaptive.TileTotals.resize(T, 0);
    Adaptive.TileMaxSpp.resize(T, 0);
    for (uint32 Tile = 0; Tile < T; ++Tile)
    {
        const uint32* R = Words + StatsWords * Tile;
        const uint64 Total = uint64(R[3]) | (uint64(R[4]) << 32);
        if (bGrowthCheck)
        {
            const uint32 Sweeps = S - Adaptive.LastCheckSample;
            const uint32 PreviousActive = Adaptive.TileActivity[Tile];
            uint64 Required = 0;
            if (Sweeps != 0 && PreviousActive != 0)
            {
                // The tile's highest count gives the least room any of its pixels had. If that
                // pixel was at the cap, an active one was still below it and could gain at least
                // one sample.
                const uint32 Headroom =
                    Adaptive.TileMaxSpp[Tile] < Call.SppCap ? Call.SppCap - Adaptive.TileMaxSpp[Tile] : 1u;
                // A lower bound on growth: 100 active pixels, highest count 60, cap 64 and 10
                // sweeps require 100 * min(4, 10) = 400 new samples.
                Required = uint64(PreviousActive) * std::min(Headroom, Sweeps);
            }
            const uint64 PreviousTotal = Adaptive.TileTotals[Tile];
            // Testing for a smaller total first keeps the unsigned subtraction from wrapping to a
            // huge growth.
            if (Total < PreviousTotal || Total - PreviousTotal < Required)
            {
                UE_LOG(
                    LogRenderer, Error,
                    "[PTExportAdaptive] sample growth failure tile=%u sweeps=%u previousActive=%u "
                    "previousTotal=%llu total=%llu requiredGrowth>=%llu; refusing stalled/incomplete output.",
                    Tile, Sweeps, PreviousActive, static_cast<unsigned long long>(PreviousTotal),
                    static_cast<unsigned long long>(Total), static_cast<unsigned long long>(Required));
                ++Adaptive.InvalidCount;
            }
        }
        // Stored only after the growth test, which reads the previous check's values from these
        // same arrays.
        Adaptive.TileActivity[Tile] = R[0];
        Adaptive.TileTotals[Tile] = Total;
        Adaptive.TileMaxSpp[Tile] = R[2];
        Adaptive.ActivePixels += R[0];
        Adaptive.MinSpp = std::min(Adaptive.MinSpp, R[1]);
        Adaptive.MaxSpp = std::max(Adaptive.MaxSpp, R[2]);
        Adaptive.TotalSamples += Total;
        Adaptive.PixelCount += R[5];
        Adaptive.InvalidCount += R[6];
    }
    Adaptive.StatsReadback->Unlock();
    const uint64 Pixels = static_cast<uint64>(Call.Traced.Area());
    // Cross-checks the records: every traced pixel was evaluated, each has a sample, none exceeds
    // the cap, and the total fits the extremes. For 100 pixels with counts from 4 to 8 it must lie
    // between 400 and 800.
    const bool bConsistent = Adaptive.PixelCount == Pixels && Adaptive.MinSpp >= 1 &&
                             Adaptive.MaxSpp <= Call.SppCap &&
                             Adaptive.TotalSamples >= uint64(Adaptive.MinSpp) * Adaptive.PixelCount &&
                             Adaptive.TotalSamples <= uint64(Adaptive.MaxSpp) * Adaptive.PixelCount;
    if (!bConsistent)
        ++Adaptive.InvalidCount;
    // Baseline for both the next scheduling interval and the next growth test.
    Adaptive.LastCheckSample = S;
    // Any invalid count ends the check even if pixels are still active; otherwise phase 0 leaves
    // room for more sweeps and another check.
    Adaptive.Phase = Adaptive.ActivePixels == 0 || Adaptive.InvalidCount > 0 ? 3 : 0;
    ++Adaptive.AdaptiveActivity;
    (void)View;
}
