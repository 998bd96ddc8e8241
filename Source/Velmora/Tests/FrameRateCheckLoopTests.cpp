// The low-frame-rate check through the program's own frame loop: the engine loop with a clock the
// test advances, and the program's viewport client, which runs the check every frame.
#include "LaunchEngineLoop.h"
#include "PlatformHelper.h"
#include "VelmoraGameViewportClient.h"

#include "Engine/Engine.h"
#include "HAL/PlatformMisc.h"
#include "HAL/PlatformTime.h"
#include "TempProject.h"
#include "UObject/ObjectGlobals.h"
#include <gtest/gtest.h>

TEST(FrameRateCheckLoop, LowAndRecoveryEventsFromTheEngineLoop)
{
    FTempProject Project{"VelmoraFpsLoop", ETempProjectDir::LeaveAlone};
    FScopedPlatformTimeOverride Clock(100.0);
    UPlatformHelper::ResetFPSState();
    FEngineLoopParams Params;
    Params.ProgramName = "VelmoraFpsLoop";
    Params.GameViewportClientClassPath = "/Script/Velmora.VelmoraGameViewportClient";
    FEngineLoop Loop(Params);
    ASSERT_EQ(Loop.PreInit("-Project=\"" + Project.GetRoot() + "\" -Frames=100000"), 0);
    Loop.Init();
    ASSERT_TRUE(GEngine && GEngine->GameViewport && GEngine->GameViewport->IsA<UVelmoraGameViewportClient>());

    UPlatformHelper* Helper = NewObject<UPlatformHelper>();
    Helper->AddToRoot();
    std::vector<std::pair<bool, double>> Events;
    Helper->OnFPSToLow.BindLambda([&](bool bIsLow)
                                  { Events.emplace_back(bIsLow, FPlatformTime::Seconds() - 100.0); });
    UPlatformHelper::InitFPSState(Helper);
    UPlatformHelper::SetFPSState(true, 30, 5.f);
    // Each frame's delta is the clock's advance before it.
    auto RunFrames = [&](double Delta, int32 Count)
    {
        for (int32 Frame = 0; Frame < Count; ++Frame)
        {
            Clock.Advance(Delta);
            Loop.Tick();
        }
    };
    RunFrames(0.05, 120); // six seconds of 20 frames per second
    ASSERT_EQ(Events.size(), 1u);
    EXPECT_TRUE(Events[0].first);
    EXPECT_GT(Events[0].second, 5.0);
    EXPECT_LT(Events[0].second, 5.3);
    EXPECT_EQ(UPlatformHelper::GetFPS(), 20);
    RunFrames(0.01, 160); // 1.6 s of 100 frames per second
    ASSERT_EQ(Events.size(), 2u);
    EXPECT_FALSE(Events[1].first);
    EXPECT_EQ(UPlatformHelper::GetFPS(), 100);

    Helper->RemoveFromRoot();
    Loop.Exit();
    UPlatformHelper::ResetFPSState();
    ResetEngineExitRequest();
}
