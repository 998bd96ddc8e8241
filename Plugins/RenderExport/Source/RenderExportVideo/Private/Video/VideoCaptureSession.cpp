// The video session's frame loop: encoder opening, warm-up at the first frame and after cuts, then per
// output frame render -> read-back -> hand to the writer, one frame in flight. The finish is in
// VideoCaptureFinish.cpp.
#include "VideoCaptureSession.h"

#include "CaptureRuntime.h"
#include "ImageExporter.h"
#include "RenderExportLog.h"
#include "Video/VideoConsoleVariables.h"
#include "Video/VideoFilePaths.h"
#include "Video/VideoOutputWriter.h"
#include "Video/VideoReadbackState.h"
#include "Video/VideoWriterWatchdog.h"

#include "Engine/World.h"
#include "HAL/IConsoleManager.h"
#include "HAL/PlatformTime.h"
#include "Misc/Paths.h"
#include "RHICommandList.h"
#include "String/Printf.h"
#include "UObject/Package.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

namespace
{
// Falls back to Default when no variable of that name is registered. The lookup happens on every
// call, so the debug switches read per frame can change mid-sequence, while the warm-up counts are
// read once in BeginFrameSequence.
int32 ReadIntVariable(const char* Name, int32 Default)
{
    IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name);
    return Variable ? Variable->GetInt() : Default;
}

// Eight digits, an underscore and six digits, which fit the buffer with room to spare. The
// resolution is one second, so two runs of the same movie within one second get the same debug
// folder name. localtime_r fills the caller's struct instead of a shared static one.
FString LocalTimeStamp()
{
    const std::time_t Now = std::time(nullptr);
    std::tm Local{};
    localtime_r(&Now, &Local);
    char Text[32] = {};
    std::strftime(Text, sizeof(Text), "%Y%m%d_%H%M%S", &Local);
    return Text;
}

// Only the last extension is dropped: "out/shot.v2.mp4" gives "shot.v2".
FString BaseNameOf(const FString& Path)
{
    return std::filesystem::path(Path).stem().string();
}
FString FolderOf(const FString& Path)
{
    // A bare file name has no parent, so the result is then empty.
    return std::filesystem::path(Path).parent_path().string();
}
} // namespace

UVideoCaptureSession* NewVideoCaptureSession()
{
    return NewObject<UVideoCaptureSession>(GetTransientPackage());
}

UVideoCaptureSession::UVideoCaptureSession() : Watchdog(std::make_unique<FVideoWriterWatchdog>()) {}

// Defined here, where the watchdog's header is included, because std::unique_ptr needs the
// complete type to destroy it.
UVideoCaptureSession::~UVideoCaptureSession() = default;

