// When a tile's warm-up is over, the optional convergence probe, settling the engine's asynchronous
// systems and the capture's progress lines.
#include "CaptureWarmup.h"

#include "CaptureBlendableAllowList.h"
#include "CaptureDiagnostics.h"
#include "CaptureRuntime.h"
#include "PathTracedCapture.h"
#include "RenderCaptureSession.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include "ContentStreaming.h"
#include "Engine/World.h"

#include "Engine/TextureRenderTarget2D.h"
#include "HAL/PlatformTime.h"
#include "Math/Float16.h"
#include "RenderingThread.h"
#include "String/Printf.h"
#include "TextureResource.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
// The first three counters are raised on the thread that calls SettleAsyncSystems, the virtual
// texture one on the rendering thread. The flush that ends that method makes its increment visible
// to the caller.
FSettleAsyncSystemsCounts SettleCounts;
}

const FSettleAsyncSystemsCounts& GetSettleAsyncSystemsCounts()
{
    return SettleCounts;
}

// Decides in a fixed order: the mode's own verdict, then the fixed override, then the convergence
// probe, and last the maximum. bSkipProbe leaves out the verdict as well as the probe, so only the
// override and the maximum remain.
bool URenderCaptureSession::IsTileWarmupDone(int32 Frame, int32 InWarmupMin, int32 InWarmupMax,
                                             bool bSkipProbe)
{
    const int32 Max = std::max(InWarmupMax, 1);
    // The maximum wins over a larger minimum: a minimum of 64 with a maximum of 32 gives 32. Both
    // are at least 1, so frame 0 never passes the maximum.
    const int32 Min = std::max(std::min(InWarmupMin, Max), 1);
    if (!bSkipProbe && Mode)
    {
        // 2 ends the warm-up at once, even before the minimum. 1 keeps the tile waiting until the
        // maximum and shuts out the override and the probe below. Other values leave the decision
        // to the rest of the method.
        const int32 Verdict =
            Mode->GetConvergenceVerdict(Params, Frame, Runtime ? Runtime->TileViewState.get() : nullptr);
        if (Verdict == 2)
            return true;
        if (Verdict == 1)
        {
            if (Frame >= Max)
            {
                UE_LOG(LogRenderExport, Warning,
                       "ConvergedOrCapped: tile %d hit WarmupMax=%d before the mode reported convergence "
                       "(path tracer "
                       "likely not accumulating — check the sample-index poll log).",
                       TileIndex, InWarmupMax);
                return true;
            }
            return false;
        }
    }
    // A positive override replaces the minimum, the maximum and the probe, so no convergence
    // measurements are taken for such a tile.
    if (Params.FixedWarmupOverride > 0)
        return Frame >= Params.FixedWarmupOverride;
    const bool bEarlyOut = RenderExportCVars::GetInt("r.RenderExport.Converge.EarlyOut") != 0;
    // The Probe variable alone only measures and logs. EarlyOut also measures, and lets a
    // converged result end the tile.
    const bool bProbing = bEarlyOut || RenderExportCVars::GetInt("r.RenderExport.Converge.Probe") != 0;
    if (bProbing && !bSkipProbe && Frame >= Min && Runtime)
    {
        // The probe stands first in the condition because it must run even without EarlyOut: it
        // updates the stored grid and metric that the message at the maximum relies on.
        if (RunTileConvergenceProbe(Frame) && bEarlyOut)
        {
            UE_LOG(
                LogRenderExport, Log,
                "[Converge] tile %d CONVERGED at frame %d (diff=%.5f < %.5f), stopping early (max was %d).",
                TileIndex, Frame, Runtime->Convergence.LastMetric, Runtime->Convergence.Threshold, Max);
            return true;
        }
    }
    if (Frame < Max)
        return false;
    // FLT_MAX marks a tile that has a baseline but no comparison yet, for which there is no
    // difference to report. The tile ends here either way; this only decides whether the message
    // is logged.
    if (!bSkipProbe && RenderExportCVars::GetInt("r.RenderExport.Converge.Probe") != 0 && Runtime &&
        Runtime->Convergence.LastMetric != FLT_MAX &&
        Runtime->Convergence.LastMetric >= Runtime->Convergence.Threshold)
    {
        UE_LOG(LogRenderExport, Log,
               "[Converge] tile %d hit WarmupMax=%d still ABOVE threshold (diff=%.5f >= %.5f) — this tile "
               "wanted more frames.",
               TileIndex, Max, Runtime->Convergence.LastMetric, Runtime->Convergence.Threshold);
    }
    return true;
}

