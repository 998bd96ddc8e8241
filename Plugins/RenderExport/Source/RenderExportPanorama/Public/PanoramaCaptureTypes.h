// Six-face cube panoramas from one viewpoint. The orchestrator starts one still capture session per
// cube face, strictly one after another, and either keeps each finished face in memory (then resamples
// them into one equirectangular image) or lets each face session write its own file. The WebP handle
// runs an in-memory orchestrator and writes "sphere.webp" and "cover.webp" from its image. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"
#include "Delegates/DelegateHandle.h"
#include "Math/IntPoint.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "Misc/DateTime.h"
#include "PanoramaFaces.h"
#include "PanoramaResample.h"
#include "RenderCaptureTypes.h"
#include "Tickable.h"
#include "UObject/DynamicDelegates.h"
#include "UObject/Object.h"
#include "UObject/WeakObjectPtr.h"

#include <functional>
#include <vector>

class URenderCaptureSession;
class FSceneViewState;
class URenderCaptureViewportGuard;
class UWorld;

// Progress of one face session, with the face it belongs to.
struct FPanoramaCaptureProgress
{
    ERenderCapturePhase Phase = ERenderCapturePhase::TileWarmup;
    int32 FaceIndex = 0;
    int32 FaceCount = 6;
    int32 TileIndex = 0;
    int32 TileCount = 1;
    int32 Frame = 0;
    int32 FrameTarget = 1;
    double CompletedWork = -1.0;
    double RemainingWork = -1.0;
    bool bAdaptiveSampling = false;
    FPathTraceTimeSample PathTraceTime;
};
VELMORA_DECLARE_STRUCT(FPanoramaCaptureProgress);

DECLARE_MULTICAST_DELEGATE_TwoParams(FOnPanoramaCompletedNative, ERenderCaptureResult, const FString&);
DECLARE_MULTICAST_DELEGATE_OneParam(FOnPanoramaProgressNative, const FPanoramaCaptureProgress&);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_ThreeParams(FOnPanoramaWebPCompleted, ERenderCaptureResult, Result,
                                               const FString&, SphereWebpPath, const FString&, CoverWebpPath);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FOnPanoramaWebPProgress, const FPanoramaCaptureProgress&,
                                            Progress);

// What one face session is started with: the still entry's arguments in its order.
struct FPanoramaFaceRequest
{
    UObject* WorldContextObject = nullptr;
    FIntPoint FullResolution;
    FIntPoint TileCount;
    FVector CameraLocation;
    FRotator CameraRotation;
    float FOV = 90.0f;
    ERenderOutputFormat OutputFormat = ERenderOutputFormat::EXR;
    FString OutputPath;
    ERenderCaptureTech Tech = ERenderCaptureTech::Lumen;
    int32 FixedWarmup = 0;
    bool bOverrideFixedExposure = false;
    float FixedExposureEV100 = 1.0f;
    int32 PathTracerSpp = 0;
    float PathTracerMaxPathIntensity = -1.0f;
    bool bSkipDiskSave = false;
    float NearClip = 10.0f;
    FRenderCaptureExposure Exposure;
    float PathTracerAdaptiveErrorThreshold = -1.0f;
    bool bSuperResolution = false;
    EStillUpscaleInputResolution UpscaleInputResolution = EStillUpscaleInputResolution::Scale2x;
    bool bUsePanoramaPathTracingExport = false;
};

// How faces are started and read. The defaults are the still capture entry and the session's final
// half-float image; tests put stand-ins here.
struct FPanoramaFaceSessionSeams
{
    using FStart = std::function<URenderCaptureSession*(const FPanoramaFaceRequest&)>;
    using FReadHalf = std::function<bool(URenderCaptureSession*, std::vector<FFloat16Color>&, FIntPoint&)>;
    static FStart& Start();
    static FReadHalf& ReadHalf();
    static void Reset();
};

// The session's final half-float image, read while it still holds its render state (from its
// completion handler).
bool GetResultHalf(URenderCaptureSession* Session, std::vector<FFloat16Color>& OutPixels, FIntPoint& OutSize);