// Checks the request, resets all per-sequence state and starts the base session. The encoder is
// not opened here: Tick calls InitSequence once the render target exists. A true result therefore
// means started, and later failures show up through GetFailurePhase and GetFailureReason.
bool UVideoCaptureSession::BeginFrameSequence(const FRenderCaptureParams& InParams, ERenderCaptureTech Tech,
                                              const std::vector<FTransform>& InCameraFrames,
                                              const std::vector<int32>& InCutFrames, int32 InFrameRate,
                                              const FString& InMoviePath)
{
    // Both checks come before any member is written, so a rejected call leaves the state of a
    // running or earlier sequence untouched.
    if (IsRunning() || IsCompleting() || bInCompletion || IsAnyExportRunning())
    {
        UE_LOG(LogRenderExport, Warning, "[Video] BeginFrameSequence: 已经有一次抓图在跑。");
        return false;
    }
    if ((Tech != ERenderCaptureTech::Lumen && Tech != ERenderCaptureTech::RayTracing) ||
        InCameraFrames.empty() || (InFrameRate != 30 && InFrameRate != 60) || InMoviePath.empty())
    {
        UE_LOG(LogRenderExport, Error,
               "[Video] BeginFrameSequence: 参数非法 (tech=%s frames=%d fps=%d output='%s')。",
               GetCaptureTechName(Tech), int32(InCameraFrames.size()), InFrameRate, InMoviePath.c_str());
        return false;
    }
    CameraFrames = InCameraFrames;
    CutFrames.clear();
    // Index 0 is dropped because the first frame has its own warm-up, and indices outside the
    // sequence are dropped as well. With 100 frames, cuts at 0, 40 and 100 leave only 40.
    for (const int32 Index : InCutFrames)
        if (Index > 0 && Index < int32(CameraFrames.size()))
            CutFrames.insert(Index);

    MoviePath = InMoviePath;
    // The encoder writes under this name; the final name appears only when FinalizeBeforeComplete
    // publishes the finished movie.
    TempMoviePath = MakePartialMoviePath(MoviePath);
    OutputDirectory = FolderOf(MoviePath);
    DebugFramesDir = FPaths::Combine(FPaths::ProjectSavedDir(), "RenderExport", "VideoDebug",
                                     BaseNameOf(MoviePath) + "_debug_frames", LocalTimeStamp());

    FrameRate = InFrameRate;
    FrameIndex = SavedFrameCount = 0;
    EncodedFrameCount = 0;
    // The session object can be reused, so nothing may carry over. The new read-back state also
    // separates runs: a late render command from an earlier one still holds the old state and
    // can't set flags in this one.
    Writer.reset();
    Watchdog = std::make_unique<FVideoWriterWatchdog>();
    ReadbackState = std::make_shared<FVideoReadbackState>();
    WarmupFramesDone = CutWarmupFramesDone = 0;
    // Negative values become 0, and 0 skips that warm-up. StepFrameRender then sends the camera
    // cut itself.
    WarmupFrames = std::max(ReadIntVariable("r.RenderExport.Video.WarmupFrames", 16), 0);
    CutWarmupFrames = std::max(ReadIntVariable("r.RenderExport.Video.CutWarmupFrames", 16), 0);
    // No frame has this index, so the first ApplyFrameSceneState call always broadcasts.
    LastSceneAppliedFrame = -1;
    bFramePreparationFailed = bEncoderTimedOut = false;
    FailurePhase.clear();
    FailureReasonText.clear();
    Phase = EVideoSequencePhase::EncoderOpening;

    // The caller's settings are overridden where video depends on them. A single tile means one
    // render gives the whole picture, and the PNG format is what leads to the BGRA8 buffer that
    // InitSequence insists on. The camera starts at frame 0.
    FRenderCaptureParams Copy = InParams;
    Copy.TileCount = FIntPoint(1, 1);
    Copy.OutputFormat = ERenderOutputFormat::PNG;
    Copy.bOverrideExportFormat = true;
    Copy.ExportFormatOverride = EImageExportFormat::PNG;
    Copy.OutputPath = MoviePath;
    Copy.bSkipDiskSave = false;
    Copy.bFullFramePrewarm = false;
    Copy.CameraLocation = CameraFrames[0].GetTranslation();
    Copy.CameraRotation = CameraFrames[0].GetRotation().Rotator();

    // A refusal happens before any writer exists, so there is no file to remove; only the failure
    // text and the Done phase are left for the caller.
    if (!Begin(Copy, Tech))
    {
        FailurePhase = "Begin";
        FailureReasonText = "URenderCaptureSession::Begin refused (见上一条 [Capture] 日志)";
        Phase = EVideoSequencePhase::Done;
        return false;
    }
    // Set only after Begin has accepted the session; Tick clears it, so InitSequence runs once per
    // sequence.
    bInitPending = true;
    UE_LOG(LogRenderExport, Log,
           "[Video] 开工 tech=%s 成片=%d 帧 @%dfps 输出=%dx%d 首帧预热=%d 硬切=%d(各预热%d) -> %s",
           GetCaptureTechName(Tech), int32(CameraFrames.size()), FrameRate, GetParams().FullResolution.X,
           GetParams().FullResolution.Y, WarmupFrames, int32(CutFrames.size()), CutWarmupFrames,
           MoviePath.c_str());
    return true;
}

// The base tick runs first because it brings the session to the point tested below. A session that
// is already finishing is left out, or a new encoder would be opened for a movie that is being
// given up.
void UVideoCaptureSession::Tick(float DeltaTime)
{
    URenderCaptureSession::Tick(DeltaTime);
    // The base Init stops short of its own prewarm for a sequence once the target exists; the video
    // Init step takes over in the same tick.
    if (bInitPending && GetState() == ERenderCaptureState::Initialize && GetRuntime() &&
        GetRuntime()->RenderTarget.Get() && !IsFinishRequested())
    {
        bInitPending = false;
        InitSequence();
    }
}