// Shrinks the render target to a coarse grid of average colours and compares it with the grid of
// the previous probe. The tile counts as converged after StableNeeded comparisons in a row below
// the threshold. With a probe every 8 frames, StableNeeded at 2 and the first probe at frame 8,
// that frame is the baseline and frame 24 is the earliest possible success.
bool URenderCaptureSession::RunTileConvergenceProbe(int32 Frame)
{
    const int32 Every = std::max(RenderExportCVars::GetInt("r.RenderExport.Converge.ProbeEveryN"), 1);
    // Off-beat frames return false without touching the stored grid or the stable count, so they
    // do not break a run of stable probes.
    if (Frame % Every != 0 || !Runtime || !Runtime->RenderTargetTexture)
        return false;
    FCaptureRuntime& RT = *Runtime;
    const FIntPoint Size = RT.Plan.PaddedSize;
    // A synchronous read of the whole target, waiting for the frames queued so far.
    auto Pixels = std::make_shared<std::vector<FLinearColor>>();
    // The command holds its own references to the pixel buffer and the texture and a copy of the
    // size, so it does not reach back into the session from the rendering thread.
    ENQUEUE_RENDER_COMMAND(RenderExportConvergenceRead)
    (
        [Pixels, Texture = RT.RenderTargetTexture, Size](FRHICommandListImmediate& RHICmdList)
        {
            uint32 Stride = 0;
            const uint8* Data =
                static_cast<const uint8*>(RHICmdList.LockTexture2D(Texture.get(), 0, RLM_ReadOnly, Stride));
            // Leaves the buffer empty, which the size check after the flush turns into a skipped
            // probe.
            if (!Data)
                return;
            const EPixelFormat Format = Texture->GetFormat();
            Pixels->resize(size_t(Size.X) * Size.Y);
            for (int32 Y = 0; Y < Size.Y; ++Y)
                for (int32 X = 0; X < Size.X; ++X)
                {
                    // Rows are stepped by the locked stride, which may be wider than the visible
                    // pixels. A pixel takes 8 bytes in PF_FloatRGBA and is read as 4 bytes in any
                    // other format.
                    const uint8* P = Data + size_t(Y) * Stride + size_t(X) * (Format == PF_FloatRGBA ? 8 : 4);
                    FLinearColor C;
                    if (Format == PF_FloatRGBA)
                    {
                        uint16 Bits[3];
                        // Copies the red, green and blue halves and leaves alpha out, as the
                        // comparison uses colour only.
                        std::memcpy(Bits, P, sizeof(Bits));
                        C = FLinearColor(FFloat16::HalfBitsToFloat(Bits[0]),
                                         FFloat16::HalfBitsToFloat(Bits[1]),
                                         FFloat16::HalfBitsToFloat(Bits[2]));
                    }
                    else
                    {
                        // The 4-byte layout is read as blue, green, red, hence the reversed
                        // indices.
                        C = FLinearColor(P[2] / 255.0f, P[1] / 255.0f, P[0] / 255.0f);
                    }
                    (*Pixels)[size_t(Y) * Size.X + X] = C;
                }
            RHICmdList.UnlockTexture2D(Texture.get(), 0);
        });
    // Pixels must not be read before this returns, because the command above fills it on the
    // rendering thread.
    FlushRenderingCommands();
    if (Pixels->size() < size_t(Size.X) * Size.Y)
        return false;
    int32 D = std::clamp(RenderExportCVars::GetInt("r.RenderExport.Converge.Downscale"), 1, 64);
    if (D < 2)
        D = 1;
    // Integer division drops a partial cell at the right and bottom, and the clamp on the cell
    // index below folds those pixels into the last one. A width of 1930 with D at 16 gives 120
    // columns, the last of them 26 pixels wide. A target smaller than D still gets one cell.
    const int32 Gw = std::max(Size.X / D, 1), Gh = std::max(Size.Y / D, 1);
    // Four floats per cell, of which the first three hold colour; the fourth stays 0 and is not
    // compared.
    std::vector<float> Grid(size_t(Gw) * Gh * 4, 0.0f);
    std::vector<int32> Counts(size_t(Gw) * Gh, 0);
    for (int32 Y = 0; Y < Size.Y; ++Y)
        for (int32 X = 0; X < Size.X; ++X)
        {
            const size_t Cell = size_t(std::min(Y / D, Gh - 1)) * Gw + std::min(X / D, Gw - 1);
            const FLinearColor& C = (*Pixels)[size_t(Y) * Size.X + X];
            Grid[Cell * 4] += C.R, Grid[Cell * 4 + 1] += C.G, Grid[Cell * 4 + 2] += C.B;
            ++Counts[Cell];
        }
    for (size_t Cell = 0; Cell < Counts.size(); ++Cell)
        for (int32 K = 0; K < 3; ++K)
            Grid[Cell * 4 + K] /= std::max(Counts[Cell], 1);

    FCaptureConvergence& Conv = RT.Convergence;
    bool bConverged = false;
    // No grid yet, or one of another size: this one becomes the baseline and the stable count
    // starts over. The probe cannot succeed on such a frame.
    if (Conv.PreviousGrid.size() != Grid.size())
    {
        Conv.PreviousGrid = std::move(Grid);
        Conv.LastMetric = FLT_MAX;
        Conv.StableCounter = 0;
        UE_LOG(LogRenderExport, Log, "[Converge] tile %d frame %-3d baseline (thr=%.5f, %dx%d)", TileIndex,
               Frame, Conv.Threshold, Gw, Gh);
        return false;
    }
    double Diff = 0.0, Sum = 0.0;
    for (size_t Cell = 0; Cell < Counts.size(); ++Cell)
        for (int32 K = 0; K < 3; ++K)
        {
            Diff += std::fabs(Grid[Cell * 4 + K] - Conv.PreviousGrid[Cell * 4 + K]);
            Sum += Grid[Cell * 4 + K];
        }
    // The summed change relative to the summed brightness, so one threshold serves dark and bright
    // images: a change of 1.5 against a sum of 300 gives 0.005. A practically black image counts
    // as unchanged, which also avoids dividing by zero.
    Conv.LastMetric = Sum <= 0.0001 ? 0.0f : float(Diff / Sum);
    // Must follow the comparison. Each probe is measured against the one before it, not against
    // the baseline, so the metric shows the recent rate of change and not the total drift.
    Conv.PreviousGrid = std::move(Grid);
    if (Conv.LastMetric < Conv.Threshold)
    {
        bConverged = ++Conv.StableCounter >= Conv.StableNeeded;
    }
    else
    {
        // One probe at or above the threshold discards the whole run, so successes must be
        // consecutive.
        Conv.StableCounter = 0;
    }
    UE_LOG(LogRenderExport, Log, "[Converge] tile %d frame %-3d diff=%.5f (thr=%.5f, %dx%d)%s", TileIndex,
           Frame, Conv.LastMetric, Conv.Threshold, Gw, Gh, bConverged ? " CONVERGED" : "");
    return bConverged;
}

