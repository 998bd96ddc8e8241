/*
 * Drives a capture from request to released resources and keeps captures from overlapping through
 * process-wide counters. Begin checks and admits the request, enters Cooldown and roots the
 * object. Ending goes through Finish, which settles the result and enters Teardown;
 * CompleteCapture then publishes the result, drops Mode and Runtime and gives up the running slot.
 * World cleanup, map changes and engine exit arrive through AbortCapture, which makes Finish tear
 * down at once instead of waiting for later steps. Progress and stage names are derived from the
 * current state and the path-traced run.
 */
#include "RenderCaptureSession.h"

#include "CaptureBlendableAllowList.h"
#include "CaptureDiagnostics.h"
#include "CaptureRenderDiagnostics.h"
#include "CaptureRuntime.h"
#include "CaptureVramEstimate.h"
#include "ExportMemoryReserve.h"
#include "NeuralStillUpscaler.h"
#include "PanoramaMemoryEstimate.h"
#include "PathTracedCapture.h"
#include "RenderCaptureViewportGuard.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"
#include "RenderExportServices.h"

#include "CoreGlobals.h"
#include "Engine/Texture2D.h"
#include "Engine/World.h"
#include "Engine/WorldDelegates.h"
#include "HAL/IConsoleManager.h"
#include "HAL/PlatformTime.h"
#include "IDLSSModule.h"
#include "Misc/CoreDelegates.h"
#include "Misc/Guid.h"
#include "Modules/ModuleManager.h"
#include "RHI.h"
#include "String/Printf.h"
#include "UObject/GarbageCollection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Shared by all sessions. Begin raises it as its last stage, and CompleteCapture or the destructor
// lowers it; bCountedAsRunning makes sure each session gives its slot back once. These are plain
// variables without a lock, so keep their use on one thread.
int32 RunningCaptureCount = 0;
uint64 LastCaptureEndFrame = 0;
int32 ExportHoldCount = 0;
bool bAdmittingHeldExportFace = false;

FString FormatDurationHms(double Seconds)
{
    // Fractions are cut off and negative times become zero: 3725.9 gives 01:02:05. Hours are not
    // wrapped at 24.
    const int64 Total = int64(std::max(Seconds, 0.0));
    return Printf("%02lld:%02lld:%02lld", (long long)(Total / 3600), (long long)(Total / 60 % 60),
                  (long long)(Total % 60));
}
} // namespace

int32 URenderCaptureSession::GetRunningCaptureCount()
{
    return RunningCaptureCount;
}
uint64 URenderCaptureSession::GetLastCaptureEndFrame()
{
    return LastCaptureEndFrame;
}

void URenderCaptureSession::AcquireExportHold()
{
    ++ExportHoldCount;
}
void URenderCaptureSession::ReleaseExportHold()
{
    // Clamped so that an extra release cannot push the count below zero and swallow the next hold.
    ExportHoldCount = std::max(ExportHoldCount - 1, 0);
}
bool URenderCaptureSession::IsAnyExportRunning()
{
    return RunningCaptureCount > 0 || ExportHoldCount > 0;
}

// While a scope is alive, Begin ignores export holds, so the holder can start its own captures. It
// still refuses when another capture is running. The previous flag is remembered, so leaving a
// nested scope does not close the outer one.
URenderCaptureSession::FHeldExportFaceScope::FHeldExportFaceScope() : bWasAdmitting(bAdmittingHeldExportFace)
{
    bAdmittingHeldExportFace = true;
}

URenderCaptureSession::FHeldExportFaceScope::~FHeldExportFaceScope()
{
    bAdmittingHeldExportFace = bWasAdmitting;
}

URenderCaptureSession::URenderCaptureSession() = default;

URenderCaptureSession::~URenderCaptureSession()
{
    RemoveCaptureAbortHandlers();
    // True only if CompleteCapture never ran, since it clears the flag. Without this the count
    // would stay raised and block later captures.
    if (bCountedAsRunning)
    {
        RunningCaptureCount = std::max(RunningCaptureCount - 1, 0);
    }
}

void URenderCaptureSession::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(ViewportGuard);
}

UWorld* URenderCaptureSession::GetWorld() const
{
    // Null before Begin, after CompleteCapture has dropped Runtime, and after an abort has reset
    // the weak pointer.
    return Runtime ? Runtime->WeakWorld.Get() : nullptr;
}

bool URenderCaptureSession::WantsExposureMeasurement() const
{
    // Each tile sees only part of the picture, so automatic exposure could differ from tile to
    // tile. A 2x1 grid with automatic exposure returns true; a 1x1 grid or manual exposure returns
    // false.
    return (Params.TileCount.X > 1 || Params.TileCount.Y > 1) && Params.Exposure.Method != AEM_Manual;
}