// Opens the writer and enters the Custom state, whose steps RunCustomStep picks by Phase. Each
// failure returns before EnterState, so the frame loop never starts without a writer.
void UVideoCaptureSession::InitSequence()
{
    if (!GetRuntime())
    {
        Fail("EncoderOpen", "render state is missing");
        return;
    }
    FCaptureRuntime& RT = *GetRuntime();
    const UWorld* World = RT.WeakWorld.Get();
    // Both clocks start from the same world time, or from 0 if the world is gone.
    // GetFrozenCaptureTime adds the frame offset to these values, so they must not change during a
    // sequence.
    BaseRealTimeSeconds = BaseWorldTimeSeconds = World ? World->GetTimeSeconds() : 0.0;
    ResetTileIndex();
    FrameIndex = SavedFrameCount = 0;
    EncodedFrameCount = 0;
    WarmupFramesDone = 0;
    Phase = EVideoSequencePhase::EncoderOpening;
    ArmReflectionProxyInjectForTile(0);
    SelectCameraFrame(0);

    // Frames reach the writer as raw bytes, so another pixel layout has to be refused before the
    // writer is created.
    if (RT.PixelFormat != PF_B8G8R8A8)
    {
        Fail("EncoderOpen", Printf("合成缓冲不是 BGRA8（PixelFormat=%d），封不进 H.264。检查 "
                                   "BeginFrameSequence 里的 PNG/LDR 三行",
                                   int32(RT.PixelFormat)));
        return;
    }
    FVideoOutputConfig Config;
    Config.OutputPath = TempMoviePath;
    Config.DebugFramesDir = DebugFramesDir;
    Config.Width = GetParams().FullResolution.X;
    Config.Height = GetParams().FullResolution.Y;
    Config.FrameRate = FrameRate;
    Writer = FVideoOutputWriter::Create(Config);
    if (!Writer || !Writer->HasThread())
    {
        // Refused or without its thread: nothing will ever write or remove the movie but this.
        const FString Reason = GetWriterError(Writer.get());
        Writer.reset();
        DeleteTempMovie();
        Fail("EncoderOpen", Reason);
        return;
    }
    // The output thread exists by now, but its encoder may still be opening; StepEncoderOpening
    // waits for it.
    EnterState(ERenderCaptureState::Custom);
    BroadcastCaptureProgressNative(0.0f);
    LogCaptureStartSummary();
    VideoPhaseStartSeconds = FPlatformTime::Seconds();
    RestartPhaseClocks(VideoPhaseStartSeconds);
    BroadcastVideoProgress(ERenderCapturePhase::Prewarm, 0, std::max(1, WarmupFrames));
    UE_LOG(LogRenderExport, Log,
           "[Video] Init 完成：预热 %d 帧 -> 成片 %d 帧 | 曝光: 共享快照=%d 强制Manual=%d 固定EV100覆盖=%d",
           WarmupFrames, int32(CameraFrames.size()), 0, int32(GetParams().bForceManualExposure),
           int32(GetParams().bOverrideFixedExposure));
}

// Records the reason, then ends the capture through the base class. Several callers pass
// FailureReasonText itself as Reason, so that member must not be cleared before the assignment
// below. Callers must return at once after this call.
void UVideoCaptureSession::Fail(const FString& InPhase, const FString& Reason)
{
    FailurePhase = InPhase.empty() ? FString("Unknown") : InPhase;
    FailureReasonText = Reason;
    SetSavedPath(FString());
    UE_LOG(LogRenderExport, Error, "[Video] 序列失败: phase=%s frame=%d reason=%s", FailurePhase.c_str(),
           FrameIndex, FailureReasonText.c_str());
    FailCapture();
}

// Returns whether the writer has timed out. With bRaise set, the first timeout also stores the
// failure phase and reason; bEncoderTimedOut keeps later calls from overwriting them. Ending the
// session is left to the caller: the frame steps call Fail, while FinalizeBeforeComplete changes
// its result.
bool UVideoCaptureSession::CheckWriterWatchdog(bool bRaise)
{
    if (!Watchdog)
        return false;
    const bool bTimedOut = Watchdog->Check(Writer.get(), bRaise);
    if (bTimedOut && bRaise && !bEncoderTimedOut)
    {
        bEncoderTimedOut = true;
        FailurePhase = "EncoderTimeout";
        FailureReasonText = Watchdog->GetReason();
    }
    return bTimedOut;
}

void UVideoCaptureSession::SelectCameraFrame(int32 InFrameIndex)
{
    // An index outside the sequence leaves the current camera as it is.
    if (InFrameIndex < 0 || InFrameIndex >= int32(CameraFrames.size()))
        return;
    MutableParams().CameraLocation = CameraFrames[size_t(InFrameIndex)].GetTranslation();
    MutableParams().CameraRotation = CameraFrames[size_t(InFrameIndex)].GetRotation().Rotator();
}

// The gate in front of every render. False means try again on a later call, and it is also the
// answer after a cancel request, so that no further frame is submitted while the session is being
// stopped.
bool UVideoCaptureSession::RenderFencesComplete() const
{
    if (!GetRuntime())
        return false;
    for (const FRenderCommandFence& Fence : GetRuntime()->FrameFences)
        if (!Fence.IsFenceComplete())
            return false;
    return !IsCancelRequested();
}

