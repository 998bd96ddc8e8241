// One capture run: validates a request, owns everything the run allocates, advances once per engine
// frame, reports progress and completes exactly once. At most one runs in the process. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"
#include "Misc/DateTime.h"
#include "RenderCaptureTypes.h"
#include "Tickable.h"
#include "UObject/Object.h"
#include <memory>

class FRenderCommandFence;
class FSceneView;
class FSceneViewFamily;
class FSceneViewState;
class ICaptureMode;
class URenderCaptureViewportGuard;
struct FCaptureFrameContext;
struct FCaptureRuntime;
struct FCaptureViewFamily;
struct FExportMemoryReservation;
struct FTransform;

enum class ERenderCaptureState : uint8
{
    Idle = 0,
    Cooldown = 1,
    Initialize = 2,
    FullFramePrewarm = 3,
    TileWarmup = 4,
    TileFinal = 5,
    ReadbackAndComposition = 6,
    EncodeAndSave = 7,
    Custom = 8,
    Teardown = 9,
    Done = 10,
};

DECLARE_MULTICAST_DELEGATE_OneParam(FOnCaptureProgressNative, float);
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnCaptureCompletedNative, ERenderCaptureResult, const FString&);

// Minimum tile apron in pixels that the post-process materials of an export need at a depth-of-field
// kernel scale: 0 without allowed materials, the explicit setting when one is given, else
// 4 + ceil(18 x max(scale, 1)).
int32 ApronFloorPixels(float KernelScale);

class URenderCaptureSession : public UObject, public FTickableGameObject
{
    VELMORA_CLASS(URenderCaptureSession, UObject)
    URenderCaptureSession();
    ~URenderCaptureSession() override;

    // True: running (Cooldown), rooted, counted. False: nothing started; LastError and FailureReason say
    // why (unchanged when this session already runs).
    bool Begin(const FRenderCaptureParams& InParams, ERenderCaptureTech Tech);
    void Cancel();
    bool IsRunning() const
    {
        return State != ERenderCaptureState::Idle && State != ERenderCaptureState::Done;
    }
    FString GetLastError() const { return LastError; }
    ERenderCaptureFailureReason GetFailureReasonCode() const { return FailureReason; }
    FRenderCaptureProgress GetProgress() const { return Progress; }

    // Queries of the run. Game thread.
    ERenderCaptureState GetState() const { return State; }
    const FRenderCaptureParams& GetParams() const { return Params; }
    // The completion's result (Failed until the run completes).
    ERenderCaptureResult GetResult() const { return Result; }
    // The published file; empty until a save succeeds, and after any failure.
    const FString& GetSavedPath() const { return SavedPath; }
    bool IsCancelRequested() const { return bCancelRequested; }
    bool WasAborted() const { return bAborted; }
    bool IsCompleting() const { return bCompleting; }
    // Everything the run owns; null before Begin and after teardown.
    FCaptureRuntime* GetRuntime() const { return Runtime.get(); }
    const std::shared_ptr<ICaptureMode>& GetMode() const { return Mode; }
    int32 GetTileIndex() const { return TileIndex; }
    int32 GetPhaseFrame() const { return PhaseFrame; }
    int32 GetFramesRendered() const { return FramesRendered; }
    int32 GetReadbackFailureCount() const { return ReadbackFailureCount; }
    int32 GetUpscaleWaitFrames() const { return UpscaleWaitFrames; }
    float GetDofKernelScale() const { return DofKernelScale; }
    bool AreResourcesReleased() const { return bResourcesReleased; }
    bool IsEnvironmentRestored() const { return bEnvironmentRestored; }
    URenderCaptureViewportGuard* GetViewportGuard() const { return ViewportGuard; }
    const std::shared_ptr<FExportMemoryReservation>& GetMemoryReservation() const
    {
        return MemoryReservation;
    }
    FSceneViewState* GetMeasuredExposure() const { return MeasuredExposure; }
    // The shared meter's view state this session borrowed (null when it metered nothing itself).
    FSceneViewState* GetSharedExposureMeter() const { return SharedExposureMeter; }
    bool SkipsGarbageCollectOnRelease() const { return bNoGarbageCollectOnRelease; }