void URenderCaptureSession::GetFrozenCaptureTime(double& OutRealTime, double& OutWorldTime,
                                                 float& OutRealDelta, float& OutWorldDelta) const
{
    // The export pipeline gets the frozen clock once it is valid, so samples taken over many
    // engine frames share one time. Otherwise the live world clock serves as both real and world
    // time, or zeros if there is no world.
    if (Runtime && Runtime->bFrozenTimeValid && Params.PathTracerSettings.bExportPipeline)
    {
        OutRealTime = Runtime->FrozenRealTime;
        OutWorldTime = Runtime->FrozenWorldTime;
        OutRealDelta = Runtime->FrozenRealDelta;
        OutWorldDelta = Runtime->FrozenWorldDelta;
        return;
    }
    const UWorld* World = GetWorld();
    OutRealTime = World ? World->GetTimeSeconds() : 0.0;
    OutWorldTime = OutRealTime;
    OutRealDelta = World ? World->GetDeltaSeconds() : 0.0f;
    OutWorldDelta = OutRealDelta;
}

// Estimates the capture's total work: slices for the path tracing export pipeline, otherwise
// frames. The figure can change during a capture, once the tile plan exists or the run shows
// whether it slices its samples.
int64 URenderCaptureSession::GetPlannedWorkUnits() const
{
    // Until Initialize plans the tiles, the request's counts and sizes stand in.
    const bool bPlanned = Runtime && Runtime->Plan.PaddedSize.X > 0;
    const int64 Tiles = bPlanned ? Runtime->Plan.GetTileCount()
                                 : int64(std::max(Params.TileCount.X, 1)) * std::max(Params.TileCount.Y, 1);
    if (Params.PathTracerSettings.bExportPipeline)
    {
        const FIntPoint Size = bPlanned ? Runtime->Plan.PaddedSize : Params.FullResolution;
        const int64 Dispatch = std::max(Params.PathTracerSettings.DispatchSize, 1);
        // Rounds up in both directions: 3840x2160 with a dispatch size of 512 gives 5 rows by 8
        // columns, 40 dispatch tiles. At 16 tiles per slice, the division below rounds 40/16 up to
        // 3 slices per sample.
        const int64 Internal =
            ((int64(Size.Y) + Dispatch - 1) / Dispatch) * ((int64(Size.X) + Dispatch - 1) / Dispatch);
        const FPathTracingExportSession* Run = Runtime ? Runtime->PathTracedRun.get() : nullptr;
        // A sample counts as one unit when slicing is off, or once the run has completed work and
        // reported it as unsliced.
        const bool bWholeSamples = Params.PathTracerSettings.TilesPerSlice < 1 ||
                                   (Run && Run->CompletedIndex.load() != 0 && !Run->CompletedSliced.load());
        const int64 PerSample = bWholeSamples ? 1
                                              : (Internal + Params.PathTracerSettings.TilesPerSlice - 1) /
                                                    Params.PathTracerSettings.TilesPerSlice;
        return Tiles * std::max(Params.PathTracerSpp, 1) * std::max<int64>(PerSample, 1);
    }
    const int64 PerTile = GetTileFrameTarget() + 1; // warm-up frames and the final frame
    int64 Prewarm = 0;
    if (Mode && Mode->WantsFullFramePrewarm(Params))
    {
        Prewarm =
            Params.FixedWarmupOverride >= 1 ? Params.FixedWarmupOverride : std::max(Params.PrewarmMax, 1);
    }
    // With a prewarm of 100, a 2x2 grid and 64 warm-up frames per tile this is 100 + 4 * 65 = 360.
    return Prewarm + Tiles * PerTile;
}

// Adaptive sampling can stop before the sample cap, so the closing log treats the planned count as
// a reference and does not flag a difference as a mismatch.
bool URenderCaptureSession::IsAdaptivePathTracing() const
{
    return Mode && Mode->GetTech() == ERenderCaptureTech::PathTracer &&
           Params.PathTracerSettings.bAdaptiveSampling;
}

int32 URenderCaptureSession::GetTileFrameTarget() const
{
    // Order matters: for the path tracer the sample count wins over a fixed warm-up, which in turn
    // wins over WarmupMax. The result is at least 1, so callers may use it as a clamp limit.
    if (Mode && Mode->GetTech() == ERenderCaptureTech::PathTracer && Params.PathTracerSpp >= 1)
        return Params.PathTracerSpp;
    if (Params.FixedWarmupOverride >= 1)
        return Params.FixedWarmupOverride;
    return std::max(Params.WarmupMax, 1);
}

