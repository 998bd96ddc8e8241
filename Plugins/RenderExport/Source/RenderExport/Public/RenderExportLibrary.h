// The script-facing export library: every entry validates and translates its arguments, starts a task
// object in the transient package and returns it (null when nothing started). Game thread.
#pragma once
#include "CoreTypes.h"
#include "RenderCaptureSession.h"
#include "RenderCaptureTypes.h"
#include "UObject/Object.h"

// Forward declarations are enough for the pointers below; a caller that uses the members of a
// panorama run includes PanoramaCaptureTypes.h.
class UPanoramaCaptureOrchestrator;
class UPanoramaWebPCaptureHandle;
class UTexture2D;

DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FOnCameraImageCompleted, ERenderCaptureResult, Result,
                                             const FString&, ImageBase64);

// A Lumen still kept in memory whose PNG travels back to script as Base64.
class UCameraImageCapture : public URenderCaptureSession
{
    VELMORA_CLASS(UCameraImageCapture, URenderCaptureSession)

    bool BeginCameraCapture(UObject* WorldContextObject, FIntPoint Resolution, FVector CameraLocation,
                            FRotator CameraRotation, float FOV);
    FString GetImageBase64() const { return ImageBase64; }
    // Forwards to the session's own result, so the image has no second status that could disagree
    // with it.
    ERenderCaptureResult GetImageResult() const { return GetResult(); }

    // Empty until the capture fills it. Base64 turns every 3 bytes into 4 characters, so a PNG of
    // 3,000,000 bytes becomes a string of 4,000,000.
    FString ImageBase64;
    FOnCameraImageCompleted OnImageCompleted;

protected:
    void OnFinishing(ERenderCaptureResult InResult) override;
    // Unlike OnFinishing this hook is handed no result, so an override that needs it has to ask
    // GetResult.
    void OnCaptureCompletedHook() override;
};

// All functions are static, so no instance is needed. Entries that return a task object are
// followed through that object's delegates, while those returning text, a number or a grid have
// their answer when the call returns.
class URenderExportLibrary : public UObject
{
    VELMORA_CLASS(URenderExportLibrary, UObject)

