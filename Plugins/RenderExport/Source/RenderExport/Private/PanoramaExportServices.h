// The still export's memory admission, memory checks and exposure meter as the panorama calls them.
// The memory services are neutral until they land (admission granted, every check passes); the meter
// is the shared exposure meter. Tests install a recording stand-in to see the calls and to refuse one.
#pragma once
#include "CoreTypes.h"
#include "PanoramaMemoryEstimate.h"
#include "CaptureExposureMeter.h"
#include "RenderCaptureTypes.h"

class FSceneViewState;
class UWorld;

class FPanoramaExportServices
{
public:
    virtual ~FPanoramaExportServices() = default;
    virtual bool AdmitMemoryReservation(const FExportMemoryEstimate& Estimate, const FString& /*Name*/,
                                        uint64& OutCommittedBytes)
    {
        OutCommittedBytes = Estimate.NeedBytes;
        return true;
    }
    virtual void ReleaseMemoryReservation(uint64 /*Bytes*/, const FString& /*StageTag*/) {}
    virtual void ResumeMemoryReservation(const FString& /*StageTag*/) {}
    virtual void OpenProbeStage(const FString& /*Name*/, const FString& /*Stage*/) {}
    virtual void CloseProbe(const FString& /*Name*/, const FString& /*ResultName*/) {}
    virtual bool CheckUpscaleMemoryBudget(uint64 /*Bytes*/, uint64 /*ReserveBytes*/, const FString& /*Stage*/,
                                          FString& /*OutError*/, ERenderCaptureFailureReason& /*OutReason*/)
    {
        return true;
    }
    virtual uint64 GetUpscaleMemoryReserveBytes() { return 0; }
    // The shared exposure meter (CaptureExposureMeter.cpp).
    virtual FSceneViewState* AcquireSharedExposureMeter(UWorld* World, const FExposureMeterRequest& Request);
    virtual void ReleaseSharedExposureMeter(FSceneViewState* State, bool bKeepForReuse);

    // The current services; never null.
    static FPanoramaExportServices& Get();
    // Installs Services (null: the neutral ones again). The caller keeps it alive while installed.
    static void Set(FPanoramaExportServices* Services);
};
