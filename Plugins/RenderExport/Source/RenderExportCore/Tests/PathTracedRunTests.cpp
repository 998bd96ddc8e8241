// The path-traced run's rules on their own: settings records, progress, the slice queue, stalls, timing,
// the tile reset and the technique's family and view hooks.
#include "CaptureMode.h"
#include "PathTracedCapture.h"

#include <gtest/gtest.h>

// The failure record has one owner per hand-off when CopyFrom is used, while ordinary copy
// construction adds an owner. CopyFrom still copies plain values such as MaxBounces and
// bExportPipeline, so after the call the source differs from the target only by its lost record.
TEST(PathTracedRun, CopyFromMovesTheRecordWhilePlainCopiesShareIt)
{
    FPathTracerExportSettings Source;
    Source.bExportPipeline = true;
    Source.MaxBounces = 17;
    Source.FailureRecord = MakeDenoiserFailureRecord();
    // A raw pointer gives an identity to compare against without raising use_count, which the
    // count checks below depend on.
    const FDenoiserFailureRecord* Record = Source.FailureRecord.get();
    const FPathTracerExportSettings Plain = Source;
    EXPECT_EQ(Plain.FailureRecord.get(), Record);
    EXPECT_EQ(Source.FailureRecord.use_count(), 2);

    // The target starts with a record of its own, so the test also shows that CopyFrom replaces an
    // existing record rather than filling only an empty slot.
    FPathTracerExportSettings Moved;
    Moved.FailureRecord = MakeDenoiserFailureRecord();
    Moved.CopyFrom(Source);
    EXPECT_EQ(Moved.FailureRecord.get(), Record);
    EXPECT_FALSE(Source.FailureRecord);
    EXPECT_EQ(Moved.MaxBounces, 17);
    EXPECT_TRUE(Moved.bExportPipeline);
    // Copying onto itself must leave the record in place, even though a normal CopyFrom empties
    // its source.
    Moved.CopyFrom(Moved);
    EXPECT_EQ(Moved.FailureRecord.get(), Record);

    // This copy briefly raises the count to three; releasing it drops only its own reference, so
    // the count returns to two and the other holders keep the record.
    FPathTracerExportSettings Released = Plain;
    ReleaseExportSettingsShared(Released);
    EXPECT_FALSE(Released.FailureRecord);
    EXPECT_EQ(Moved.FailureRecord.use_count(), 2); // Moved and Plain
}

TEST(PathTracedRun, ProgressValues)
{
    FPathTracerExportProgress P;
    // Without the adaptive flag the result is the sample count itself, here 12 of 64.
    EXPECT_EQ(ComputePathTracedProgress(P, 12, 64, false), 12);
    P.PixelCount = 1000;
    P.ActivePixels = 100;
    P.SppSum = 400 * 1000;
    // 900 of 1000 pixels are no longer active, and 0.9 of the 950 cap is 855, well ahead of the
    // 400 samples taken.
    EXPECT_EQ(ComputePathTracedProgress(P, 400, 1000, true), 855);
    P.ActivePixels = 0;
    EXPECT_EQ(ComputePathTracedProgress(P, 400, 1000, true), 950); // never the cap before complete
    P.bComplete = true;
    EXPECT_EQ(ComputePathTracedProgress(P, 400, 1000, true), 1000);
    FPathTracerExportProgress Empty;
    // With no pixel counts the sample count is used, still held to 95% of the target: 990 becomes
    // 950, while 30 passes through unchanged.
    EXPECT_EQ(ComputePathTracedProgress(Empty, 990, 1000, true), 950);
    EXPECT_EQ(ComputePathTracedProgress(Empty, 30, 1000, true), 30);
}

