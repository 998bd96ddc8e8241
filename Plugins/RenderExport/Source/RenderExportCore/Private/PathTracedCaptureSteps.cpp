// The session's path-traced steps: per-frame sampling, the tile's read-back and composition, the save
// and the drain before teardown. Game thread; the rendering-thread work is queued with the run held.
#include "ExportMemoryReserve.h"
#include "ImageExporter.h"
#include "PathTracedBorders.h"
#include "PathTracedCapture.h"
#include "RenderCaptureSession.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include "Async/Async.h"
#include "HAL/PlatformTime.h"
#include "RenderingThread.h"
#include "RHI.h"
#include "RHICommandList.h"
#include "SceneViewState.h"
#include "String/Printf.h"

#include <algorithm>
#include <cmath>

namespace
{
void FailRun(URenderCaptureSession& Session, ERenderCaptureFailureReason Reason, const FString& Text)
{
    Session.FailCapture(Reason, Text);
}

// Builds the run once per capture, so RT.Plan and RT.PixelFormat must be filled in first. Console
// values are copied into the run here, and the steps below do not read them again.
std::shared_ptr<FPathTracingExportSession> CreateRun(FRenderCaptureParams& Params, FCaptureRuntime& RT)
{
    auto Run = std::make_shared<FPathTracingExportSession>();
    Run->MaxInFlight = std::clamp(RenderExportCVars::GetInt("r.RenderExport.PathTracer.MaxInFlight"), 1, 4);
    UE_LOG(LogRenderExport, Log,
           "[PTExportQueue] configuredMaxInFlight=%d (same-sweep lookahead; drains at sweep/check/final "
           "boundaries)",
           Run->MaxInFlight);
    // Milliseconds become seconds after the clamp: 250 gives 0.25, while 5000 is held at 1000 and
    // gives 1.0.
    Run->SliceBudgetSeconds =
        0.001 * std::clamp(RenderExportCVars::GetInt("r.RenderExport.PathTracer.SliceBudgetMs"), 0, 1000);
    Run->StartSeconds = FPlatformTime::Seconds();
    Run->LastProgressSeconds = Run->Now();
    const FCaptureTilePlan& Plan = RT.Plan;
    Run->Image->Init(Plan.OutputSize, RT.PixelFormat, Plan.IsTiled());
    Run->Image->bOwnBlendParams = true;
    Run->Image->RampShape = RenderExportCVars::GetInt("r.RenderExport.TileBlend.Mode");
    Run->Image->BandFraction = RenderExportCVars::GetFloat("r.RenderExport.TileBlend.Percent");
    // One record is shared by the run, the runtime and the settings that get copied onto views, so
    // a failure noted through one is seen through the others.
    if (Run->FailureRecord)
    {
        Run->FailureRecord->CaptureName = Params.CaptureId;
        Params.PathTracerSettings.FailureRecord = Run->FailureRecord;
    }
    RT.DenoiserFailureRecord = Run->FailureRecord;
    RT.bHasPathTracedRun = true;
    // Each image pixel is traced by one tile; the others covering it take it from the borders.
    Run->BorderAlign = GetTileBorderAlign(Params.PathTracerSettings);
    // Borders stays null outside the export pipeline or when the plan cannot share them; code
    // using the cache has to test the pointer first, as the read-back command does.
    if (Params.PathTracerSettings.bExportPipeline && CanShareTileBorders(Plan, Run->BorderAlign))
        Run->Borders = std::make_shared<FPathTracedBorderCache>();
    return Run;
}

// Polls the fences without blocking the game thread. An empty list counts as passed.
bool AllFramesPassed(const FCaptureRuntime& RT)
{
    for (const FRenderCommandFence& Fence : RT.FrameFences)
        if (!Fence.IsFenceComplete())
            return false;
    return true;
}

// Queues one rendering-thread command that retires finished slices. bBusy is the hand-over flag
// between the threads: the game thread sets it before queuing and the command clears it as its
// last act, so polls do not pile up. The captured shared pointer keeps the run alive until then.
void PollSliceCompletion(const std::shared_ptr<FPathTracingExportSession>& Run)
{
    if (Run->bBusy.load() || Run->bDrained.load())
        return;
    Run->bBusy.store(true);
    ENQUEUE_RENDER_COMMAND(RenderExportPollGPU)
    (
        [Run]
        {
            DrainCompletedSlices(*Run);
            Run->bBusy.store(false);
        });
}
} // namespace

