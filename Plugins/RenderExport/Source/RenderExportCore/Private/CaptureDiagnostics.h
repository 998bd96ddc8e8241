// Where a capture's time goes: the current stage and tile, named operations, the gaps between and the
// length of the session's ticks, a periodic waiting line while nothing progresses, and at the end a
// summary with the timing tables. Owns the capture's memory probe, whose stages follow these stages.
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "ExportMemoryProbe.h"

#include <map>
#include <memory>

struct FCaptureTimingBucket
{
    int32 Calls = 0;
    double TotalSeconds = 0.0;
    double MaxSeconds = 0.0;
};

class FCaptureDiagnostics
{
public:
    FCaptureDiagnostics(const FString& InSessionName, const FString& OutputPath, double StartSeconds);

    void BeginCaptureStage(const FString& StageName, int32 TileIndex);
    void EndCaptureStage(double Now);
    void BeginCaptureOperation(const FString& Name);
    void EndCaptureOperation(const FString& Name, double StartSeconds);
    void BeginCaptureTick();
    void EndCaptureTick(double TickStartSeconds, const FString& InitialStage);
    // The waiting and memory lines, when the heartbeat interval has passed. Detail ends the waiting line.
    void LogHeartbeat(int64 ProgressCounter, const FString& Detail, const FString& SessionObjectName);
    void FinishCaptureDiagnostics(const FString& ResultName);

    const FString& GetSessionName() const { return SessionName; }
    const FString& GetStageName() const { return StageName; }
    int32 GetTileIndex() const { return TileIndex; }
    bool IsFinished() const { return bFinished; }
    double GetMaxTickBodySeconds() const { return MaxTickBodySeconds; }
    double GetMaxTickGapSeconds() const { return MaxTickGapSeconds; }
    FExportMemoryProbe& GetMemoryProbe() { return *MemoryProbe; }

private:
    void LogCaptureTimings(const char* Kind, const std::map<FString, FCaptureTimingBucket>& Table) const;

    FString SessionName;
    FString StageName;
    int32 TileIndex = -1;
    double BeginSeconds = 0.0;
    double StageStartSeconds = 0.0;
    double LastHeartbeatSeconds = 0.0;
    double LastProgressSeconds = 0.0;
    double LastTickEndSeconds = 0.0;
    double MaxTickGapSeconds = 0.0;
    double MaxTickBodySeconds = 0.0;
    double TickBodyStartSeconds = 0.0;
    int64 ProgressCounter = 0;
    bool bFinished = false;
    // Keyed by the lower-case name (names compare without regard to case); the first spelling is kept.
    std::map<FString, FCaptureTimingBucket> StageTimings;
    std::map<FString, FCaptureTimingBucket> OperationTimings;
    std::map<FString, FString> Spellings;
    std::unique_ptr<FExportMemoryProbe> MemoryProbe;
};

// Times one operation of the capture; a null tracker makes it a no-op.
class FCaptureOperationScope
{
public:
    FCaptureOperationScope(std::shared_ptr<FCaptureDiagnostics> InDiagnostics, const FString& InName);
    ~FCaptureOperationScope();
    FCaptureOperationScope(const FCaptureOperationScope&) = delete;
    FCaptureOperationScope& operator=(const FCaptureOperationScope&) = delete;

private:
    std::shared_ptr<FCaptureDiagnostics> Diagnostics;
    FString Name;
    double StartSeconds = 0.0;
};
