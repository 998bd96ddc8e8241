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

// Each slice handed to the renderer becomes a mark carrying its progress, timer queries and a
// fence. RecordSubmittedSlice queues the mark, and DrainCompletedSlices takes marks off the front
// as their fences signal, publishes their progress and adds their timings to Stats. The submit and
// stall rules and the report then work from the published values, so they need no wait on the GPU.
// bBusy guards the plain fields both threads touch: recording clears it last, and the submit rule
// refuses while it is set. ResetForTile must come between tiles, since slice counts and progress
// start again with each one.
FPathTracingExportSession::FPathTracingExportSession()
{
    Image->PixelFormat = PF_FloatRGBA;
    Image->BytesPerPixel = 8;
    Image->bFeather = true;
    Image->RampShape = 0;
    Image->BandFraction = 0.5f;
    ReadbackSlot.PixelFormat = PF_FloatRGBA;
    FailureRecord = MakeDenoiserFailureRecord();
}

// Only the tile reset and the stall check in this code go through Clock. Marks, draining and the
// report read the platform time directly, so a replaced Clock moves the stall grace but not the
// measured durations.
double FPathTracingExportSession::Now() const
{
    return Clock ? Clock() : FPlatformTime::Seconds();
}

// Submitted and CompletedIndex go back to 0 together because their difference is the number of
// slices in flight. Clearing the marks also gives up their fences, so a slice still running would
// no longer be waited for. Capture-wide values such as TotalSubmitted, PeakInFlight, Borders and
// the sums in Stats are left as they are.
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
    // The 60 s grace of the stall check counts from here until the tile makes its first progress.
    LastProgressSeconds = Now();
    StallCounter = 0;
    StallSpp = 0;
    StallTile = 0;
    // Breaks the gap chain, so the time between two tiles is not summed as a gap between slices.
    Stats.LastEndMicroseconds = 0;
    Stats.bLastWasTrace = false;
    bDrained.store(true);
    bReadbackDone.store(false);
    bReadbackOk.store(false);
    bTileStarted = bFirstFrameDone = bReadbackRequested = bCompositionStarted = false;
    Composition = TFuture<bool>();
}

// With a cap of 1000, 100 pixels of which 40 are active, and an SppSum of 50000, Converged is 600
// and Mean is 500. The larger one scaled to 95 % gives 570, below the limit of 950.
int32 ComputePathTracedProgress(const FPathTracerExportProgress& Completed, uint32 CompletedSpp, int32 Cap,
                                bool bAdaptive)
{
    // Without adaptive sampling the count is reported as it is; only the conversion to int32 is
    // guarded, and Cap plays no part.
    if (!bAdaptive)
        return int32(std::min<uint64>(CompletedSpp, uint64(INT32_MAX)));
    if (Completed.bComplete || Cap <= 0)
        return std::max(Cap, 0);
    const uint64 Limit = uint64(Cap) * 95 / 100;
    // No pixel statistics have arrived yet, so the sample count stands in for them. Returning here
    // also keeps the divisions below from dividing by zero.
    if (Completed.PixelCount == 0)
        return int32(std::min<uint64>(CompletedSpp, Limit));
    // The inner min keeps the unsigned subtraction from wrapping should ActivePixels exceed
    // PixelCount. Multiplying by Cap before dividing keeps the share from being cut to 0.
    const uint64 Converged = uint64(Cap) *
                             (Completed.PixelCount - std::min(Completed.ActivePixels, Completed.PixelCount)) /
                             Completed.PixelCount;
    const uint64 Mean = Completed.SppSum / Completed.PixelCount;
    return int32(std::min(std::max(Converged, Mean) * 95 / 100, Limit));
}