    static URenderCaptureSession* CaptureStill(
        UObject* WorldContextObject, FIntPoint FullResolution, FIntPoint TileCount, FVector CameraLocation,
        FRotator CameraRotation, float FOV, ERenderOutputFormat OutputFormat, const FString& OutputPath,
        ERenderCaptureTech Tech, int32 FixedWarmup, bool bOverrideFixedExposure, float FixedExposureEV100,
        int32 PathTracerSpp, float PathTracerMaxPathIntensity, bool bSkipDiskSave, float NearClip,
        bool bOverrideExportFormat, EImageExportFormat ExportFormatOverride, bool bAllowPostProcessMaterials,
        FRenderCaptureExposure Exposure, float PathTracerAdaptiveErrorThreshold, int32 PathTracerMaxBounces,
        bool bSuperResolution, EStillUpscaleInputResolution UpscaleInputResolution, bool bIsPanoramaFace,
        bool bUsePanoramaPathTracingExport);
    // Takes a tiling switch instead of a tile count and has no camera, warm-up or exposure
    // parameters; a caller that must set those uses CaptureStill.
    static URenderCaptureSession* CaptureLumenStill(UObject* WorldContextObject, FIntPoint FullResolution,
                                                    bool bAllowTiling, ERenderOutputFormat OutputFormat,
                                                    const FString& OutputPath);
    static URenderCaptureSession* CaptureRayTracingStill(UObject* WorldContextObject,
                                                         FIntPoint FullResolution, bool bAllowTiling,
                                                         ERenderOutputFormat OutputFormat,
                                                         const FString& OutputPath);
    // Exposes only the sample count and the path intensity limit of the path tracer. The bounce
    // limit and the adaptive error threshold can be set through CaptureStill alone.
    static URenderCaptureSession* CapturePathTracerStill(UObject* WorldContextObject,
                                                         FIntPoint FullResolution, int32 Spp,
                                                         float MaxPathIntensity, bool bAllowTiling,
                                                         ERenderOutputFormat OutputFormat,
                                                         const FString& OutputPath);
    // Keeps the explicit tile grid and warm-up of CaptureStill but takes no location, rotation or
    // FOV.
    static URenderCaptureSession* CaptureStillFromPlayerCamera(UObject* WorldContextObject,
                                                               FIntPoint FullResolution, FIntPoint TileCount,
                                                               ERenderOutputFormat OutputFormat,
                                                               const FString& OutputPath, int32 FixedWarmup);
    // Returns the derived type so that a caller can bind OnImageCompleted without a cast. There is
    // no path parameter, as the image comes back as text.
    static UCameraImageCapture* CaptureCameraImageBase64(UObject* WorldContextObject, FIntPoint Resolution,
                                                         FVector CameraLocation, FRotator CameraRotation,
                                                         float FOV);
    // The order differs from UPanoramaWebPCaptureHandle::Begin, and FaceSize, Quality and
    // PathTracerSpp are neighbouring int32 values, so swapped arguments still compile. Meter pitch
    // and roll are separate floats here, where Begin takes one rotator.
    static UPanoramaWebPCaptureHandle*
    CaptureEquirectPanoramaWebP(UObject* WorldContextObject, FVector Location, float ForwardYawDeg,
                                ERenderCaptureTech FaceTech, int32 FaceSize, int32 Quality,
                                int32 PathTracerSpp, float PathTracerMaxPathIntensity, int32 Warmup,
                                const FString& OutDir, FRenderCaptureExposure Exposure, float MeterPitchDeg,
                                float MeterRollDeg, float MeterFOV, float PathTracerAdaptiveErrorThreshold,
                                bool bSuperResolution, EStillUpscaleInputResolution UpscaleInputResolution);
    static UPanoramaCaptureOrchestrator* CapturePanoramaAllFaces(UObject* WorldContextObject, int32 FaceSize,
                                                                 int32 FixedWarmup, const FString& OutputDir);
    // Returns an ordinary still session rather than an orchestrator, so one face is followed in
    // the same way as CaptureStill.
    static URenderCaptureSession* CapturePanoramaFace(UObject* WorldContextObject, int32 FaceIndex,
                                                      int32 FaceSize, int32 FixedWarmup,
                                                      const FString& OutputPath);
    static FString CaptureViewportFrameBase64(UObject* WorldContextObject, int32 Width, int32 Height);
    // The result is typed as plain UObject, so C++ code has to cast it before binding a completion
    // delegate.
    static UObject* CaptureViewportFrameToDesktop(UObject* WorldContextObject, const FString& SaveDirectory,
                                                  FString& OutSavePath);
    // Hands back the texture itself and no task object, so there is no completion event to wait
    // for.
    static UTexture2D* CaptureViewportThumbnail(UObject* WorldContextObject, int32 Width, int32 Height);
    // With tiling allowed, 3840 x 2160 gives a 3 x 3 grid.
    static FIntPoint ComputeLumenTileGrid(FIntPoint FullResolution, bool bAllowTiling);
    static UTexture2D* CreateShareQRCode(const FString& URL);
    static FString CreateShareQRCodePngBase64(const FString& URL);
    static int32 GetDedicatedVideoMemoryMB();
    // Empty after a successful start and the refusal text after a failed one. It is not tied to a
    // session, so read it right after the call it concerns, before another start replaces it.
    static FString GetLastCaptureStartError();
    static FString GetPathTraceTimingProfile();
    static FString GetStillUpscaleUnavailableReason(ERenderCaptureTech Tech,
                                                    EStillUpscaleInputResolution InputResolution);
    // Already true when a successful CaptureStill returns, before any frame has run; a second
    // still is refused during that time.
    static bool IsAnyCaptureRunning();
    static void LogPathTraceEstimate(const FString& Record);
    // Packs loose script values into the struct that CaptureStill and CaptureEquirectPanoramaWebP
    // take. The metering mode is a plain int32 here.
    static FRenderCaptureExposure MakeCaptureExposure(bool bOverride, int32 MeteringMode,
                                                      bool bApplyPhysicalCameraExposure, float Bias,
                                                      float MinBrightness, float MaxBrightness,
                                                      float CameraShutterSpeed, float CameraISO,
                                                      float CameraAperture);

    // Relative paths without ".." go below Saved/RenderExport; every relative path is then made full.
    static FString ResolveExportPath(const FString& Path);
    // Saved/RenderExport/RE_<local time>.<extension>.
    static FString MakeDefaultStillOutputPath(EImageExportFormat Format);
};