    // Set by the owner of a started face or camera-image session before its first tick. The release
    // then skips its full garbage collection (the owner collects once at its end).
    void SkipGarbageCollectOnRelease() { bNoGarbageCollectOnRelease = true; }
    // The session renders with State's exposure instead of metering; its owner hands State back.
    void UseMeasuredExposure(FSceneViewState* InState);
    void SuppressTimingLog() { bSuppressTimingLog = true; }
    // Writes the image before the upscale to BasePath (EXR when bExr, else PNG).
    void SetUpscaleDump(const FString& BasePath, bool bExr);
    // A face of the six-face entry: flagged as a panorama face and, unless it takes the panorama's
    // path-traced export, rendered without the still's path-tracer export settings.
    void MarkAsPanoramaFace();
    // Fails a running capture: keeps Text and Reason for GetLastError and GetFailureReasonCode, then
    // finishes as failed. The stage that fails logs its own line first.
    void FailCapture(ERenderCaptureFailureReason Reason, const FString& Text);
    // Finishes as failed with the failure a step already kept (the denoiser's, a frame's), or the
    // stage's generic text when none was.
    void FailCapture();

    // Ends the run with Result (later calls only turn success into cancel, or anything into failure).
    void Finish(ERenderCaptureResult InResult);
    // Fails a running capture because its world or the program goes away.
    void AbortCapture(const FString& Reason);
    void BroadcastProgress(ERenderCapturePhase Phase);
    void BroadcastCaptureProgressNative(float Fraction);
    void BroadcastCaptureCompletedNative(ERenderCaptureResult InResult, const FString& Path);

    // The capture's final image as linear colours, for completion handlers that run before teardown.
    bool GetResultLinear(std::vector<FLinearColor>& OutColors, FIntPoint& OutSize);
    FString GetCaptureStageName() const;

    UWorld* GetWorld() const override;

    // FTickableGameObject
    void Tick(float DeltaTime) override;
    bool IsTickable() const override { return IsRunning(); }
    bool IsTickableWhenPaused() const override { return true; }
    ETickableTickType GetTickableTickType() const override { return ETickableTickType::Conditional; }

    // Hooks that derived sessions (video, camera image) replace.
    virtual bool IsSequence() const { return false; }
    virtual bool WantsExposureMeasurement() const;
    virtual bool KeepSharedExposure() const { return true; }
    virtual bool SkipInitTransition() const { return false; }
    // Real time, world time, real delta, world delta.
    virtual void GetFrozenCaptureTime(double& OutRealTime, double& OutWorldTime, float& OutRealDelta,
                                      float& OutWorldDelta) const;
    virtual int32 MapOutputFrameIndex(int32 FrameIndex) const { return FrameIndex; }
    virtual bool GetPreviousViewTransform(FTransform& /*OutTransform*/) const { return false; }
    virtual void RunCustomStep() {}
    virtual void OnFinishing(ERenderCaptureResult /*InResult*/) {}
    virtual bool FinalizeBeforeComplete(ERenderCaptureResult& /*InOutResult*/) { return true; }
    virtual void OnFinishRepeated(ERenderCaptureResult /*InResult*/) {}
    virtual void OnCaptureCompletedHook() {}
    virtual int64 GetPlannedWorkUnits() const;

    // Process-wide: running captures and the frame of the last completion (0 before any).
    static int32 GetRunningCaptureCount();
    static uint64 GetLastCaptureEndFrame();