void UVideoCaptureSession::BroadcastVideoProgress(ERenderCapturePhase InPhase, int32 Frame, int32 Target)
{
    FRenderCaptureProgress& Progress = MutableProgress();
    Progress.Phase = InPhase;
    Progress.TileIndex = 0;
    Progress.TileCount = 1;
    // A target of at least 1 keeps the clamp range below valid and spares listeners a division by
    // zero. A target of 0 with frame 5 is reported as 1 of 1.
    Progress.FrameTarget = std::max(1, Target);
    Progress.Frame = std::clamp(Frame, 0, Progress.FrameTarget);
    OnCaptureProgress.Broadcast(Progress);
}

// Lets OnVideoFrame listeners set up the scene once per output frame, however often that frame is
// rendered. With 16 warm-up renders, a cut frame is rendered 17 times but broadcast once. On
// failure it has already called Fail, so the caller only returns.
bool UVideoCaptureSession::ApplyFrameSceneState(int32 InFrameIndex)
{
    if (InFrameIndex == LastSceneAppliedFrame)
    {
        // A listener may report a failure after its broadcast has returned; the next render of the
        // same frame catches it here.
        if (bFramePreparationFailed)
        {
            Fail("SceneApply", FailureReasonText);
            return false;
        }
        return true;
    }
    // Cleared before the broadcast, so that the check after it sees only what listeners report
    // during this one.
    bFramePreparationFailed = false;
    if (!OnVideoFrame.GetInvocationList().empty())
    {
        // The time is relative to the start of the movie: frame 45 at 30 fps is sent as 1.5
        // seconds.
        OnVideoFrame.Broadcast(InFrameIndex, float(double(InFrameIndex) / std::max(1, FrameRate)));
        if (bFramePreparationFailed)
        {
            Fail("SceneApply", FailureReasonText);
            return false;
        }
    }
    // Reached only on success, so a failed frame is never marked as applied.
    LastSceneAppliedFrame = InFrameIndex;
    return true;
}

// Only records the failure; the session is ended by ApplyFrameSceneState or StepEncoderOpening
// when they next see the flag. A listener can therefore call this inside OnVideoFrame without the
// capture being torn down during the broadcast. The index is used for the message only.
void UVideoCaptureSession::ReportFramePreparationFailure(int32 InFrameIndex, const FString& Reason)
{
    bFramePreparationFailed = true;
    FailurePhase = "SceneApply";
    FailureReasonText =
        Printf("第 %d 帧场景应用失败：%s", InFrameIndex, Reason.empty() ? "未知错误" : Reason.c_str());
    UE_LOG(LogRenderExport, Error, "[Video] %s", FailureReasonText.c_str());
}

void UVideoCaptureSession::GetFrozenCaptureTime(double& OutRealTime, double& OutWorldTime,
                                                float& OutRealDelta, float& OutWorldDelta) const
{
    // Exactly one frame period per output frame; warm-up renders share the time of their frame.
    const double Period = 1.0 / std::max(1, FrameRate);
    // Computed from the index instead of adding up periods, so rounding doesn't accumulate: frame
    // 90 at 60 fps is the base plus 1.5 seconds, however long the renders really took.
    OutRealTime = BaseRealTimeSeconds + FrameIndex * Period;
    OutWorldTime = BaseWorldTimeSeconds + FrameIndex * Period;
    OutRealDelta = OutWorldDelta = float(Period);
}

// Gives the camera of the previous output frame. The first frame and cut frames return their own
// camera, meaning no camera motion; otherwise a jump between shots would look like very fast
// movement. With a cut at 40, frame 40 returns camera 40, and so does frame 41.
bool UVideoCaptureSession::GetPreviousViewTransform(FTransform& OutTransform) const
{
    if (FrameIndex < 0 || FrameIndex >= int32(CameraFrames.size()))
        return false;
    const bool bMoved = FrameIndex >= 1 && !IsCutFrame(FrameIndex);
    OutTransform = CameraFrames[size_t(bMoved ? FrameIndex - 1 : FrameIndex)];
    return true;
}

int64 UVideoCaptureSession::GetPlannedWorkUnits() const
{
    // Counts renders, not output frames: 100 frames with 2 cuts and both warm-ups at 16 give 32 +
    // 16 + 100 = 148. The operands are widened first so the product can't overflow int32.
    return int64(CutWarmupFrames) * int64(CutFrames.size()) + WarmupFrames + int64(CameraFrames.size());
}