TEST(PathTracedRun, MarksQueueAheadOnlyInsideASlicedSweep)
{
    FPathTracingExportSession Run;
    // Slices in flight are Submitted minus CompletedIndex, and MaxInFlight bounds that difference
    // while a sweep is under way.
    Run.MaxInFlight = 3;
    Run.SubmittedProgress.bSliced = true;
    Run.SubmittedProgress.NextInternalTile = 2;
    EXPECT_TRUE(MaySubmitPathTracedSlice(Run, false));
    int32 Queued = 0;
    // The limit of 10 only keeps a broken rule from looping forever; the queue itself should stop
    // at 3.
    while (MaySubmitPathTracedSlice(Run, false) && Queued < 10)
    {
        ++Run.Submitted;
        ++Queued;
    }
    EXPECT_EQ(Queued, 3);
    Run.CompletedIndex = 2; // one left in flight
    EXPECT_TRUE(MaySubmitPathTracedSlice(Run, false));
    Run.SubmittedProgress.NextInternalTile = 0; // a sweep boundary
    EXPECT_FALSE(MaySubmitPathTracedSlice(Run, false));
    Run.SubmittedProgress.NextInternalTile = 1;
    Run.SubmittedProgress.Phase = 1; // an adaptive check
    // Phase 1 blocks queueing ahead only when the second argument is true; the same state with
    // false may still submit.
    EXPECT_FALSE(MaySubmitPathTracedSlice(Run, true));
    EXPECT_TRUE(MaySubmitPathTracedSlice(Run, false));
    Run.SubmittedProgress.bSliced = false;
    EXPECT_FALSE(MaySubmitPathTracedSlice(Run, false));
    // Submitted is also 3, so nothing is in flight. The slicing and phase conditions that refused
    // above no longer matter, but a busy run or a message still refuses.
    Run.CompletedIndex = 3; // drained: always
    EXPECT_TRUE(MaySubmitPathTracedSlice(Run, true));
    Run.bBusy = true;
    EXPECT_FALSE(MaySubmitPathTracedSlice(Run, true));
    Run.bBusy = false;
    Run.SubmittedProgress.Message = "x";
    EXPECT_FALSE(MaySubmitPathTracedSlice(Run, true));
}

TEST(PathTracedRun, SixteenCompletionsWithoutProgressStallWithGraceInAdaptivePhaseTwo)
{
    for (const bool bPhaseTwo : {false, true})
    {
        SCOPED_TRACE(bPhaseTwo);
        FPathTracingExportSession Run;
        double Clock = 100.0;
        // The session reads time through this callback, so the test can move the clock by hand.
        // The lambda refers to the local Clock, which must outlive the calls made through Run.
        Run.Clock = [&Clock] { return Clock; };
        Run.ResetForTile();
        Run.CompletedProgress.bAdaptiveActive = bPhaseTwo;
        Run.CompletedProgress.Phase = bPhaseTwo ? 2 : 0;
        Run.CompletedSpp = 3;
        Run.CompletedIndex = 1;
        EXPECT_TRUE(UpdatePathTracedStall(Run)); // progress: 3 > 0
        bool bAlive = true;
        // Index 1 made progress, so indices 2 to 17 are the 16 completions in a row with the
        // sample count stuck at 3.
        for (uint64 I = 2; I <= 17; ++I)
        {
            Run.CompletedIndex = I;
            bAlive = UpdatePathTracedStall(Run);
            if (I < 17)
            {
                EXPECT_TRUE(bAlive) << I;
            }
        }
        EXPECT_EQ(bAlive, bPhaseTwo);            // the 16th still completion
        // A repeated index returns true even right after a stall was reported, so a caller has to
        // act on the first false.
        EXPECT_TRUE(UpdatePathTracedStall(Run)); // the same index is not seen twice
        if (bPhaseTwo)
        {
            // Phase two outlasts the count limit but not the clock: after 61 more units, the next
            // new completion without progress ends the run.
            Clock += 61.0;
            Run.CompletedIndex = 18;
            EXPECT_FALSE(UpdatePathTracedStall(Run));
        }
    }
    // A next tile of the same sample is progress.
    FPathTracingExportSession Run;
    Run.ResetForTile();
    for (uint64 I = 1; I <= 40; ++I)
    {
        Run.CompletedIndex = I;
        // CompletedSpp stays at 0 throughout, so only the changing tile keeps 40 completions from
        // counting as a stall.
        Run.CompletedNextTile = int32(I);
        EXPECT_TRUE(UpdatePathTracedStall(Run));
    }
}

