// The still export's memory admission, memory checks and exposure meter as the panorama calls them.
// Until those services land they are neutral (admission granted, every check passes, no meter); tests
// install a recording stand-in to see the calls and to refuse one.
#pragma once
#include "CoreTypes.h"
#include "PanoramaMemoryEstimate.h"
#include "RenderCaptureTypes.h"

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
    virtual const void* AcquireSharedExposureMeter() { return nullptr; }
    virtual void ReleaseSharedExposureMeter(const void* /*State*/, bool /*bKeepForReuse*/) {}

    // The current services; never null.
    static FPanoramaExportServices& Get();
    // Installs Services (null: the neutral ones again). The caller keeps it alive while installed.
    static void Set(FPanoramaExportServices* Services);
};
