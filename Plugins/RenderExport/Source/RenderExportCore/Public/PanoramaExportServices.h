// The still export's memory admission, memory checks and exposure meter as the panorama calls them.
// The default services are the real ones: the export memory reservation and probe kept per run name,
// the upscale memory budget and the shared exposure meter. Tests install a recording stand-in to see
// the calls and to refuse one.
#pragma once
#include "CaptureExposureMeter.h"
#include "CoreTypes.h"
#include "PanoramaMemoryEstimate.h"
#include "RenderCaptureTypes.h"

class FSceneViewState;
class UWorld;

class FPanoramaExportServices
{
public:
    virtual ~FPanoramaExportServices() = default;
    // Admits the run's reservation and keeps it under Name until CloseProbe; false when refused.
    virtual bool AdmitMemoryReservation(const FExportMemoryEstimate& Estimate, const FString& Name,
                                        uint64& OutCommittedBytes);
    // The current reservation yields Bytes under StageTag until the next resume.
    virtual void ReleaseMemoryReservation(uint64 Bytes, const FString& StageTag);
    virtual void ResumeMemoryReservation(const FString& StageTag);
    // Closes the open probe stage of Name (creating its probe on first use) and opens Stage.
    virtual void OpenProbeStage(const FString& Name, const FString& Stage);
    // Closes the open stage, writes the probe's summary and ends the run's reservation.
    virtual void CloseProbe(const FString& Name, const FString& ResultName);
    // True when the available commit covers Bytes plus ReserveBytes plus the safety reserve.
    virtual bool CheckUpscaleMemoryBudget(uint64 Bytes, uint64 ReserveBytes, const FString& Stage,
                                          FString& OutError, ERenderCaptureFailureReason& OutReason);
    // r.RenderExport.Upscale.MemoryRuntimeReserveMB in bytes (negative counts as 0).
    virtual uint64 GetUpscaleMemoryReserveBytes();
    // The shared exposure meter (CaptureExposureMeter.cpp).
    virtual FSceneViewState* AcquireSharedExposureMeter(UWorld* World, const FExposureMeterRequest& Request);
    virtual void ReleaseSharedExposureMeter(FSceneViewState* State, bool bKeepForReuse);

    // The current services; never null.
    static FPanoramaExportServices& Get();
    // Installs Services (null: the neutral ones again). The caller keeps it alive while installed.
    static void Set(FPanoramaExportServices* Services);
};