bool MaySubmitPathTracedSlice(const FPathTracingExportSession& Run, bool bAdaptive)
{
    if (Run.bBusy.load() || Run.bCancel.load())
        return false;
    const FPathTracerExportProgress& P = Run.SubmittedProgress;
    // This looks at the newest submitted slice, not the newest completed one, so a completion or
    // failure known at recording stops new work before that slice's fence signals.
    if (P.bComplete || P.InvalidPixels != 0 || !P.Message.empty())
        return false;
    const uint64 InFlight = Run.Submitted - Run.CompletedIndex.load();
    if (InFlight == 0)
        return true;
    // MaxInFlight is held to 1 to 4. At 1 the limit can never exceed the slices already in flight,
    // so each slice waits for the previous one to complete.
    const uint64 Limit = uint64(std::max(std::min(Run.MaxInFlight, 4), 1));
    // A NextInternalTile of 0 means the submitted work does not stand partway through a sweep, so
    // the next slice waits until everything before it has drained. With Submitted 5,
    // CompletedIndex 3 and a limit of 3, a third slice may join the two in flight if the sweep
    // conditions hold.
    return InFlight < Limit && P.bSliced && P.NextInternalTile != 0 && (!bAdaptive || P.Phase == 0);
}

bool UpdatePathTracedStall(FPathTracingExportSession& Run)
{
    const uint64 Index = Run.CompletedIndex.load();
    // Calls that find no new completion change nothing, so frequent polling cannot bring on a
    // stall. Several slices drained between two calls are judged together and raise the counter by
    // one at most.
    if (Index == Run.StallSeenIndex)
        return true;
    Run.StallSeenIndex = Index;
    const FPathTracerExportProgress& P = Run.CompletedProgress;
    const uint32 Spp = Run.CompletedSpp.load();
    const uint32 Tile = uint32(Run.CompletedNextTile.load());
    // Samples and internal tile are compared as a pair: from 8 samples at tile 5, both 8 at tile 6
    // and 9 at tile 0 are progress. Adaptive work may leave both unchanged, so there a change of
    // Activity in either direction counts too.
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
    // Stored even without progress, so the next comparison is with the latest completion seen and
    // not with the best one.
    Run.StallSpp = Spp;
    Run.StallTile = Tile;
    // The counter keeps rising during the grace. Once more than 60 s have passed, the next
    // completion without progress fails at once if the count has reached 16.
    const bool bGrace = P.bAdaptiveActive && P.Phase == 2;
    return !(Run.StallCounter >= 16 && (!bGrace || Now - Run.LastProgressSeconds > 60.0));
}

// Two trace slices at 1000 to 5000 and 5500 to 9000 microseconds add 4.0 ms and 3.5 ms to Trace
// and 0.5 ms to SliceGap.
void AccumulateSliceTiming(FPathTracerExportStats& Stats, int32 Kind, bool bMeasured, bool bTimed,
                           uint64 BeginMicroseconds, uint64 EndMicroseconds)
{
    if (!bTimed || EndMicroseconds < BeginMicroseconds)
    {
        if (bMeasured)
            ++Stats.Unavailable;
        // A slice without usable times ends the chain; otherwise the next gap would span this
        // slice's own duration.
        Stats.LastEndMicroseconds = 0;
        Stats.bLastWasTrace = false;
        return;
    }
    const double Ms = double(EndMicroseconds - BeginMicroseconds) * 0.001;
    (Kind == 0 ? Stats.Trace : Kind == 1 ? Stats.Check : Stats.Final).Add(Ms);
    // A gap needs trace slices on both sides, so a check or final slice between them leaves none.
    // The order test keeps the unsigned subtraction from wrapping when intervals overlap.
    if (Kind == 0 && Stats.bLastWasTrace && Stats.LastEndMicroseconds != 0 &&
        Stats.LastEndMicroseconds <= BeginMicroseconds)
        Stats.SliceGap.Add(double(BeginMicroseconds - Stats.LastEndMicroseconds) * 0.001);
    Stats.LastEndMicroseconds = EndMicroseconds;
    Stats.bLastWasTrace = Kind == 0;
}