// Queues the copy of the frame just rendered. False means something is missing or another command
// is still pending, and StepFrameRender treats that as a failure, not as a reason to wait.
bool UVideoCaptureSession::EnqueueVideoReadback()
{
    if (!GetRuntime() || !ReadbackState || !GetRuntime()->RenderTarget.Get() ||
        !GetRuntime()->RenderTargetTexture || ReadbackState->bCommandPending.load())
        return false;
    std::shared_ptr<FVideoReadbackState> StateRef = ReadbackState;
    // The previous frame's results are cleared first, or StepFrameDrain would take them for this
    // frame. The pending flag is set before queueing because the command may run at once; set
    // afterwards, it could overwrite the command's reset and stay raised for good.
    StateRef->bReadbackDone = 0;
    StateRef->bReadbackSucceeded = 0;
    StateRef->bCommandPending = 1;
    // The command captures everything it needs, so it doesn't touch the session or its runtime
    // from the rendering thread, and the shared state outlives a session that drops it.
    ENQUEUE_RENDER_COMMAND(RenderExportEnqueueVideoReadback)
    (
        [StateRef, Texture = GetRuntime()->RenderTargetTexture, Size = GetRuntime()->Plan.PaddedSize,
         Format = GetRuntime()->PixelFormat](FRHICommandListImmediate& RHICmdList)
        {
            EnqueueReadbackCopy(RHICmdList, StateRef->Slot, Texture.get(), FIntPoint(0, 0), Size, Format);
            StateRef->bReadbackArmed = true;
            StateRef->bCommandPending.exchange(0);
        });
    return true;
}

// Runs one step per call. A step that has to wait returns with Phase unchanged and is simply run
// again. A normal frame goes FrameRender, FrameDrain, FrameSave, with CutWarmup in front for a
// cut. Finalizing and Done have no work here.
void UVideoCaptureSession::RunCustomStep()
{
    switch (Phase)
    {
    case EVideoSequencePhase::EncoderOpening:
        StepEncoderOpening();
        break;
    case EVideoSequencePhase::Warmup:
        StepWarmup();
        break;
    case EVideoSequencePhase::CutWarmup:
        StepCutWarmup();
        break;
    case EVideoSequencePhase::FrameRender:
        StepFrameRender();
        break;
    case EVideoSequencePhase::FrameDrain:
        StepFrameDrain();
        break;
    case EVideoSequencePhase::FrameSave:
        StepFrameSave();
        break;
    default:
        break;
    }
}

void UVideoCaptureSession::StepEncoderOpening()
{
    // Catches a failure reported while the encoder was opening, before ApplyFrameSceneState clears
    // the flag for frame 0.
    if (bFramePreparationFailed)
    {
        Fail("SceneApply", FailureReasonText);
        return;
    }
    if (!Writer)
    {
        Fail("EncoderOpen", "视频输出器不在了");
        return;
    }
    if (Writer->IsEncoderReady())
    {
        // Without warm-up the first output frame is rendered directly.
        Phase = WarmupFrames >= 1 ? EVideoSequencePhase::Warmup : EVideoSequencePhase::FrameRender;
        VideoPhaseStartSeconds = FPlatformTime::Seconds();
        if (Phase == EVideoSequencePhase::Warmup)
            BroadcastVideoProgress(ERenderCapturePhase::Prewarm, WarmupFramesDone, WarmupFrames);
        else
            BroadcastVideoProgress(ERenderCapturePhase::TileFinal, SavedFrameCount,
                                   int32(CameraFrames.size()));
        UE_LOG(LogRenderExport, Log, "[Video] 编码器异步打开完成 -> %s", TempMoviePath.c_str());
        return;
    }
    // Still opening: the watchdog limits the wait. Otherwise the thread has ended or failed
    // without becoming ready, and the step falls through to the failure below.
    if (!Writer->bExited.load() && !Writer->bFailed.load())
    {
        if (CheckWriterWatchdog(true))
            Fail("EncoderTimeout", FailureReasonText);
        return;
    }
    Fail("EncoderOpen", GetWriterError(Writer.get()));
}