// 0 submitted, 1 waiting, 2 the frame's render failed.
static int32 SubmitPathTracedSlice(URenderCaptureSession& Session,
                                   const std::shared_ptr<FPathTracingExportSession>& Run)
{
    FCaptureRuntime& RT = *Session.GetRuntime();
    const bool bAdaptive = Session.GetParams().PathTracerSettings.bAdaptiveSampling;
    // A cancel also reports waiting rather than failure, so no further slice starts and no error
    // is recorded.
    if (Run->bBusy.load() || Session.IsCancelRequested() || Run->bCancel.load())
        return 1;
    // When submission is refused or earlier frame fences are pending, the tick goes into a
    // completion poll instead, so that finished slices are retired and a later tick can submit.
    if (!MaySubmitPathTracedSlice(*Run, bAdaptive) || !AllFramesPassed(RT))
    {
        PollSliceCompletion(Run);
        return 1;
    }
    // Taken before this slice is counted. With 5 submitted and 3 completed, 2 are in flight, this
    // slice gets index 6 and the peak candidate below is 3.
    const uint64 InFlight = Run->Submitted - Run->CompletedIndex.load();
    auto Mark = std::make_shared<FPathTracerSliceMark>();
    Mark->Index = Run->Submitted + 1;
    Mark->SubmitSeconds = FPlatformTime::Seconds();
    Mark->SppAtPreviousSubmit = Run->SppAtLastSubmit;
    Mark->PreviousNextTile = Run->SubmittedProgress.NextInternalTile;
    Mark->bMeasureGPU = Session.GetParams().PathTracerSettings.bMeasureGPU;
    Mark->Kind = Run->SubmittedProgress.bAdaptiveActive && Run->SubmittedProgress.Phase != 0 ? 1 : 0;
    // With nothing in flight, the gap since the last completion is time without a slice queued:
    // from 2.000 s to 2.015 s adds 15 ms. A zero time means no completion yet.
    if (InFlight == 0 && Run->LastCompletionSeconds > 0.0)
        Run->Stats.ResumeAfterDrain.Add((Mark->SubmitSeconds - Run->LastCompletionSeconds) * 1000.0);
    if (Mark->bMeasureGPU)
    {
        // An absolute-time query has no begin call, so both time stamps are taken with
        // EndRenderQuery. The first is queued ahead of the frame's own commands to land before the
        // slice's work.
        Mark->BeginQuery = RHICreateRenderQuery(RQT_AbsoluteTime);
        Mark->EndQuery = RHICreateRenderQuery(RQT_AbsoluteTime);
        ENQUEUE_RENDER_COMMAND(RenderExportBeginSliceQuery)
        ([Query = Mark->BeginQuery](FRHICommandListImmediate& RHICmdList)
         { RHICmdList.EndRenderQuery(Query.get()); });
    }
    Run->CurrentMark = Mark;
    // Set before the frame is rendered so that no poll is queued in between. This function clears
    // it only on failure; after a success that is left to the rendering thread.
    Run->bBusy.store(true);
    // The first argument stays true until a frame has been rendered successfully. A failure leaves
    // the counters untouched and the index unused.
    if (!Session.RenderCaptureFrame(!Run->bFirstFrameDone, false))
    {
        Run->CurrentMark.reset();
        Run->bBusy.store(false);
        return 2;
    }
    Run->CurrentMark.reset();
    Run->bFirstFrameDone = true;
    ++Run->Submitted;
    ++Run->TotalSubmitted;
    Run->PeakInFlight = std::max(Run->PeakInFlight, uint32(InFlight + 1));
    Run->Stats.MaxSubmitMs =
        std::max(Run->Stats.MaxSubmitMs, (FPlatformTime::Seconds() - Mark->SubmitSeconds) * 1000.0);
    // Cleared before the command is queued. The other way round, the rendering thread could report
    // the run drained first and this store would wipe that out.
    Run->bDrained.store(false);
    ENQUEUE_RENDER_COMMAND(RenderExportMarkGPU)
    ([Run, ViewState = RT.TileViewState, Mark](FRHICommandListImmediate& RHICmdList)
     { RecordSubmittedSlice(RHICmdList, *Run, ViewState.get(), Mark); });
    return 0;
}