namespace
{
// Both results are asked for without waiting, so a query that is not ready costs no stall. It
// yields -1, as do a null query and an end before its begin, and callers test for a negative
// value.
double QueryMs(const FRenderQueryRHIRef& Begin, const FRenderQueryRHIRef& End)
{
    uint64 A = 0, B = 0;
    if (!Begin || !End || !RHIGetRenderQueryResult(Begin.get(), A, false) ||
        !RHIGetRenderQueryResult(End.get(), B, false) || B < A)
        return -1.0;
    return double(B - A) * 0.001;
}

// Sums one completed mark into the run's statistics.
void AccumulateMark(FPathTracerExportStats& Stats, const FPathTracerSliceMark& Mark)
{
    uint64 Begin = 0, End = 0;
    const bool bTimed = Mark.BeginQuery && Mark.EndQuery &&
                        RHIGetRenderQueryResult(Mark.BeginQuery.get(), Begin, false) &&
                        RHIGetRenderQueryResult(Mark.EndQuery.get(), End, false);
    AccumulateSliceTiming(Stats, Mark.Kind, Mark.bMeasureGPU, bTimed, Begin, End);
    const double SliceMs = bTimed && End >= Begin ? double(End - Begin) * 0.001 : -1.0;
    double TraceWork = 0.0, Display = 0.0, Rays = 0.0;
    bool bAllResults = true, bHasTrace = false, bHasDisplay = false, bHasRays = false;
    for (const FPathTracerGpuTimingSample& Sample : Mark.TimingSamples)
    {
        const double Ms = QueryMs(Sample.BeginQuery, Sample.EndQuery);
        if (Ms < 0.0)
        {
            // One missing timing keeps the whole slice out of the work profile below, but its
            // readable samples still enter their own statistics.
            bAllResults = false;
            if (Sample.Kind == FPathTracerGpuTimingSample::AdaptiveMask)
                ++Stats.MaskUnavailable;
            else if (Sample.Kind == FPathTracerGpuTimingSample::BounceDispatch)
                ++Stats.RayUnavailable;
            continue;
        }
        switch (Sample.Kind)
        {
        case FPathTracerGpuTimingSample::TraceWork:
            TraceWork += Ms;
            bHasTrace = true;
            break;
        case FPathTracerGpuTimingSample::Display:
            Display += Ms;
            bHasDisplay = true;
            break;
        case FPathTracerGpuTimingSample::AdaptiveMask:
            Stats.Mask.Add(Ms);
            break;
        default:
            Rays += Ms;
            bHasRays = true;
            // This must precede Rays.Add, which raises MaxMs and would make the comparison fail.
            // The Count test lets a first sample of 0 ms name its tile and bounce as well.
            if (Ms > Stats.Rays.MaxMs || Stats.Rays.Count == 0)
            {
                Stats.RayMaxTile = uint32(Sample.InternalTile);
                Stats.RayMaxBounce = uint32(Sample.Bounce);
            }
            Stats.Rays.Add(Ms);
            Stats.Bounces[Sample.Bounce].Add(Ms);
            // Indirect dispatches are counted in Rays too; the report subtracts them to get the
            // direct ones.
            if (Sample.bIndirect)
                Stats.Indirect.Add(Ms);
            break;
        }
    }
    if (bHasTrace)
    {
        // The profile takes only trace slices whose parts nest: rays within trace work, and trace
        // work plus display within the slice, with 0.01 ms of tolerance. Rays 6, trace work 7,
        // display 1 and slice 9 ms match, for example. Summing all four from the same slices is
        // what lets the report subtract one from another.
        const bool bMatched = Mark.Kind == 0 && Mark.TimingSamples.size() < 256 && SliceMs >= 0.0 &&
                              bAllResults && bHasDisplay && bHasRays && Rays <= TraceWork + 0.01 &&
                              TraceWork + Display <= SliceMs + 0.01;
        if (bMatched)
        {
            ++Stats.Matched;
            Stats.ProfileSliceMs += SliceMs;
            Stats.ProfileTraceWorkMs += TraceWork;
            Stats.ProfileRaysMs += Rays;
            Stats.ProfileDisplayMs += Display;
        }
        else
        {
            ++Stats.Dropped;
        }
    }
    Stats.QueueLatency.Add(Mark.QueueLatencyMs);
    // This runs up to the moment the drain sees the signalled fence, so it includes any delay
    // before the poll.
    Stats.FenceObserved.Add((FPlatformTime::Seconds() - Mark.SubmitSeconds) * 1000.0);
}
} // namespace

