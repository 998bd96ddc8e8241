// The rendering-thread side and the rules of the path-traced run: marks, fences, draining, progress
// and stall checks, and the run's report lines.
#include "PathTracedCapture.h"
#include "RenderExportLog.h"

#include "HAL/PlatformTime.h"
#include "Misc/ScopeLock.h"
#include "RHI.h"
#include "RHICommandList.h"
#include "SceneViewState.h"
#include "String/Printf.h"

#include <algorithm>
#include <map>

// Carries path-traced slices from submission to completion. On the rendering thread each slice's
// progress is copied into a mark, a fence is written behind it and the mark is queued; draining
// removes marks in order as their fences signal and publishes their values. The submit rule
// compares the submitted state with the completed index, while the stall check looks at completed
// values only. bBusy hands the plain fields from one thread to the other, so it is cleared last.
// ResetForTile starts the next tile's counters again, while the run's totals carry on into the
// report.
FPathTracingExportSession::FPathTracingExportSession()
{
    // Four 16-bit floats make the 8 bytes per pixel; the readback slot below is given the same
    // format, so change them together.
    Image->PixelFormat = PF_FloatRGBA;
    Image->BytesPerPixel = 8;
    Image->bFeather = true;
    Image->RampShape = 0;
    Image->BandFraction = 0.5f;
    ReadbackSlot.PixelFormat = PF_FloatRGBA;
    FailureRecord = MakeDenoiserFailureRecord();
}

// Only the stall times go through this clock. Completion and latency times in this code read the
// platform clock directly, so the two must not be compared when a test replaces Clock.
double FPathTracingExportSession::Now() const { return Clock ? Clock() : FPlatformTime::Seconds(); }

// Writes plain fields that RecordSubmittedSlice and DrainCompletedSlices also write, so no slice
// may be in recording or draining during the call. The cancel flag, the failure record and the
// summed statistics are left as they are.
void FPathTracingExportSession::ResetForTile()
{
    InFlightMarks.clear();
    CurrentMark.reset();
    Submitted = 0;
    CompletedIndex.store(0);
    StallSeenIndex = 0;
    SubmittedProgress = FPathTracerExportProgress();
    CompletedProgress = FPathTracerExportProgress();
    SppAtLastSubmit = 0;
    CompletedSpp.store(0);
    CompletedNextTile.store(0);
    CompletedInternalTiles.store(0);
    CompletedSliced.store(false);
    LastActivity = 0;
    LastProgressSeconds = Now();
    StallCounter = 0;
    StallSpp = 0;
    StallTile = 0;
    // Cuts the gap chain, or the time between two tiles would be added to SliceGapMs.
    Stats.LastEndMicroseconds = 0;
    Stats.LastKind = -1;
    bDrained.store(true);
    bReadbackDone.store(false);
    bReadbackOk.store(false);
    bTileStarted = bFirstFrameDone = bReadbackRequested = bCompositionStarted = false;
    Composition = TFuture<bool>();
}

int32 ComputePathTracedProgress(const FPathTracerExportProgress& Completed, uint32 CompletedSpp, int32 Cap,
                                bool bAdaptive)
{
    if (!bAdaptive)
        return int32(std::min<uint64>(CompletedSpp, uint64(INT32_MAX)));
    // This comes before the 95 % limit, so only a complete tile reports the full cap; a cap of 0
    // or less gives 0.
    if (Completed.bComplete || Cap <= 0)
        return std::max(Cap, 0);
    const uint64 Limit = uint64(Cap) * 95 / 100;
    if (Completed.PixelCount == 0)
        return int32(std::min<uint64>(CompletedSpp, Limit));
    // Example: a cap of 1000, 100 pixels with 40 active and a sample sum of 30000 give 600
    // converged and a mean of 300, so 600 * 95 / 100 = 570 is reported. The inner min keeps the
    // unsigned subtraction from wrapping when more pixels are active than counted.
    const uint64 Converged =
        uint64(Cap) * (Completed.PixelCount - std::min(Completed.ActivePixels, Completed.PixelCount)) / Completed.PixelCount;
    const uint64 Mean = Completed.SppSum / Completed.PixelCount;
    return int32(std::min(std::max(Converged, Mean) * 95 / 100, Limit));
}

bool MaySubmitPathTracedSlice(const FPathTracingExportSession& Run, bool bAdaptive)
{
    if (Run.bBusy.load() || Run.bCancel.load())
        return false;
    const FPathTracerExportProgress& P = Run.SubmittedProgress;
    // A finished sampling, invalid pixels or a failure message ends submission even when nothing
    // is in flight.
    if (P.bComplete || P.InvalidPixels != 0 || !P.Message.empty())
        return false;
    // Relies on marks being numbered so that the last one's Index equals Submitted; otherwise the
    // difference never returns to 0.
    const uint64 InFlight = Run.Submitted - Run.CompletedIndex.load();
    if (InFlight == 0)
        return true;
    // The limit stays within 1..4: a MaxInFlight of 0 acts as 1 and 8 acts as 4. At 1 a slice
    // waits until the one before has completed.
    const uint64 Limit = uint64(std::max(std::min(Run.MaxInFlight, 4), 1));
    return InFlight < Limit && P.bSliced && P.NextInternalTile != 0 && (!bAdaptive || P.Phase == 0);
}