class UPanoramaCaptureOrchestrator : public UObject, public FTickableGameObject
{
    VELMORA_CLASS(UPanoramaCaptureOrchestrator, UObject)
    UPanoramaCaptureOrchestrator();
    ~UPanoramaCaptureOrchestrator() override;

    virtual bool Begin(UObject* WorldContextObject, FVector CameraLocation, bool bFixedExposure,
                       float FixedEV100, int32 FaceSize, int32 WarmupFrames, const FString& OutputFolder,
                       bool bKeepFacesInMemory, ERenderCaptureTech FaceTech, float ForwardYawDeg,
                       int32 PathTracerSpp, float PathTracerMaxPathIntensity,
                       const FRenderCaptureExposure& Exposure, bool bOwnTimingLog, FRotator MeterRotation,
                       float MeterFOV, FIntPoint ViewportSize, float PathTracerAdaptiveErrorThreshold,
                       bool bSuperResolution, EStillUpscaleInputResolution UpscaleInput);
    void Cancel();
    bool IsRunning() const { return bRunning; }
    FString GetLastError() const { return LastError; }
    ERenderCaptureFailureReason GetFailureReasonCode() const { return FailureReason; }
    // Receiver of each face session's OnCaptureProgress, bound by name.
    void HandleFaceProgress(const FRenderCaptureProgress& Progress);

    void Tick(float DeltaTime) override;
    bool IsTickable() const override;
    bool IsTickableWhenPaused() const override { return true; }
    ETickableTickType GetTickableTickType() const override { return ETickableTickType::Conditional; }

    // Yaw normalised into -180..180 in constant time; 0 for a value that is not finite.
    static float NormalizeYaw(float YawDeg);
    // The overscanned face side: the smallest multiple of 8 of at least ceil(core x tan(45 + overscan)),
    // or -1 when it does not fit an int32.
    static int64 ComputeRenderFaceSize(int32 CoreFaceSize, float OverscanDeg);

    FOnPanoramaCompletedNative OnCompletedNative;
    FOnPanoramaProgressNative OnProgressNative;

    UObject* WorldContextObject = nullptr;
    URenderCaptureViewportGuard* ViewportGuard = nullptr;
    URenderCaptureSession* CurrentSession = nullptr;

    FVector Location;
    bool bFixedExposure = false;
    float FixedExposureEV100 = 1.0f;
    FRenderCaptureExposure Exposure;
    FSceneViewState* SharedMeterState = nullptr;
    FRotator MeterRotation;
    float MeterFOV = 90.0f;
    FIntPoint MeterViewSize = FIntPoint(16, 9);
    int32 CoreFaceSize = 16;
    int32 RenderFaceSize = 0;
    int32 CaptureFaceSize = 0;
    int32 Warmup = 0;
    float OverscanDeg = 0.0f;
    float FaceFOV = 90.0f;
    FIntPoint FaceTileCount = FIntPoint(1, 1);
    float ForwardYawDeg = 0.0f;
    ERenderOutputFormat FaceOutputFormat = ERenderOutputFormat::EXR;
    FString FaceExtension = "exr";
    ERenderCaptureTech FaceTech = ERenderCaptureTech::Lumen;
    int32 PathTracerSpp = 0;
    float PathTracerMaxPathIntensity = -1.0f;
    float PathTracerAdaptiveErrorThreshold = -1.0f;
    bool bUsePanoramaPathTracingExport = false;
    bool bSuperResolution = false;
    EStillUpscaleInputResolution UpscaleInputResolution = EStillUpscaleInputResolution::Scale2x;
    FString OutputDir;
    FString LastError;
    ERenderCaptureFailureReason FailureReason = ERenderCaptureFailureReason::None;
    int32 FaceIndex = 0;
    bool bRunning = false;
    bool bWaitingForViewport = false;
    bool bFinishing = false;
    bool bCompleting = false;
    bool bCancelRequested = false;
    bool bAborted = false;
    bool bLogCaptureTiming = false;
    bool bKeepFacesInMemory = false;
    bool bHoldsExport = false;
    ERenderCaptureResult Result = ERenderCaptureResult::Failed;
    FDelegateHandle MapChangeHandle;
    FDelegateHandle WorldCleanupHandle;
    FDelegateHandle EngineExitHandle;
    TWeakObjectPtr<UWorld> World;
    std::vector<FString> FacePaths;
    double StartSeconds = 0.0;
    FDateTime StartTime;
    double FaceStartSeconds = 0.0;
    double FaceSecondsTotal = 0.0;
    std::vector<FPanoramaFaceImage> Faces;
    std::vector<FLinearColor> Equirect;
    int32 EquirectWidth = 0;
    int32 EquirectHeight = 0;
    bool bDump = false;
    bool bDumpExr = false;
    FString DumpDir;
    FString MemoryName;
    FString MemoryStage;
    uint64 EquirectBytesEstimate = 0;
    uint64 EncodeBytesEstimate = 0;

private:
    void BindAbortHandlers();
    void UnbindAbortHandlers();
    void HandleAbort();
    void LaunchFace(int32 Index);
    void OnFaceCompleted(ERenderCaptureResult FaceResult, const FString& SavedPath);
    bool Stitch();
    void FinishWithResult(ERenderCaptureResult InResult);
    void Complete();
    void UnbindCurrentSession();
    void OpenMemoryStage(const FString& Stage);
    bool CheckBudget(uint64 Bytes, uint64 Reserve, const char* Stage);
    bool PlanFaces(int32& OutSource);
    bool AdmitRunMemory();
    void LogRunStart(int32 Source) const;
    void SetupDump();
    void DumpImage(const FString& Name, const std::vector<FLinearColor>& Pixels, int32 Width, int32 Height);
};

