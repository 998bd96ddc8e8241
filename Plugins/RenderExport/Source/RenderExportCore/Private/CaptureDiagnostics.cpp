/*
 * Measures where a capture session spends its time and logs it. Stages follow one another, with a
 * new stage closing the last, while operations are timed by a scope object and may nest. Tick
 * calls track the time inside and between ticks, and a heartbeat reports long waits. Durations
 * collect in tables keyed by lower-case name, and finishing the session closes the open stage and
 * prints these tables with the totals.
 */
#include "CaptureDiagnostics.h"

#include "CaptureVramEstimate.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include "HAL/PlatformTime.h"

#include <algorithm>
#include <vector>

namespace
{
// Folds ASCII letters only and leaves other bytes as they are. This lets "Render" and "render"
// share one timing bucket.
FString Lower(const FString& Text)
{
    FString Out = Text;
    std::transform(Out.begin(), Out.end(), Out.begin(),
                   [](char C) { return (C >= 'A' && C <= 'Z') ? char(C - 'A' + 'a') : C; });
    return Out;
}

// Read from the console variable at each use, so a change applies at once. Callers treat zero or
// less as slow warnings turned off.
float SlowThreshold()
{
    return RenderExportCVars::GetFloat("r.RenderExport.Log.SlowOperationSeconds");
}
} // namespace

// All clocks start at StartSeconds, so the first tick gap counts from the session start and the
// first heartbeat waits a full interval. The memory probe is created here because later methods
// use it without a null check.
FCaptureDiagnostics::FCaptureDiagnostics(const FString& InSessionName, const FString& OutputPath,
                                         double StartSeconds)
    : SessionName(InSessionName), BeginSeconds(StartSeconds), LastHeartbeatSeconds(StartSeconds),
      LastProgressSeconds(StartSeconds), LastTickEndSeconds(StartSeconds)
{
    UE_LOG(LogRenderExport, Log, "[CaptureDiag] begin session=%s path=%s", SessionName, OutputPath);
    MemoryProbe = std::make_unique<FExportMemoryProbe>(FString(SessionName));
}

// Repeating the current stage and tile is ignored, so its timer keeps running. The same stage name
// with another tile index closes the running entry and starts a new one, adding one more call to
// the same bucket.
void FCaptureDiagnostics::BeginCaptureStage(const FString& InStageName, int32 InTileIndex)
{
    if (bFinished ||
        (Lower(InStageName) == Lower(StageName) && InTileIndex == TileIndex && !StageName.empty()))
        return;
    const double Now = FPlatformTime::Seconds();
    // Must run before the name, start time and tile are overwritten, since it reports the old
    // stage from those fields. Sharing one Now leaves no gap between the two stages.
    EndCaptureStage(Now);
    StageName = InStageName;
    StageStartSeconds = Now;
    // Entering a stage counts as progress, so the idle time shown by the heartbeat starts over.
    LastProgressSeconds = Now;
    TileIndex = InTileIndex;
    UE_LOG(LogRenderExport, Log, "[CaptureDiag] stage-begin session=%s stage=%s tile=%d elapsed=%.3fs",
           SessionName, StageName, TileIndex + 1, Now - BeginSeconds);
}

// Adds the open stage to its bucket but leaves StageName set. Calling it twice without a new stage
// would count the same stage twice, so callers replace the stage or mark the session finished
// right afterwards.
void FCaptureDiagnostics::EndCaptureStage(double Now)
{
    if (StageName.empty())
        return;
    const double Duration = Now - StageStartSeconds;
    const FString Key = Lower(StageName);
    // emplace keeps an existing entry, so the first spelling seen is the one printed in the
    // summary.
    Spellings.emplace(Key, StageName);
    FCaptureTimingBucket& Bucket = StageTimings[Key];
    ++Bucket.Calls;
    Bucket.TotalSeconds += Duration;
    Bucket.MaxSeconds = std::max(Bucket.MaxSeconds, Duration);
    UE_LOG(LogRenderExport, Log, "[CaptureDiag] stage-end session=%s stage=%s tile=%d seconds=%.3f",
           SessionName, StageName, TileIndex + 1, Duration);
    MemoryProbe->LogMemoryStage(StageName);
}

