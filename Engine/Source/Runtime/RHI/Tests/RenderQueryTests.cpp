/*
 * Checks that an absolute-time query records the clock when its command runs on the rendering
 * thread, and that an unsupported query type is refused. A replaced platform clock and a gate on
 * the rendering thread make the moments of enqueuing and execution differ by a known amount.
 */
#include "RHI.h"

#include "RHITestHelpers.h"

#include "HAL/Event.h"
#include "HAL/PlatformTime.h"
#include "Logging/LogCapture.h"

#include <gtest/gtest.h>

TEST(RHIRenderQuery, StampedWithTheClockWhenTheCommandExecutesNotWhenEnqueued)
{
    FScopedPlatformTimeOverride Clock(100.0);
    FScopedRenderingThread Rendering;
    FRenderQueryRHIRef Begin = RHICreateRenderQuery(RQT_AbsoluteTime);
    FRenderQueryRHIRef End = RHICreateRenderQuery(RQT_AbsoluteTime);
    uint64 Result = 0;
    // A query that no command has stamped has no result to give, even though the last argument is
    // true here.
    EXPECT_FALSE(RHIGetRenderQueryResult(Begin.get(), Result, true));

    FEvent Gate(true);
    ENQUEUE_RENDER_COMMAND(HoldRenderingThread)([&Gate] { Gate.Wait(); });
    ENQUEUE_RENDER_COMMAND(RenderExportBeginSliceTimer)
    ([Begin](FRHICommandListImmediate& RHICmdList) { RHICmdList.EndRenderQuery(Begin.get()); });
    // The times used are exact in binary, so the microsecond counts and the 1.25 below can be
    // compared for equality.
    Clock.Set(100.25); // the command is still queued: it must see this time, not the enqueue time
    EXPECT_FALSE(RHIGetRenderQueryResult(Begin.get(), Result, false));
    Gate.Trigger();
    // The first stamp must be taken before the clock moves to 101.5, or both queries could read
    // the same time.
    FlushRenderingCommands();

    Clock.Set(101.5);
    RunOnRenderingThread([End](FRHICommandListImmediate& RHICmdList)
                         { RHICmdList.EndRenderQuery(End.get()); });

    uint64 BeginMicroseconds = 0;
    uint64 EndMicroseconds = 0;
    ASSERT_TRUE(RHIGetRenderQueryResult(Begin.get(), BeginMicroseconds, false));
    ASSERT_TRUE(RHIGetRenderQueryResult(End.get(), EndMicroseconds, false));
    EXPECT_EQ(BeginMicroseconds, 100250000u);
    EXPECT_EQ(EndMicroseconds, 101500000u);
    // The stamps differ by 1250000 and the result must be 1.25 seconds, so the timing frequency
    // has to be one million ticks a second.
    EXPECT_EQ(double(EndMicroseconds - BeginMicroseconds) / double(FGPUTiming::GetTimingFrequency()), 1.25);
}

TEST(RHIRenderQuery, OnlyAbsoluteTimeQueriesExist)
{
    FScopedLogCapture Log;
    EXPECT_EQ(RHICreateRenderQuery(RQT_Undefined), nullptr);
    EXPECT_TRUE(Log.Contains("RHICreateRenderQuery: only absolute-time queries are supported (type 0)."));
}
