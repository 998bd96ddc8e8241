// The low-frame-rate check, driven through the engine's frame (world tick, then the viewport
// client's tick) with chosen frame times.
#include "PlatformHelper.h"

#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "Engine/World.h"
#include "Logging/LogCapture.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"
#include <gtest/gtest.h>

// The viewport client of the program runs the check first in its tick; this one does only that.
class UFrameRateTestViewportClient : public UGameViewportClient
{
    VELMORA_CLASS(UFrameRateTestViewportClient, UGameViewportClient)
    void Tick(float DeltaTime) override { UPlatformHelper::TickFPSState(DeltaTime); }
};

VELMORA_REGISTER_CLASS(UFrameRateTestViewportClient, "PuertsExtraTests") {}

namespace
{
// One call of OnFPSToLow, with the play world's real time at that moment so tests can check when
// it came.
struct FEvent
{
    bool bIsLow;
    double RealTime;
};

// Runs a real engine with a rooted helper as the notify target and records its events. The check's
// state is static, so it is reset before and after each test to keep one test's period out of the
// next.
class FrameRateCheckTest : public testing::Test
{
protected:
    void SetUp() override
    {
        UPlatformHelper::ResetFPSState();
        Engine = NewObject<UEngine>();
        Engine->AddToRoot();
        // Chosen before Init and Start, so that the viewport they set up is the one that runs the
        // check.
        Engine->GameViewportClientClass = UFrameRateTestViewportClient::StaticClass();
        GEngine = Engine;
        Engine->Init();
        Engine->Start();
        Helper = NewObject<UPlatformHelper>();
        // The check holds its target only weakly, so without this root a collection could silently
        // end the notifications.
        Helper->AddToRoot();
        Helper->OnFPSToLow.BindLambda(
            [this](bool bIsLow) {
                Events.push_back({bIsLow, Engine->GetCurrentPlayWorld()->GetRealTimeSeconds()});
            });
        UPlatformHelper::InitFPSState(Helper);
    }
    void TearDown() override
    {
        Helper->RemoveFromRoot();
        // Engine is null when a test has already shut it down itself.
        if (Engine)
        {
            Engine->PreExit();
            Engine->RemoveFromRoot();
        }
        GEngine = nullptr;
        UPlatformHelper::ResetFPSState();
        CollectGarbage();
    }
    // Frames of Delta until Seconds of them have passed.
    void RunFrames(float Delta, double Seconds)
    {
        // Adding 0.5 rounds to the nearest frame count. 0.05f is slightly more than 0.05, so 6.0 /
        // 0.05f comes out just under 120 and plain truncation would lose a frame.
        for (int32 Frame = 0, Count = static_cast<int32>(Seconds / Delta + 0.5); Frame < Count; ++Frame)
        {
            Engine->Tick(Delta, false);
        }
    }

    UEngine* Engine = nullptr;
    UPlatformHelper* Helper = nullptr;
    std::vector<FEvent> Events;
};
} // namespace

TEST_F(FrameRateCheckTest, RateIsReportedEvenWhileTheCheckIsOff)
{
    struct FCase
    {
        float Delta;
        int32 Fps;
    };
    // 0.016 s is about 62.5 frames per second and reads as 62. A frame time of zero reads as 0
    // instead of dividing by zero.
    for (const FCase& Case : {FCase{0.02f, 50}, FCase{0.0125f, 80}, FCase{0.016f, 62}, FCase{0.f, 0}})
    {
        SCOPED_TRACE(Case.Delta);
        Engine->Tick(Case.Delta, false);
        EXPECT_EQ(UPlatformHelper::GetFPS(), Case.Fps);
    }
    // Two frames per second for 10 s would be low by far, but the check was never switched on.
    RunFrames(0.5f, 10.0);
    EXPECT_TRUE(Events.empty());
}

TEST_F(FrameRateCheckTest, SlownessForLoopSecondsFiresLowThenFastFramesRecover)
{
    UPlatformHelper::SetFPSState(true, 30, 5.f);
    // Frames of 0.05 s are longer than the limit of 1/30 s. The event comes just after 5 s, and
    // the remaining second is too short for another one.
    RunFrames(0.05f, 6.0);
    ASSERT_EQ(Events.size(), 1u);
    EXPECT_TRUE(Events[0].bIsLow);
    EXPECT_GT(Events[0].RealTime, 5.0);
    EXPECT_LT(Events[0].RealTime, 5.2);

    // 1.5 s of fast frames is not yet more than 0.3 x 5 s; the next one is.
    RunFrames(0.01f, 1.49);
    // So far 149 fast frames make 1.49 s; the three that follow bring it to 1.52 s and past the
    // limit.
    EXPECT_EQ(Events.size(), 1u);
    RunFrames(0.01f, 0.03);
    ASSERT_EQ(Events.size(), 2u);
    EXPECT_FALSE(Events[1].bIsLow);
    // Recovery is reported once: further fast frames add no event.
    RunFrames(0.01f, 2.0);
    EXPECT_EQ(Events.size(), 2u);
}

