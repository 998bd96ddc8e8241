// The panorama run types the stills library starts. Their runs (six faces, the equirectangular
// resample, the WebP job) belong to the panorama export; until it lands, a start is refused with the
// run's own failure text, so scripts see a clear error and nothing pretends to render.
#pragma once
#include "CoreTypes.h"
#include "Math/IntPoint.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "RenderCaptureTypes.h"
#include "UObject/Object.h"

class UPanoramaCaptureOrchestrator : public UObject
{
    VELMORA_CLASS(UPanoramaCaptureOrchestrator, UObject)

    virtual bool Begin(UObject* WorldContextObject, FVector CameraLocation, bool bFixedExposure, float FixedEV100,
                       int32 FaceSize, int32 WarmupFrames, const FString& OutputFolder, bool bKeepFacesInMemory,
                       ERenderCaptureTech FaceTech, float ForwardYawDeg, int32 PathTracerSpp,
                       float PathTracerMaxPathIntensity, const FRenderCaptureExposure& Exposure, bool bOwnTimingLog,
                       FRotator MeterRotation, float MeterFOV, FIntPoint ViewportSize,
                       float PathTracerAdaptiveErrorThreshold, bool bSuperResolution,
                       EStillUpscaleInputResolution UpscaleInput);
    bool IsRunning() const { return bRunActive; }
    FString GetLastError() const { return LastError; }
    ERenderCaptureFailureReason GetFailureReasonCode() const { return FailureReason; }

    bool bRunActive = false;
    FString LastError;
    ERenderCaptureFailureReason FailureReason = ERenderCaptureFailureReason::None;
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
    bool IsRunning() const { return bRunning; }
    FString GetLastError() const { return LastError; }
    ERenderCaptureFailureReason GetFailureReasonCode() const { return FailureReason; }

    bool bRunning = false;
    FString LastError;
    ERenderCaptureFailureReason FailureReason = ERenderCaptureFailureReason::None;
};

// The classes the library instantiates; tests put recording doubles here.
struct FPanoramaClassOverrides
{
    static UClass*& OrchestratorClass();
    static UClass*& WebPHandleClass();
};