// Submits one render of frame 0 per call and throws the picture away: nothing is read back, and
// FrameIndex stays at 0 so the capture time stands still.
void UVideoCaptureSession::StepWarmup()
{
    if (!GetRuntime())
    {
        Fail("Warmup", "render state is missing");
        return;
    }
    if (!RenderFencesComplete())
        return;
    // The scene and camera are set before the first warm-up render only; the following ones, and
    // output frame 0 itself, reuse them.
    if (WarmupFramesDone == 0 && LastSceneAppliedFrame != 0)
    {
        SelectCameraFrame(0);
        if (!ApplyFrameSceneState(0))
            return;
    }
    // The first argument requests a camera cut. Only the first warm-up render sends it; repeating
    // it would discard the temporal history that the later renders are meant to build up.
    if (!RenderCaptureFrame(WarmupFramesDone == 0, false))
    {
        Fail("Warmup", Printf("render submission failed at warmup frame %d", WarmupFramesDone));
        return;
    }
    ++WarmupFramesDone;
    BroadcastVideoProgress(ERenderCapturePhase::Saving, SavedFrameCount, int32(CameraFrames.size()));
    LogCaptureHeartbeatProgress("预热(视频)", WarmupFramesDone, WarmupFrames);
    // The last render is submitted but may not be complete; StepFrameRender waits for its fences.
    if (WarmupFramesDone >= WarmupFrames)
    {
        const double Now = FPlatformTime::Seconds();
        const double Seconds = Now - VideoPhaseStartSeconds;
        VideoPhaseStartSeconds = Now;
        UE_LOG(LogRenderExport, Log,
               "[Video] 预热完成 帧=%d 用时 %.1fs，开始成片（之后每帧都不再发 camera cut）", WarmupFramesDone,
               Seconds);
        Phase = EVideoSequencePhase::FrameRender;
    }
}

// Like StepWarmup, but for the cut frame at FrameIndex, using its own camera and counter.
// StepFrameSave resets the counter when it moves on to a cut, so the first render here always
// sends the camera cut.
void UVideoCaptureSession::StepCutWarmup()
{
    if (!GetRuntime() || FrameIndex < 0 || FrameIndex >= int32(CameraFrames.size()))
    {
        Fail("CutWarmup", "render state or camera frame is missing");
        return;
    }
    if (!RenderFencesComplete())
        return;
    SelectCameraFrame(FrameIndex);
    if (!ApplyFrameSceneState(FrameIndex))
        return;
    if (!RenderCaptureFrame(CutWarmupFramesDone == 0, false))
    {
        Fail("CutWarmup",
             Printf("render submission failed at cut frame %d warmup %d", FrameIndex, CutWarmupFramesDone));
        return;
    }
    ++CutWarmupFramesDone;
    BroadcastVideoProgress(ERenderCapturePhase::Prewarm, WarmupFramesDone, WarmupFrames);
    if (CutWarmupFramesDone >= CutWarmupFrames)
    {
        UE_LOG(LogRenderExport, Log, "[Video] 硬切帧 %d 时域历史预热完成（%d 帧）。", FrameIndex,
               CutWarmupFramesDone);
        Phase = EVideoSequencePhase::FrameRender;
    }
}

// Renders the output frame and queues its read-back in the same call, so the target can't be
// overwritten by another render in between.
void UVideoCaptureSession::StepFrameRender()
{
    const int32 Count = int32(CameraFrames.size());
    if (FrameIndex < 0 || FrameIndex >= Count || !GetRuntime())
    {
        Fail("FrameRender", Printf("invalid output frame %d/%d", FrameIndex, Count));
        return;
    }
    if (!RenderFencesComplete())
        return;
    SelectCameraFrame(FrameIndex);
    ResetPhaseFrame();
    // The compositor is reused for each frame. This point is reached only after StepFrameSave has
    // got the previous frame accepted.
    GetRuntime()->Compositor.ResetAccumulation();
    if (!ApplyFrameSceneState(FrameIndex))
        return;
    // The cut is sent here only if no warm-up render has sent it. With 16 warm-up frames, frame 0
    // gets false; with CutWarmupFrames at 0 and a cut at 40, frame 40 gets true.
    const bool bCut =
        (WarmupFrames == 0 && FrameIndex == 0) || (IsCutFrame(FrameIndex) && CutWarmupFrames == 0);
    if (!RenderCaptureFrame(bCut, false))
    {
        Fail("FrameRender", "render submission failed");
        return;
    }
    if (!EnqueueVideoReadback())
    {
        Fail("FrameReadback", "readback submission failed");
        return;
    }
    if (ReadIntVariable("r.RenderExport.Video.ProbeFrameDiff", 0) != 0)
        RunTileConvergenceProbe(FrameIndex);
    Phase = EVideoSequencePhase::FrameDrain;
    BroadcastVideoProgress(ERenderCapturePhase::TileFinal, SavedFrameCount, Count);
    LogCaptureHeartbeatProgress("成片", FrameIndex + 1, Count);
}

