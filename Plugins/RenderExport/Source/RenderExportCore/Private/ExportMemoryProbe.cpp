/*
 * Records an export's memory use as log lines. The constructor takes the begin sample and starts a
 * sampler thread, whose Run loop raises the stage peaks under Lock. LogMemoryStage folds those
 * peaks into the export-wide ones and opens the next stage from the same sample. LogMemorySummary
 * joins the thread and reports the export-wide figures, so the last stage has to be closed before
 * it for its peaks to count.
 */
#include "ExportMemoryProbe.h"

#include "CaptureVramEstimate.h"
#include "ExportMemoryReserve.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include "Containers/Ticker.h"
#include "HAL/Event.h"
#include "HAL/PlatformMemory.h"
#include "HAL/PlatformTime.h"
#include "HAL/RunnableThread.h"
#include "String/Printf.h"

#include <algorithm>
#include <cstdio>

namespace
{
constexpr double GiB = 1073741824.0;

double Gi(uint64 Bytes)
{
    return double(Bytes) / GiB;
}
// Subtracts as doubles, because a drop below the starting value would wrap around in unsigned
// arithmetic: 2 GiB against 3 GiB gives -1.00.
double SignedGi(uint64 A, uint64 B)
{
    return (double(A) - double(B)) / GiB;
}
} // namespace

FExportMemorySample TakeExportMemorySample()
{
    FExportMemorySample Sample;
    const FString Status = FPlatformMemory::ReadProcText("/proc/self/status");
    const FString MemInfo = FPlatformMemory::ReadProcText("/proc/meminfo");
    const uint64 Private = FPlatformMemory::GetProcField(Status, "VmData");
    const int64 Reserved = std::max<int64>(GetReservedExportMemoryBytes(), 0);
    Sample.ReservedBytes = uint64(Reserved);
    // The reservation's chunks count in VmData although nothing is written to them, so they are
    // taken out: 10 GiB of VmData with 4 GiB reserved gives 6 GiB. The two figures are read at
    // different moments, hence the floor at 0.
    Sample.PrivateBytes = Private > Sample.ReservedBytes ? Private - Sample.ReservedBytes : 0;
    Sample.WorkingSetBytes = FPlatformMemory::GetProcField(Status, "VmRSS");
    Sample.CommitLimitBytes = FPlatformMemory::GetProcField(MemInfo, "CommitLimit");
    Sample.CommitUsedBytes = FPlatformMemory::GetProcField(MemInfo, "Committed_AS");
    Sample.bVramValid =
        QueryDriverVideoMemory(Sample.VramBudgetBytes, Sample.VramUsageBytes, Sample.NonLocalUsageBytes);
    // Whatever a failed query left in the outputs is cleared, so the peaks never take in partial
    // figures.
    if (!Sample.bVramValid)
        Sample.VramBudgetBytes = Sample.VramUsageBytes = Sample.NonLocalUsageBytes = 0;
    return Sample;
}

FString FormatExportMemorySample(const FExportMemorySample& S)
{
    FString Text =
        Printf("private=%.2fGiB reserved=%.2fGiB workingSet=%.2fGiB commit=%.2f/%.2fGiB(avail %.2f)",
               Gi(S.PrivateBytes), Gi(S.ReservedBytes), Gi(S.WorkingSetBytes), Gi(S.CommitUsedBytes),
               Gi(S.CommitLimitBytes), Gi(S.GetCommitAvailableBytes()));
    if (S.bVramValid)
        Text += Printf(" vram=%.2f/%.2fGiB nonlocal=%.2fGiB", Gi(S.VramUsageBytes), Gi(S.VramBudgetBytes),
                       Gi(S.NonLocalUsageBytes));
    else
        Text += " vram=n/a";
    return Text;
}

void LogExportMemoryEvent(const FString& SessionName, const FString& Event)
{
    UE_LOG(LogRenderExport, Log, "[ExportMem] session=%s event=%s %s", SessionName, Event,
           FormatExportMemorySample(TakeExportMemorySample()));
}

FExportMemoryProbe::FExportMemoryProbe(const FString& InSessionName) : SessionName(InSessionName)
{
    // A disabled probe counts as ended from the start: it has no thread and no event, and both log
    // methods return at their bEnded check.
    if (RenderExportCVars::GetInt("r.RenderExport.Log.Memory") == 0)
    {
        bEnded = true;
        return;
    }
    BeginSample = TakeExportMemorySample();
    // All peaks are seeded before the thread starts. A minimum left at its default of 0 could
    // never go lower.
    ResetMemoryStage(BeginSample);
    PeakPrivateBytes = BeginSample.PrivateBytes;
    PeakVramBytes = BeginSample.VramUsageBytes;
    MinCommitAvailBytes = BeginSample.GetCommitAvailableBytes();
    UE_LOG(LogRenderExport, Log, "[ExportMem] session=%s event=begin %s", SessionName,
           FormatExportMemorySample(BeginSample));
    // The event has to exist before the thread, because Run waits on it.
    WakeEvent = FEventPool::Get(false);
    Thread = FRunnableThread::Create(this, "RenderExportMemProbe", 64 * 1024, TPri_BelowNormal, 0);
}

