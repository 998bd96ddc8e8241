// The request and progress records of still captures, their enumerations and event signatures, all
// reflected in "/Script/RenderExport". Game thread.
#pragma once
#include "CoreTypes.h"
#include "Engine/PostProcessSettings.h"
#include "Math/IntPoint.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "PathTracerExport.h"
#include "UObject/DynamicDelegates.h"
#include "UObject/WeakObjectPtr.h"

class UWorld;

enum class ERenderCaptureTech : uint8
{
    Lumen = 0,
    RayTracing = 1,
    PathTracer = 2,
    Panorama = 3, // the legacy per-face panorama mode
};
VELMORA_DECLARE_ENUM(ERenderCaptureTech);

enum class ERenderCaptureResult : uint8
{
    Success = 0,
    Cancelled = 1,
    Failed = 2,
};
VELMORA_DECLARE_ENUM(ERenderCaptureResult);

enum class ERenderCaptureFailureReason : uint8
{
    None = 0,
    InsufficientSystemMemory = 1,
    MemoryAllocationFailed = 2,
    UpscaleFailed = 3,
    OutputSaveFailed = 4,
    DenoiseFailed = 5,
    InvalidParameters = 6,
    CaptureUnavailable = 7,
    RenderFailed = 8,
    ReadbackFailed = 9,
    UnknownFailure = 10,
};
VELMORA_DECLARE_ENUM(ERenderCaptureFailureReason);

enum class ERenderCapturePhase : uint8
{
    Prewarm = 0,
    TileWarmup = 1,
    TileFinal = 2,
    Saving = 3,
};
VELMORA_DECLARE_ENUM(ERenderCapturePhase);

// Requested container; PNG and JPEG also choose an LDR capture, EXR an HDR one.
enum class ERenderOutputFormat : uint8
{
    PNG = 0,
    JPEG = 1,
    EXR = 2,
};
VELMORA_DECLARE_ENUM(ERenderOutputFormat);

// The container actually written; WebP only through the override.
enum class EImageExportFormat : uint8
{
    PNG = 0,
    JPEG = 1,
    WebP = 2,
    EXR = 3,
};
VELMORA_DECLARE_ENUM(EImageExportFormat);

enum class EStillUpscaleInputResolution : uint8
{
    Auto = 0,    // as Scale2x
    FullHD = 1,  // W/2 x H/2 with the 2x model; stills only
    QHD = 2,     // (2W)/3 x (2H)/3, the 2x result resized down to W x H; stills only
    Scale2x = 3, // W/2 x H/2
    Scale4x = 4, // W/4 x H/4
};
VELMORA_DECLARE_ENUM(EStillUpscaleInputResolution);

// Exposure a capture applies to its views when bOverride is set.
struct FRenderCaptureExposure
{
    bool bOverride = false;
    EAutoExposureMethod Method = EAutoExposureMethod(0); // 0 histogram, 1 basic, 2 manual
    bool bApplyPhysicalCameraExposure = false;
    float Bias = 0.0f;
    float MinBrightness = -10.0f;
    float MaxBrightness = 20.0f;
    float CameraShutterSpeed = 60.0f;
    float CameraISO = 100.0f;
    float CameraAperture = 4.0f;
};
VELMORA_DECLARE_STRUCT(FRenderCaptureExposure);

struct FPathTraceTimeSample
{
    FString CaptureId;
    FString Stage;
    int32 Sweeps = 0;
    int32 SampleCap = 0;
    double CheckedSamples = -1.0;
    double ActiveFraction = -1.0;
    int32 InferenceDone = 0;
    int32 InferenceTotal = 0;
};
VELMORA_DECLARE_STRUCT(FPathTraceTimeSample);

struct FRenderCaptureProgress
{
    ERenderCapturePhase Phase = ERenderCapturePhase::Prewarm;
    int32 TileIndex = 0;
    int32 TileCount = 1;
    int32 Frame = 0;
    int32 FrameTarget = 1;
    double CompletedWork = -1.0;
    double RemainingWork = -1.0;
    bool bAdaptiveSampling = false;
    FPathTraceTimeSample PathTraceTime;
};
VELMORA_DECLARE_STRUCT(FRenderCaptureProgress);

// One still, panorama face or video capture request. Members without a script name are native. Copies
// share the failure record of PathTracerSettings.
struct FRenderCaptureParams
{
    FPathTracerExportSettings PathTracerSettings;
    FString CaptureId;
    TWeakObjectPtr<UWorld> World;
    bool bAllowDlaa = true;
    FIntPoint FullResolution = FIntPoint(3840, 2160);
    bool bSuperResolution = false;
    EStillUpscaleInputResolution UpscaleInputResolution = EStillUpscaleInputResolution::Auto;
    FIntPoint RequestedOutputSize = FIntPoint(0, 0);
    bool bUpscaleActive = false;
    bool bPathTracedTemporalUpscale = false;
    bool bUseDlaa = false;
    bool bExpectRayReconstruction = false;
    FIntPoint TileCount = FIntPoint(1, 1);
    float ApronRatio = 0.03f;
    FVector CameraLocation = FVector::ZeroVector;
    FRotator CameraRotation = FRotator(0, 0, 0);
    float FOV = 90.0f;
    float NearClip = 10.0f;
    int32 WarmupMin = 8;
    int32 WarmupMax = 64;
    float ConvergenceThreshold = 0.008f;
    int32 ConvergenceStableFrames = 2;
    int32 FixedWarmupOverride = 0;
    bool bFullFramePrewarm = true;
    int32 PrewarmMax = 64;
    int32 PathTracerSpp = 256;
    float PathTracerMaxPathIntensity = 8.0f;
    float PathTracerAdaptiveErrorThreshold = -1.0f;
    int32 PathTracerMaxBounces = -1;
    ERenderOutputFormat OutputFormat = ERenderOutputFormat::EXR;
    FString OutputPath;
    bool bOverrideExportFormat = false;
    EImageExportFormat ExportFormatOverride = EImageExportFormat::PNG;
    bool bForceOpaqueAlpha = true;
    bool bSkipDiskSave = false;
    bool bForceManualExposure = true;
    FRenderCaptureExposure Exposure;
    bool bUseMeasuredExposure = false;
    bool bIsPanoramaFace = false;
    bool bUsePanoramaPathTracingExport = false;
    bool bOverrideFixedExposure = false;
    float FixedExposureEV100 = 1.0f;
    float VramSafetyMargin = 0.85f;
    bool bAllowPostProcessMaterials = true;
};
VELMORA_DECLARE_STRUCT(FRenderCaptureParams);

DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FOnCaptureProgressDynamic, const FRenderCaptureProgress&,
                                            Progress);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FOnCaptureCompletedDynamic, ERenderCaptureResult, Result,
                                             const FString&, SavedPath);

// The container a request writes: the override when set, else the output format mapped.
EImageExportFormat EffectiveExportFormat(const FRenderCaptureParams& Params);
EImageExportFormat MapOutputFormat(ERenderOutputFormat Format);
// "png", "jpg", "webp" or "exr"; anything else "png".
const char* GetImageExtension(EImageExportFormat Format);
const char* GetCaptureResultName(ERenderCaptureResult Result);
const char* GetCaptureTechName(ERenderCaptureTech Tech);