// Does nothing when the console variable is 0 or the session has no world. Otherwise it blocks the
// calling thread until texture streaming requests are finished and the rendering thread has caught
// up, so it can take noticeable time.
void URenderCaptureSession::SettleAsyncSystems()
{
    if (RenderExportCVars::GetInt("r.RenderExport.FlushAsyncSystems") == 0 || !GetWorld())
        return;
    const std::shared_ptr<FCaptureDiagnostics> Diagnostics = Runtime ? Runtime->Diagnostics : nullptr;
    {
        FCaptureOperationScope Scope(Diagnostics, "LevelStreaming");
        ++SettleCounts.LevelStreaming;
    }
    {
        FCaptureOperationScope Scope(Diagnostics, "SubmitMaterialJobs");
        ++SettleCounts.SubmitMaterialJobs;
    }
    {
        FCaptureOperationScope Scope(Diagnostics, "TextureStreaming");
        FRenderAssetStreamingManager& Streaming = IStreamingManager::Get().GetRenderAssetStreamingManager();
        // The update comes before the wait because it issues the requests to wait for. Passing
        // true processes all resources in this call instead of spreading them over several frames.
        Streaming.UpdateResourceStreaming(GetWorld()->GetDeltaSeconds(), true);
        Streaming.BlockTillAllRequestsFinished();
        ++SettleCounts.TextureStreaming;
    }
    // Declared at function level, unlike the scopes above, so it stays open across the flush and
    // covers that wait as well.
    FCaptureOperationScope Scope(Diagnostics, "VirtualTexturePages");
    ENQUEUE_RENDER_COMMAND(VirtualTextureSystemFlushCommand)([] { ++SettleCounts.VirtualTexturePages; });
    FlushRenderingCommands();
}

