/*
 * Real engine loops are driven through PreInit, Init, Tick and Exit against a temporary project,
 * and the tests check the event order, frame counts, thread hand-over, frame pacing and the world
 * that results. The fixture writes the project, subscribes recording lambdas to engine delegates
 * and owns one loop; tests with a table build a separate loop for each row. GEngine, the exit
 * request, console variables and the event list are shared by the whole process, so a loop has to
 * be exited before the next one starts, and shared values are put back afterwards.
 */
#include "LaunchEngineLoop.h"

#include "EngineLoopTestObjects.h"

#include "Async/TaskGraphInterfaces.h"
#include "Containers/Ticker.h"
#include "CoreGlobals.h"
#include "Engine/Engine.h"
#include "Engine/Viewport.h"
#include "Engine/World.h"
#include "Engine/WorldDelegates.h"
#include "GameFramework/PlayerController.h"
#include "HAL/ConsoleAutoObjects.h"
#include "HAL/Event.h"
#include "HAL/IConsoleManager.h"
#include "HAL/PlatformMisc.h"
#include "HAL/PlatformTime.h"
#include "Misc/App.h"
#include "Misc/CoreDelegates.h"
#include "Misc/FileHelper.h"
#include "Misc/Paths.h"
#include "RenderingThread.h"
#include "TempProject.h"
#include "UObject/GarbageCollection.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using testing::ElementsAre;

namespace
{
// Registered by name during static initialisation, so a test can run it through -ExecCmds and
// count the \"ExecCmd\" events.
FAutoConsoleCommand
    GRecordCommand("launchtest.record", "Notes that it ran.",
                   FConsoleCommandDelegate::CreateStatic([] { EngineLoopEvents().push_back("ExecCmd"); }));
// One test sets this on the game thread and reads the render-side value during the frame, then
// puts back the default of 0.
TAutoConsoleVariable<int32> CVarRenderCopy("launchtest.rendercopy", 0,
                                           "Read on the render side by the tests.", ECVF_RenderThreadSafe);

class EngineLoopTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The list is a process-wide static and still holds the events of the test that ran
        // before.
        EngineLoopEvents().clear();
        Project.Write(
            "Plugins/Late/Late.uplugin",
            "{\"FileVersion\": 3, \"EnabledByDefault\": true, \"Modules\": [{\"Name\": \"LaunchTestLate\", "
            "\"Type\": \"Runtime\", \"LoadingPhase\": \"PostEngineInit\"}]}");
        // TearDown removes these three handles by position: 0 is OnPostEngineInit, 1 is
        // OnEnginePreExit and 2 is OnPreExit. A handle added between them would shift the indices.
        Handles.push_back(FCoreDelegates::OnPostEngineInit.AddLambda(
            [] { EngineLoopEvents().push_back("PostEngineInit"); }));
        Handles.push_back(
            FCoreDelegates::OnEnginePreExit.AddLambda([] { EngineLoopEvents().push_back("EnginePreExit"); }));
        Handles.push_back(
            FCoreDelegates::OnPreExit.AddLambda([] { EngineLoopEvents().push_back("PreExit"); }));
        PreLoadMapHandle = FWorldDelegates::PreLoadMap.AddLambda(
            [](const FString& Map) { EngineLoopEvents().push_back("PreLoadMap " + Map); });
        PostLoadMapHandle = FWorldDelegates::PostLoadMapWithWorld.AddLambda(
            [](UWorld*) { EngineLoopEvents().push_back("PostLoadMap"); });
        CleanupHandle = FWorldDelegates::OnWorldCleanup.AddLambda(
            [](UWorld*, bool, bool) { EngineLoopEvents().push_back("WorldCleanup"); });
    }

    void TearDown() override
    {
        // Exit runs while the recording delegates are still bound. Some tests have already exited
        // this loop and others never started it, so the call has to be harmless in both states.
        Loop.Exit();
        FCoreDelegates::OnPostEngineInit.Remove(Handles[0]);
        FCoreDelegates::OnEnginePreExit.Remove(Handles[1]);
        FCoreDelegates::OnPreExit.Remove(Handles[2]);
        FWorldDelegates::PreLoadMap.Remove(PreLoadMapHandle);
        FWorldDelegates::PostLoadMapWithWorld.Remove(PostLoadMapHandle);
        FWorldDelegates::OnWorldCleanup.Remove(CleanupHandle);
        // The frame cap, project folder and exit request outlive the loop. A leftover cap would
        // slow the next test, and a leftover exit request could end its run before the first
        // frame.
        IConsoleManager::Get().FindConsoleVariable("t.MaxFPS")->Set(0.f);
        FPaths::SetProjectDir("");
        ResetEngineExitRequest();
    }

    static FEngineLoopParams Params()
    {
        FEngineLoopParams Result;
        Result.ProgramName = "LaunchTest";
        // Class paths combine the package name given at registration with the class name without
        // its U or A prefix, so this one finds URecordingGameInstance.
        Result.GameInstanceClassPath = "/Script/LaunchTests.RecordingGameInstance";
        Result.GameViewportClientClassPath = "/Script/LaunchTests.RecordingViewportClient";
        Result.PrimaryModuleName = "LaunchTestPrimary";
        return Result;
    }

    // PreInit and Init with the project folder and the extra switches.
    void Start(const FString& Switches)
    {
        // The quotes keep a project path with spaces together as one value. A failed assertion
        // returns from this helper only, so Init is skipped but the calling test carries on.
        ASSERT_EQ(Loop.PreInit("-Project=\"" + Project.GetRoot() + "\" " + Switches), 0);
        Loop.Init();
    }

    void RunUntilExit()
    {
        // A bound keeps a broken exit condition from hanging the test run.
        for (int32 Guard = 0; Guard < 1000 && !IsEngineExitRequested(); ++Guard)
        {
            Loop.Tick();
        }
    }

    // Members are destroyed in reverse order, so Loop goes before the Project whose folder it was
    // started with.
    FTempProject Project{"VelmoraLaunchTest", ETempProjectDir::LeaveAlone};
    FEngineLoop Loop{Params()};
    std::vector<FDelegateHandle> Handles;
    FDelegateHandle PreLoadMapHandle;
    FDelegateHandle PostLoadMapHandle;
    FDelegateHandle CleanupHandle;
};
} // namespace