bool UpdatePathTracedStall(FPathTracingExportSession& Run)
{
    const uint64 Index = Run.CompletedIndex.load();
    // Without a new completion the counter stands still, so frequent polling cannot cause a stall.
    // Several completions drained between two calls count as one.
    if (Index == Run.StallSeenIndex)
        return true;
    Run.StallSeenIndex = Index;
    const FPathTracerExportProgress& P = Run.CompletedProgress;
    const uint32 Spp = Run.CompletedSpp.load();
    const uint32 Tile = uint32(Run.CompletedNextTile.load());
    // The tile is compared only at an equal sample count, because a new sweep starts its tiles
    // again: going from 4 samples at tile 7 to 5 samples at tile 0 is progress.
    const bool bProgress = Spp > Run.StallSpp || (Spp == Run.StallSpp && Tile > Run.StallTile) ||
                           (P.bAdaptiveActive && P.Activity != Run.LastActivity) || P.bComplete;
    const double Now = Run.Now();
    Run.LastActivity = P.Activity;
    if (bProgress)
    {
        Run.LastProgressSeconds = Now;
        Run.StallCounter = 0;
    }
    else
    {
        ++Run.StallCounter;
    }
    Run.StallSpp = Spp;
    Run.StallTile = Tile;
    const bool bGrace = P.bAdaptiveActive && P.Phase == 2;
    // In phase 2 both conditions must hold: 16 checks without progress and more than 60 s since
    // the last progress.
    return !(Run.StallCounter >= 16 && (!bGrace || Now - Run.LastProgressSeconds > 60.0));
}

void AccumulateSliceTiming(FPathTracerExportStats& Stats, int32 Kind, bool bTimed, uint64 BeginMicroseconds,
                           uint64 EndMicroseconds)
{
    // Trace slices that follow each other form a chain whose gaps count; a check or final slice, or one
    // without timestamps, breaks it.
    if (Kind != 0 || !bTimed)
    {
        Stats.LastEndMicroseconds = 0;
    }
    else
    {
        // Example: one trace slice ends at 5000 and the next begins at 5500, adding 0.5 ms. An
        // untimed trace slice leaves LastKind at 0, so the end time has to be tested too; the last
        // test prevents unsigned wrap-around.
        if (Stats.LastKind == 0 && Stats.LastEndMicroseconds != 0 && BeginMicroseconds >= Stats.LastEndMicroseconds)
            Stats.SliceGapMs += double(BeginMicroseconds - Stats.LastEndMicroseconds) / 1000.0;
        Stats.LastEndMicroseconds = EndMicroseconds;
    }
    Stats.LastKind = Kind;
}

namespace
{
double QueryMs(const FRenderQueryRHIRef& Begin, const FRenderQueryRHIRef& End)
{
    uint64 A = 0, B = 0;
    // Any missing query, unavailable result or reversed pair gives -1, which the caller leaves out
    // of the sum.
    if (!Begin || !End || !RHIGetRenderQueryResult(Begin.get(), A, false) || !RHIGetRenderQueryResult(End.get(), B, false) ||
        B < A)
        return -1.0;
    return double(B - A) / 1000.0;
}

// Sums one completed mark into the run's statistics.
void AccumulateMark(FPathTracerExportStats& Stats, const FPathTracerSliceMark& Mark)
{
    ++Stats.CompletedSlices;
    Stats.QueueLatencyMs += Mark.QueueLatencyMs;
    if (Mark.Kind == 0)
        ++Stats.TraceSlices;
    else if (Mark.Kind == 1)
        ++Stats.CheckSlices;
    else
        ++Stats.FinalSlices;
    for (const FPathTracerGpuTimingSample& Sample : Mark.TimingSamples)
    {
        // Counted before the result is read, so the count can exceed the samples that went into
        // TraceWorkMs.
        ++Stats.TimingSamples;
        if (Sample.Kind == FPathTracerGpuTimingSample::TraceWork)
        {
            const double Ms = QueryMs(Sample.BeginQuery, Sample.EndQuery);
            if (Ms >= 0.0)
                Stats.TraceWorkMs += Ms;
        }
    }
    uint64 Begin = 0, End = 0;
    const bool bTimed = Mark.BeginQuery && Mark.EndQuery && RHIGetRenderQueryResult(Mark.BeginQuery.get(), Begin, false) &&
                        RHIGetRenderQueryResult(Mark.EndQuery.get(), End, false);
    AccumulateSliceTiming(Stats, Mark.Kind, bTimed, Begin, End);
}
} // namespace