// Always returns false, so a check can record its failure and leave in one statement. Text becomes
// LastError; Line goes only to the log and may be empty.
bool URenderCaptureSession::Refuse(const FString& Text, ERenderCaptureFailureReason Reason,
                                   const FString& Line)
{
    KeepFailure(Reason, Text);
    if (!Line.empty())
    {
        UE_LOG(LogRenderExport, Error, "%s", Line.c_str());
    }
    return false;
}

int32 ApronFloorPixels(float KernelScale)
{
    // Names separated by commas or semicolons; an empty list (or only separators) allows none.
    const FString List = RenderExportCVars::GetString("r.RenderExport.PostProcess.MaterialAllowList");
    // With no post-process material allowed, no floor is needed and the variable read below is not
    // consulted.
    if (List.find_first_not_of(",; \t") == FString::npos)
        return 0;
    // Zero counts as an explicit floor; only a negative value selects the computed one.
    const int32 Explicit = RenderExportCVars::GetInt("r.RenderExport.PostProcess.ApronFloorPx");
    if (Explicit >= 0)
        return Explicit;
    // Scales below 1 are treated as 1, so the result is at least 22; a scale of 1.5 gives 4 + 27 =
    // 31.
    return 4 + int32(std::ceil(18.0 * std::max(double(KernelScale), 1.0)));
}

bool URenderCaptureSession::Begin(const FRenderCaptureParams& InParams, ERenderCaptureTech Tech)
{
    // bCompleting covers calls from completion handlers, when State is already Done but Mode and
    // Runtime have yet to be dropped. LastError is left alone because it belongs to the capture in
    // progress.
    if (IsRunning() || bCompleting)
    {
        UE_LOG(LogRenderExport, Warning, "Begin: a capture is already running.");
        return false;
    }
    if (RunningCaptureCount > 0 || (ExportHoldCount > 0 && !bAdmittingHeldExportFace))
    {
        KeepFailure(ERenderCaptureFailureReason::CaptureUnavailable,
                    "已有出图任务正在运行，请等待完成后重试。");
        UE_LOG(LogRenderExport, Warning, "Begin: a capture is already running.");
        return false;
    }
    // Cleared before the checks below, so a failure recorded by one of them is still there when
    // Begin returns false.
    LastError.clear();
    FailureReason = ERenderCaptureFailureReason::None;

    bool bClampNear = false;
    if (!ValidateRequest(InParams, bClampNear))
        return false;
    // SetUpscaleDump has to be called after Begin, as an earlier path is wiped here.
    UpscaleDumpBasePath.clear();
    bUpscaleDumpExr = false;
    // Replaces the whole request, so parameter changes made by UseMeasuredExposure or
    // MarkAsPanoramaFace before Begin are lost.
    Params = InParams;
    if (bClampNear)
        Params.NearClip = 1.0f;
    Params.CaptureId = FGuid::NewGuid().ToString(EGuidFormats::Digits);
    // Keeps the size that was asked for, because with super resolution FullResolution is the
    // render size and can differ from the output size.
    Params.RequestedOutputSize = Params.FullResolution;
    Params.bUpscaleActive = false;

    if (!ApplyTechniqueRequest(Tech))
        return false;

    bCancelRequested = bFinishRequested = bAborted = bResourcesReleased = bPostRenderReleased = false;
    bFinalizeDone = bEnvironmentRestored = false;
    bCooldownWaitLogged = false;
    bFirstFrameRendered = false;
    Result = ERenderCaptureResult::Failed;
    ViewportGuard = nullptr;
    SharedExposureMeter = nullptr;
    SavedPath.clear();
    TileIndex = PhaseFrame = ReadbackFailureCount = UpscaleWaitFrames = FramesRendered = 0;
    PrewarmSeconds = RenderSeconds = 0.0;
    StartSeconds = PhaseStartSeconds = FPlatformTime::Seconds();
    StartTime = FDateTime::Now();
    Progress = FRenderCaptureProgress();

    // The last point at which Begin can refuse. The running count, abort handlers, variable pin
    // and root reference are taken only after it, so the returns up to here have none of them to
    // undo.
    if (!PlanTileGrid(Tech) || !AdmitStillMemory(Tech))
        return false;

    Runtime = std::make_unique<FCaptureRuntime>();
    LogCaptureRenderBegin(GetName(), Params, Tech, IsSequence());
    if (!IsSequence() && !Params.bIsPanoramaFace)
        Runtime->Diagnostics = std::make_shared<FCaptureDiagnostics>(GetName() + ":" + Params.CaptureId,
                                                                     Params.OutputPath, StartSeconds);
    State = ERenderCaptureState::Cooldown;
    LogCaptureWaitHeartbeat();
    BeginFrameNumber = GFrameCounter.load();
    BeginSeconds = FPlatformTime::Seconds();
    // Frame pacing is pinned like every other variable, so teardown gives the user's cap back.
    if (IConsoleManager::Get().FindConsoleVariable("t.MaxFPS"))
    {
        // Zero lifts the cap. The lookup above avoids the warning that SetCVarFloat logs for an
        // unknown variable.
        Runtime->Env.SetCVarFloat("t.MaxFPS", 0.0f);
    }
    ++RunningCaptureCount;
    bCountedAsRunning = true;
    RegisterCaptureAbortHandlers();
    // Keeps the session from being garbage collected until CompleteCapture removes it from the
    // root, even if the caller holds no reference.
    AddToRoot();
    return true;
}

