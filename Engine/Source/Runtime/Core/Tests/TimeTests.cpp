/*
 * Checks that platform time never runs backwards, that a scoped override replaces it and nests,
 * and that the app's frame times follow from the order of the calls.
 */
#include "HAL/PlatformTime.h"
#include "Misc/App.h"

#include <gtest/gtest.h>

TEST(PlatformTime, SecondsNeverGoBackwards)
{
    double Previous = FPlatformTime::Seconds();
    for (int Sample = 0; Sample < 1000; ++Sample)
    {
        const double Now = FPlatformTime::Seconds();
        // Equal samples are allowed, because two reads can fall within one clock step.
        ASSERT_GE(Now, Previous);
        Previous = Now;
    }
}

TEST(PlatformTime, OverrideDrivesSecondsAndNestsBackToTheOuterValue)
{
    const double RealBefore = FPlatformTime::Seconds();
    {
        FScopedPlatformTimeOverride Clock(100.0);
        EXPECT_EQ(FPlatformTime::Seconds(), 100.0);
        Clock.Advance(0.25);
        EXPECT_EQ(FPlatformTime::Seconds(), 100.25);
        {
            FScopedPlatformTimeOverride Inner(5.0);
            EXPECT_EQ(FPlatformTime::Seconds(), 5.0);
            Inner.Set(7.5);
            EXPECT_EQ(FPlatformTime::Seconds(), 7.5);
        }
        // Ending Inner brings back the outer clock with its advance, not its starting value of
        // 100.
        EXPECT_EQ(FPlatformTime::Seconds(), 100.25);
    }
    // Back on the monotonic clock, which the override did not disturb.
    EXPECT_GE(FPlatformTime::Seconds(), RealBefore);
    // Also shows that no overridden time was added to the real clock.
    EXPECT_LT(FPlatformTime::Seconds(), 100.0 + RealBefore);
}

TEST(App, LastTimeFollowsTheFrameLoopOrder)
{
    FApp::SetCurrentTime(10.0);
    // Must run before the new time is set: it saves 10.0 as the last time, giving a delta of 0.5.
    // Run afterwards, it would save 10.5 and give 0.
    FApp::UpdateLastTime();
    FApp::SetCurrentTime(10.5);
    FApp::SetDeltaTime(FApp::GetCurrentTime() - FApp::GetLastTime());
    EXPECT_EQ(FApp::GetLastTime(), 10.0);
    EXPECT_EQ(FApp::GetCurrentTime(), 10.5);
    EXPECT_EQ(FApp::GetDeltaTime(), 0.5);
}