void RecordSubmittedSlice(FRHICommandListImmediate& RHICmdList, FPathTracingExportSession& Run,
                          const FSceneViewState* ViewState, const std::shared_ptr<FPathTracerSliceMark>& Mark)
{
    Mark->Spp = ViewState ? ViewState->SampleIndex : 0;
    if (FDenoiserFailureRecord* Record = Run.FailureRecord.get())
    {
        if (Run.RecordTestHook)
            Run.RecordTestHook(*Record, Mark->Spp);
        Mark->Progress = Record->Progress;
        {
            // The message is read under the record's lock and replaces the one copied with
            // Progress; if it is not empty, MaySubmitPathTracedSlice refuses further slices.
            FScopeLock Lock(&Record->Lock);
            Mark->Progress.Message = Record->FirstFailureMessage;
        }
        Mark->TimingSamples = std::move(Record->GpuTimingSamples);
        // A moved-from vector has no guaranteed content, so it is cleared to keep these samples
        // out of the next slice's mark.
        Record->GpuTimingSamples.clear();
    }
    // More samples or a moved internal tile means that tracing was done; otherwise the Kind set by
    // the submitter stands. Completion is tested afterwards, so a slice that both traces and
    // completes counts as final.
    if (Mark->Spp > Mark->SppAtPreviousSubmit || Mark->Progress.NextInternalTile != Mark->PreviousNextTile)
        Mark->Kind = 0;
    if (Mark->Progress.bComplete)
        Mark->Kind = 2;
    Mark->QueueLatencyMs = (FPlatformTime::Seconds() - Mark->SubmitSeconds) * 1000.0;
    // The end timestamp is recorded before the fence, so a signalled fence also covers the query
    // that DrainCompletedSlices then reads.
    if (Mark->EndQuery)
        RHICmdList.EndRenderQuery(Mark->EndQuery.get());
    Mark->Fence = RHICreateGPUFence("PTExportSlice");
    RHICmdList.WriteGPUFence(Mark->Fence.get());
    Run.SppAtLastSubmit = Mark->Spp;
    Run.SubmittedProgress = Mark->Progress;
    Run.InFlightMarks.push_back(Mark);
    Run.bDrained.store(false);
    DrainCompletedSlices(Run);
    // Cleared last: once the game thread sees false, the submitted progress and the queue are
    // already up to date.
    Run.bBusy.store(false);
}

bool DrainCompletedSlices(FPathTracingExportSession& Run)
{
    // Stops at the first unfinished mark, so completions are published in submission order. A mark
    // without a fence would hold up all those behind it.
    while (!Run.InFlightMarks.empty() && Run.InFlightMarks.front()->Fence && Run.InFlightMarks.front()->Fence->Poll())
    {
        const std::shared_ptr<FPathTracerSliceMark> Mark = std::move(Run.InFlightMarks.front());
        Run.InFlightMarks.pop_front();
        Run.CompletedSpp.store(Mark->Spp);
        Run.CompletedNextTile.store(Mark->Progress.NextInternalTile);
        Run.CompletedInternalTiles.store(Mark->Progress.InternalTileCount);
        Run.CompletedSliced.store(Mark->Progress.bSliced);
        Run.CompletedProgress = Mark->Progress;
        AccumulateMark(Run.Stats, *Mark);
        Run.LastCompletionSeconds = FPlatformTime::Seconds();
        // Stored after the sample count and tile, so a reader that sees the new index does not
        // pair it with older values of those.
        Run.CompletedIndex.store(Mark->Index);
    }
    const bool bEmpty = Run.InFlightMarks.empty();
    Run.bDrained.store(bEmpty);
    return bEmpty;
}

// Reads the statistics without a lock, so call it only while the rendering thread is not adding to
// them.
void LogPathTracerExportPerf(const FPathTracingExportSession& Run, const FString& CaptureId, bool bFinal)
{
    const FPathTracerExportStats& S = Run.Stats;
    const double Wall = FPlatformTime::Seconds() - Run.StartSeconds;
    UE_LOG(LogRenderExport, Log,
           "[PTExportPerf] capture=%s final=%d wall=%.3fs slices=%llu trace=%llu check=%llu finalSlices=%llu "
           "peakInFlight=%u maxInFlight=%d",
           CaptureId.c_str(), int32(bFinal), Wall, (unsigned long long)S.CompletedSlices,
           (unsigned long long)S.TraceSlices, (unsigned long long)S.CheckSlices, (unsigned long long)S.FinalSlices,
           Run.PeakInFlight, Run.MaxInFlight);
    UE_LOG(LogRenderExport, Log,
           "[PTExportPerf] traceWorkMs=%.3f sliceGapMs=%.3f queueLatencyMs=%.3f maxSubmitMs=%.3f maxPrepareMs=%.3f "
           "resumeAfterDrainMs=%.3f cancelDrainMs=%.1f",
           S.TraceWorkMs, S.SliceGapMs, S.QueueLatencyMs, S.MaxSubmitMs, S.MaxPrepareMs, S.ResumeAfterDrainMs,
           S.CancelDrainMs);
    // These counts cover the whole run, since ResetForTile does not clear them.
    if (bFinal)
    {
        UE_LOG(LogRenderExport, Log, "[PTExportPerf] timingSamples=%llu readbacks=%llu compositions=%llu",
               (unsigned long long)S.TimingSamples, (unsigned long long)Run.Readbacks,
               (unsigned long long)Run.Compositions);
    }
}