// One tick of a tile's sampling: prepare the tile, wait while a queued command holds the run,
// reject failed or stalled data, report progress, then finish the tile or submit one more slice.
// Errors are tested before completion so that a complete tile with bad pixels is not read back.
void URenderCaptureSession::StepPathTracedSampling()
{
    FCaptureRuntime& RT = *Runtime;
    // The capture's first step only creates the run; tests install their hooks on it before any slice.
    const bool bCreated = !RT.PathTracedRun;
    if (bCreated)
        RT.PathTracedRun = CreateRun(Params, RT);
    const std::shared_ptr<FPathTracingExportSession> Run = RT.PathTracedRun;
    const double StepStart = FPlatformTime::Seconds();
    if (Run->LastStepSeconds > 0.0)
    {
        const double GapMs = (StepStart - Run->LastStepSeconds) * 1000.0;
        Run->Stats.MaxTickGapMs = std::max(Run->Stats.MaxTickGapMs, GapMs);
        Run->Stats.MaxAccumulationTickGapMs = std::max(Run->Stats.MaxAccumulationTickGapMs, GapMs);
    }
    Run->LastStepSeconds = StepStart;
    // The destructor takes the time, so every return below is measured. Run is declared earlier
    // and therefore outlives the reference held here.
    struct FBodyTimer
    {
        FPathTracingExportSession& Run;
        double Start;
        ~FBodyTimer()
        {
            Run.Stats.MaxTickBodyMs =
                std::max(Run.Stats.MaxTickBodyMs, (FPlatformTime::Seconds() - Start) * 1000.0);
        }
    } BodyTimer{*Run, StepStart};
    if (!Run->bTileStarted)
    {
        const double Start = FPlatformTime::Seconds();
        SettleAsyncSystems();
        Run->Stats.MaxPrepareMs =
            std::max(Run->Stats.MaxPrepareMs, (FPlatformTime::Seconds() - Start) * 1000.0);
        Run->bTileStarted = true;
        Run->LastProgressSeconds = Run->Now();
        // Later tiles send their first slice in this tick: every tick between tiles is time the
        // rendering thread waits.
        if (bCreated)
            return;
    }
    // CompletedProgress is read below without a lock, so the step first waits until no queued
    // command is working on the run.
    if (Run->bBusy.load())
    {
        BroadcastProgress(ERenderCapturePhase::TileWarmup);
        return;
    }
    const FPathTracerExportProgress& Done = Run->CompletedProgress;
    if (!Done.Message.empty())
    {
        UE_LOG(LogRenderExport, Error, "[PTExport] denoise failed; refusing incomplete output: %s",
               Done.Message.c_str());
        FailRun(*this, ERenderCaptureFailureReason::DenoiseFailed, Done.Message);
        return;
    }
    if (Done.InvalidPixels != 0)
    {
        UE_LOG(LogRenderExport, Error,
               "[PTExport] invalid adaptive statistics (%llu pixels/records); refusing incomplete output.",
               (unsigned long long)Done.InvalidPixels);
        FailRun(*this, ERenderCaptureFailureReason::RenderFailed,
                Printf("路径追踪采样数据无效（%llu 个像素/记录），已停止出图。",
                       (unsigned long long)Done.InvalidPixels));
        return;
    }
    if (!UpdatePathTracedStall(*Run))
    {
        const uint32 Spp = Run->CompletedSpp.load();
        UE_LOG(LogRenderExport, Error,
               "[PTExport] sample/tile accumulation stalled after completed GPU submissions; refusing "
               "incomplete output "
               "(%u/%d spp, nextTile=%u).",
               Spp, Params.PathTracerSpp, uint32(Run->CompletedNextTile.load()));
        FailRun(*this, ERenderCaptureFailureReason::RenderFailed,
                Printf("路径追踪采样停止推进（%u/%d 采样），无法生成完整图片。", Spp, Params.PathTracerSpp));
        return;
    }
    const bool bAdaptive = Params.PathTracerSettings.bAdaptiveSampling;
    // The maximum keeps the reported progress from going back within a tile; a new tile sets
    // PhaseFrame to 0.
    PhaseFrame = std::max(PhaseFrame, ComputePathTracedProgress(Done, Run->CompletedSpp.load(),
                                                                Params.PathTracerSpp, bAdaptive));
    BroadcastProgress(ERenderCapturePhase::TileWarmup);
    LogCaptureHeartbeatProgress("PT GPU samples", PhaseFrame, Params.PathTracerSpp);
    // Complete means enough samples, not an idle GPU: look-ahead slices may still be in flight.
    // Nothing more is submitted, and the read-back waits until they have drained.
    if (Done.bComplete)
    {
        if (Run->bDrained.load() && !Run->bBusy.load())
        {
            // Its read-back is asked for at once rather than a tick later.
            State = ERenderCaptureState::TileFinal;
            FinishPathTracedTile();
        }
        else
            PollSliceCompletion(Run);
        return;
    }
    LogPathTracerExportPerf(*Run, TileIndex, Params.PathTracerSpp, false);
    if (SubmitPathTracedSlice(*this, Run) == 2)
    {
        // A reason and text already set by the failed render are kept, being more specific. The
        // general message fills in only when either is missing.
        if (FailureReason == ERenderCaptureFailureReason::None || LastError.empty())
            FailRun(*this, ERenderCaptureFailureReason::RenderFailed, "路径追踪渲染提交失败，无法生成图片。");
        else
            FailCapture();
    }
}