FExportMemoryProbe::~FExportMemoryProbe()
{
    StopThread();
}

// Can run twice, from LogMemorySummary and again from the destructor; the cleared pointers make
// the second call do nothing. The event goes back to the pool only after the join, since Run may
// be waiting on it.
void FExportMemoryProbe::StopThread()
{
    if (Thread)
    {
        // The flag is set before the trigger, so the woken loop sees it and exits without sitting
        // out an interval of up to 5 seconds.
        bStopRequested.exchange(true);
        WakeEvent->Trigger();
        Thread->WaitForCompletion();
        delete Thread;
        Thread = nullptr;
    }
    if (WakeEvent)
    {
        FEventPool::Return(WakeEvent);
        WakeEvent = nullptr;
    }
}

void FExportMemoryProbe::Stop()
{
    bStopRequested.exchange(true);
    if (WakeEvent)
        WakeEvent->Trigger();
}

void FExportMemoryProbe::ResetMemoryStage(const FExportMemorySample& Sample)
{
    Lock.Lock();
    StageStartSample = Sample;
    StagePeakPrivateBytes = Sample.PrivateBytes;
    StagePeakVramBytes = Sample.VramUsageBytes;
    StagePeakNonLocalBytes = Sample.NonLocalUsageBytes;
    StageMinCommitAvailBytes = Sample.GetCommitAvailableBytes();
    // With all three times equal, a stage whose highest value was its first one reports the peak
    // at +0.0s.
    StageStartSeconds = StagePeakPrivateSeconds = StagePeakVramSeconds = FPlatformTime::Seconds();
    Lock.Unlock();
}

uint32 FExportMemoryProbe::Run()
{
    while (!bStopRequested.load())
    {
        // Sampled before Lock is taken, so the /proc reads and the driver query do not hold up
        // LogMemoryStage.
        const FExportMemorySample Sample = TakeExportMemorySample();
        Lock.Lock();
        // Read under the lock, so it cannot precede the start of a stage opened while this thread
        // was waiting.
        const double Now = FPlatformTime::Seconds();
        if (Sample.PrivateBytes > StagePeakPrivateBytes)
        {
            StagePeakPrivateBytes = Sample.PrivateBytes;
            StagePeakPrivateSeconds = Now;
        }
        if (Sample.VramUsageBytes > StagePeakVramBytes)
        {
            StagePeakVramBytes = Sample.VramUsageBytes;
            StagePeakVramSeconds = Now;
        }
        StagePeakNonLocalBytes = std::max(StagePeakNonLocalBytes, Sample.NonLocalUsageBytes);
        StageMinCommitAvailBytes = std::min(StageMinCommitAvailBytes, Sample.GetCommitAvailableBytes());
        Lock.Unlock();
        // Read on each pass, so a changed interval applies from the next wait; 0 becomes 20 ms and
        // 60000 becomes 5000.
        const int32 WaitMs =
            std::clamp(RenderExportCVars::GetInt("r.RenderExport.Log.MemorySampleMs"), 20, 5000);
        WakeEvent->Wait(uint32(WaitMs));
    }
    return 0;
}