TEST_F(EngineLoopTest, StartsAndShutsDownInOrderAndLogsToTheProject)
{
    Start("-Frames=1");
    ASSERT_NE(GEngine, nullptr);
    EXPECT_TRUE(GEngine->GameInstance->IsA<URecordingGameInstance>());
    // The actor exists only to produce \"Actor EndPlay\" when the world is torn down.
    ASSERT_NE(GEngine->GetCurrentPlayWorld()->SpawnActor<ARecordingActor>(), nullptr);
    RunUntilExit();
    // Called here instead of being left to TearDown, because the shutdown events and the finished
    // log are checked below.
    Loop.Exit();

    // Events up to \"GameInstance OnStart\" come from PreInit and Init, the next three from the
    // single frame, and those from \"EnginePreExit\" on from Exit. Modules stop in the reverse of
    // their starting order, so the late module goes before the primary one.
    EXPECT_THAT(EngineLoopEvents(),
                ElementsAre("PrimaryModule Startup", "GameInstance Init", "LateModule Startup",
                            "PostEngineInit", "PreLoadMap Untitled", "PostLoadMap", "GameInstance OnStart",
                            "World Tick", "ViewportClient Tick", "Draw", "EnginePreExit", "Actor EndPlay",
                            "GameInstance Shutdown", "WorldCleanup", "PreExit", "LateModule Shutdown",
                            "PrimaryModule Shutdown"));
    EXPECT_EQ(GEngine, nullptr);
    FString LogText;
    ASSERT_TRUE(
        FFileHelper::LoadFileToString(LogText, (Project.GetRoot() + "/Saved/Logs/LaunchTest.log").c_str()));
    EXPECT_NE(LogText.find("LaunchTest starting, headless"), FString::npos);
    EXPECT_NE(LogText.find("LaunchTest exited"), FString::npos);
}

