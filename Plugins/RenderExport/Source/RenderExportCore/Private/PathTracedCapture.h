// The path-traced still run: slices of the path tracer submitted without waiting, tracked by fences
// and marks, a tile read back asynchronously once the renderer reports it complete, composed on the
// thread pool and saved off the game thread.
#pragma once
#include "CaptureRuntime.h"
#include "ImageCompositor.h"
#include "PathTracerExport.h"

#include "Async/Future.h"
#include "Templates/Function.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <vector>

class FSceneViewState;
class FRHICommandListImmediate;

// The capture's settings from the "r.RenderExport.PathTracer." variables and the image's own values
// (a threshold that is not finite and positive, or bounces below 0, take the console value).
FPathTracerExportSettings BuildPathTracerExportSettings(float ImageErrorThreshold, int32 ImageMaxBounces);
// Drops the settings' record reference (the record goes with the last one).
void ReleaseExportSettingsShared(FPathTracerExportSettings& Settings);

// One submitted slice.
struct FPathTracerSliceMark
{
    uint64 Index = 0;
    double SubmitSeconds = 0.0;
    double QueueLatencyMs = 0.0;
    uint32 Spp = 0;
    uint32 SppAtPreviousSubmit = 0;
    int32 PreviousNextTile = 0;
    int32 Kind = 0; // 0 trace, 1 check, 2 final
    bool bMeasureGPU = false;
    FPathTracerExportProgress Progress;
    FGPUFenceRHIRef Fence;
    FRenderQueryRHIRef BeginQuery;
    FRenderQueryRHIRef EndQuery;
    std::vector<FPathTracerGpuTimingSample> TimingSamples;
};

// Count, sum and maximum of a duration in milliseconds.
struct FPathTracerTimingStat
{
    uint64 Count = 0;
    double SumMs = 0.0;
    double MaxMs = 0.0;
    void Add(double Ms)
    {
        ++Count;
        SumMs += Ms;
        MaxMs = Ms > MaxMs ? Ms : MaxMs;
    }
    double Mean() const { return Count ? SumMs / double(Count) : 0.0; }
};

// What the run has measured; summed on the rendering thread while the run is busy, read on the game
// thread only when it is not.
struct FPathTracerExportStats
{
    FPathTracerTimingStat Trace, Check, Final; // slice durations by kind
    uint64 Unavailable = 0;                    // measured slices whose timestamps gave nothing
    FPathTracerTimingStat SliceGap;
    uint64 LastEndMicroseconds = 0; // end of the previous measured slice
    bool bLastWasTrace = false;
    FPathTracerTimingStat QueueLatency, FenceObserved, ResumeAfterDrain;
    FPathTracerTimingStat Rays;
    uint32 RayMaxTile = 0;
    uint32 RayMaxBounce = 0;
    uint64 RayUnavailable = 0;
    FPathTracerTimingStat Indirect, Mask;
    uint64 MaskUnavailable = 0;
    std::map<int32, FPathTracerTimingStat> Bounces;
    uint64 Matched = 0, Dropped = 0;
    double ProfileSliceMs = 0.0, ProfileTraceWorkMs = 0.0, ProfileRaysMs = 0.0, ProfileDisplayMs = 0.0;
    double MaxSubmitMs = 0.0;
    double MaxPrepareMs = 0.0;
    double MaxTickGapMs = 0.0, MaxAccumulationTickGapMs = 0.0, MaxTickBodyMs = 0.0;
    double CancelDrainMs = -1.0; // from the cancel to the drained run; -1 when never cancelled
};

struct FPathTracingExportSession
{
    FPathTracingExportSession();

    std::shared_ptr<FImageCompositor> Image = std::make_shared<FImageCompositor>();
    FTileReadbackSlot ReadbackSlot;
    std::vector<uint8> ReadbackBuffer;
    int32 MaxInFlight = 1;
    // How long one submission may go on rendering slices of its tile.
    double SliceBudgetSeconds = 0.0;
    // The time the latest sample-only call took per sample; rendering thread.
    double SecondsPerSample = 0.0;
    std::shared_ptr<FPathTracerSliceMark> CurrentMark;
    std::deque<std::shared_ptr<FPathTracerSliceMark>> InFlightMarks;
    std::shared_ptr<FDenoiserFailureRecord> FailureRecord;
    // The pixels finished tiles share with later ones (null when tiles share none); its contents are
    // the rendering thread's.
    std::shared_ptr<FPathTracedBorderCache> Borders;
    int32 BorderAlign = 1;
    double StartSeconds = 0.0;