// Polls the rendering thread instead of blocking on it. Each call either waits for the pending
// command, sends a new poll, or, once the copy is done, takes the pixels into the compositor.
void UVideoCaptureSession::StepFrameDrain()
{
    if (!GetRuntime() || !ReadbackState)
    {
        Fail("FrameDrain", "render state is missing");
        return;
    }
    FVideoReadbackState& RS = *ReadbackState;
    if (RS.bCommandPending.load())
        return;
    if (!RS.bReadbackDone.load())
    {
        std::shared_ptr<FVideoReadbackState> StateRef = ReadbackState;
        RS.bCommandPending = 1;
        ENQUEUE_RENDER_COMMAND(RenderExportPollVideoReadback)
        (
            [StateRef](FRHICommandListImmediate&)
            {
                FVideoReadbackState& S = *StateRef;
                // A missing read-back object also counts as done, but without success, so the
                // session fails instead of polling forever.
                if (!S.Slot.Readback || S.Slot.Readback->IsReady())
                {
                    bool bOk = false;
                    if (!S.bAbort.load() && S.Slot.Readback)
                        bOk = TryCopyReadback(S.Slot, S.Pixels);
                    // The order matters: the pixels and the success flag are written before
                    // bReadbackDone, and the pending flag is cleared last. The game thread tests
                    // them in the reverse order, so it never reads Pixels while this command is
                    // filling them.
                    S.bReadbackSucceeded = bOk ? 1 : 0;
                    S.bReadbackDone = 1;
                }
                S.bCommandPending.exchange(0);
            });
        return;
    }
    if (!RS.bReadbackSucceeded.load())
    {
        Fail("FrameDrain", Printf("readback failed for frame %d", FrameIndex));
        return;
    }
    // The only tile sits at 0,0. After this the compositor holds the frame, and StepFrameSave
    // reads it from there.
    BlitTile(GetRuntime()->Compositor, RS.Pixels.data(), int64(RS.Pixels.size()), 0, 0, GetRuntime()->Plan);
    RS.Pixels.clear();
    Phase = EVideoSequencePhase::FrameSave;
    BroadcastVideoProgress(ERenderCapturePhase::Saving, SavedFrameCount, int32(CameraFrames.size()));
}

// Hands the frame to the writer and chooses the next phase. Nothing is counted or advanced until
// the writer has accepted the frame.
void UVideoCaptureSession::StepFrameSave()
{
    if (!GetRuntime())
    {
        Fail("FrameSave", "render state is missing");
        return;
    }
    if (!Writer)
    {
        Fail("FrameEncode", "视频输出器不在了（不该发生）");
        return;
    }
    // Checked on every attempt, because a stuck writer with a full queue would otherwise keep this
    // step retrying without end.
    if (CheckWriterWatchdog(true))
    {
        Fail("EncoderTimeout", FailureReasonText);
        return;
    }
    if (Writer->bFailed.load())
    {
        Fail("FrameEncode", GetWriterError(Writer.get()));
        return;
    }
    FImageCompositor& Image = GetRuntime()->Compositor;
    if (Image.bFeather && !Image.bResolved)
    {
        Fail("FrameEncode", "合成缓冲还欠一次羽化合成 —— 说明这次抓图被分块了，视频不该走到这儿");
        return;
    }
    const bool bDebugPng = ReadIntVariable("r.RenderExport.Video.SavePNG", 0) != 0;
    // A view into the compositor's memory, valid only as long as the image isn't reset.
    const std::span<const uint8> Pixels(Image.GetPixelData(), size_t(Image.GetPixelByteCount()));
    const EEnqueueResult Queued = Writer->EnqueueFrame(FrameIndex, Pixels, bDebugPng);
    // The writer is behind. Phase and FrameIndex stay as they are, so the next call offers the
    // same frame again and rendering is held back to the encoder's pace.
    if (Queued == EEnqueueResult::QueueFull)
        return;
    if (Queued == EEnqueueResult::Rejected)
    {
        Fail("FrameEncode", GetWriterError(Writer.get()));
        return;
    }
    const int32 Count = int32(CameraFrames.size());
    // The encoded count can lag behind SavedFrameCount, which counts frames accepted into the
    // queue.
    EncodedFrameCount = Writer->EncodedCount.load();
    ++SavedFrameCount;
    BroadcastCaptureProgressNative(float(SavedFrameCount) / float(std::max(1, Count)));
    BroadcastVideoProgress(ERenderCapturePhase::Saving, SavedFrameCount, Count);
    UE_LOG(LogRenderExport, Verbose, "[Video] 封帧 frame=%d encoded=%d/%d", FrameIndex, SavedFrameCount,
           Count);
    // All frames are queued but maybe not all encoded; FinalizeBeforeComplete waits for the rest
    // before the movie is published.
    if (SavedFrameCount >= Count)
    {
        Phase = EVideoSequencePhase::Finalizing;
        Finish(ERenderCaptureResult::Success);
        return;
    }
    ++FrameIndex;
    LastSceneAppliedFrame = -1;
    SelectCameraFrame(FrameIndex);
    if (IsCutFrame(FrameIndex))
    {
        // With a count of 0 the warm-up phase is skipped, and StepFrameRender sends the camera cut
        // with the output frame.
        CutWarmupFramesDone = 0;
        Phase = CutWarmupFrames >= 1 ? EVideoSequencePhase::CutWarmup : EVideoSequencePhase::FrameRender;
    }
    else
        Phase = EVideoSequencePhase::FrameRender;
}