TEST_F(EngineLoopTest, FrameRunsEveryStageInOrder)
{
    Start("-Frames=1 -ExecCmds=launchtest.record");
    FRecordingTickable Tickable;
    const uint64 FrameBefore = GFrameCounter.load();
    const int32 CollectionsBefore = GetGarbageCollectionCount();
    // Starting at -1 separates a callback that never ran from the variable's default of 0 and the
    // expected 7.
    int32 RenderCopySeen = -1;
    uint64 FrameSeenInside = 0;
    Tickable.OnTick = [&]
    {
        RenderCopySeen = CVarRenderCopy.GetValueOnRenderThread();
        FrameSeenInside = GFrameCounter.load();
    };
    auto* Viewport = static_cast<URecordingViewportClient*>(GEngine->GameViewport);
    // The request is made in the last recorded stage, yet the count is read straight after Tick,
    // so the collection has to happen before that same frame returns.
    Viewport->OnDraw = [] { GEngine->ForceGarbageCollection(true); };
    // Returning true keeps the ticker registered, so it must be removed by its handle at the end
    // or it would go on recording in later tests.
    const FTSTicker::FDelegateHandle Ticker = FTSTicker::GetCoreTicker().AddTicker(
        [](float)
        {
            EngineLoopEvents().push_back("CoreTicker");
            return true;
        });
    // Queued before the frame starts; the expected order has Tick drain game-thread tasks before
    // it runs the console command.
    AsyncTask(ENamedThreads::GameThread, [] { EngineLoopEvents().push_back("GameThreadTask"); });
    // The tickable must already read 7 on the render side, so the new value has to cross over
    // earlier in the same frame.
    CVarRenderCopy->Set(7);
    // Drops the start-up events, so the comparison covers exactly one Tick.
    EngineLoopEvents().clear();

    Loop.Tick();

    EXPECT_THAT(EngineLoopEvents(), ElementsAre("GameThreadTask", "ExecCmd", "CoreTicker", "World Tick",
                                                "Tickable", "ViewportClient Tick", "Draw"));
    EXPECT_EQ(RenderCopySeen, 7);
    // The counter keeps its old value while the frame's stages run and has gone up by one when
    // Tick returns, so code inside a frame sees that frame's own number.
    EXPECT_EQ(FrameSeenInside, FrameBefore);
    EXPECT_EQ(GFrameCounter.load(), FrameBefore + 1);
    EXPECT_EQ(GetGarbageCollectionCount(), CollectionsBefore + 1);
    FTSTicker::RemoveTicker(Ticker);
    CVarRenderCopy->Set(0);
}