void RecordSubmittedSlice(FRHICommandListImmediate& RHICmdList, FPathTracingExportSession& Run,
                          const FSceneViewState* ViewState, const std::shared_ptr<FPathTracerSliceMark>& Mark)
{
    Mark->Spp = ViewState ? ViewState->SampleIndex : 0;
    if (FDenoiserFailureRecord* Record = Run.FailureRecord.get())
    {
        // The hook runs before the copies below, so its changes to the record and the sample count
        // reach the mark.
        if (Run.RecordTestHook)
            Run.RecordTestHook(*Record, Mark->Spp);
        Mark->Progress = Record->Progress;
        // The first recorded failure replaces the snapshot's message; any text here makes
        // MaySubmitPathTracedSlice refuse further slices.
        Mark->Progress.Message = GetFirstDenoiserFailure(*Record);
        Mark->TimingSamples = std::move(Record->GpuTimingSamples);
        // A moved-from vector has no guaranteed contents, so it is cleared to keep this slice's
        // samples out of the next mark.
        Record->GpuTimingSamples.clear();
    }
    // Kind keeps the value it was submitted with unless samples or the internal tile moved on,
    // which makes it a trace. Completion is tested afterwards and wins over both.
    if (Mark->Spp > Mark->SppAtPreviousSubmit || Mark->Progress.NextInternalTile != Mark->PreviousNextTile)
        Mark->Kind = 0;
    if (Mark->Progress.bComplete)
        Mark->Kind = 2;
    Mark->QueueLatencyMs = (FPlatformTime::Seconds() - Mark->SubmitSeconds) * 1000.0;
    // The end timestamp goes ahead of the fence in the command list, so the GPU has passed both
    // queries by the time the fence signals.
    if (Mark->EndQuery)
        RHICmdList.EndRenderQuery(Mark->EndQuery.get());
    Mark->Fence = RHICreateGPUFence("PTExportSlice");
    RHICmdList.WriteGPUFence(Mark->Fence.get());
    Run.SppAtLastSubmit = Mark->Spp;
    Run.SubmittedProgress = Mark->Progress;
    Run.InFlightMarks.push_back(Mark);
    Run.bDrained.store(false);
    DrainCompletedSlices(Run);
    // Cleared last, after the submitted progress and the drain's statistics are written, because
    // the game thread may read them and submit again from here on.
    Run.bBusy.store(false);
}

bool DrainCompletedSlices(FPathTracingExportSession& Run)
{
    // Marks leave strictly in submission order. An unsignalled fence at the front holds back those
    // behind it, so the published progress never jumps ahead to a later slice and then back.
    while (!Run.InFlightMarks.empty() && Run.InFlightMarks.front()->Fence &&
           Run.InFlightMarks.front()->Fence->Poll())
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
        // The index is stored after the values it stands for, so a reader that sees the new index
        // finds the progress of that slice already published.
        Run.CompletedIndex.store(Mark->Index);
    }
    const bool bEmpty = Run.InFlightMarks.empty();
    Run.bDrained.store(bEmpty);
    return bEmpty;
}