void URenderCaptureSession::RegisterCaptureAbortHandlers()
{
    // Old handles go first, so a repeated call cannot leave a handler registered twice. The
    // lambdas hold weak pointers and do nothing once the session is gone.
    RemoveCaptureAbortHandlers();
    TWeakObjectPtr<URenderCaptureSession> Weak(this);
    WorldCleanupHandle = FWorldDelegates::OnWorldCleanup.AddLambda(
        [Weak](UWorld* World, bool, bool)
        {
            URenderCaptureSession* Session = Weak.Get();
            if (!Session)
                return;
            // Cleanup of some other world is ignored once the capture's world is known. Until
            // then, any world being cleaned up aborts the capture.
            const UWorld* Own = Session->Runtime ? Session->Runtime->World : nullptr;
            if (Own && World != Own)
                return;
            Session->AbortCapture("world cleanup");
        });
    PreLoadMapHandle = FWorldDelegates::PreLoadMap.AddLambda(
        [Weak](const FString&)
        {
            if (URenderCaptureSession* Session = Weak.Get())
                Session->AbortCapture("map change");
        });
    EnginePreExitHandle = FCoreDelegates::OnPreExit.AddLambda(
        [Weak]
        {
            if (URenderCaptureSession* Session = Weak.Get())
                Session->AbortCapture("engine exit");
        });
}

void URenderCaptureSession::RemoveCaptureAbortHandlers()
{
    if (WorldCleanupHandle.IsValid())
        FWorldDelegates::OnWorldCleanup.Remove(WorldCleanupHandle);
    if (PreLoadMapHandle.IsValid())
        FWorldDelegates::PreLoadMap.Remove(PreLoadMapHandle);
    if (EnginePreExitHandle.IsValid())
        FCoreDelegates::OnPreExit.Remove(EnginePreExitHandle);
    WorldCleanupHandle.Reset();
    PreLoadMapHandle.Reset();
    EnginePreExitHandle.Reset();
}

void URenderCaptureSession::AbortCapture(const FString& Reason)
{
    if (!IsRunning())
        return;
    UE_LOG(LogRenderExport, Warning, "Aborting capture (%s) at state %d, tile %d — no image will be written.",
           Reason.c_str(), int32(State), TileIndex);
    if (Runtime)
    {
        // Dropped before Finish runs, so that no teardown step finds the closing world through
        // Runtime or has a pause change to undo in it.
        Runtime->World = nullptr;
        Runtime->Scene = nullptr;
        Runtime->WeakWorld.Reset();
        Runtime->bPausedChanged = false;
    }
    // Must be set before FailCapture, because Finish reads it to choose the immediate teardown.
    bAborted = true;
    // An earlier stage's failure stays the one reported.
    if (LastError.empty())
        FailCapture(ERenderCaptureFailureReason::CaptureUnavailable,
                    "场景已关闭或程序正在退出，出图已中止。");
    else
        FailCapture();
}

void URenderCaptureSession::Cancel()
{
    if (bCancelRequested)
        return;
    bCancelRequested = true;
    // With a path-traced run, only the flag is set here; the slice in flight is left to drain
    // instead of being torn down underneath the GPU.
    if (Params.PathTracerSettings.bExportPipeline && Runtime && Runtime->bHasPathTracedRun)
    {
        UE_LOG(LogRenderExport, Log,
               "[PTExportPerf] cancel accepted on game thread; draining current slice.");
        return;
    }
    // Outside a tick, a single capture can end at once. Inside a tick, or for a sequence, the flag
    // alone is left, so state is not torn down beneath the step being run.
    if (!IsSequence() && !bInTick && IsRunning())
    {
        Finish(ERenderCaptureResult::Cancelled);
    }
}

void URenderCaptureSession::UseMeasuredExposure(FSceneViewState* InState)
{
    // The pointer is held until CompleteCapture clears it. Manual exposure is switched off so that
    // it does not compete with the measured one.
    MeasuredExposure = InState;
    Params.bUseMeasuredExposure = true;
    Params.bForceManualExposure = false;
}

void URenderCaptureSession::SetUpscaleDump(const FString& BasePath, bool bExr)
{
    UpscaleDumpBasePath = BasePath;
    bUpscaleDumpExr = bExr;
}