TEST_F(EngineLoopTest, FramesAndExecCmdsBoundTheRunTable)
{
    struct FCase
    {
        const char* Name;
        const char* Switches;
        uint64 ExpectedFrames;
        int32 ExpectedRecords;
    };
    // Without -Frames the run lasts as long as the command list, at one command per frame; with
    // both switches the frame limit holds, so four frames with one command give 4 frames and 1
    // record. A quit does not cut its own frame short: \"quit; launchtest.record\" counts 1 frame
    // and 0 records. In the last row frame 1 records and frame 2 exits, giving 2 and 1 despite the
    // limit of 50.
    const FCase Cases[] = {
        {"frames limit", "-Frames=3", 3, 0},
        {"no frames", "-Frames=0", 0, 0},
        {"exec cmds run one per frame, then exit", "-ExecCmds=\"launchtest.record; launchtest.record\"", 2,
         2},
        {"frames outlast exec cmds", "-Frames=4 -ExecCmds=launchtest.record", 4, 1},
        {"quit ends the run before later lines", "-ExecCmds=\"quit; launchtest.record\"", 1, 0},
        {"exit ends the run", "-Frames=50 -ExecCmds=\"launchtest.record; exit\"", 2, 1},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // No row resets the exit request itself, so the expected counts also rely on one loop's
        // exit or the next loop's start clearing it.
        FEngineLoop CaseLoop(Params());
        ASSERT_EQ(CaseLoop.PreInit("-Project=\"" + Project.GetRoot() + "\" " + Case.Switches), 0);
        CaseLoop.Init();
        // Rows share the event list. Without this, the two records of the third row would be added
        // to the single one of the fourth and give 3.
        EngineLoopEvents().clear();
        // The exit request is tested before each Tick, which is how -Frames=0 ends with no frame
        // run at all.
        for (int32 Guard = 0; Guard < 1000 && !IsEngineExitRequested(); ++Guard)
        {
            CaseLoop.Tick();
        }
        EXPECT_EQ(CaseLoop.GetFramesRun(), Case.ExpectedFrames);
        EXPECT_EQ(std::count(EngineLoopEvents().begin(), EngineLoopEvents().end(), "ExecCmd"),
                  Case.ExpectedRecords);
        CaseLoop.Exit();
    }
}

TEST_F(EngineLoopTest, EachFrameEndsOnceTheRenderingThreadFinishedTheFrameBefore)
{
    Start("-Frames=20");
    ASSERT_TRUE(IsRenderingThreadRunning());
    // Every frame sends one counting command that takes longer than the game thread's frame, so a
    // game thread that did not wait would run ahead of it.
    std::atomic<int32> FramesRendered{0};
    FRecordingTickable Work;
    Work.OnTick = [&]
    {
        ENQUEUE_RENDER_COMMAND(CountFrame)
        (
            [&]
            {
                // The command holds a reference to the local counter, so the counter has to live
                // until the rendering thread has run every queued command. The Exit call below
                // makes sure of that before the scope ends.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++FramesRendered;
            });
    };
    std::vector<int32> RenderedAfterFrame;
    for (int32 Guard = 0; Guard < 100 && !IsEngineExitRequested(); ++Guard)
    {
        Loop.Tick();
        RenderedAfterFrame.push_back(FramesRendered.load());
    }
    ASSERT_EQ(RenderedAfterFrame.size(), 20u);
    // The rendering thread may be one frame behind but no more: after frame 5 at least 4 commands
    // must have finished, and after frame 1 none need have.
    for (size_t Frame = 1; Frame <= RenderedAfterFrame.size(); ++Frame)
    {
        EXPECT_GE(RenderedAfterFrame[Frame - 1], static_cast<int32>(Frame) - 1) << "after frame " << Frame;
    }
    // Exit has to finish the queued rendering work, so the last command, which may still be
    // pending after the final Tick, is counted and the total is exactly 20.
    Loop.Exit();
    EXPECT_EQ(FramesRendered.load(), 20);
}