// Creates the bucket with zero calls on first use, which is how later calls are recognised and
// moved to Verbose. The start time is not stored here; it is handed to EndCaptureOperation.
void FCaptureDiagnostics::BeginCaptureOperation(const FString& Name)
{
    const FString Key = Lower(Name);
    const bool bNew = OperationTimings.find(Key) == OperationTimings.end();
    if (bNew)
    {
        OperationTimings.emplace(Key, FCaptureTimingBucket());
        Spellings.emplace(Key, Name);
        UE_LOG(LogRenderExport, Log,
               "[CaptureDiag] operation-begin session=%s operation=%s (first call; later calls logged at "
               "Verbose or "
               "when slow)",
               SessionName, Name);
    }
    else
    {
        UE_LOG(LogRenderExport, Verbose, "[CaptureDiag] operation-begin session=%s operation=%s", SessionName,
               Name);
    }
}

// Because the caller supplies the start time, operations can nest or overlap. A nested operation's
// time is also part of the outer one's, so operation totals may add up to more than the session.
void FCaptureDiagnostics::EndCaptureOperation(const FString& Name, double StartSeconds)
{
    const double Duration = FPlatformTime::Seconds() - StartSeconds;
    const FString Key = Lower(Name);
    Spellings.emplace(Key, Name);
    FCaptureTimingBucket& Bucket = OperationTimings[Key];
    // The count before this call tells whether this is the first completion, which is logged at
    // Log level. A slow call is warned about either way.
    const int32 Previous = Bucket.Calls;
    ++Bucket.Calls;
    Bucket.TotalSeconds += Duration;
    Bucket.MaxSeconds = std::max(Bucket.MaxSeconds, Duration);
    const float Threshold = SlowThreshold();
    if (Threshold > 0.0f && Duration >= double(Threshold))
    {
        UE_LOG(LogRenderExport, Warning,
               "[CaptureDiag] slow-operation session=%s stage=%s tile=%d operation=%s seconds=%.3f call=%d",
               SessionName, StageName, TileIndex + 1, Name, Duration, Bucket.Calls);
    }
    else if (Previous == 0)
    {
        UE_LOG(LogRenderExport, Log, "[CaptureDiag] operation-end session=%s operation=%s seconds=%.3f",
               SessionName, Name, Duration);
    }
    else
    {
        UE_LOG(LogRenderExport, Verbose, "[CaptureDiag] operation-end session=%s operation=%s seconds=%.3f",
               SessionName, Name, Duration);
    }
}

// The gap runs from the end of the previous tick, so it covers time spent outside the capture's
// own work.
void FCaptureDiagnostics::BeginCaptureTick()
{
    const double Now = FPlatformTime::Seconds();
    TickBodyStartSeconds = Now;
    const double Gap = Now - LastTickEndSeconds;
    MaxTickGapSeconds = std::max(MaxTickGapSeconds, Gap);
    const float Threshold = SlowThreshold();
    if (Threshold > 0.0f && Gap >= double(Threshold))
        UE_LOG(
            LogRenderExport, Warning,
            "[CaptureDiag] slow-tick-gap session=%s stage=%s seconds=%.3f (time outside capture Tick; engine "
            "scheduling/other work)",
            SessionName, StageName, Gap);
}

// InitialStage is passed in because the stage may have changed during the tick. The end time
// stored here is the starting point of the next gap.
void FCaptureDiagnostics::EndCaptureTick(double TickStartSeconds, const FString& InitialStage)
{
    const double Now = FPlatformTime::Seconds();
    LastTickEndSeconds = Now;
    const double Body = Now - TickStartSeconds;
    MaxTickBodySeconds = std::max(MaxTickBodySeconds, Body);
    // Zero means no tick is open; FinishCaptureDiagnostics relies on this.
    TickBodyStartSeconds = 0.0;
    const float Threshold = SlowThreshold();
    if (Threshold > 0.0f && Body >= double(Threshold))
        UE_LOG(LogRenderExport, Warning,
               "[CaptureDiag] slow-tick-body session=%s initialStage=%s seconds=%.3f (CPU work or "
               "synchronous wait; "
               "see operation timings)",
               SessionName, InitialStage, Body);
}