    // Game thread. A panorama is one export from its accepted Begin to its completion, across the frames
    // between its face sessions: it holds the export slot meanwhile (holds nest).
    static void AcquireExportHold();
    static void ReleaseExportHold();
    // Game thread. Whether any export runs: a session or a hold. Every export entry refuses while true.
    static bool IsAnyExportRunning();
    // Game thread. While one lives, Begin admits the holder's own face session despite the hold.
    class FHeldExportFaceScope
    {
    public:
        FHeldExportFaceScope();
        ~FHeldExportFaceScope();
        FHeldExportFaceScope(const FHeldExportFaceScope&) = delete;
        FHeldExportFaceScope& operator=(const FHeldExportFaceScope&) = delete;

    private:
        bool bWasAdmitting;
    };

    FOnCaptureProgressNative OnCaptureProgressNative;
    FOnCaptureCompletedNative OnCaptureCompletedNative;
    FOnCaptureProgressDynamic OnCaptureProgress;
    FOnCaptureCompletedDynamic OnCaptureCompleted;

    // Steps of the run (the state machine and the stages it calls).
    void TeardownStep();
    bool RenderCaptureFrame(bool bCameraCut, bool bFullFrame);
    std::shared_ptr<FCaptureViewFamily> MakeCaptureFamily(const FCaptureFrameContext& Context);
    bool CheckDlaaApplied(const FCaptureViewFamily& Family);
    bool GatherSequenceViewExtensions(FCaptureViewFamily& Family);
    void LogRenderViewOnce(const FSceneViewFamily& Family, const FSceneView& View, bool bFullFrame);
    FRenderCommandFence& WaitForFrameInFlight();
    void ArmReflectionProxyInjectForTile(int32 InTileIndex);
    void ReleaseTileViewState();
    bool EnqueueTileReadback();
    void ReadbackAndCompose(bool bFinal);
    void FinishTile();
    void EncodeAndSaveStep();
    // The neural upscale before the save: true once the save may go on (no upscale, or it succeeded).
    bool UpdateStillUpscaleStage();
    void SaveUpscaledStep();
    void InterTileCleanup();
    void ReleaseRenderResourcesBeforeUpscale();
    void ReleaseResources();
    bool IsTileWarmupDone(int32 Frame, int32 InWarmupMin, int32 InWarmupMax, bool bSkipProbe);
    bool RunTileConvergenceProbe(int32 Frame);
    void SettleAsyncSystems();
    void LogCaptureHeartbeatProgress(const FString& Label, int32 Frame, int32 Target);
    void LogCaptureWaitHeartbeat();
    void LogCaptureStartSummary();
    // The path-traced export pipeline's branches; filled by the path-traced run.
    void StepPathTracedSampling();
    void FinishPathTracedTile();
    void SavePathTracedStep();
    void DrainPathTracedCapture();

    void AddReferencedObjects(FReferenceCollector& Collector) override;

protected:
    void CompleteCapture(ERenderCaptureResult InResult);
    void RegisterCaptureAbortHandlers();
    void RemoveCaptureAbortHandlers();
    void TickCooldown();
    void TickInitialize();
    void PinCaptureEnvironment(UWorld* World, bool bTiled);
    void MeasureCaptureExposure(UWorld* World, bool bTiled);
    void TickFullFramePrewarm();
    void TickTileWarmup();
    void TickTeardown();
    int32 GetTileFrameTarget() const;
    // A path-traced still sampled adaptively: frame counts are then only a full-sampling reference.
    bool IsAdaptivePathTracing() const;
    // Sets LastError and FailureReason, logs Line at error verbosity when given, and returns false.
    bool Refuse(const FString& Text, ERenderCaptureFailureReason Reason, const FString& Line);
    // Begin's steps: false when the request is refused (LastError and FailureReason say why).
    bool ValidateRequest(const FRenderCaptureParams& InParams, bool& bOutClampNear);
    bool ApplyTechniqueRequest(ERenderCaptureTech Tech);
    bool PlanTileGrid(ERenderCaptureTech Tech);
    bool AdmitStillMemory(ERenderCaptureTech Tech);
    // The denoiser's first failure of this capture, if one is stored: kept as the run's failure
    // (DenoiseFailed). True then; the calling stage ends.
    bool KeepDenoiserFailure();