TEST_F(EngineLoopTest, AFrameEndsWhileTheRenderingThreadStillWorksOnIt)
{
    Start("-Frames=5");
    // A manual-reset event stays signalled once triggered, so one Trigger frees the held command
    // and the watchdog, and lets the second frame's command pass without waiting.
    FEventRef Release(EEventMode::ManualReset);
    std::atomic<int32> FramesRendered{0};
    FRecordingTickable Work;
    Work.OnTick = [&]
    {
        ENQUEUE_RENDER_COMMAND(HeldFrame)
        (
            [&]
            {
                // The ten-second limit is longer than the watchdog's three seconds, so a Tick
                // stuck on this command is released and flagged by the watchdog first.
                Release->Wait(10000);
                ++FramesRendered;
            });
    };
    // A frame end that waited for its own frame would hang; the watchdog lets it go, and fail.
    std::atomic<bool> bWatchdogReleased{false};
    std::thread Watchdog(
        [&]
        {
            // Wait returns false on timeout, which means the test did not trigger the event within
            // three seconds.
            if (!Release->Wait(3000))
            {
                bWatchdogReleased = true;
                Release->Trigger();
            }
        });
    // One frame may be in flight: the first frame's end does not wait for the held command.
    Loop.Tick();
    EXPECT_FALSE(bWatchdogReleased.load());
    // The command is still held at this point, which shows that Tick returned without waiting for
    // its own frame's rendering.
    EXPECT_EQ(FramesRendered.load(), 0);
    Release->Trigger();
    // The thread must be joined before its destructor runs, or the program terminates. The event
    // is already triggered, so the join returns quickly.
    Watchdog.join();
    // The end of the second frame waits for the first frame's command, so at least one has
    // finished; the second may or may not have.
    Loop.Tick();
    EXPECT_GE(FramesRendered.load(), 1);
    // With no callback the tickable queues nothing more, which keeps the final count at the two
    // commands sent by the two frames.
    Work.OnTick = nullptr;
    Loop.Exit();
    EXPECT_EQ(FramesRendered.load(), 2);
}

TEST_F(EngineLoopTest, BadCommandLineIsRefusedBeforeAnythingStarts)
{
    // PreInit reports refusal through a non-zero result. Neither a frame count that is not a
    // number nor a missing project folder may start a module or create the engine, which the empty
    // event list and null GEngine confirm.
    EXPECT_EQ(Loop.PreInit("-Frames=many"), 1);
    FEngineLoop Missing(Params());
    EXPECT_EQ(Missing.PreInit("-Project=\"" + Project.GetRoot() + "/NotThere\""), 1);
    EXPECT_TRUE(EngineLoopEvents().empty());
    EXPECT_EQ(GEngine, nullptr);
}

TEST_F(EngineLoopTest, MaxFPSPacesFramesOnTheTestClock)
{
    struct FCase
    {
        const char* Name;
        float MaxFPS;
        double FirstDelta;
        double LaterDelta;
    };
    // Each frame's work takes 0.01 s of clock time; a cap waits out the rest of its frame time.
    const FCase Cases[] = {
        {"unbounded", 0.f, 0.0, 0.01},
        {"20 fps", 20.f, 0.05, 0.05},
        {"50 fps", 50.f, 0.02, 0.02},
        {"cap below the work time", 200.f, 0.005, 0.01},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Declared before the loop, so the replaced clock outlives it, and each row begins again
        // at 100 s.
        FScopedPlatformTimeOverride Clock(100.0);
        FEngineLoop CaseLoop(Params());
        std::vector<double> Waits;
        // The wait moves the test clock instead of sleeping, so the loop sees exactly the time it
        // asked for and the result does not depend on the machine's speed.
        CaseLoop.SetWaitFunction(
            [&](double Seconds)
            {
                Waits.push_back(Seconds);
                Clock.Advance(Seconds);
            });
        ASSERT_EQ(CaseLoop.PreInit("-Project=\"" + Project.GetRoot() + "\" -Frames=4"), 0);
        CaseLoop.Init();
        IConsoleManager::Get().FindConsoleVariable("t.MaxFPS")->Set(Case.MaxFPS);
        FRecordingTickable Work;
        std::vector<double> Deltas;
        Work.OnTick = [&]
        {
            // The delta is read before this frame's work moves the clock, so the 0.01 s shows up
            // in the next frame's delta.
            Deltas.push_back(FApp::GetDeltaTime());
            Clock.Advance(0.01);
        };
        for (int32 Guard = 0; Guard < 100 && !IsEngineExitRequested(); ++Guard)
        {
            CaseLoop.Tick();
        }
        ASSERT_EQ(Deltas.size(), 4u);
        // Tolerance: sums of binary fractions of 100 s carry rounding of about 1e-14.
        EXPECT_NEAR(Deltas[0], Case.FirstDelta, 1e-9);
        for (size_t Frame = 1; Frame < Deltas.size(); ++Frame)
        {
            EXPECT_NEAR(Deltas[Frame], Case.LaterDelta, 1e-9) << "frame " << Frame;
        }
        // Even the cap below the work time waits once, in its first frame, so only the row without
        // a cap leaves the list empty.
        EXPECT_EQ(Waits.empty(), Case.MaxFPS <= 0.f);
        CaseLoop.Exit();
        // Put back after each row, since TearDown does so only once the whole table has run and
        // the next loop would start with this cap.
        IConsoleManager::Get().FindConsoleVariable("t.MaxFPS")->Set(0.f);
    }
}