// Takes a finished tile into the output image over several ticks without blocking: request the
// copy, poll it, compose on a pool thread, then move on. bReadbackRequested, bReadbackDone and
// bCompositionStarted say which stage is due, and a call advances at most one.
void URenderCaptureSession::FinishPathTracedTile()
{
    FCaptureRuntime& RT = *Runtime;
    const std::shared_ptr<FPathTracingExportSession> Run = RT.PathTracedRun;
    if (!Run)
    {
        FailRun(*this, ERenderCaptureFailureReason::RenderFailed, "路径追踪图片合成失败，未保存输出图片。");
        return;
    }
    BroadcastProgress(ERenderCapturePhase::TileFinal);
    const FCaptureTilePlan& Plan = RT.Plan;
    // Tiles are numbered row by row: in a grid 3 wide, index 4 is column 1, row 1.
    const int32 Column = TileIndex % Plan.Grid.X, Row = TileIndex / Plan.Grid.X;
    if (!Run->bReadbackRequested)
    {
        if (Run->bBusy.load() || !Run->bDrained.load())
            return;
        if (!RT.RenderTargetTexture)
        {
            FailRun(*this, ERenderCaptureFailureReason::ReadbackFailed,
                    "路径追踪输出纹理不可用，无法读取图片。");
            return;
        }
        Run->bReadbackDone.store(false);
        Run->bReadbackOk.store(false);
        Run->bBusy.store(true);
        ENQUEUE_RENDER_COMMAND(RenderExportAsyncReadback)
        (
            [Run, Texture = RT.RenderTargetTexture, Tile = FIntPoint(Column, Row), Plan,
             Format = RT.PixelFormat, ViewState = RT.TileViewState](FRHICommandListImmediate& RHICmdList)
            {
                // Borders are saved while the tile's view state still exists; it is released once
                // composition is over. Tiles traced later can take their shared pixels from here.
                if (Run->Borders && ViewState)
                    StoreTileBorders(*Run->Borders, *ViewState, Plan, Tile.X, Tile.Y, Run->BorderAlign);
                EnqueueReadbackCopy(RHICmdList, Run->ReadbackSlot, Texture.get(), Tile, Plan.PaddedSize,
                                    Format);
                Run->bBusy.store(false);
            });
        Run->bReadbackRequested = true;
        ++Run->Readbacks;
        return;
    }
    if (!Run->bReadbackDone.load())
    {
        if (Run->bBusy.load())
            return;
        Run->bBusy.store(true);
        ENQUEUE_RENDER_COMMAND(RenderExportPollReadback)
        (
            [Run]
            {
                if (IsReadbackReady(Run->ReadbackSlot))
                {
                    // The outcome is stored before the done flag, so a thread that sees done also
                    // sees the right outcome.
                    Run->bReadbackOk.store(TryCopyReadback(Run->ReadbackSlot, Run->ReadbackBuffer));
                    Run->bReadbackDone.store(true);
                }
                Run->bBusy.store(false);
            });
        return;
    }
    // Done is set a moment before bBusy is cleared, so the command may still be finishing here.
    if (Run->bBusy.load())
        return;
    if (!Run->bCompositionStarted)
    {
        if (!Run->bReadbackOk.load())
        {
            ++ReadbackFailureCount;
            FailRun(*this, ERenderCaptureFailureReason::ReadbackFailed,
                    "路径追踪图片从显卡读取失败，未保存输出图片。");
            return;
        }
        // Until the future is ready, the image and the read-back buffer belong to the pool thread.
        // The buffer is freed right after the blit, so its memory is not held through the next
        // tile's sampling.
        Run->Composition = Async(EAsyncExecution::ThreadPool,
                                 [Run, Plan, Column, Row]
                                 {
                                     if (Run->bCancel.load())
                                         return false;
                                     BlitTile(*Run->Image, Run->ReadbackBuffer.data(),
                                              int64(Run->ReadbackBuffer.size()), Column, Row, Plan);
                                     Run->ReadbackBuffer.clear();
                                     Run->ReadbackBuffer.shrink_to_fit();
                                     return true;
                                 });
        Run->bCompositionStarted = true;
        ++Run->Compositions;
        return;
    }
    if (!Run->Composition.IsReady())
        return;
    const bool bComposed = Run->Composition.Get();
    Run->Composition = TFuture<bool>();
    // The task returns false only when it saw a cancel before touching the image.
    if (!bComposed)
    {
        FailRun(*this, ERenderCaptureFailureReason::RenderFailed, "路径追踪图片合成失败，未保存输出图片。");
        return;
    }
    ReleaseTileViewState();
    const double Now = FPlatformTime::Seconds();
    RenderSeconds += Now - PhaseStartSeconds;
    PhaseStartSeconds = Now;
    const int32 Tiles = Plan.GetTileCount();
    const FPathTracerExportProgress& Done = Run->CompletedProgress;
    if (Params.PathTracerSettings.bAdaptiveSampling && Done.bAdaptiveActive)
    {
        const double Mean = Done.PixelCount ? double(Done.SppSum) / double(Done.PixelCount) : 0.0;
        UE_LOG(LogRenderExport, Log,
               "[PTExport] tile=%d/%d adaptive GPU-completed min/mean/max=%u/%.2f/%u spp cap=%d active=%llu "
               "reason=%s; "
               "readback and composition complete.",
               TileIndex + 1, Tiles, uint32(Done.MinSpp), Mean, uint32(Done.MaxSpp), Params.PathTracerSpp,
               (unsigned long long)Done.ActivePixels,
               Done.MinSpp == Params.PathTracerSpp ? "all-at-cap" : "converged-or-cap");
    }
    else
    {
        UE_LOG(LogRenderExport, Log,
               "[PTExport] tile=%d/%d GPU-completed=%d spp; readback and composition complete.",
               TileIndex + 1, Tiles, int32(Run->CompletedSpp.load()));
    }
    BroadcastCaptureProgressNative(float(TileIndex + 1) / float(std::max(Tiles, 1)));
    if (TileIndex + 1 < Tiles)
    {
        // TileIndex moves first because the injection is armed for the new tile.
        // bReadbackRequested and bCompositionStarted are not cleared in this function, so the next
        // tile depends on ResetForTile for a fresh start.
        ++TileIndex;
        ArmReflectionProxyInjectForTile(TileIndex);
        Run->ResetForTile();
        PhaseFrame = 0;
        State = ERenderCaptureState::TileWarmup;
        return;
    }
    UE_LOG(LogRenderExport, Log,
           "[PTExport] summary tiles=%d spp=%d size=%dx%d slices=%llu peakInFlight=%u readbacks=%llu "
           "compositions=%llu "
           "render=%.2fs",
           Tiles, Params.PathTracerSpp, Plan.OutputSize.X, Plan.OutputSize.Y,
           (unsigned long long)Run->TotalSubmitted, Run->PeakInFlight, (unsigned long long)Run->Readbacks,
           (unsigned long long)Run->Compositions, RenderSeconds);
    State = ERenderCaptureState::EncodeAndSave;
}