TEST(PathTracedRun, TraceSliceGapsChainUntilACheckSlice)
{
    FPathTracerExportStats Stats;
    // Times are in microseconds and sums in milliseconds, so 1000 to 2000 adds 1.0 to the trace
    // sum. The first slice has no predecessor and adds no gap.
    AccumulateSliceTiming(Stats, 0, true, true, 1000, 2000);
    AccumulateSliceTiming(Stats, 0, true, true, 2400, 3000); // 0.4 ms after the first
    EXPECT_NEAR(Stats.SliceGap.SumMs, 0.4, 1e-9);
    AccumulateSliceTiming(Stats, 1, true, true, 3100, 3500); // check slice: breaks the chain
    AccumulateSliceTiming(Stats, 0, true, true, 4000, 4200); // first of a new chain: no gap
    EXPECT_NEAR(Stats.SliceGap.SumMs, 0.4, 1e-9);
    AccumulateSliceTiming(Stats, 0, true, true, 4300, 4400);
    EXPECT_NEAR(Stats.SliceGap.SumMs, 0.5, 1e-9);
    EXPECT_EQ(Stats.SliceGap.Count, 2u);
    EXPECT_EQ(Stats.Trace.Count, 4u);
    EXPECT_NEAR(Stats.Trace.SumMs, 1.0 + 0.6 + 0.2 + 0.1, 1e-9);
    EXPECT_EQ(Stats.Check.Count, 1u);
    // No timestamps: unavailable only when measured, and the chain breaks either way.
    AccumulateSliceTiming(Stats, 0, false, false, 0, 0);
    EXPECT_EQ(Stats.Unavailable, 0u);
    AccumulateSliceTiming(Stats, 0, true, false, 0, 0);
    EXPECT_EQ(Stats.Unavailable, 1u);
    // The last timed slice ended at 4400, so an unbroken chain would have added a 0.6 ms gap here;
    // the count staying at 2 shows it was dropped.
    AccumulateSliceTiming(Stats, 0, true, true, 5000, 5100);
    EXPECT_EQ(Stats.SliceGap.Count, 2u);
    EXPECT_EQ(FPathTracerExportStats().CancelDrainMs, -1.0);
}

TEST(PathTracedRun, TheTileResetClearsEverythingTheNextTileWouldSee)
{
    // Fields get values unlike their reset state, so one that ResetForTile leaves out shows up
    // below. A new field that carries state between tiles belongs in both halves of this test.
    FPathTracingExportSession Run;
    Run.Submitted = 9;
    Run.CompletedIndex = 9;
    Run.SubmittedProgress.bComplete = true;
    Run.CompletedProgress.bComplete = true;
    Run.CompletedProgress.Activity = 5;
    Run.CompletedSpp = 64;
    Run.CompletedNextTile = 3;
    Run.CompletedInternalTiles = 4;
    Run.CompletedSliced = true;
    Run.SppAtLastSubmit = 64;
    Run.LastActivity = 5;
    Run.StallCounter = 7;
    Run.StallSpp = 64;
    Run.StallTile = 3;
    Run.bReadbackRequested = Run.bCompositionStarted = Run.bTileStarted = true;
    Run.ResetForTile();
    EXPECT_FALSE(Run.SubmittedProgress.bComplete);
    EXPECT_FALSE(Run.CompletedProgress.bComplete);
    EXPECT_EQ(Run.CompletedProgress.Activity, 0);
    EXPECT_EQ(Run.Submitted, 0u);
    EXPECT_EQ(Run.CompletedIndex.load(), 0u);
    EXPECT_EQ(Run.CompletedSpp.load(), 0u);
    EXPECT_EQ(Run.CompletedNextTile.load(), 0);
    EXPECT_EQ(Run.CompletedInternalTiles.load(), 0);
    EXPECT_FALSE(Run.CompletedSliced.load());
    EXPECT_EQ(Run.SppAtLastSubmit, 0u);
    EXPECT_EQ(Run.LastActivity, 0);
    EXPECT_EQ(Run.StallCounter, 0);
    EXPECT_EQ(Run.StallSpp, 0u);
    EXPECT_EQ(Run.StallTile, 0u);
    EXPECT_FALSE(Run.bReadbackRequested || Run.bCompositionStarted || Run.bTileStarted);
    // Submitted and CompletedIndex must return to zero together; then nothing counts as in flight
    // and the next tile can submit at once.
    EXPECT_TRUE(MaySubmitPathTracedSlice(Run, false));
}

