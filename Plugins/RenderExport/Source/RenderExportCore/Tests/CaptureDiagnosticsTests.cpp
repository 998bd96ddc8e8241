/*
 * Drives the memory probe and the capture diagnostics directly and judges them by the log text
 * they produce. Apart from the plain sampling test, the tests set console variables first, then
 * open a log capture, then build the object, so that the settings are in force and even the first
 * line is caught. Long waits are imitated: start times are handed over already in the past, and
 * the core ticker is advanced by hand. Real sleeps remain only where the probe thread or the
 * heartbeat interval needs time to pass.
 */
#include "CaptureDiagnostics.h"
#include "ExportMemoryProbe.h"
#include "ExportMemoryReserve.h"
#include "LogText.h"
#include "ScopedCVar.h"

#include "Containers/Ticker.h"
#include "HAL/PlatformTime.h"
#include "Logging/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

TEST(ExportMemoryProbeTest, SamplesReadTheProcessAndSubtractTheReservation)
{
    const FExportMemorySample Sample = TakeExportMemorySample();
    EXPECT_GT(Sample.PrivateBytes, 0u);
    EXPECT_GT(Sample.WorkingSetBytes, 0u);
    EXPECT_GT(Sample.CommitLimitBytes, 0u);
    EXPECT_TRUE(Sample.bVramValid);
    EXPECT_EQ(Sample.ReservedBytes, 0u);
    // Usage above the limit is the edge case: 3 - 5 would be negative, or a huge number in an
    // unsigned type.
    FExportMemorySample Full;
    Full.CommitUsedBytes = 5;
    Full.CommitLimitBytes = 3;
    EXPECT_EQ(Full.GetCommitAvailableBytes(), 0u); // floored at 0
    const FString Text = FormatExportMemorySample(Sample);
    // rfind with position 0 can match only at index 0, so this checks what the text starts with.
    EXPECT_EQ(Text.rfind("private=", 0), 0u);
    EXPECT_NE(Text.find(" vram="), FString::npos);
    // A sample without a valid VRAM reading must say so instead of printing a number that looks
    // real.
    Full.bVramValid = false;
    EXPECT_NE(FormatExportMemorySample(Full).find(" vram=n/a"), FString::npos);
}

TEST(ExportMemoryProbeTest, SwitchedOffAtConstructionItLogsNothingAndHasNoThread)
{
    // Has to come before the probe, whose constructor is where the switch is expected to count.
    // The probe then starts out ended, and the later calls must stay silent.
    FScopedCVar Off("r.RenderExport.Log.Memory", "0");
    FScopedLogCapture Log;
    FExportMemoryProbe Probe("Inert");
    EXPECT_TRUE(Probe.IsEnded());
    EXPECT_FALSE(Probe.HasThread());
    Probe.LogMemoryStage("Stage");
    Probe.LogMemorySummary("Success");
    EXPECT_EQ(LogCount(Log, "[ExportMem]"), 0);
}

TEST(ExportMemoryProbeTest, StagesSummaryAndTheResidualLine)
{
    // The delay also shows up in the tag of the late line, as "residual+2s".
    FScopedCVar Delay("r.RenderExport.Log.MemoryResidualDelaySeconds", "2");
    FScopedCVar Rate("r.RenderExport.Log.MemorySampleMs", "1"); // clamped to 20 ms
    FScopedLogCapture Log;
    {
        FExportMemoryProbe Probe("Probe:1");
        EXPECT_TRUE(Probe.HasThread());
        // Long enough for about three sampling periods of 20 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        Probe.LogMemoryStage("Render");
        Probe.LogMemoryStage("Save");
        Probe.LogMemorySummary("Success");
        // The summary itself stops the sampling thread; the probe is still in scope here, so its
        // destructor has not run.
        EXPECT_FALSE(Probe.HasThread());
        Probe.LogMemoryStage("Late"); // ignored after the summary
        Probe.LogMemorySummary("Failed");
    }
    EXPECT_TRUE(LogHas(Log, "[ExportMem] session=Probe:1 event=begin private="));
    EXPECT_TRUE(LogHas(Log, "[ExportMem] session=Probe:1 stage=Render stageSeconds="));
    EXPECT_TRUE(LogHas(Log, "[ExportMem] session=Probe:1 stage=Save stageSeconds="));
    EXPECT_EQ(LogCount(Log, "stage=Late"), 0);
    // The first summary wins: the later "Failed" adds no second line.
    EXPECT_EQ(LogCount(Log, "event=summary"), 1);
    EXPECT_TRUE(LogHas(Log, "[ExportMem] session=Probe:1 event=summary result=Success privatePeak="));
    // The residual line comes from the core ticker after the delay, when the probe is long gone.
    EXPECT_EQ(LogCount(Log, "session=Probe:1 event=residual"), 0);
    // The ticks add up to 1.5 s, still short of the 2 s delay, then to 2.5 s, which passes it. The
    // third tick shows that the line is logged once and does not repeat.
    FTSTicker::GetCoreTicker().Tick(1.5f);
    EXPECT_EQ(LogCount(Log, "session=Probe:1 event=residual"), 0);
    FTSTicker::GetCoreTicker().Tick(1.0f);
    EXPECT_TRUE(LogHas(Log, "[ExportMem] session=Probe:1 event=residual+2s private="));
    FTSTicker::GetCoreTicker().Tick(1.0f);
    EXPECT_EQ(LogCount(Log, "session=Probe:1 event=residual"), 1);
}

