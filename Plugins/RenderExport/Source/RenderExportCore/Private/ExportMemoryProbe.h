// The memory probe of one export: private memory, video memory and the system's available commit at
// the start, per stage (peaks caught by a sampler thread), at the end, and a residual line some seconds
// after the export. Inert when r.RenderExport.Log.Memory is 0 at construction.
#pragma once
#include "CoreTypes.h"
#include "HAL/CriticalSection.h"
#include "HAL/Runnable.h"

#include <atomic>

class FEvent;
class FRunnableThread;

struct FExportMemorySample
{
    // VmData minus the export reservation's chunks (0 when those are the larger).
    uint64 PrivateBytes = 0;
    uint64 ReservedBytes = 0;
    uint64 WorkingSetBytes = 0;  // VmRSS
    uint64 CommitUsedBytes = 0;  // Committed_AS
    uint64 CommitLimitBytes = 0; // CommitLimit
    uint64 VramBudgetBytes = 0;
    uint64 VramUsageBytes = 0;
    uint64 NonLocalUsageBytes = 0;
    bool bVramValid = false;

    uint64 GetCommitAvailableBytes() const
    {
        return CommitUsedBytes < CommitLimitBytes ? CommitLimitBytes - CommitUsedBytes : 0;
    }
};

FExportMemorySample TakeExportMemorySample();
FString FormatExportMemorySample(const FExportMemorySample& Sample);
// "[ExportMem] session=%s event=%s %s" with a fresh sample.
void LogExportMemoryEvent(const FString& SessionName, const FString& Event);

class FExportMemoryProbe : public FRunnable
{
public:
    explicit FExportMemoryProbe(const FString& InSessionName);
    ~FExportMemoryProbe() override;

    bool Init() override { return true; }
    uint32 Run() override;
    void Stop() override;
    void Exit() override {}

    // Closes the current stage under StageName and opens the next one. Game thread.
    void LogMemoryStage(const FString& StageName);
    // Ends the probe: summary line and the residual callback. Later calls do nothing. Game thread.
    void LogMemorySummary(const FString& ResultName);

    bool IsEnded() const { return bEnded; }
    bool HasThread() const { return Thread != nullptr; }
    const FString& GetSessionName() const { return SessionName; }

private:
    void ResetMemoryStage(const FExportMemorySample& Sample);
    void StopThread();

    FString SessionName;
    FExportMemorySample BeginSample;
    FExportMemorySample StageStartSample;
    uint64 PeakPrivateBytes = 0;
    uint64 PeakVramBytes = 0;
    uint64 MinCommitAvailBytes = 0;
    FString PeakStageName;
    FCriticalSection Lock;
    uint64 StagePeakPrivateBytes = 0;
    uint64 StagePeakVramBytes = 0;
    uint64 StagePeakNonLocalBytes = 0;
    uint64 StageMinCommitAvailBytes = 0;
    double StageStartSeconds = 0.0;
    double StagePeakPrivateSeconds = 0.0;
    double StagePeakVramSeconds = 0.0;
    FEvent* WakeEvent = nullptr;
    FRunnableThread* Thread = nullptr;
    std::atomic<bool> bStopRequested{false};
    bool bEnded = false;
};