// May be called every frame: it logs at most once per heartbeat period, and a period of 0 or less
// turns it off. Adaptive path tracing gets its own line with rounds, mean samples and active
// pixels, and no remaining time.
void URenderCaptureSession::LogCaptureHeartbeatProgress(const FString& Label, int32 Frame, int32 Target)
{
    const float Period = RenderExportCVars::GetFloat("r.RenderExport.Log.HeartbeatSeconds");
    const double Now = FPlatformTime::Seconds();
    if (Period <= 0.0f || Now - LastProgressLogSeconds < Period)
        return;
    LastProgressLogSeconds = Now;
    const double Elapsed = Now - StartSeconds;
    const FPathTracingExportSession* Run = Runtime ? Runtime->PathTracedRun.get() : nullptr;
    if (Run && IsAdaptivePathTracing())
    {
        const FPathTracerExportProgress& Done = Run->CompletedProgress;
        // Guards against a run that has not reported any pixels yet, which reads as a mean of 0.
        const double Mean = Done.PixelCount > 0 ? double(Done.SppSum) / double(Done.PixelCount) : 0.0;
        UE_LOG(LogRenderExport, Log,
               "[Capture] 进行中 PT adaptive 轮数=%u 采样上限=%d 检查均值=%.2f spp 活跃=%llu/%llu 提交=%d "
               "已用=%.1fs",
               Run->CompletedSpp.load(), Params.PathTracerSpp, Mean, (unsigned long long)Done.ActivePixels,
               (unsigned long long)Done.PixelCount, FramesRendered, Elapsed);
        return;
    }
    const int64 Planned = GetPlannedWorkUnits();
    FString Suffix;
    // Extrapolates from the average pace so far: 30 of 120 frames in 60 seconds leaves 90 frames,
    // or 180 seconds. It is left out before the first frame and once the planned count is reached.
    if (FramesRendered > 0 && FramesRendered < Planned && Elapsed > 0)
        Suffix = Printf(" 预计剩余 %.0fs", double(Planned - FramesRendered) * Elapsed / FramesRendered);
    UE_LOG(LogRenderExport, Log, "[Capture] 进行中 %s 帧 %d/%d | 累计 %d/%lld 帧 已用 %.1fs%s", Label.c_str(),
           Frame, std::max(Target, 1), FramesRendered, (long long)Planned, Elapsed, Suffix.c_str());
}

// Gathers the state of whatever the capture may be waiting for and hands it to the diagnostics.
// There is no time limit of its own here, and without a runtime or diagnostics it does nothing.
void URenderCaptureSession::LogCaptureWaitHeartbeat()
{
    if (!Runtime || !Runtime->Diagnostics)
        return;
    FCaptureDiagnostics& Diagnostics = *Runtime->Diagnostics;
    Diagnostics.BeginCaptureStage(GetCaptureStageName(), TileIndex);
    const FPathTracingExportSession* Run = Runtime->PathTracedRun.get();
    // A missing task does not count as pending; only one that exists and has not finished does.
    const bool bCpuTaskPending = Runtime->PendingCpuTask.IsValid() && !Runtime->PendingCpuTask.IsReady();
    // The readbacks value is the run's own counter for a path-traced capture, and the tile index
    // for others.
    FString Detail = Printf("frame=%d/%d rendered=%d readbacks=%d cancel=%d cpuTaskPending=%d", PhaseFrame,
                            GetTileFrameTarget(), FramesRendered, Run ? int32(Run->Readbacks) : TileIndex,
                            int32(bCancelRequested), int32(bCpuTaskPending));
    if (Run)
    {
        const FPathTracerExportProgress& Done = Run->CompletedProgress;
        const double Mean = Done.PixelCount > 0 ? double(Done.SppSum) / double(Done.PixelCount) : 0.0;
        // LastProgressSeconds starts at the tile's preparation; before the first advance it reads 0.
        const double SinceAdvance = Run->CompletedSpp.load() > 0 || Done.Activity != 0
                                        ? std::max(Run->Now() - Run->LastProgressSeconds, 0.0)
                                        : 0.0;
        Detail +=
            Printf(" commandPending=%d gpuComplete=%d submitted=%llu completed=%llu internalTile=%u/%u "
                   "readbackQueued=%d readbackComplete=%d adaptive=%d adaptivePhase=%u active=%llu/%llu "
                   "meanSpp=%.2f cap=%d secondsSinceSamplingAdvance=%.3f",
                   int32(Run->bBusy.load()), int32(Run->bDrained.load()),
                   (unsigned long long)Run->TotalSubmitted, (unsigned long long)Run->CompletedIndex.load(),
                   uint32(Run->CompletedNextTile.load()), uint32(Run->CompletedInternalTiles.load()),
                   int32(Run->bReadbackRequested), int32(Run->bReadbackDone.load()),
                   int32(Done.bAdaptiveActive), uint32(Done.Phase), (unsigned long long)Done.ActivePixels,
                   (unsigned long long)Done.PixelCount, Mean, Params.PathTracerSpp, SinceAdvance);
    }
    // The number that stands for progress differs by capture: the last completed submission index
    // of a path-traced run, or the frames rendered.
    Diagnostics.LogHeartbeat(Run ? int64(Run->CompletedIndex.load()) : int64(FramesRendered), Detail,
                             GetName());
}