void URenderCaptureSession::MarkAsPanoramaFace()
{
    Params.bIsPanoramaFace = true;
    // A face that does not use the panorama path tracing export falls back to default settings,
    // but only before the capture has moved past Initialize; later changes would disagree with
    // work already set up from the old settings.
    if (!Params.bUsePanoramaPathTracingExport &&
        (State == ERenderCaptureState::Cooldown || State == ERenderCaptureState::Initialize))
        Params.PathTracerSettings = FPathTracerExportSettings();
}

// Returns true only if the denoiser recorded a message, which then replaces any earlier failure.
// It does not end the capture; the caller decides that.
bool URenderCaptureSession::KeepDenoiserFailure()
{
    FDenoiserFailureRecord* Record = Runtime ? Runtime->DenoiserFailureRecord.get() : nullptr;
    if (!Record)
        return false;
    FString Message = GetFirstDenoiserFailure(*Record);
    if (Message.empty())
        return false;
    KeepFailure(ERenderCaptureFailureReason::DenoiseFailed, Message);
    return true;
}

// Records the failure without changing State. FailCapture is the call that also ends the capture.
void URenderCaptureSession::KeepFailure(ERenderCaptureFailureReason Reason, const FString& Text)
{
    LastError = Text;
    FailureReason = Reason;
}

void URenderCaptureSession::FailCapture(ERenderCaptureFailureReason Reason, const FString& Text)
{
    KeepFailure(Reason, Text);
    FailCapture();
}

void URenderCaptureSession::FailCapture()
{
    Finish(ERenderCaptureResult::Failed);
}

// Settles the result and starts the teardown. It may be called again while teardown is pending,
// and does nothing once the capture is Done.
void URenderCaptureSession::Finish(ERenderCaptureResult InResult)
{
    if (State == ERenderCaptureState::Done)
        return;
    if (InResult == ERenderCaptureResult::Failed && LastError.empty())
    {
        LastError = Printf("出图在 %s 阶段失败，未收到更详细的错误原因。", GetCaptureStageName().c_str());
    }
    if (bFinishRequested)
    {
        // A failure replaces any earlier result, and a cancel replaces only a success: Success
        // then Cancelled ends as Cancelled, but Failed then Cancelled stays Failed. Without an
        // abort the call returns here, since teardown is already under way.
        const bool bReplace =
            InResult == ERenderCaptureResult::Failed ||
            (InResult == ERenderCaptureResult::Cancelled && Result == ERenderCaptureResult::Success);
        if (!bAborted)
        {
            if (bReplace)
            {
                Result = InResult;
                OnFinishRepeated(InResult);
            }
            return;
        }
        // An abort overrides the earlier result and goes on, turning a pending teardown into an
        // immediate one.
        Result = InResult;
        OnFinishRepeated(InResult);
    }
    else
    {
        Result = InResult;
        bFinishRequested = true;
        OnFinishing(Result);
    }
    const std::shared_ptr<FStillUpscaleJob> UpscaleJob = Runtime ? Runtime->UpscaleJob : nullptr;
    if (UpscaleJob)
    {
        // An unsuccessful end only asks the upscale job to stop; an abort also waits for it,
        // because no later step can be relied on to do so.
        if (Result != ERenderCaptureResult::Success)
            UpscaleJob->bCancelRequested.store(true);
        if (bAborted)
            CancelAndDrainStillUpscale(*UpscaleJob);
    }
    // Work that may still be in flight leaves the teardown to later steps, with State already at
    // Teardown. An abort never waits for them.
    const bool bAsync =
        (ViewportGuard || Params.PathTracerSettings.bExportPipeline || IsSequence() || UpscaleJob) &&
        !bAborted;
    State = ERenderCaptureState::Teardown;
    if (bAsync)
        return;
    if (bAborted)
    {
        // The GPU must be idle before resources are released right below. The flush that follows
        // makes this thread wait until the render thread has run this command.
        ENQUEUE_RENDER_COMMAND(RenderExportTeardownGPU)
        (
            [](FRHICommandListImmediate& RHICmdList)
            {
                RHICmdList.ImmediateFlush(EImmediateFlushType::FlushRHIThread);
                RHICmdList.BlockUntilGPUIdle();
            });
        FlushRenderingCommands();
    }
    TeardownStep();
}