// Encodes into a temporary file on a pool thread and then publishes it under the final name, so a
// cancel or a failed encode leaves no half-written file at the output path. The first call starts
// the task, later ones poll it.
void URenderCaptureSession::SavePathTracedStep()
{
    FCaptureRuntime& RT = *Runtime;
    const std::shared_ptr<FPathTracingExportSession> Run = RT.PathTracedRun;
    if (bCancelRequested)
    {
        Finish(ERenderCaptureResult::Cancelled);
        return;
    }
    if (!Run)
    {
        FailRun(*this, ERenderCaptureFailureReason::RenderFailed, "路径追踪图片合成失败，未保存输出图片。");
        return;
    }
    BroadcastProgress(ERenderCapturePhase::Saving);
    // Success with an empty SavedPath: the result is the image in memory, which the drain leaves
    // unreleased in this mode.
    if (Params.bSkipDiskSave)
    {
        SavedPath.clear();
        Finish(ERenderCaptureResult::Success);
        return;
    }
    const EImageExportFormat Format = Params.ExportFormatOverride;
    if (!RT.bPathTracedSaveStarted)
    {
        ResumeMemoryReservation("Encode");
        RT.PathTracedTempPath = MakeTemporaryOutputPath(Params.OutputPath);
        RT.bPathTracedSaveStarted = true;
        const bool bConvert = Format != EImageExportFormat::EXR && !Params.bIsPanoramaFace;
        // The task gets copies of the parameters and a share of the run, so it does not touch the
        // session. Cancel is tested before the conversion and again before the encode.
        RT.PendingCpuTask = Async(
            EAsyncExecution::ThreadPool,
            [Run, Temporary = RT.PathTracedTempPath, Format, bConvert, bOpaque = Params.bForceOpaqueAlpha]
            {
                if (Run->bCancel.load())
                    return false;
                if (bConvert && !ConvertToBGRA8(*Run->Image))
                    return false;
                if (Run->bCancel.load())
                    return false;
                return SaveCompositedImage(*Run->Image, Temporary, Format, 100, bOpaque);
            });
        return;
    }
    if (!RT.PendingCpuTask.IsReady())
        return;
    const bool bEncoded = RT.PendingCpuTask.Get();
    RT.PendingCpuTask = TFuture<bool>();
    const FString Temporary = RT.PathTracedTempPath;
    // A cancel wins even over a successful encode: the temporary file is removed and nothing is
    // published.
    if (bCancelRequested || Run->bCancel.load())
    {
        DeleteFileIfPresent(Temporary);
        RT.PathTracedTempPath.clear();
        Finish(ERenderCaptureResult::Cancelled);
        return;
    }
    const bool bPublished = bEncoded && PublishFileAtomically(Temporary, Params.OutputPath);
    DeleteFileIfPresent(Temporary);
    RT.PathTracedTempPath.clear();
    UE_LOG(LogRenderExport, Log, "[PTExport] save=%s path=%s", bPublished ? "success" : "failed",
           Params.OutputPath.c_str());
    if (bPublished)
    {
        SavedPath = Params.OutputPath;
        Finish(ERenderCaptureResult::Success);
        return;
    }
    SavedPath.clear();
    FailRun(*this, ERenderCaptureFailureReason::OutputSaveFailed,
            bEncoded
                ? Printf("图片已编码，但无法发布到输出路径，请检查文件占用和目录权限：%s",
                         Params.OutputPath.c_str())
                : Printf("图片编码或写入失败，请检查磁盘空间和输出目录权限：%s", Params.OutputPath.c_str()));
}

