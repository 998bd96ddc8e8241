/*
 * Supplies the two replaceable class pointers for panorama capture and the Begin calls of both
 * capture objects, which here return false and leave the cause in LastError and FailureReason for
 * the caller to read.
 */
#include "PanoramaCaptureTypes.h"

#include "RenderExportLog.h"

// The reference is to a function-local static filled on the first call, so assigning through it
// changes the class that later callers get, until it is assigned again.
UClass*& FPanoramaClassOverrides::OrchestratorClass()
{
    static UClass* Class = UPanoramaCaptureOrchestrator::StaticClass();
    return Class;
}

UClass*& FPanoramaClassOverrides::WebPHandleClass()
{
    static UClass* Class = UPanoramaWebPCaptureHandle::StaticClass();
    return Class;
}

bool UPanoramaCaptureOrchestrator::Begin(UObject*, FVector, bool, float, int32, int32, const FString&, bool,
                                         ERenderCaptureTech, float, int32, float, const FRenderCaptureExposure&, bool,
                                         FRotator, float, FIntPoint, float, bool, EStillUpscaleInputResolution)
{
    bRunActive = false;
    LastError = "全景出图启动失败，请查看出图日志。";
    FailureReason = ERenderCaptureFailureReason::CaptureUnavailable;
    UE_LOG(LogRenderExport, Error, "Panorama: the six-face run is not part of this build.");
    return false;
}

bool UPanoramaWebPCaptureHandle::Begin(UObject*, FVector, int32, int32, ERenderCaptureTech, int32, float, int32,
                                       const FString&, bool, float, float, const FRenderCaptureExposure&, FRotator,
                                       float, FIntPoint, float, bool, EStillUpscaleInputResolution)
{
    // Refused before the error fields are touched, so a second Begin does not overwrite what the
    // active run has recorded there.
    if (bRunning)
    {
        UE_LOG(LogRenderExport, Warning, "PanoramaWebP: already running.");
        return false;
    }
    LastError = "全景出图启动失败，请查看出图日志。";
    FailureReason = ERenderCaptureFailureReason::CaptureUnavailable;
    return false;
}