void URenderCaptureSession::CompleteCapture(ERenderCaptureResult InResult)
{
    if (State == ERenderCaptureState::Done)
        return;
    // Blocks Begin on this session until everything below is finished, including the calls into
    // completion handlers.
    bCompleting = true;
    if (Mode && Mode->GetTech() == ERenderCaptureTech::Lumen && !IsSequence() && !Params.bIsPanoramaFace)
    {
        UE_LOG(LogRenderExport, Log, "[LumenDenoise] capture=%s phase=restored %s", Params.CaptureId.c_str(),
               DescribeLumenDenoiseState().c_str());
    }
    if (InResult == ERenderCaptureResult::Failed)
    {
        // Covers callers that reach completion without going through the same fallback in Finish,
        // so a failure always carries a text and a reason.
        if (LastError.empty())
            LastError = Printf("出图在 %s 阶段失败，未收到更详细的错误原因。", GetCaptureStageName().c_str());
        if (FailureReason == ERenderCaptureFailureReason::None)
            FailureReason = ERenderCaptureFailureReason::UnknownFailure;
        SavedPath.clear();
        UE_LOG(LogRenderExport, Warning, "[CaptureFailure] captureId=%s reasonCode=%d reason=%s",
               Params.CaptureId.c_str(), int32(FailureReason), LastError.c_str());
    }
    else
    {
        // Applies to cancelled captures as well as successful ones, so neither reports an error
        // left by an earlier stage.
        LastError.clear();
        FailureReason = ERenderCaptureFailureReason::None;
    }
    Result = InResult;
    if (Params.bSuperResolution)
    {
        UE_LOG(LogRenderExport, Log,
               "[StillUpscale] result=%s render=%dx%d output=%dx%d totalSeconds=%.3f path=%s",
               GetCaptureResultName(Result), Params.FullResolution.X, Params.FullResolution.Y,
               Params.RequestedOutputSize.X, Params.RequestedOutputSize.Y,
               StartSeconds > 0.0 ? FPlatformTime::Seconds() - StartSeconds : 0.0, SavedPath.c_str());
    }
    if (Runtime && Runtime->Diagnostics)
        Runtime->Diagnostics->FinishCaptureDiagnostics(GetCaptureResultName(Result));
    if (!bSuppressTimingLog && StartSeconds > 0.0)
    {
        const double Now = FPlatformTime::Seconds();
        const FDateTime EndTime = FDateTime::Now();
        const int32 Tiles = Runtime ? Runtime->Plan.GetTileCount() : 1;
        // Must be read while Mode and Runtime still exist; after the resets below it would fall
        // back to the figures in the request.
        const int64 Planned = GetPlannedWorkUnits();
        const FString Times = Printf("%s -> %s", StartTime.ToString("%Y-%m-%d %H:%M:%S").c_str(),
                                     EndTime.ToString("%Y-%m-%d %H:%M:%S").c_str());
        UE_LOG(LogRenderExport, Log,
               "[Capture] 收尾 result=%s 总用时 %s (%s) (预热 %.1fs + 渲染 %.1fs / %d 块, 平均 %.1fs/块) 帧 "
               "%d/%lld%s%s -> %s",
               GetCaptureResultName(Result), FormatDurationHms(Now - StartSeconds).c_str(), Times.c_str(),
               PrewarmSeconds, RenderSeconds, Tiles, RenderSeconds / std::max(Tiles, 1), FramesRendered,
               (long long)Planned,
               IsAdaptivePathTracing()     ? " (自适应；计划帧数仅为完整采样参考)"
               : FramesRendered != Planned ? " (与计划不符!)"
                                           : "",
               ReadbackFailureCount > 0 ? Printf(" 回读失败=%d", ReadbackFailureCount).c_str() : "",
               SavedPath.empty() ? "(无输出)" : SavedPath.c_str());
        UE_LOG(LogRenderExport, Log,
               "[CaptureTiming] 结束 类型=高清图 result=%s 开始=%s 结束=%s 总用时=%s tech=%s 分辨率=%dx%d "
               "输出=%s",
               GetCaptureResultName(Result), StartTime.ToString("%Y-%m-%d %H:%M:%S").c_str(),
               EndTime.ToString("%Y-%m-%d %H:%M:%S").c_str(), FormatDurationHms(Now - StartSeconds).c_str(),
               Mode ? Mode->GetName().c_str() : "Unknown", Params.FullResolution.X, Params.FullResolution.Y,
               SavedPath.empty() ? "(无输出)" : SavedPath.c_str());
    }
    SharedExposureMeter = nullptr;
    MeasuredExposure = nullptr;
    // Set, together with the lowered count, before the broadcasts, so a handler can already start
    // a capture on another session.
    State = ERenderCaptureState::Done;
    LastCaptureEndFrame = GFrameCounter.load();
    RemoveCaptureAbortHandlers();
    if (bCountedAsRunning)
    {
        RunningCaptureCount = std::max(RunningCaptureCount - 1, 0);
        bCountedAsRunning = false;
    }
    // Handlers run while Runtime is alive, which is what lets them fetch the pixels through
    // GetResultLinear.
    BroadcastCaptureCompletedNative(Result, SavedPath);
    OnCaptureCompleted.Broadcast(Result, SavedPath);
    Mode.reset();
    Runtime.reset();
    OnCaptureCompletedHook();
    ViewportGuard = nullptr;
    // Left until after the handlers and the hook, since the session may be collected once nothing
    // else refers to it.
    RemoveFromRoot();
    bCompleting = false;
}