TEST_F(FrameRateCheckTest, SequencesOfSlowAndFastFrames)
{
    struct FRun
    {
        float Delta;
        double Seconds;
    };
    struct FCase
    {
        const char* Name;
        int32 LowFps;
        bool bDisableAfterFirstRun;
        std::vector<FRun> Runs;
        std::vector<bool> Expected;
    };
    // The first case shows that a recovery event can come without a low event before it: one slow
    // frame opens a period and 1.6 s of fast frames, above 1.5 s, close it. In the third, 5.9 s
    // pass but only 4.0 + 0.9 = 4.9 s are slow, and 1.0 s of fast frames is too little to recover,
    // so neither event fires.
    const FCase Cases[] = {
        {"one slow frame, then recovery only", 30, false, {{0.05f, 0.05}, {0.01f, 1.6}}, {false}},
        {"low event repeats every loop", 30, false, {{0.05f, 10.5}}, {true, true}},
        {"fast frames keep the period from firing",
         30,
         false,
         {{0.05f, 4.0}, {0.01f, 1.0}, {0.05f, 0.9}},
         {}},
        {"zero frames per second: nothing is slow", 0, false, {{1.f, 20.0}}, {}},
        {"switching off mid period ends it silently",
         30,
         true,
         {{0.05f, 3.0}, {0.01f, 2.0}, {0.05f, 6.0}},
         {}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Events.clear();
        UPlatformHelper::SetFPSState(true, Case.LowFps, 5.f);
        for (size_t Run = 0; Run < Case.Runs.size(); ++Run)
        {
            RunFrames(Case.Runs[Run].Delta, Case.Runs[Run].Seconds);
            if (Run == 0 && Case.bDisableAfterFirstRun)
            {
                UPlatformHelper::SetFPSState(false, 30, 5.f);
            }
        }
        std::vector<bool> Seen;
        for (const FEvent& Event : Events)
        {
            Seen.push_back(Event.bIsLow);
        }
        EXPECT_EQ(Seen, Case.Expected);
        // A case may end inside an open period, as the third does; switching off ends it before
        // the next case starts.
        UPlatformHelper::SetFPSState(false, 30, 5.f);
    }
}

TEST_F(FrameRateCheckTest, WithoutAWorldTheCheckSwitchesItselfOff)
{
    FScopedLogCapture Log;
    UPlatformHelper::SetFPSState(true, 30, 5.f);
    RunFrames(0.05f, 1.0);
    // Confirms that a period is open, since otherwise the later check for a LowStart of 0 would
    // prove nothing.
    ASSERT_GT(UPlatformHelper::GetFPSState().LowStart, 0.f);
    // The engine goes away in the middle of a low period.
    Engine->PreExit();
    Engine->RemoveFromRoot();
    Engine = nullptr;
    GEngine = nullptr;
    // Called directly because no engine is left to drive the frames.
    UPlatformHelper::TickFPSState(0.05f);
    EXPECT_TRUE(Log.Contains("can not get world"));
    EXPECT_EQ(UPlatformHelper::GetFPSState().Enabled, 0.f);
    EXPECT_EQ(UPlatformHelper::GetFPSState().LowStart, 0.f);
    // The rate, 1 / 0.05 = 20, is still updated in the tick that finds no world.
    EXPECT_EQ(UPlatformHelper::GetFPS(), 20);
    UPlatformHelper::TickFPSState(0.05f);
    EXPECT_TRUE(Events.empty());
}

TEST_F(FrameRateCheckTest, ADestroyedTargetIsNoTarget)
{
    FScopedLogCapture Log;
    UPlatformHelper* Doomed = NewObject<UPlatformHelper>();
    bool bFired = false;
    Doomed->OnFPSToLow.BindLambda([&bFired](bool) { bFired = true; });
    // Takes the place of the fixture's helper as the target. Doomed is not rooted, so the
    // collection below destroys it.
    UPlatformHelper::InitFPSState(Doomed);
    Doomed->MarkAsGarbage();
    CollectGarbage();
    UPlatformHelper::SetFPSState(true, 30, 5.f);
    // Long enough for a low event and then a recovery. With no target left neither is delivered,
    // yet the period is closed and LowStart returns to 0.
    RunFrames(0.05f, 6.0);
    RunFrames(0.01f, 2.0);
    EXPECT_FALSE(bFired);
    EXPECT_TRUE(Log.Contains("can not init notice"));
    EXPECT_EQ(UPlatformHelper::GetFPSState().LowStart, 0.f);
}