// Called tick after tick until teardown; an early return means something still uses the run or its
// resources. The order is slices, read-back, composition, encode task, frame fences, release,
// cleanup fence. Releasing earlier would pull textures or buffers from under work in flight.
void URenderCaptureSession::DrainPathTracedCapture()
{
    if (bCancelRequested && Result == ERenderCaptureResult::Success)
        Result = ERenderCaptureResult::Cancelled;
    FCaptureRuntime* RT = Runtime.get();
    if (RT && RT->PathTracedRun)
    {
        const std::shared_ptr<FPathTracingExportSession> Run = RT->PathTracedRun;
        // The exchange lets only the first call stamp the time, so repeated ticks do not shorten
        // the measured drain.
        if (!Run->bCancel.exchange(true))
            Run->CancelSeconds = FPlatformTime::Seconds();
        if (Run->bBusy.load() || !Run->bDrained.load())
        {
            PollSliceCompletion(Run);
            return;
        }
        if (Run->bReadbackRequested && !Run->bReadbackDone.load())
        {
            // The copy in flight must be over before its slot goes.
            Run->bBusy.store(true);
            // Only the end of the copy matters here, so the pixels are not fetched. A slot without
            // a read-back counts as done, or the drain would wait for ever.
            ENQUEUE_RENDER_COMMAND(RenderExportPollReadback)
            (
                [Run]
                {
                    if (!Run->ReadbackSlot.Readback || IsReadbackReady(Run->ReadbackSlot))
                        Run->bReadbackDone.store(true);
                    Run->bBusy.store(false);
                });
            return;
        }
        if (Run->Composition.IsValid() && !Run->Composition.IsReady())
            return;
        if (bCancelRequested && Run->Stats.CancelDrainMs < 0.0)
        {
            Run->Stats.CancelDrainMs = (FPlatformTime::Seconds() - Run->CancelSeconds) * 1000.0;
            UE_LOG(LogRenderExport, Log, "[PTExportPerf] cancel drained cancelDrainMs=%.1f",
                   Run->Stats.CancelDrainMs);
        }
    }
    if (RT && RT->PendingCpuTask.IsValid() && !RT->PendingCpuTask.IsReady())
        return;
    if (RT && !AllFramesPassed(*RT))
        return;
    // Done once, before the cleanup fence is looked at. The performance log comes first while the
    // run's data is intact, and the slot goes only now that its copy is over. With disk saving
    // skipped the image is kept, as it is the only result.
    if (RT && !RT->bDrainReleaseDone)
    {
        if (RT->PathTracedRun)
            LogPathTracerExportPerf(*RT->PathTracedRun, TileIndex, Params.PathTracerSpp, true);
        ReleaseResources();
        if (RT->PathTracedRun)
        {
            DestroyOwnedArray(RT->PathTracedRun->ReadbackSlot);
            if (!Params.bSkipDiskSave)
                RT->PathTracedRun->Image->ReleaseCompositorImage();
        }
        RT->bDrainReleaseDone = true;
        return;
    }
    if (!RT || RT->CleanupFence.IsFenceComplete())
        TeardownStep();
}
