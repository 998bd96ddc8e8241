// The export memory reservation: admission of a large export against the memory the system can still
// give, and a standing hold on the part of the predicted need the export has not used yet, handed back
// as the process grows, on request before one-off large allocations, and taken back at stage ends.
// Linux form: chunks are untouched anonymous mappings (VmData, no physical pages). Because default
// Linux grants such mappings far beyond what it can back, every chunk is first counted against
// MemAvailable and, with a data limit set, against RLIMIT_DATA minus VmData.
#pragma once
#include "CoreTypes.h"
#include "HAL/CriticalSection.h"
#include "HAL/Runnable.h"
#include "Math/IntPoint.h"
#include "PanoramaMemoryEstimate.h"
#include "RenderCaptureTypes.h"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class FEvent;
class FRunnableThread;

// Where chunks come from. The system one maps untouched pages; tests install a fake.
class IExportMemoryAllocator
{
public:
    virtual ~IExportMemoryAllocator() = default;
    // One block of Bytes, or null when it cannot be committed.
    virtual void* Commit(uint64 Bytes) = 0;
    virtual void Release(void* Block, uint64 Bytes) = 0;
    // The process's private commit (VmData).
    virtual uint64 GetPrivateCommitBytes() = 0;
};
IExportMemoryAllocator& GetExportMemoryAllocator();
// Installs Allocator (null: the system one again). Only while no reservation exists.
void SetExportMemoryAllocator(IExportMemoryAllocator* Allocator);

// What the system can still give this process right now.
struct FExportCommitFigures
{
    uint64 MemAvailableBytes = 0;
    // RLIMIT_DATA minus VmData (floored at 0); the maximum value when no data limit is set.
    uint64 DataLimitRoomBytes = ~0ull;
};
FExportCommitFigures ReadExportCommitFigures();
// VmData of /proc/self/status.
uint64 ReadProcessPrivateCommitBytes();

struct FExportMemoryReservation : public FRunnable
{
public:
    FExportMemoryReservation(const FExportMemoryEstimate& Estimate, const FString& InSessionName);
    ~FExportMemoryReservation() override;

    bool Init() override { return true; }
    uint32 Run() override;
    void Stop() override;
    void Exit() override {}

    // One adjustment of the held amount to the export's growth and yields (the thread's step).
    void Regrow();
    void Yield(uint64 Bytes, const FString& Tag);
    uint64 GetHeldBytes() const;
    int32 GetChunkCount() const;
    uint64 GetChunkBytes() const { return ChunkBytes; }
    bool IsFinished() const;
    const FString& GetSessionName() const { return SessionName; }

    // Copy of the estimate.
    FIntPoint RenderSize;
    bool bUpscale = false;
    uint64 RenderPeakBytes = 0;
    uint64 UpscaleStageBytes = 0;
    uint64 ResampleBufferBytes = 0;
    uint64 EncodeBufferBytes = 0;
    uint64 PredictedPeakBytes = 0;
    uint64 NeedBytes = 0;
    FString Detail;
    FString SessionName;

private:
    friend std::shared_ptr<FExportMemoryReservation> AdmitMemoryReservation(const FExportMemoryEstimate&,
                                                                            const FString&, uint64&);
    friend void ResumeMemoryReservation(const FString& Tag);
    friend void EndMemoryReservation(const std::shared_ptr<FExportMemoryReservation>& Reservation,
                                     const FString& ResultName);

    bool CommitChunk();
    void ReleaseNewestChunk();
    void ReleaseAllChunks();
    void StopThread();

    uint64 BaselinePrivateBytes = 0;
    uint64 ChunkBytes = 0;
    uint64 SlackBytes = 0;
    uint64 YieldedBytes = 0;
    // Keyed by the lower-case tag: tags differing in letter case share one entry.
    std::map<FString, int64> TagYields;
    std::atomic<uint64> GrowthPeakBytes{0};
    bool bRegrowFailureLogged = false;
    bool bFinished = false;
    std::vector<void*> Chunks;
    mutable FCriticalSection Lock;
    FEvent* WakeEvent = nullptr;
    FRunnableThread* Thread = nullptr;
    std::atomic<bool> bStopRequested{false};
};

// Fills Estimate for a still of any still technique (Lumen, RayTracing, PathTracer); false (record
// reset) for panorama faces, which the panorama run admits itself, or empty sizes.
// BorderCacheBytes: what a tiled path-traced still holds of its tiles' shared borders at most.
bool EstimateStillMemoryPeak(ERenderCaptureTech Tech, FIntPoint RenderSize, bool bUpscale,
                             FExportMemoryEstimate& OutEstimate, uint64 BorderCacheBytes = 0);
// Commits the need and makes the reservation the current one; null when it cannot be committed, with
// what could be committed before the failure in OutCommittedBytes.
std::shared_ptr<FExportMemoryReservation> AdmitMemoryReservation(const FExportMemoryEstimate& Estimate,
                                                                 const FString& SessionName,
                                                                 uint64& OutCommittedBytes);
// The current reservation yields Bytes under Tag until the next resume. Any thread.
void YieldExportMemory(uint64 Bytes, const FString& Tag);
// Takes back every yield of the current reservation. Any thread.
void ResumeMemoryReservation(const FString& Tag);
// Ends the reservation at the end of its export ("Success", "Cancelled" or "Failed"); a second end does
// nothing.
void EndMemoryReservation(const std::shared_ptr<FExportMemoryReservation>& Reservation,
                          const FString& ResultName);
// Bytes held by all reservations. Lock-free, any thread.
int64 GetReservedExportMemoryBytes();
// The current reservation, pinned for one operation (null when none is alive).
std::shared_ptr<FExportMemoryReservation> PinCurrentMemoryReservation();
// Handler of RenderExport.Memory.BeforeLargeAllocation: words MB and an optional tag.
void OnBeforeLargeAllocation(const std::vector<FString>& Args);