void URenderCaptureSession::BroadcastProgress(ERenderCapturePhase Phase)
{
    FRenderCaptureProgress P;
    P.Phase = Phase;
    P.TileCount = Runtime ? std::max(Runtime->Plan.GetTileCount(), 1)
                          : std::max(Params.TileCount.X, 1) * std::max(Params.TileCount.Y, 1);
    // TileIndex can have moved past the last tile by the time of saving, so it is held within the
    // grid.
    P.TileIndex = std::clamp(TileIndex, 0, P.TileCount - 1);
    P.FrameTarget =
        Phase == ERenderCapturePhase::Prewarm ? std::max(Params.PrewarmMax, 1) : GetTileFrameTarget();
    P.Frame = std::clamp(PhaseFrame, 0, P.FrameTarget);
    // The run's figures are read only while no slice is in flight; a busy run reports its last ones.
    const FPathTracingExportSession* Run = Runtime ? Runtime->PathTracedRun.get() : nullptr;
    const FPathTracerExportProgress* RunProgress =
        Run && !Run->bBusy.load() ? &Run->CompletedProgress : nullptr;
    const bool bAdaptive = RunProgress && RunProgress->bAdaptiveActive;
    // Guards the divisions by PixelCount below; it is zero until the adaptive pass has checked
    // some pixels.
    const bool bChecked = bAdaptive && RunProgress->PixelCount > 0;
    if (Phase == ERenderCapturePhase::TileWarmup)
    {
        // On the second of 4 tiles, at frame 30 of 100, completed is 30 and remaining is 2 * 100 +
        // 70 = 270.
        const double LaterTiles = double(P.TileCount - P.TileIndex - 1) * P.FrameTarget;
        P.CompletedWork = P.Frame;
        P.RemainingWork = LaterTiles + (P.FrameTarget - P.Frame);
        if (RunProgress)
            P.bAdaptiveSampling = bAdaptive;
        if (bAdaptive && !bChecked)
        {
            // Adaptive sampling is on but has no per-pixel figures yet, so the run's completed
            // samples stand in for the frame count.
            const double Completed = std::min<double>(Run->CompletedSpp.load(), P.FrameTarget);
            P.CompletedWork = Completed;
            P.RemainingWork = LaterTiles + (P.FrameTarget - Completed);
        }
        else if (bChecked)
        {
            // Work becomes an average per pixel. With 1000 pixels, 64000 samples taken, a cap of
            // 256, a minimum of 64 and 250 pixels still active, completed is 64 and this tile's
            // remainder is 192 * 250 / 1000 = 48.
            const double Checked = double(RunProgress->PixelCount);
            P.CompletedWork = double(RunProgress->SppSum) / Checked;
            P.RemainingWork = double(std::max(Params.PathTracerSpp - RunProgress->MinSpp, 0)) *
                                  double(RunProgress->ActivePixels) / Checked +
                              LaterTiles;
        }
    }
    else if (Phase == ERenderCapturePhase::TileFinal)
    {
        // The current tile's sampling is over, so only later tiles count: on the second of 4 tiles
        // with 100 frames each, 200 remain.
        P.RemainingWork = double(P.TileCount - P.TileIndex - 1) * P.FrameTarget;
    }
    if (Mode && Mode->GetTech() == ERenderCaptureTech::PathTracer && !IsSequence())
    {
        P.PathTraceTime.CaptureId = Params.CaptureId;
        P.PathTraceTime.Stage = GetCaptureStageName();
        P.PathTraceTime.SampleCap = std::max(Params.PathTracerSpp, 1);
        P.PathTraceTime.Sweeps = Run ? int32(Run->CompletedSpp.load()) : P.Frame;
        if (bChecked)
        {
            P.PathTraceTime.CheckedSamples = double(RunProgress->SppSum);
            P.PathTraceTime.ActiveFraction =
                double(RunProgress->ActivePixels) / double(RunProgress->PixelCount);
        }
        // The run can get this far while State is still TileWarmup, for which GetCaptureStageName
        // would report sampling.
        if (Phase == ERenderCapturePhase::TileWarmup && RunProgress && RunProgress->Phase == 3)
            P.PathTraceTime.Stage = "GPUFinalAndDenoise";
        const FStillUpscaleJob* Job = Runtime ? Runtime->UpscaleJob.get() : nullptr;
        if (Job && Job->Upscaler)
        {
            P.PathTraceTime.InferenceDone = Job->Upscaler->TilesDone.load();
            P.PathTraceTime.InferenceTotal = Job->Upscaler->TilesTotal.load();
        }
    }
    // Stored before the broadcast, so the session's own record already matches what handlers
    // receive.
    Progress = P;
    OnCaptureProgress.Broadcast(Progress);
}