// The base state decides first, and Phase is consulted only in the Custom state. During teardown
// the name comes from the writer, so a long finish shows what it is waiting for; a recorded
// timeout takes precedence over that.
FString UVideoCaptureSession::GetPhaseName() const
{
    switch (GetState())
    {
    case ERenderCaptureState::Idle:
        return "Idle";
    case ERenderCaptureState::Cooldown:
        return "Cooldown";
    case ERenderCaptureState::Initialize:
        return "Init";
    case ERenderCaptureState::Custom:
        switch (Phase)
        {
        case EVideoSequencePhase::EncoderOpening:
            return "EncoderOpening";
        case EVideoSequencePhase::Warmup:
            return "Warmup";
        case EVideoSequencePhase::CutWarmup:
            return "CutWarmup";
        case EVideoSequencePhase::FrameRender:
            return "FrameRender";
        case EVideoSequencePhase::FrameDrain:
            return "FrameDrain";
        case EVideoSequencePhase::FrameSave:
            return "FrameSave";
        case EVideoSequencePhase::Finalizing:
            return "Finalizing";
        default:
            return "Done";
        }
    case ERenderCaptureState::Teardown:
        if (bEncoderTimedOut)
            return "EncoderTimeout";
        return Writer ? FString(GetWriterStateName(Writer.get())) : FString("Finalizing");
    case ERenderCaptureState::Done:
        return "Done";
    default:
        return "UnexpectedStaticState";
    }
}

namespace
{
constexpr EFunctionFlags VideoMember =
    EFunctionFlags::Public | EFunctionFlags::Native | EFunctionFlags::ScriptCallable;
// For getters that change nothing. ReportFramePreparationFailure alters the session and so gets
// only VideoMember.
constexpr EFunctionFlags VideoPureConst = VideoMember | EFunctionFlags::Pure | EFunctionFlags::Const;
} // namespace

// Makes the session visible to reflection. The strings are the names scripts use, so renaming one
// breaks its callers even though the C++ still compiles. Scripts can bind OnVideoFrame to prepare
// each frame and report problems back through ReportFramePreparationFailure.
VELMORA_REGISTER_CLASS(UVideoCaptureSession, "RenderExport")
{
    Class.Property("OnVideoFrame", &UVideoCaptureSession::OnVideoFrame,
                   EPropertyFlags::Public | EPropertyFlags::Assignable);
    Class.Function("GetEncodedFrameCount", &UVideoCaptureSession::GetEncodedFrameCount, VideoPureConst);
    Class.Function("GetFailurePhase", &UVideoCaptureSession::GetFailurePhase, VideoPureConst);
    Class.Function("GetFailureReason", &UVideoCaptureSession::GetFailureReason, VideoPureConst);
    Class.Function("GetFrameIndex", &UVideoCaptureSession::GetFrameIndex, VideoPureConst);
    Class.Function("GetMoviePath", &UVideoCaptureSession::GetMoviePath, VideoPureConst);
    Class.Function("GetOutputDirectory", &UVideoCaptureSession::GetOutputDirectory, VideoPureConst);
    Class.Function("GetPhaseName", &UVideoCaptureSession::GetPhaseName, VideoPureConst);
    Class.Function("GetRequestedFrameCount", &UVideoCaptureSession::GetRequestedFrameCount, VideoPureConst);
    Class.Function("GetSavedFrameCount", &UVideoCaptureSession::GetSavedFrameCount, VideoPureConst);
    Class.Function("GetWarmupFrameCount", &UVideoCaptureSession::GetWarmupFrameCount, VideoPureConst);
    Class.Function("ReportFramePreparationFailure", &UVideoCaptureSession::ReportFramePreparationFailure,
                   {"FrameIndex", "Reason"}, VideoMember);
}
