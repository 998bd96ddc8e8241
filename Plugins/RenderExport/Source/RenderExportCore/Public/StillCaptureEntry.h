// The still entry that script captures, panorama faces and console commands start through, the paths
// of the export folder, and the process-wide text of the last refused start. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Math/IntPoint.h"
#include "Math/Rotator.h"
#include "Math/Vector.h"
#include "RenderCaptureTypes.h"

class UObject;
class URenderCaptureSession;
class UWorld;

// The context object's world; null without an engine or world, or when the world is being destroyed.
UWorld* ResolveCaptureWorld(UObject* WorldContextObject);
// The project's Saved/RenderExport folder.
FString GetExportFolder();
// The local time as YYYYMMDD_HHMMSS, for default output names.
FString MakeExportTimeStamp();
// A relative path without ".." resolves under the export folder; empty and absolute paths stay as given.
FString ResolveExportOutputPath(const FString& Path);
// "<export folder>/RE_<time stamp>.<extension of Format>".
FString MakeDefaultStillPath(EImageExportFormat Format);

// The reason of the last refused start of a still, panorama or desktop screenshot entry; each entry
// clears it when called.
const FString& GetCaptureStartError();
void SetCaptureStartError(const FString& Text);

// Builds the request, begins a still session and returns it; null when nothing started, with the reason
// left in the start error.
URenderCaptureSession* StartStillCapture(
    UObject* WorldContextObject, FIntPoint FullResolution, FIntPoint TileCount, FVector CameraLocation,
    FRotator CameraRotation, float FOV, ERenderOutputFormat OutputFormat, const FString& OutputPath,
    ERenderCaptureTech Tech, int32 FixedWarmup, bool bOverrideFixedExposure, float FixedExposureEV100,
    int32 PathTracerSpp, float PathTracerMaxPathIntensity, bool bSkipDiskSave, float NearClip,
    bool bOverrideExportFormat, EImageExportFormat ExportFormatOverride, bool bAllowPostProcessMaterials,
    FRenderCaptureExposure Exposure, float PathTracerAdaptiveErrorThreshold, int32 PathTracerMaxBounces,
    bool bSuperResolution, EStillUpscaleInputResolution UpscaleInputResolution, bool bIsPanoramaFace,
    bool bUsePanoramaPathTracingExport);