void URenderCaptureSession::BroadcastCaptureProgressNative(float Fraction)
{
    OnCaptureProgressNative.Broadcast(std::clamp(Fraction, 0.0f, 1.0f));
}

void URenderCaptureSession::BroadcastCaptureCompletedNative(ERenderCaptureResult InResult,
                                                            const FString& Path)
{
    OnCaptureCompletedNative.Broadcast(InResult, Path);
}

bool URenderCaptureSession::GetResultLinear(std::vector<FLinearColor>& OutColors, FIntPoint& OutSize)
{
    // Runtime exists from a successful Begin until CompleteCapture drops it after the handlers
    // return, so pixels must be copied out before then.
    if (!Runtime)
    {
        UE_LOG(LogRenderExport, Error,
               "GetResultLinear: no render state (call from the OnCompleted handler, before teardown).");
        return false;
    }
    // A path-traced run keeps its own image; otherwise the result comes from the tile compositor.
    if (Runtime->PathTracedRun)
        return CopyLinear(*Runtime->PathTracedRun->Image, OutColors, OutSize);
    return CopyLinear(Runtime->Compositor, OutColors, OutSize);
}

// Refines State with what the run, upscale job and pending tasks are doing. The name ends up in
// progress records and in the fallback failure text, so it should point at the step being waited
// on.
FString URenderCaptureSession::GetCaptureStageName() const
{
    switch (State)
    {
    case ERenderCaptureState::Cooldown:
        return "Cooldown";
    case ERenderCaptureState::Initialize:
        return "Initialize";
    case ERenderCaptureState::FullFramePrewarm:
        return "FullFramePrewarm";
    case ERenderCaptureState::TileWarmup:
        if (const FPathTracingExportSession* Run = Runtime ? Runtime->PathTracedRun.get() : nullptr)
            return Run->bTileStarted ? "PathTracingSampling" : "PrepareAssets";
        return "TileWarmup";
    case ERenderCaptureState::TileFinal:
        if (const FPathTracingExportSession* Run = Runtime ? Runtime->PathTracedRun.get() : nullptr)
        {
            // These two flags split the final stage in order: GPU work until the readback is
            // requested, readback until it is done, then composition on the CPU.
            if (!Run->bReadbackRequested)
                return "GPUFinalAndDenoise";
            return Run->bReadbackDone.load() ? "CPUComposition" : "GPUReadback";
        }
        return "TileFinal";
    case ERenderCaptureState::ReadbackAndComposition:
        return "ReadbackAndComposition";
    case ERenderCaptureState::EncodeAndSave:
        // Until the image has been upscaled this state is not saving yet: without a job it is
        // still releasing render resources, and with one it is waiting for the upscaler.
        if (Params.bUpscaleActive && Runtime && !Runtime->bUpscaled)
            return Runtime->UpscaleJob ? "NeuralUpscale" : "PostRenderRelease";
        return "EncodeAndSave";
    case ERenderCaptureState::Custom:
        return "Custom";
    case ERenderCaptureState::Teardown:
        // The checks run in a fixed order and the first unfinished one gives the name: upscale,
        // save, GPU, readback, CPU task, then resource release. Reordering them changes which wait
        // is reported when several are pending.
        if (Runtime && Runtime->UpscaleJob && !Runtime->UpscaleJob->bDone)
            return "FinishWaitUpscale";
        if (Runtime && Runtime->UpscaleJob && Runtime->UpscaleJob->SaveTask.IsValid() &&
            !Runtime->UpscaleJob->SaveTask.IsReady())
            return "FinishWaitSave";
        if (const FPathTracingExportSession* Run = Runtime ? Runtime->PathTracedRun.get() : nullptr)
        {
            if (Run->bBusy.load() || !Run->bDrained.load())
                return "FinishWaitGPU";
            if (Run->bReadbackRequested && !Run->bReadbackDone.load())
                return "FinishWaitReadback";
        }
        if (Runtime && Runtime->PendingCpuTask.IsValid() && !Runtime->PendingCpuTask.IsReady())
            return "FinishWaitCPU";
        if (Runtime && !bResourcesReleased)
            return "ReleaseResources";
        // Reached with all waits above cleared, so only the environment and viewport remain.
        return bEnvironmentRestored ? "RestoreViewport" : "FinishWaitCleanupFence";
    case ERenderCaptureState::Done:
        return "Done";
    default:
        return "Idle";
    }
}