TEST_F(EngineLoopTest, ViewportTakesTheCommandLineSize)
{
    Start("-ResX=640 -ResY=360 -Frames=1");
    ASSERT_NE(GEngine->GameViewport, nullptr);
    ASSERT_NE(GEngine->GameViewport->GetViewport(), nullptr);
    EXPECT_EQ(GEngine->GameViewport->GetViewport()->GetSizeXY(), FIntPoint(640, 360));
    // The client must point at the world that is being played, not merely own a viewport of the
    // right size.
    EXPECT_EQ(GEngine->GameViewport->GetWorld(), GEngine->GetCurrentPlayWorld());
}

TEST_F(EngineLoopTest, EngineCountsTheLocalPlayerOfItsOwnViewportClientOnly)
{
    Start("-Frames=1");
    EXPECT_EQ(GEngine->GetNumGamePlayers(GEngine->GameViewport), 1);
    // A null client counts no players; it does not stand for all clients or for the engine's own
    // one.
    EXPECT_EQ(GEngine->GetNumGamePlayers(nullptr), 0);
    ASSERT_NE(GEngine->GameInstance->GetFirstLocalPlayerController(), nullptr);
    EXPECT_EQ(GEngine->GameInstance->GetFirstLocalPlayerController()->GetWorld(),
              GEngine->GetCurrentPlayWorld());
}

TEST_F(EngineLoopTest, EntersTheMapTheCommandLineNames)
{
    // The map is given as a bare path without a dash. The world takes only the last part as its
    // name, while the PreLoadMap event carries the full path.
    Start("/Game/Maps/Showroom -Frames=1");
    ASSERT_NE(GEngine->GetCurrentPlayWorld(), nullptr);
    EXPECT_EQ(GEngine->GetCurrentPlayWorld()->GetName(), "Showroom");
    EXPECT_TRUE(GEngine->GetCurrentPlayWorld()->HasBegunPlay());
    EXPECT_EQ(GEngine->GameInstance->GetWorld(), GEngine->GetCurrentPlayWorld());
    // Only the presence of the event is checked, because the list also holds the start-up events
    // from Init.
    EXPECT_NE(
        std::find(EngineLoopEvents().begin(), EngineLoopEvents().end(), "PreLoadMap /Game/Maps/Showroom"),
        EngineLoopEvents().end());
}

TEST_F(EngineLoopTest, ModuleThatRequestsExitWhileStartingEndsTheRunBeforeTheEngine)
{
    // The plugin's module loads in an earlier phase than the primary module, so the expected
    // events contain no \"PrimaryModule Startup\".
    Project.Write(
        "Plugins/Quitter/Quitter.uplugin",
        "{\"FileVersion\": 3, \"Modules\": [{\"Name\": \"LaunchTestQuitter\", \"Type\": \"Runtime\", "
        "\"LoadingPhase\": \"PostConfigInit\"}]}");
    // The string needs a name of its own, because Argv keeps a pointer into it until Run returns.
    // The path has no quotes here, as each argument is already separate.
    const std::string ProjectSwitch = "-Project=" + Project.GetRoot();
    const char* const Argv[] = {"LaunchTest", ProjectSwitch.c_str(), "-Frames=5"};
    // Run covers the whole sequence including Exit, so the shutdown events are present as soon as
    // it returns. An exit asked for by a module is a normal end, hence the result 0.
    EXPECT_EQ(Loop.Run(3, Argv), 0);
    EXPECT_EQ(Loop.GetFramesRun(), 0u);
    // No later phase, no engine, no map, no frame; the started module still shuts down.
    EXPECT_THAT(EngineLoopEvents(),
                ElementsAre("QuitterModule Startup", "EnginePreExit", "PreExit", "QuitterModule Shutdown"));
}