class UPanoramaWebPCaptureHandle : public UObject
{
    VELMORA_CLASS(UPanoramaWebPCaptureHandle, UObject)

    virtual bool Begin(UObject* WorldContextObject, FVector CameraLocation, int32 FaceSize, int32 WebPQuality,
                       ERenderCaptureTech FaceTech, int32 PathTracerSpp, float PathTracerMaxPathIntensity,
                       int32 WarmupFrames, const FString& OutputFolder, bool bFixedExposure, float FixedEV100,
                       float ForwardYawDeg, const FRenderCaptureExposure& Exposure, FRotator MeterRotation,
                       float MeterFOV, FIntPoint ViewportSize, float PathTracerAdaptiveErrorThreshold,
                       bool bSuperResolution, EStillUpscaleInputResolution UpscaleInput);
    void Cancel();
    bool IsRunning() const { return bRunning; }
    FString GetLastError() const { return LastError; }
    ERenderCaptureFailureReason GetFailureReasonCode() const { return FailureReason; }

    FOnPanoramaWebPCompleted OnPanoramaWebPCompleted;
    FOnPanoramaWebPProgress OnPanoramaProgress;
    UPanoramaCaptureOrchestrator* Orchestrator = nullptr;

    int32 Quality = 100;
    FString OutputDir;
    bool bRunning = false;
    bool bInBegin = false;
    bool bCompleting = false;
    bool bTimingLogged = false;
    bool bHoldsExport = false;
    ERenderCaptureTech FaceTech = ERenderCaptureTech::Lumen;
    int32 FaceSize = 16;
    double StartSeconds = 0.0;
    FDateTime StartTime;
    FString LastError;
    ERenderCaptureFailureReason FailureReason = ERenderCaptureFailureReason::None;

private:
    void OnOrchestratorCompleted(ERenderCaptureResult InResult, const FString& Folder);
    void LogCaptureTimingEnd(ERenderCaptureResult InResult, const FString& Sphere, const FString& Cover);
};

// The per-edge seam summary of the log: edges with overlap, worst |dc| first, at most MaxEntries.
FString MeasureSeamStatistics(const FPanoramaSeamStats& Stats, int32 MaxEntries);

// The classes the library instantiates; tests put recording doubles here.
struct FPanoramaClassOverrides
{
    static UClass*& OrchestratorClass();
    static UClass*& WebPHandleClass();
};