TEST(CaptureDiagnosticsTest, StagesOperationsTicksAndTheSortedTimings)
{
    FScopedCVar Slow("r.RenderExport.Log.SlowOperationSeconds", "5");
    FScopedCVar NoMemory("r.RenderExport.Log.Memory", "0");
    FScopedLogCapture Log;
    auto Diagnostics =
        std::make_shared<FCaptureDiagnostics>("Session:ID", "/out/a.png", FPlatformTime::Seconds());
    EXPECT_TRUE(LogHas(Log, "[CaptureDiag] begin session=Session:ID path=/out/a.png"));
    // Tiles are passed counting from 0 and logged counting from 1, so 0 appears as tile=1 and 1 as
    // tile=2.
    Diagnostics->BeginCaptureStage("TileWarmup", 0);
    // Stage names are compared without regard to case, so this is no change of stage and must not
    // restart it.
    Diagnostics->BeginCaptureStage("tilewarmup", 0); // same stage: nothing
    EXPECT_EQ(LogCount(Log, "stage-begin"), 1);
    Diagnostics->BeginCaptureStage("TileWarmup", 1); // new tile: end the old, begin the new
    EXPECT_TRUE(LogHas(Log, "[CaptureDiag] stage-end session=Session:ID stage=TileWarmup tile=1 seconds="));
    EXPECT_TRUE(LogHas(Log, "[CaptureDiag] stage-begin session=Session:ID stage=TileWarmup tile=2 elapsed="));

    {
        FCaptureOperationScope First(Diagnostics, "EncodeAndSave");
    }
    EXPECT_TRUE(LogHas(Log, "operation-begin session=Session:ID operation=EncodeAndSave (first call;"));
    EXPECT_TRUE(
        LogHas(Log, "[CaptureDiag] operation-end session=Session:ID operation=EncodeAndSave seconds="));
    // Remembered so that the repeat can be shown to add no visible line. It is still counted, as
    // the calls=2 in the timings below proves.
    const int32 EndsAtLog = LogCount(Log, "operation-end");
    {
        FCaptureOperationScope Second(Diagnostics, "EncodeAndSave");
    }
    // The second completion is at verbose level, below the category's level.
    EXPECT_EQ(LogCount(Log, "operation-end"), EndsAtLog);

    // An operation that took 10 s is slow; one of exactly the threshold too.
    Diagnostics->EndCaptureOperation("ReadbackAndBlit", FPlatformTime::Seconds() - 10.0);
    // The expected text stops after "seconds=1" so that it matches 10 s plus whatever little time
    // the call itself takes.
    EXPECT_TRUE(LogHas(Log, "[CaptureDiag] slow-operation session=Session:ID stage=TileWarmup tile=2 "
                            "operation=ReadbackAndBlit seconds=1"));
    Diagnostics->BeginCaptureTick();
    // A start 6 s in the past puts the tick body over the threshold of 5 s, and it becomes the
    // longest one recorded.
    Diagnostics->EndCaptureTick(FPlatformTime::Seconds() - 6.0, "TileWarmup");
    EXPECT_TRUE(
        LogHas(Log, "[CaptureDiag] slow-tick-body session=Session:ID initialStage=TileWarmup seconds=6"));
    EXPECT_GE(Diagnostics->GetMaxTickBodySeconds(), 6.0);

    Diagnostics->BeginCaptureTick(); // finishing inside a tick counts the tick so far
    Diagnostics->FinishCaptureDiagnostics("Success");
    // Only the first finish counts; this result and the stage begun after it must leave no trace
    // in the log.
    Diagnostics->FinishCaptureDiagnostics("Failed");
    Diagnostics->BeginCaptureStage("Save", 0);
    EXPECT_EQ(LogCount(Log, "[CaptureDiag] summary"), 1);
    EXPECT_TRUE(LogHas(Log, "[CaptureDiag] summary session=Session:ID result=Success totalSeconds="));
    EXPECT_EQ(LogCount(Log, "stage=Save"), 0);
    // Timing lines: stages, then operations, largest total first.
    std::vector<FString> Timings;
    for (const FCapturedLogLine& Line : Log.GetLines())
        if (Line.Text.find("[CaptureDiag] timing") != FString::npos)
            Timings.push_back(Line.Text);
    // Fatal on a wrong count, because the lines below index the vector. Both tiles of TileWarmup
    // share one line with calls=2, and ReadbackAndBlit with its 10 s comes before the two nearly
    // instant EncodeAndSave calls.
    ASSERT_EQ(Timings.size(), 3u);
    EXPECT_NE(Timings[0].find("kind=stage name=TileWarmup calls=2"), FString::npos);
    EXPECT_NE(Timings[1].find("kind=operation-nested name=ReadbackAndBlit calls=1"), FString::npos);
    EXPECT_NE(Timings[2].find("kind=operation-nested name=EncodeAndSave calls=2"), FString::npos);
}