    // For derived sessions (video), which drive their own custom step.
    FRenderCaptureParams& MutableParams() { return Params; }
    FRenderCaptureProgress& MutableProgress() { return Progress; }
    // A derived session takes its own step (Custom) and may hand back to the still's states.
    void EnterState(ERenderCaptureState InState) { State = InState; }
    // The phase and progress-log clocks restart at Now.
    void RestartPhaseClocks(double Now) { PhaseStartSeconds = LastProgressLogSeconds = Now; }
    void ResetTileIndex() { TileIndex = 0; }
    void ResetPhaseFrame() { PhaseFrame = 0; }
    bool IsFinishRequested() const { return bFinishRequested; }
    void SetSavedPath(const FString& Path) { SavedPath = Path; }
    // A derived session's completion work turns the run into a failure.
    void MarkResultFailed() { Result = ERenderCaptureResult::Failed; }
    // A derived session's finalisation puts the cause in place of the generic stage text.
    void ReplaceLastError(const FString& Text) { KeepFailure(FailureReason, Text); }

private:
    // Keeps Text and Reason as the run's failure without finishing, for a step whose caller ends the
    // run (or a request refused before it starts). Finish and completion only fill in a missing one.
    void KeepFailure(ERenderCaptureFailureReason Reason, const FString& Text);

    ERenderCaptureState State = ERenderCaptureState::Idle;
    FRenderCaptureParams Params;
    FString UpscaleDumpBasePath;
    bool bUpscaleDumpExr = false;
    std::shared_ptr<ICaptureMode> Mode;
    bool bCountedAsRunning = false;
    uint64 BeginFrameNumber = 0;
    bool bCooldownWaitLogged = false;
    // When Cooldown acquired the viewport guard (the isolation's clock); a guard that is not ready
    // within the limit ends the capture.
    double ViewportWaitStartSeconds = 0.0;
    uint64 CooldownFirstVramUsage = 0;
    uint64 CooldownLastVramUsage = 0;
    double BeginSeconds = 0.0;
    FDelegateHandle WorldCleanupHandle;
    FDelegateHandle PreLoadMapHandle;
    FDelegateHandle EnginePreExitHandle;
    std::unique_ptr<FCaptureRuntime> Runtime;
    int32 TileIndex = 0;
    int32 PhaseFrame = 0;
    double StartSeconds = 0.0;
    FDateTime StartTime;
    bool bSuppressTimingLog = false;
    double PhaseStartSeconds = 0.0;
    double PrewarmSeconds = 0.0;
    double RenderSeconds = 0.0;
    double LastProgressLogSeconds = 0.0;
    int32 FramesRendered = 0;
    float DofKernelScale = 1.0f;
    bool bFirstFrameRendered = false;
    // The metered view state the capture's views take their exposure from (the shared exposure meter's).
    FSceneViewState* MeasuredExposure = nullptr;
    int32 ReadbackFailureCount = 0;
    FRenderCaptureProgress Progress;
    bool bCancelRequested = false;
    bool bFinishRequested = false;
    bool bCompleting = false;
    bool bResourcesReleased = false;
    bool bPostRenderReleased = false;
    std::shared_ptr<FExportMemoryReservation> MemoryReservation;
    int32 UpscaleWaitFrames = 0;
    bool bFinalizeDone = false;
    bool bEnvironmentRestored = false;
    ERenderCaptureResult Result = ERenderCaptureResult::Failed;
    URenderCaptureViewportGuard* ViewportGuard = nullptr;
    bool bInTick = false;
    bool bAborted = false;
    // The shared meter's view state this session borrowed and hands back at release.
    FSceneViewState* SharedExposureMeter = nullptr;
    FString SavedPath;
    FString LastError;
    ERenderCaptureFailureReason FailureReason = ERenderCaptureFailureReason::None;
    // Set by the camera-image capture: the release skips its full garbage collection.
    bool bNoGarbageCollectOnRelease = false;
};