TEST(PathTracedRun, ModeHooksSetTheFamilyAndTheView)
{
    struct FCase
    {
        bool bMeasured;
        bool bFixed;
        bool bManualOverride;
        bool bEyeAdaptation;
    };
    // Eye adaptation stays off only when no exposure source is chosen; measured, fixed or manual
    // override each turns it on alone.
    for (const FCase& Case : {FCase{false, false, false, false}, FCase{true, false, false, true},
                              FCase{false, true, false, true}, FCase{false, false, true, true}})
    {
        FRenderCaptureParams Params;
        Params.PathTracerSettings.bExportPipeline = true;
        Params.PathTracerSettings.FailureRecord = MakeDenoiserFailureRecord();
        Params.bUseMeasuredExposure = Case.bMeasured;
        Params.bOverrideFixedExposure = Case.bFixed;
        Params.Exposure.bOverride = Case.bManualOverride;
        Params.Exposure.Method = Case.bManualOverride ? AEM_Manual : AEM_Histogram;
        FCaptureViewFamily Family;
        // Motion blur starts on so that the false below can only come from the hook.
        Family.bMotionBlur = true;
        ConfigurePathTracingViewFamily(Family, Params, FCaptureFrameContext());
        EXPECT_TRUE(Family.Family.EngineShowFlags.PathTracing);
        EXPECT_TRUE(Family.Family.bPathTracedExportFamily);
        EXPECT_FALSE(Family.bMotionBlur);
        EXPECT_EQ(Family.bEyeAdaptation, Case.bEyeAdaptation);
    }
    FRenderCaptureParams Params;
    Params.PathTracerSettings.bExportPipeline = true;
    Params.PathTracerSettings.MaxBounces = 3;
    Params.PathTracerSettings.FailureRecord = MakeDenoiserFailureRecord();
    // Zero means no override for both values: the view's override flags stay unset, and only the
    // positive values set later turn them on.
    Params.PathTracerSpp = 0;
    Params.PathTracerMaxPathIntensity = 0.0f;
    Params.bForceManualExposure = true;
    FSceneView View;
    ApplyExportSettingsToView(View, Params, FCaptureFrameContext());
    // Unlike CopyFrom, this hook leaves the record in Params, so the same Params can be applied
    // again below.
    EXPECT_EQ(View.PathTracerExportSettings.FailureRecord, Params.PathTracerSettings.FailureRecord); // shared
    EXPECT_EQ(View.PathTracerExportSettings.MaxBounces, 3);
    EXPECT_FALSE(View.FinalPostProcessSettings.bOverride_PathTracingSamplesPerPixel);
    EXPECT_FALSE(View.FinalPostProcessSettings.bOverride_PathTracingMaxPathIntensity);
    EXPECT_TRUE(View.FinalPostProcessSettings.bOverride_AutoExposureMethod);
    EXPECT_EQ(View.FinalPostProcessSettings.AutoExposureMethod, ERenderAutoExposureMethod::Manual);
    Params.PathTracerSpp = 12;
    Params.PathTracerMaxPathIntensity = 5.0f;
    ApplyExportSettingsToView(View, Params, FCaptureFrameContext());
    EXPECT_TRUE(View.FinalPostProcessSettings.bOverride_PathTracingSamplesPerPixel);
    EXPECT_EQ(View.FinalPostProcessSettings.PathTracingSamplesPerPixel, 12);
    EXPECT_EQ(View.FinalPostProcessSettings.PathTracingMaxPathIntensity, 5.0f);
}