TEST(CaptureDiagnosticsTest, AZeroThresholdWarnsOfNothingAndANullScopeIsANoOp)
{
    // Zero turns the warnings off. Taken as a plain limit, it would make the 50 s operation below
    // slow.
    FScopedCVar Slow("r.RenderExport.Log.SlowOperationSeconds", "0");
    FScopedCVar NoMemory("r.RenderExport.Log.Memory", "0");
    FScopedLogCapture Log;
    {
        // Code without diagnostics can still open a scope; constructing and destroying it must
        // both cope with null.
        FCaptureOperationScope Nothing(nullptr, "EncodeAndSave");
    }
    FCaptureDiagnostics Diagnostics("S:1", "p", FPlatformTime::Seconds() - 100.0);
    Diagnostics.BeginCaptureTick(); // a 100 s gap
    Diagnostics.EndCaptureOperation("Slow", FPlatformTime::Seconds() - 50.0);
    EXPECT_EQ(LogCount(Log, "slow-"), 0);
    EXPECT_EQ(LogCount(Log, "operation=EncodeAndSave"), 0);
}

TEST(CaptureDiagnosticsTest, TheHeartbeatWaitsForItsIntervalAndAddsTheMemoryLine)
{
    FScopedCVar NoMemory("r.RenderExport.Log.Memory", "0");
    // An interval of 10 ms, which the 20 ms sleep exceeds. The second heartbeat follows the first
    // directly and so falls inside the new interval.
    FScopedCVar Interval("r.RenderExport.Log.HeartbeatSeconds", "0.01");
    FScopedLogCapture Log;
    FCaptureDiagnostics Diagnostics("Obj:ID", "p", FPlatformTime::Seconds());
    Diagnostics.BeginCaptureStage("Cooldown", 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Diagnostics.LogHeartbeat(0, "frame=0/1", "Obj");
    Diagnostics.LogHeartbeat(0, "frame=0/1", "Obj"); // within the interval: nothing
    EXPECT_EQ(LogCount(Log, "[CaptureDiag] waiting session=Obj:ID stage=Cooldown tile=1 stageSeconds="), 1);
    EXPECT_TRUE(LogHas(Log, "elapsed="));
    EXPECT_TRUE(LogHas(Log, "s frame=0/1"));
    // This line appears although r.RenderExport.Log.Memory is 0. It carries the name given as the
    // third argument, "Obj", and not the session name "Obj:ID" of the waiting line.
    EXPECT_TRUE(LogHas(Log, "[CaptureDiag] memory session=Obj localUsageMB="));
}
