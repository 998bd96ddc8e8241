// A capture session that renders a camera path frame by frame and streams each frame into an MP4 on
// the video output thread. The base session does cooldown, isolation, rendering and completion; this
// one replaces the tile loop and the image save with a per-frame state machine. Game thread.
#pragma once
#include "Math/Transform.h"
#include "RenderCaptureSession.h"
#include "UObject/DynamicDelegates.h"

#include <memory>
#include <set>
#include <vector>

class FVideoOutputWriter;
class FVideoWriterWatchdog;
struct FVideoReadbackState;

DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FOnVideoFrameDynamic, int32, FrameIndex, float, TimeSeconds);

enum class EVideoSequencePhase : uint8
{
    EncoderOpening = 0,
    Warmup = 1,
    CutWarmup = 2,
    FrameRender = 3,
    FrameDrain = 4,
    FrameSave = 5,
    Finalizing = 6,
    Done = 7,
};

class UVideoCaptureSession : public URenderCaptureSession
{
    VELMORA_CLASS(UVideoCaptureSession, URenderCaptureSession)
    UVideoCaptureSession();
    ~UVideoCaptureSession() override;

    bool BeginFrameSequence(const FRenderCaptureParams& InParams, ERenderCaptureTech Tech,
                            const std::vector<FTransform>& InCameraFrames,
                            const std::vector<int32>& InCutFrames, int32 InFrameRate,
                            const FString& InMoviePath);

    int32 GetEncodedFrameCount() const { return int32(EncodedFrameCount); }
    FString GetFailurePhase() const { return FailurePhase; }
    FString GetFailureReason() const { return FailureReasonText; }
    int32 GetFrameIndex() const { return FrameIndex; }
    FString GetMoviePath() const { return MoviePath; }
    FString GetOutputDirectory() const { return OutputDirectory; }
    FString GetPhaseName() const;
    int32 GetRequestedFrameCount() const { return int32(CameraFrames.size()); }
    int32 GetSavedFrameCount() const { return SavedFrameCount; }
    int32 GetWarmupFrameCount() const { return WarmupFrames; }
    EVideoSequencePhase GetPhase() const { return Phase; }
    const FString& GetTempMoviePath() const { return TempMoviePath; }

    // Marks the current frame's scene preparation as failed; the sequence fails before it renders.
    void ReportFramePreparationFailure(int32 InFrameIndex, const FString& Reason);

    FOnVideoFrameDynamic OnVideoFrame;

    // Queues the GPU copy of the rendered frame; false without a target or while a command is pending.
    bool EnqueueVideoReadback();

    // URenderCaptureSession
    void Tick(float DeltaTime) override;
    bool IsSequence() const override { return true; }
    bool WantsExposureMeasurement() const override { return true; }
    bool KeepSharedExposure() const override { return false; }
    bool SkipInitTransition() const override { return true; }
    void GetFrozenCaptureTime(double& OutRealTime, double& OutWorldTime, float& OutRealDelta,
                              float& OutWorldDelta) const override;
    int32 MapOutputFrameIndex(int32 /*FrameIndex*/) const override { return FrameIndex; }
    bool GetPreviousViewTransform(FTransform& OutTransform) const override;
    void RunCustomStep() override;
    void OnFinishing(ERenderCaptureResult InResult) override;
    bool FinalizeBeforeComplete(ERenderCaptureResult& InOutResult) override;
    void OnFinishRepeated(ERenderCaptureResult InResult) override;
    void OnCaptureCompletedHook() override;
    int64 GetPlannedWorkUnits() const override;

private:
    void InitSequence();
    void Fail(const FString& InPhase, const FString& Reason);
    bool CheckWriterWatchdog(bool bRaise);
    bool ApplyFrameSceneState(int32 InFrameIndex);
    void SelectCameraFrame(int32 InFrameIndex);
    bool IsCutFrame(int32 InFrameIndex) const { return CutFrames.count(InFrameIndex) != 0; }
    bool RenderFencesComplete() const;
    void BroadcastVideoProgress(ERenderCapturePhase InPhase, int32 Frame, int32 Target);
    void DeleteTempMovie();
    // False when the writer had to be detached because its thread did not end in time.
    bool StopWriterForAbort();
    void StepEncoderOpening();
    void StepWarmup();
    void StepCutWarmup();
    void StepFrameRender();
    void StepFrameDrain();
    void StepFrameSave();

    EVideoSequencePhase Phase = EVideoSequencePhase::Warmup;
    std::vector<FTransform> CameraFrames;
    std::set<int32> CutFrames;
    FString MoviePath;
    FString TempMoviePath;
    FString OutputDirectory;
    FString DebugFramesDir;
    std::unique_ptr<FVideoOutputWriter> Writer;
    std::unique_ptr<FVideoWriterWatchdog> Watchdog;
    std::shared_ptr<FVideoReadbackState> ReadbackState;
    int64 EncodedFrameCount = 0;
    int32 FrameRate = 1;
    int32 FrameIndex = 0;
    int32 SavedFrameCount = 0;
    int32 WarmupFrames = 0;
    int32 WarmupFramesDone = 0;
    int32 CutWarmupFrames = 0;
    int32 CutWarmupFramesDone = 0;
    int32 LastSceneAppliedFrame = -1;
    bool bFramePreparationFailed = false;
    bool bEncoderTimedOut = false;
    bool bInitPending = false;
    bool bInCompletion = false;
    FString FailurePhase;
    FString FailureReasonText;
    double BaseRealTimeSeconds = 0.0;
    double BaseWorldTimeSeconds = 0.0;
    double VideoPhaseStartSeconds = 0.0;
};

// A new session in the transient package.
UVideoCaptureSession* NewVideoCaptureSession();