// Writes the resolved settings of the capture as one line. It needs both the plan in the runtime
// and the mode, and logs nothing if either is absent.
void URenderCaptureSession::LogCaptureStartSummary()
{
    if (!Runtime || !Mode)
        return;
    const FCaptureTilePlan& Plan = Runtime->Plan;
    const bool bPT = Mode->GetTech() == ERenderCaptureTech::PathTracer;
    const bool bPrewarm = Mode->WantsFullFramePrewarm(Params);
    const int32 ScreenSpace = RenderExportCVars::GetInt("r.RenderExport.PostProcess.ScreenSpaceEffects");
    // The order matters: 0 and 1 in the console variable override everything. Any other value
    // picks by capture: off for panoramas, then off for tiled output, and otherwise the same as
    // the viewport.
    const char* ScreenSpaceText =
        ScreenSpace == 0   ? "已关闭(CVar=0)"
        : ScreenSpace == 1 ? "跟随视口(CVar=1 强制)"
        : (Params.bIsPanoramaFace || Mode->GetTech() == ERenderCaptureTech::Panorama) ? "已关闭(全景)"
        : Plan.IsTiled()                                                              ? "已关闭(分块)"
                                                                                      : "跟随视口";
    // Post-process materials are reported as on only when the parameters allow them and the allow
    // list has an entry. The per-tile count is labelled as samples for the path tracer and as
    // warm-up frames for the rest.
    UE_LOG(LogRenderExport, Log,
           "[Capture] 开工 tech=%s 输出=%dx%d 分块=%dx%d(%d 块, 每块 %dx%d, apron %d/%dpx => 实渲 %dx%d) "
           "每块 %d %s + 1 "
           "收尾帧, 预热=%s, 预计共 %lld 帧 | fov=%.1f 容器=%s dofKernel=%.2f 后处理材质=%s "
           "屏幕空间后处理=%s -> %s",
           Mode->GetName().c_str(), Plan.OutputSize.X, Plan.OutputSize.Y, Plan.Grid.X, Plan.Grid.Y,
           Plan.GetTileCount(), Plan.CoreSize.X, Plan.CoreSize.Y, Plan.Apron.X, Plan.Apron.Y,
           Plan.PaddedSize.X, Plan.PaddedSize.Y, GetTileFrameTarget(), bPT ? "采样(spp)" : "预热帧",
           bPrewarm ? Printf("开(<=%d 帧)", std::max(Params.PrewarmMax, 1)).c_str() : "关",
           (long long)GetPlannedWorkUnits(), Params.FOV, GetImageExtension(Params.ExportFormatOverride),
           DofKernelScale,
           Params.bAllowPostProcessMaterials && !ParseMaterialAllowList().empty() ? "开" : "关",
           ScreenSpaceText, Params.bSkipDiskSave ? "(内存,不落盘)" : Params.OutputPath.c_str());
}