// The closing sample competes with the sampler's peaks, so a stage shorter than one interval still
// gets real figures. The shared fields are copied to locals under Lock and logged after its
// release.
void FExportMemoryProbe::LogMemoryStage(const FString& StageName)
{
    if (bEnded)
        return;
    const FExportMemorySample End = TakeExportMemorySample();
    Lock.Lock();
    const double Now = FPlatformTime::Seconds();
    const double StageSeconds = Now - StageStartSeconds;
    // The stored peak wins only if strictly higher; on a tie the closing sample supplies both
    // value and time. 5.0 GiB stored 3 s into the stage against 4.2 GiB now reports 5.0 GiB at
    // +3.0s.
    const bool bStoredPrivate = StagePeakPrivateBytes > End.PrivateBytes;
    const uint64 PrivatePeak = bStoredPrivate ? StagePeakPrivateBytes : End.PrivateBytes;
    const double PrivatePeakAt = (bStoredPrivate ? StagePeakPrivateSeconds : Now) - StageStartSeconds;
    const bool bStoredVram = StagePeakVramBytes > End.VramUsageBytes;
    const uint64 VramPeak = bStoredVram ? StagePeakVramBytes : End.VramUsageBytes;
    const double VramPeakAt = (bStoredVram ? StagePeakVramSeconds : Now) - StageStartSeconds;
    const uint64 NonLocalPeak = std::max(StagePeakNonLocalBytes, End.NonLocalUsageBytes);
    const uint64 MinCommit = std::min(StageMinCommitAvailBytes, End.GetCommitAvailableBytes());
    const uint64 StartPrivate = StageStartSample.PrivateBytes;
    Lock.Unlock();

    // On a tie the earlier stage keeps its name. If no stage exceeds the begin sample, the name
    // stays empty and the summary prints "-".
    if (PrivatePeak > PeakPrivateBytes)
    {
        PeakPrivateBytes = PrivatePeak;
        PeakStageName = StageName;
    }
    // Run does not touch the export-wide figures, so they are updated without the lock.
    PeakVramBytes = std::max(PeakVramBytes, VramPeak);
    MinCommitAvailBytes = std::min(MinCommitAvailBytes, MinCommit);
    UE_LOG(
        LogRenderExport, Log,
        "[ExportMem] session=%s stage=%s stageSeconds=%.1f privateStart=%.2f privateEnd=%.2f "
        "privatePeak=%.2fGiB "
        "at +%.1fs (peak vs begin %+.2f, end vs begin %+.2f) commitAvailMin=%.2fGiB vramPeak=%.2f/%.2fGiB at "
        "+%.1fs (vs begin %+.2f) nonlocalPeak=%.2fGiB",
        SessionName, StageName, StageSeconds, Gi(StartPrivate), Gi(End.PrivateBytes), Gi(PrivatePeak),
        PrivatePeakAt, SignedGi(PrivatePeak, BeginSample.PrivateBytes),
        SignedGi(End.PrivateBytes, BeginSample.PrivateBytes), Gi(MinCommit), Gi(VramPeak),
        Gi(End.VramBudgetBytes), VramPeakAt, SignedGi(VramPeak, BeginSample.VramUsageBytes),
        Gi(NonLocalPeak));
    // Reusing End leaves no gap between one stage's end figure and the next one's start.
    ResetMemoryStage(End);
}

void FExportMemoryProbe::LogMemorySummary(const FString& ResultName)
{
    if (bEnded)
        return;
    bEnded = true;
    StopThread();
    const FExportMemorySample End = TakeExportMemorySample();
    UE_LOG(LogRenderExport, Log,
           "[ExportMem] session=%s event=summary result=%s privatePeak=%.2fGiB (vs begin %+.2f, at stage %s) "
           "vramPeak=%.2fGiB (vs begin %+.2f) commitAvailMin=%.2fGiB | end %s | end vs begin private %+.2f "
           "vram %+.2f",
           SessionName, ResultName, Gi(PeakPrivateBytes),
           SignedGi(PeakPrivateBytes, BeginSample.PrivateBytes),
           PeakStageName.empty() ? FString("-") : PeakStageName, Gi(PeakVramBytes),
           SignedGi(PeakVramBytes, BeginSample.VramUsageBytes), Gi(MinCommitAvailBytes),
           FormatExportMemorySample(End), SignedGi(End.PrivateBytes, BeginSample.PrivateBytes),
           SignedGi(End.VramUsageBytes, BeginSample.VramUsageBytes));
    const float Delay = RenderExportCVars::GetFloat("r.RenderExport.Log.MemoryResidualDelaySeconds");
    if (Delay > 0.0f)
    {
        // The callback can outlive this probe, so it captures copies and not the object.
        const FString Name = SessionName;
        const uint64 BeginPrivate = BeginSample.PrivateBytes;
        const uint64 BeginVram = BeginSample.VramUsageBytes;
        FTSTicker::GetCoreTicker().AddTicker(
            [Name, BeginPrivate, BeginVram, Delay](float)
            {
                const FExportMemorySample Sample = TakeExportMemorySample();
                UE_LOG(LogRenderExport, Log,
                       "[ExportMem] session=%s event=residual+%.0fs %s | residual vs begin private %+.2f "
                       "vram %+.2f",
                       Name, double(Delay), FormatExportMemorySample(Sample),
                       SignedGi(Sample.PrivateBytes, BeginPrivate),
                       SignedGi(Sample.VramUsageBytes, BeginVram));
                // Returning false removes the ticker after this one run.
                return false;
            },
            Delay);
    }
}