void LogPathTracerExportPerf(FPathTracingExportSession& Run, int32 TileIndex, int32 Spp, bool bFinal)
{
    const double Now = FPlatformTime::Seconds();
    if (!bFinal && Now - Run.LastPerfLineSeconds < 10.0)
        return;
    // The figures are the rendering thread's while a step of the run is queued.
    if (Run.bBusy.load() && !bFinal)
        return;
    Run.LastPerfLineSeconds = Now;
    // Loaded once, so the completed count in the first line and the pending count in the queue
    // line agree even if slices finish in between.
    Run.PerfSeenIndex = Run.CompletedIndex.load();
    const FPathTracerExportStats& S = Run.Stats;
    UE_LOG(LogRenderExport, Log,
           "[PTExportPerf] %s tile=%d spp=%u/%d nextTile=%u/%u sliced=%d submissions=%llu completed=%llu "
           "maxTickGapMs=%.1f maxAccumulationTickGapMs=%.1f maxTickBodyMs=%.1f maxSubmitCpuMs=%.1f "
           "maxQueueToRTMarkerMs=%.1f maxFenceObservedMs=%.1f maxPrepareMs=%.1f cancelDrainMs=%.1f",
           bFinal ? "FINAL" : "progress", TileIndex + 1, Run.CompletedSpp.load(), Spp,
           uint32(Run.CompletedNextTile.load()), uint32(Run.CompletedInternalTiles.load()),
           int32(Run.CompletedSliced.load()), (unsigned long long)Run.Submitted,
           (unsigned long long)Run.PerfSeenIndex, S.MaxTickGapMs, S.MaxAccumulationTickGapMs, S.MaxTickBodyMs,
           S.MaxSubmitMs, S.QueueLatency.MaxMs, S.FenceObserved.MaxMs, S.MaxPrepareMs,
           Run.CancelSeconds > 0.0 ? (Now - Run.CancelSeconds) * 1000.0 : -1.0);
    UE_LOG(
        LogRenderExport, Log,
        "[PTExportGPU] sampledDispatches=%llu unavailable=%llu rayMeanMs=%.3f rayMaxMs=%.3f "
        "maxInternalTile=%u "
        "maxBounce=%u (rotating sample once per 32 trace submissions; excludes denoise; not a TDR guarantee)",
        (unsigned long long)S.Rays.Count, (unsigned long long)S.RayUnavailable, S.Rays.Mean(), S.Rays.MaxMs,
        S.RayMaxTile, S.RayMaxBounce);
    // Direct dispatches have no statistic of their own. Ten ray samples of 30 ms in total, four of
    // them indirect with 6 ms, leave six direct ones with 24 ms and a mean of 4 ms.
    const uint64 DirectCount = S.Rays.Count - std::min(S.Indirect.Count, S.Rays.Count);
    const double DirectSum = std::max(S.Rays.SumMs - S.Indirect.SumMs, 0.0);
    UE_LOG(LogRenderExport, Log,
           "[PTExportGPUStages] directCount=%llu directMeanMs=%.3f indirectCount=%llu indirectMeanMs=%.3f "
           "maskSlices=%llu maskMeanMs=%.3f maskMaxMs=%.3f maskUnavailable=%llu",
           (unsigned long long)DirectCount, DirectCount ? DirectSum / double(DirectCount) : 0.0,
           (unsigned long long)S.Indirect.Count, S.Indirect.Mean(), (unsigned long long)S.Mask.Count,
           S.Mask.Mean(), S.Mask.MaxMs, (unsigned long long)S.MaskUnavailable);
    // The last two figures are remainders: trace work not spent in rays, and slice time outside
    // trace work and display. The tolerance used in matching can push them slightly below 0, hence
    // the clamps.
    UE_LOG(LogRenderExport, Log,
           "[PTExportWorkProfile] matchedSlices=%llu dropped=%llu submissionMs=%.3f traceWorkMs=%.3f "
           "raysMs=%.3f "
           "displayMs=%.3f traceOtherMs=%.3f outsideTraceDisplayMs=%.3f (sampled same-submission intervals; "
           "includes "
           "waits; not full-run totals or GPU utilization)",
           (unsigned long long)S.Matched, (unsigned long long)S.Dropped, S.ProfileSliceMs,
           S.ProfileTraceWorkMs, S.ProfileRaysMs, S.ProfileDisplayMs,
           std::max(S.ProfileTraceWorkMs - S.ProfileRaysMs, 0.0),
           std::max(S.ProfileSliceMs - S.ProfileTraceWorkMs - S.ProfileDisplayMs, 0.0));
    if (bFinal)
    {
        for (const auto& [Bounce, Stat] : S.Bounces)
        {
            UE_LOG(LogRenderExport, Log,
                   "[PTExportBounceGPU] bounce=%u count=%llu sumMs=%.3f meanMs=%.3f maxMs=%.3f (sampled "
                   "dispatches)",
                   uint32(Bounce), (unsigned long long)Stat.Count, Stat.SumMs, Stat.Mean(), Stat.MaxMs);
        }
    }
    // The completed index is capped at Submitted so that the unsigned pending count cannot wrap.
    UE_LOG(LogRenderExport, Log,
           "[PTExportQueue] maxInFlight=%d peakInFlight=%u pending=%llu resumeAfterDrainMeanMs=%.3f "
           "resumeAfterDrainMaxMs=%.3f queueToMarkerMeanMs=%.3f fenceObservedMeanMs=%.3f",
           Run.MaxInFlight, Run.PeakInFlight,
           (unsigned long long)(Run.Submitted - std::min(Run.PerfSeenIndex, Run.Submitted)),
           S.ResumeAfterDrain.Mean(), S.ResumeAfterDrain.MaxMs, S.QueueLatency.Mean(),
           S.FenceObserved.Mean());
    UE_LOG(
        LogRenderExport, Log,
        "[PTExportSliceGPU] traceCount=%llu traceSumMs=%.3f traceMeanMs=%.3f traceMaxMs=%.3f checkCount=%llu "
        "checkSumMs=%.3f finalCount=%llu finalSumMs=%.3f unavailable=%llu",
        (unsigned long long)S.Trace.Count, S.Trace.SumMs, S.Trace.Mean(), S.Trace.MaxMs,
        (unsigned long long)S.Check.Count, S.Check.SumMs, (unsigned long long)S.Final.Count, S.Final.SumMs,
        (unsigned long long)S.Unavailable);
    UE_LOG(LogRenderExport, Log,
           "[PTExportSliceGap] traceGapCount=%llu sumMs=%.3f meanMs=%.3f maxMs=%.3f (graphics-queue "
           "intervals include "
           "other work/waits; not GPU idle or utilization; final may include denoise)",
           (unsigned long long)S.SliceGap.Count, S.SliceGap.SumMs, S.SliceGap.Mean(), S.SliceGap.MaxMs);
    const FPathTracerExportProgress& P = Run.CompletedProgress;
    if (P.bAdaptiveActive)
    {
        UE_LOG(
            LogRenderExport, Log,
            "[PTExportAdaptive] phase=%u maskNextTile=%u activity=%u minSpp=%u meanSpp=%.2f maxSpp=%u cap=%d "
            "active=%llu/%llu invalid=%llu complete=%d (sample counts from last completed check; perf spp "
            "field is "
            "sweeps)",
            uint32(P.Phase), uint32(P.MaskNextTile), uint32(P.Activity), uint32(P.MinSpp),
            P.PixelCount ? double(P.SppSum) / double(P.PixelCount) : 0.0, uint32(P.MaxSpp), Spp,
            (unsigned long long)P.ActivePixels, (unsigned long long)P.PixelCount,
            (unsigned long long)P.InvalidPixels, int32(P.bComplete));
    }
}
