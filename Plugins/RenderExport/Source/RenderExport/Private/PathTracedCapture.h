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

// What the run has measured; summed on the rendering thread while the run is busy, read on the game
// thread only when it is not.
struct FPathTracerExportStats
{
    uint64 CompletedSlices = 0;
    uint64 TraceSlices = 0;
    uint64 CheckSlices = 0;
    uint64 FinalSlices = 0;
    uint64 TimingSamples = 0;
    double TraceWorkMs = 0.0;   // the renderer's whole-call samples
    double SliceGapMs = 0.0;    // between consecutive trace slices
    double QueueLatencyMs = 0.0;
    double MaxSubmitMs = 0.0;   // game-thread time of the longest submission
    double MaxPrepareMs = 0.0;  // the longest settle step before a tile
    double ResumeAfterDrainMs = 0.0;
    double CancelDrainMs = -1.0; // from the cancel to the drained run; -1 when never cancelled
    uint64 LastEndMicroseconds = 0; // end of the previous trace slice, 0 after a check slice
    int32 LastKind = -1;
};

struct FPathTracingExportSession
{
    FPathTracingExportSession();

    std::shared_ptr<FImageCompositor> Image = std::make_shared<FImageCompositor>();
    FTileReadbackSlot ReadbackSlot;
    std::vector<uint8> ReadbackBuffer;
    int32 MaxInFlight = 1;
    std::shared_ptr<FPathTracerSliceMark> CurrentMark;
    std::deque<std::shared_ptr<FPathTracerSliceMark>> InFlightMarks;
    std::shared_ptr<FDenoiserFailureRecord> FailureRecord;
    double StartSeconds = 0.0;

    uint64 Submitted = 0;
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
    uint64 Readbacks = 0;
    uint64 Compositions = 0;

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
                          const FSceneViewState* ViewState, const std::shared_ptr<FPathTracerSliceMark>& Mark);
// Rendering thread: drops every mark whose fence has signalled, publishing the newest; true when none
// remain.
bool DrainCompletedSlices(FPathTracingExportSession& Run);

// Sums one completed slice's timestamps (microseconds) into the gap chain of consecutive trace slices.
void AccumulateSliceTiming(FPathTracerExportStats& Stats, int32 Kind, bool bTimed, uint64 BeginMicroseconds,
                           uint64 EndMicroseconds);

// The run's report lines; the per-bounce detail only in the final one.
void LogPathTracerExportPerf(const FPathTracingExportSession& Run, const FString& CaptureId, bool bFinal);