void FCaptureDiagnostics::LogHeartbeat(int64 InProgressCounter, const FString& Detail,
                                       const FString& SessionObjectName)
{
    const double Now = FPlatformTime::Seconds();
    // The counter is compared before the early return, so progress between two heartbeats still
    // resets the idle time.
    if (InProgressCounter != ProgressCounter)
    {
        ProgressCounter = InProgressCounter;
        LastProgressSeconds = Now;
    }
    const float Interval = RenderExportCVars::GetFloat("r.RenderExport.Log.HeartbeatSeconds");
    // With an interval of 10, calls 4 and 9 seconds after the last heartbeat stay silent and one
    // at 11 logs. The next can then come no sooner than second 21.
    if (bFinished || Interval <= 0.0f || Now - LastHeartbeatSeconds < double(Interval))
        return;
    LastHeartbeatSeconds = Now;
    UE_LOG(LogRenderExport, Log,
           "[CaptureDiag] waiting session=%s stage=%s tile=%d stageSeconds=%.3f noProgressSeconds=%.3f "
           "elapsed=%.3fs %s",
           SessionName, StageName, TileIndex + 1, Now - StageStartSeconds, Now - LastProgressSeconds,
           Now - BeginSeconds, Detail);
    uint64 Budget = 0, Usage = 0, NonLocal = 0;
    if (QueryDriverVideoMemory(Budget, Usage, NonLocal))
        UE_LOG(LogRenderExport, Log,
               "[CaptureDiag] memory session=%s localUsageMB=%.1f budgetMB=%.1f nonLocalUsageMB=%.1f",
               SessionObjectName, double(Usage) / 1048576.0, double(Budget) / 1048576.0,
               double(NonLocal) / 1048576.0);
}

// Runs once; later calls return at once, and new stages are refused from then on.
void FCaptureDiagnostics::FinishCaptureDiagnostics(const FString& ResultName)
{
    if (bFinished)
        return;
    const double Now = FPlatformTime::Seconds();
    // When the session ends inside a tick, EndCaptureTick has not run yet, so the unfinished body
    // is counted here.
    if (TickBodyStartSeconds > 0.0)
        MaxTickBodySeconds = std::max(MaxTickBodySeconds, Now - TickBodyStartSeconds);
    // The last stage must be closed before the tables are printed, or its time would be absent
    // from them.
    EndCaptureStage(Now);
    bFinished = true;
    MemoryProbe->LogMemorySummary(ResultName);
    UE_LOG(LogRenderExport, Log,
           "[CaptureDiag] summary session=%s result=%s totalSeconds=%.3f maxTickGapSeconds=%.3f "
           "maxTickBodySeconds=%.3f",
           SessionName, ResultName, Now - BeginSeconds, MaxTickGapSeconds, MaxTickBodySeconds);
    LogCaptureTimings("stage", StageTimings);
    // An operation still in its first call at this point is listed with zero calls and zero time.
    LogCaptureTimings("operation-nested", OperationTimings);
}

// Prints the rows with the largest total time first, under the spelling first seen.
void FCaptureDiagnostics::LogCaptureTimings(const char* Kind,
                                            const std::map<FString, FCaptureTimingBucket>& Table) const
{
    // Pointers to the map entries are sorted, which leaves the table itself untouched; equal
    // totals keep their key order.
    std::vector<const std::pair<const FString, FCaptureTimingBucket>*> Rows;
    for (const auto& Row : Table)
        Rows.push_back(&Row);
    std::stable_sort(Rows.begin(), Rows.end(),
                     [](const auto* A, const auto* B)
                     { return A->second.TotalSeconds > B->second.TotalSeconds; });
    for (const auto* Row : Rows)
    {
        const auto It = Spellings.find(Row->first);
        UE_LOG(LogRenderExport, Log,
               "[CaptureDiag] timing session=%s kind=%s name=%s calls=%d totalSeconds=%.3f maxSeconds=%.3f",
               SessionName, Kind, It == Spellings.end() ? Row->first : It->second, Row->second.Calls,
               Row->second.TotalSeconds, Row->second.MaxSeconds);
    }
}

// Times an operation for as long as the object lives, and shares ownership of the diagnostics so
// they still exist at the end. With null diagnostics the scope does nothing.
FCaptureOperationScope::FCaptureOperationScope(std::shared_ptr<FCaptureDiagnostics> InDiagnostics,
                                               const FString& InName)
    : Diagnostics(std::move(InDiagnostics)), Name(InName)
{
    if (!Diagnostics)
        return;
    StartSeconds = FPlatformTime::Seconds();
    Diagnostics->BeginCaptureOperation(Name);
}

// Reports on every way out of the enclosing block, including an early return.
FCaptureOperationScope::~FCaptureOperationScope()
{
    if (Diagnostics)
        Diagnostics->EndCaptureOperation(Name, StartSeconds);
}