TEST_F(EngineLoopTest, EachMapGetsTheGameModeWithItsControllerAndPawn)
{
    struct FCase
    {
        const char* GameModePath;
        UClass* GameMode; // null: the map has none
        UClass* Controller;
        UClass* Pawn; // null: the controller possesses nothing
    };
    // The pawnless mode names a pawn class as its controller, and the plain APlayerController is
    // expected instead. A path that names no class falls back to AGameModeBase with its default
    // controller and pawn. A row with a null GameMode still expects a controller, but no pawn.
    const FCase Cases[] = {
        {"/Script/LaunchTests.LaunchTestGameMode", ALaunchTestGameMode::StaticClass(),
         ALaunchTestController::StaticClass(), ALaunchTestPawn::StaticClass()},
        {"/Script/LaunchTests.LaunchTestPawnlessGameMode", ALaunchTestPawnlessGameMode::StaticClass(),
         APlayerController::StaticClass(), nullptr},
        {"/Script/Nowhere.MissingGameMode", AGameModeBase::StaticClass(), APlayerController::StaticClass(),
         APawn::StaticClass()},
        {"", nullptr, APlayerController::StaticClass(), nullptr},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.GameModePath);
        FEngineLoopParams CaseParams = Params();
        CaseParams.GameModeClassPath = Case.GameModePath;
        FEngineLoop CaseLoop(std::move(CaseParams));
        ASSERT_EQ(CaseLoop.PreInit("-Project=\"" + Project.GetRoot() + "\" -Frames=1"), 0);
        CaseLoop.Init();
        UWorld* World = GEngine->GetCurrentPlayWorld();
        ASSERT_NE(World, nullptr);
        AGameModeBase* GameMode = World->GetAuthGameMode();
        EXPECT_EQ(GameMode ? GameMode->GetClass() : nullptr, Case.GameMode);
        APlayerController* Controller = World->GetFirstPlayerController();
        ASSERT_NE(Controller, nullptr);
        EXPECT_EQ(Controller->GetClass(), Case.Controller);
        // The world and the local player must agree on the very same controller object, not just
        // on its class.
        EXPECT_EQ(GEngine->GameInstance->GetFirstLocalPlayerController(), Controller);
        // Nothing else was spawned for the player: one controller, and one pawn only when possessed.
        const std::vector<AActor*> Actors = World->GetActors();
        EXPECT_EQ(
            std::count_if(Actors.begin(), Actors.end(), [](AActor* Actor) { return Actor->IsA<APawn>(); }),
            Case.Pawn ? 1 : 0);
        EXPECT_EQ(std::count_if(Actors.begin(), Actors.end(),
                                [](AActor* Actor) { return Actor->IsA<APlayerController>(); }),
                  1);
        APawn* Pawn = Controller->GetPawn();
        EXPECT_EQ(Pawn ? Pawn->GetClass() : nullptr, Case.Pawn);
        if (Pawn)
        {
            // Possession is checked from both ends: the controller knows its pawn and the pawn
            // knows its controller.
            EXPECT_EQ(Pawn->GetController(), Controller);
            EXPECT_EQ(Pawn->GetWorld(), World);
        }
        CaseLoop.Exit();
        // The request is shared by the process, so it is cleared before the next row starts its
        // own loop.
        ResetEngineExitRequest();
    }
}