    uint64 Submitted = 0;      // this tile's
    uint64 TotalSubmitted = 0; // the capture's
    std::atomic<uint64> CompletedIndex{0};
    uint64 StallSeenIndex = 0;
    uint32 PeakInFlight = 0;

    FPathTracerExportProgress SubmittedProgress;
    FPathTracerExportProgress CompletedProgress;
    uint32 SppAtLastSubmit = 0;
    std::atomic<uint32> CompletedSpp{0};
    std::atomic<int32> CompletedNextTile{0};
    std::atomic<int32> CompletedInternalTiles{0};
    std::atomic<bool> CompletedSliced{false};
    int32 LastActivity = 0;
    double LastProgressSeconds = 0.0;
    int32 StallCounter = 0;
    uint32 StallSpp = 0;
    uint32 StallTile = 0;
    double LastCompletionSeconds = 0.0;
    double CancelSeconds = 0.0;
    double LastStepSeconds = 0.0;
    double LastPerfLineSeconds = 0.0;
    uint64 PerfSeenIndex = 0;

    FPathTracerExportStats Stats;

    std::atomic<bool> bBusy{false};
    std::atomic<bool> bDrained{true};
    std::atomic<bool> bReadbackDone{false};
    std::atomic<bool> bReadbackOk{false};
    std::atomic<bool> bCancel{false};

    // Per tile (cleared by ResetForTile).
    bool bTileStarted = false;
    bool bFirstFrameDone = false;
    bool bReadbackRequested = false;
    bool bCompositionStarted = false;
    TFuture<bool> Composition;
    uint64 Readbacks = 0;    // the capture's, kept across tiles
    uint64 Compositions = 0; // the capture's, kept across tiles

    // Tests only: runs on the rendering thread as a slice is recorded, before its snapshot is taken, and
    // may change the record and the sample count the renderer reported. Set before the first slice.
    TFunction<void(FDenoiserFailureRecord&, uint32& Spp)> RecordTestHook;

    // The game thread's clock; tests replace it to step over the stall grace.
    TFunction<double()> Clock;
    double Now() const;

    // Everything one tile's sampling leaves behind, so the next tile starts from nothing.
    void ResetForTile();
};

// Progress of a tile in samples as the run reports it (adaptive: converged share or mean, at most 95 %
// of the cap until the renderer says complete).
int32 ComputePathTracedProgress(const FPathTracerExportProgress& Completed, uint32 CompletedSpp, int32 Cap,
                                bool bAdaptive);

// Whether a slice may be submitted now: never while busy or a cancel stands, and ahead of the oldest
// unfinished one only inside a sliced sweep outside check phases.
bool MaySubmitPathTracedSlice(const FPathTracingExportSession& Run, bool bAdaptive);

// The stall check after a new completion: false once 16 completions in a row made no progress (in
// adaptive phase 2 only after 60 s without progress).
bool UpdatePathTracedStall(FPathTracingExportSession& Run);

// Rendering thread: records the mark of the slice just rendered and drains what has completed.
void RecordSubmittedSlice(FRHICommandListImmediate& RHICmdList, FPathTracingExportSession& Run,
                          const FSceneViewState* ViewState,
                          const std::shared_ptr<FPathTracerSliceMark>& Mark);
// Rendering thread: drops every mark whose fence has signalled, publishing the newest; true when none
// remain.
bool DrainCompletedSlices(FPathTracingExportSession& Run);

// Sums one completed slice's timestamps (microseconds) into its kind and the gap chain of consecutive
// trace slices.
void AccumulateSliceTiming(FPathTracerExportStats& Stats, int32 Kind, bool bMeasured, bool bTimed,
                           uint64 BeginMicroseconds, uint64 EndMicroseconds);

// The run's report lines, at most every 10 s unless final; the per-bounce lines only in the final one.
void LogPathTracerExportPerf(FPathTracingExportSession& Run, int32 TileIndex, int32 Spp, bool bFinal);
