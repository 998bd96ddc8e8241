// The viewport isolation on the running engine's game viewport: one suspension for overlapping
// leases, the staged restoration frame by frame, drain failures with an injected clock, and the
// capture that gives up on an isolation that never becomes ready.
#include "CaptureEngineFixture.h"
#include "CaptureViewportState.h"
#include "LogText.h"
#include "RenderCaptureViewportGuard.h"

#include "Engine/GameViewportClient.h"
#include "Engine/WorldDelegates.h"
#include "IStreamlineCoreModule.h"
#include "Misc/CoreDelegates.h"
#include "RHI.h"
#include "UObject/GarbageCollection.h"

namespace
{
// Adds to the engine fixture a handle on the Streamline module and a clock that moves only when a
// test changes it. Ticking frames therefore takes no time as far as the guard is concerned, and
// timeouts and frame counts can be tested apart from each other.
class CaptureViewportGuardTest : public CaptureEngineTest
{
protected:
    void SetUp() override
    {
        // The base comes first because loading a module needs the engine it sets up.
        CaptureEngineTest::SetUp();
        Streamline = static_cast<IStreamlineCoreModule*>(FModuleManager::Get().LoadModule("StreamlineCore"));
        ASSERT_NE(Streamline, nullptr);
        // The lambda holds a pointer to this fixture, so TearDown must remove it before the
        // fixture is destroyed.
        FCaptureViewportState::SetClockForTesting([this] { return Clock; });
    }
    void TearDown() override
    {
        FCaptureViewportState::SetClockForTesting(nullptr);
        // Tests change these two globals and may stop at a failed assertion before putting them
        // back, so they are reset here for the tests that follow.
        GUsingNullRHI = false;
        GUIApplicationMayRender = true;
        CaptureEngineTest::TearDown();
    }

    // Returns null for an unknown name, and the tests use the result without checking it.
    IConsoleVariable* Var(const char* Name) { return IConsoleManager::Get().FindConsoleVariable(Name); }
    // Keeps just the priority bits of the flags, which tell who set the value last, so a test can
    // check that the priority came back along with the value.
    static uint32 SetBy(IConsoleVariable* V) { return uint32(V->GetFlags()) & uint32(ECVF_SetByMask); }

    // Ticks until Guard reports Ready or Released (bounded); the frames it took.
    int32 TickUntil(const std::function<bool()>& Done, int32 MaxFrames = 200)
    {
        int32 Frames = 0;
        // The condition is tested before the first tick, so 0 means it already held. A result
        // equal to MaxFrames can also mean it never came true, which is why callers check the
        // state again.
        while (!Done() && Frames < MaxFrames)
        {
            Loop.Tick();
            ++Frames;
        }
        return Frames;
    }

    IStreamlineCoreModule* Streamline = nullptr;
    // An arbitrary starting point; the tests only ever add to it.
    double Clock = 1000.0;
};
} // namespace

// Takes one isolation through its life: a lease starts it, two more join it at different phases,
// early releases leave it standing, and the last release begins the restoration frame by frame.
TEST_F(CaptureViewportGuardTest, OverlappingLeasesShareOneSuspensionAndRestoreAfterTheLast)
{
    FScopedLogCapture Log;
    // Streamline's count runs on between tests, so the test checks for one more than this.
    const int32 SuspendsBefore = Streamline->GetSuspendCount();
    URenderCaptureViewportGuard* A = URenderCaptureViewportGuard::Acquire();
    ASSERT_NE(A, nullptr);
    EXPECT_TRUE(A->IsRooted());
    EXPECT_FALSE(A->IsReady()); // a real viewport: it waits for a frame drawn in an earlier engine frame
    EXPECT_TRUE(URenderCaptureViewportGuard::IsViewportIsolated());
    URenderCaptureViewportGuard* B = URenderCaptureViewportGuard::Acquire(); // during Suspending
    ASSERT_NE(B, nullptr);
    // Joining during the suspension gives the same state object, so both leases become ready
    // together.
    EXPECT_EQ(A->State, B->State);
    TickUntil([&] { return A->IsReady(); });
    EXPECT_TRUE(A->IsReady());
    EXPECT_TRUE(B->IsReady());
    EXPECT_TRUE(GEngine->GameViewport->bDisableWorldRendering);
    URenderCaptureViewportGuard* C = URenderCaptureViewportGuard::Acquire(); // during Ready
    ASSERT_NE(C, nullptr);
    // A lease taken while the isolation is already Ready needs no further frame.
    EXPECT_TRUE(C->IsReady());
    EXPECT_EQ(LogCount(Log, "[CaptureViewport] suspending viewport upscaling"), 1);
    // Three leases, one suspension.
    EXPECT_EQ(Streamline->GetSuspendCount(), SuspendsBefore + 1);

    // Earlier releases leave the isolation in place and are released at once.
    A->Release(false);
    // Released out of order on purpose: the number of open leases counts, not which one was first.
    C->Release(false);
    EXPECT_TRUE(A->IsReleased());
    EXPECT_TRUE(C->IsReleased());
    // A released guard gives up its root and may be garbage collected from then on.
    EXPECT_FALSE(A->IsRooted());
    EXPECT_TRUE(B->IsReady());
    EXPECT_EQ(B->State->Phase, ECaptureViewportPhase::Ready);

    B->Release(false);
    // The last lease stays open during the restoration, although world rendering and Streamline
    // are back as soon as Release returns. IsReleased therefore means fully restored, not just
    // asked for.
    EXPECT_FALSE(B->IsReleased());
    EXPECT_EQ(B->State->Phase, ECaptureViewportPhase::NativeViewport);
    EXPECT_FALSE(GEngine->GameViewport->bDisableWorldRendering);
    EXPECT_FALSE(Streamline->IsSuspended());
    // While restoring, a new lease is deferred.
    EXPECT_EQ(URenderCaptureViewportGuard::Acquire(), nullptr);
    EXPECT_TRUE(LogHas(
        Log, "[CaptureViewport] acquire deferred: the preceding export is still restoring the viewport"));
    TickUntil([&] { return B->IsReleased(); });
    EXPECT_TRUE(B->IsReleased());
    EXPECT_FALSE(URenderCaptureViewportGuard::IsViewportIsolated());
    EXPECT_TRUE(LogHas(
        Log, "[CaptureViewport] original viewport and feature settings restored; all leases released"));

    // After Finished a fresh suspension starts.
    URenderCaptureViewportGuard* D = URenderCaptureViewportGuard::Acquire();
    ASSERT_NE(D, nullptr);
    // A finished isolation is not reused; the next Acquire gets a state of its own.
    EXPECT_NE(D->State, B->State);
    EXPECT_EQ(LogCount(Log, "[CaptureViewport] suspending viewport upscaling"), 2);
    // With true the staged frames are skipped and everything is restored inside the call, as the
    // next line checks without a tick.
    D->Release(true);
    EXPECT_TRUE(D->IsReleased());
}

// Counts the viewport frames from the last release to the end of the lease: 1 + 1 + warm-up + 2.
// The warm-up setting is held between 0 and 60, so 100 counts as 60 and -3 as 0, and the four
// cases take 4, 9, 64 and 4 frames.
TEST_F(CaptureViewportGuardTest, RestorationTakesOnePlusOnePlusWarmupPlusTwoRealFrames)
{
    struct FCase
    {
        int32 Setting;
        int32 Warmup;
    };
    for (const FCase Case : {FCase{0, 0}, FCase{5, 5}, FCase{100, 60}, FCase{-3, 0}})
    {
        SCOPED_TRACE(Case.Setting);
        SetCVar("r.RenderExport.FrameGenerationRestoreWarmupFrames", std::to_string(Case.Setting));
        // Both features start switched on, so the guard forcing them to 0 and giving them back
        // later can be seen.
        Var("r.Streamline.DLSSG.Enable")->Set(1, ECVF_SetByConsole);
        Var("r.NGX.DLSS.Enable")->Set(1, ECVF_SetByConsole);
        URenderCaptureViewportGuard* Guard = URenderCaptureViewportGuard::Acquire();
        ASSERT_NE(Guard, nullptr);
        TickUntil([&] { return Guard->IsReady(); });
        ASSERT_TRUE(Guard->IsReady());
        EXPECT_EQ(Var("r.Streamline.DLSSG.Enable")->GetInt(), 0);
        EXPECT_EQ(Var("r.NGX.DLSS.Enable")->GetInt(), 0);

        // Count the viewport frames drawn while the lease is still open.
        int32 Drawn = 0;
        bool bUpscalingBackBeforeFrameGeneration = false;
        const FDelegateHandle Handle = GEngine->GameViewport->OnEndDraw().AddLambda(
            [&]
            {
                // The delegate goes on firing for frames after the lease has closed, and those are
                // not part of the restoration.
                if (Guard->IsReleased())
                    return;
                ++Drawn;
                // Upscaling at 1 while frame generation is still 0 shows that they return in
                // separate stages, upscaling first.
                if (Var("r.NGX.DLSS.Enable")->GetInt() == 1 &&
                    Var("r.Streamline.DLSSG.Enable")->GetInt() == 0)
                    bUpscalingBackBeforeFrameGeneration = true;
            });
        Guard->Release(false);
        TickUntil([&] { return Guard->IsReleased(); });
        // The lambda captures locals of this loop by reference, so it has to be removed before
        // they go out of scope.
        GEngine->GameViewport->OnEndDraw().Remove(Handle);
        EXPECT_TRUE(Guard->IsReleased());
        EXPECT_EQ(Drawn, 1 + 1 + Case.Warmup + 2);
        EXPECT_TRUE(bUpscalingBackBeforeFrameGeneration);
        EXPECT_EQ(Var("r.Streamline.DLSSG.Enable")->GetInt(), 1);
        EXPECT_EQ(Var("r.NGX.DLSS.Enable")->GetInt(), 1);
        // The priority must come back as well as the value; a changed one would alter which later
        // settings can take effect.
        EXPECT_EQ(SetBy(Var("r.NGX.DLSS.Enable")), uint32(ECVF_SetByConsole));
        Var("r.Streamline.DLSSG.Enable")->Unset(ECVF_SetByConsole);
        Var("r.NGX.DLSS.Enable")->Unset(ECVF_SetByConsole);
    }
}

// With no real viewport to wait for, no frame will ever arrive. Ready has to be reached inside
// Acquire and the restoration inside Release, so the loop never ticks.
TEST_F(CaptureViewportGuardTest, WithoutARealViewportTheLeaseIsReadyInsideAcquire)
{
    struct FCase
    {
        const char* Name;
        std::function<void()> Arrange;
        // Whether a GPU idle wait and a Streamline suspension are expected. With world rendering
        // already off both still happen; under the null RHI neither does.
        bool bDevice;
    };
    const FCase Cases[] = {
        {"null RHI", [] { GUsingNullRHI = true; }, false},
        {"world rendering already off", [] { GEngine->GameViewport->bDisableWorldRendering = true; }, true},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Case.Arrange();
        // The command list statistics are running totals, so the wait shows up as a difference
        // between two readings.
        const FRHICommandListStats Before = RHIGetCommandListStats();
        const int32 SuspendsBefore = Streamline->GetSuspendCount();
        URenderCaptureViewportGuard* Guard = URenderCaptureViewportGuard::Acquire();
        ASSERT_NE(Guard, nullptr);
        EXPECT_TRUE(Guard->IsReady());
        const FRHICommandListStats After = RHIGetCommandListStats();
        // Under the null RHI neither the GPU nor Streamline is drained.
        EXPECT_EQ(After.NumGPUIdleWaits > Before.NumGPUIdleWaits, Case.bDevice);
        EXPECT_EQ(Streamline->GetSuspendCount() > SuspendsBefore, Case.bDevice);
        Guard->Release(false); // no real viewport: restored at once
        EXPECT_TRUE(Guard->IsReleased());
        EXPECT_FALSE(URenderCaptureViewportGuard::IsViewportIsolated());
        // Both conditions are undone after each case, whichever one it set, so the second case
        // does not run under the null RHI.
        GUsingNullRHI = false;
        GEngine->GameViewport->bDisableWorldRendering = false;
    }
}

// The guard must not count an engine tick as a viewport frame when the interface was not allowed
// to render, or it would report Ready without anything having been drawn.
TEST_F(CaptureViewportGuardTest, FramesTheUserInterfaceMayNotRenderAreNotRealFrames)
{
    GUIApplicationMayRender = false;
    URenderCaptureViewportGuard* Guard = URenderCaptureViewportGuard::Acquire();
    ASSERT_NE(Guard, nullptr);
    // The limit is low because running out of frames is the expected outcome here.
    TickUntil([&] { return Guard->IsReady(); }, 20);
    EXPECT_FALSE(Guard->IsReady());
    GUIApplicationMayRender = true;
    // Less than the limit means the condition was met and the loop did not simply give up.
    EXPECT_LT(TickUntil([&] { return Guard->IsReady(); }, 20), 20);
    EXPECT_TRUE(Guard->IsReady());
    Guard->Release(true);
    EXPECT_TRUE(Guard->IsReleased());
}

// A failed Streamline drain must not be repeated every frame. The injected clock separates the two
// conditions for the retry, five seconds and a further drawn frame.
TEST_F(CaptureViewportGuardTest, AFailedDrainIsRetriedFiveSecondsLaterAfterAFurtherFrame)
{
    FScopedLogCapture Log;
    SetCVar("r.Velmora.Streamline.DrainSucceeds", "0");
    Var("r.NGX.DLSS.Enable")->Set(1, ECVF_SetByConsole);
    URenderCaptureViewportGuard* Guard = URenderCaptureViewportGuard::Acquire();
    ASSERT_NE(Guard, nullptr);
    TickUntil(
        [&]
        { return LogHas(Log, "[CaptureViewport] Streamline input drain failed; capture remains blocked"); },
        20);
    ASSERT_TRUE(
        LogHas(Log, "[CaptureViewport] Streamline input drain failed; capture remains blocked and original "
                    "feature settings are retained for retry"));
    // Failed attempts are counted too, so an unchanged number later means that no retry took
    // place.
    const int32 Attempts = Streamline->GetSuspendCount();
    EXPECT_EQ(Var("r.NGX.DLSS.Enable")->GetInt(), 0); // the pins stay in force
    IConsoleManager::Get()
        .FindConsoleVariable("r.Velmora.Streamline.DrainSucceeds")
        ->Set(1, ECVF_SetByConsole);
    // Just short of five seconds: although the drain would now succeed and ten frames pass, no
    // attempt may be made.
    Clock += 4.9;
    TickUntil([&] { return Guard->IsReady(); }, 10);
    EXPECT_FALSE(Guard->IsReady());
    EXPECT_EQ(Streamline->GetSuspendCount(), Attempts);
    // Together with the 4.9 this makes five seconds; readiness then follows within two ticks.
    Clock += 0.1;
    EXPECT_LE(TickUntil([&] { return Guard->IsReady(); }, 10), 2);
    EXPECT_TRUE(Guard->IsReady());
    EXPECT_EQ(Streamline->GetSuspendCount(), Attempts + 1);
    Guard->Release(true);
    EXPECT_TRUE(Guard->IsReleased());
    // The value held at 0 through the failure and the retry is still the one that was recorded at
    // the start.
    EXPECT_EQ(Var("r.NGX.DLSS.Enable")->GetInt(), 1);
    Var("r.NGX.DLSS.Enable")->Unset(ECVF_SetByConsole);
}

// A missing viewport frame is a reason to warn, not to give up: the same lease still becomes ready
// once frames arrive.
TEST_F(CaptureViewportGuardTest, NoRealFrameForFiveSecondsWarnsAndKeepsTheIsolation)
{
    FScopedLogCapture Log;
    URenderCaptureViewportGuard* Guard = URenderCaptureViewportGuard::Acquire();
    ASSERT_NE(Guard, nullptr);
    // The clock moves before the first tick, so the time limit has passed before any frame could
    // be counted.
    Clock += 5.0;
    Loop.Tick();
    EXPECT_TRUE(LogHas(Log,
                       "[CaptureViewport] waiting for a real viewport frame in phase=0; preserving isolation "
                       "and original settings"));
    EXPECT_FALSE(Guard->IsReady());
    TickUntil([&] { return Guard->IsReady(); }, 10);
    EXPECT_TRUE(Guard->IsReady());
    Guard->Release(true);
}

// Writes to a pinned variable at two priorities during the isolation. The lower one has no visible
// effect until the pin is gone; the equal one is overwritten by the restore.
TEST_F(CaptureViewportGuardTest, PinnedVariablesAreHeldAtConsolePriorityAndComeBackAsTheyWere)
{
    IConsoleVariable* ScreenPercentage = Var("r.ScreenPercentage");
    const float Before = ScreenPercentage->GetFloat();
    const uint32 BeforeSetBy = SetBy(ScreenPercentage);
    URenderCaptureViewportGuard* Guard = URenderCaptureViewportGuard::Acquire();
    ASSERT_NE(Guard, nullptr);
    ScreenPercentage->Set(50.0f, ECVF_SetByScalability); // lower priority: no effect
    EXPECT_EQ(ScreenPercentage->GetFloat(), Before);
    ScreenPercentage->Set(70.0f, ECVF_SetByConsole); // replaced by the recorded value on restore
    TickUntil([&] { return Guard->IsReady(); });
    Guard->Release(true);
    ASSERT_TRUE(Guard->IsReleased());
    EXPECT_NE(ScreenPercentage->GetFloat(), 70.0f);
    // If the variable was set from the console before, that priority returns. Otherwise the pin is
    // removed and the scalability write made meanwhile becomes the value in force.
    EXPECT_EQ(SetBy(ScreenPercentage), BeforeSetBy == uint32(ECVF_SetByConsole)
                                           ? uint32(ECVF_SetByConsole)
                                           : uint32(ECVF_SetByScalability));
    // Takes away the test's own scalability value, which uncovers the original one.
    ScreenPercentage->Unset(ECVF_SetByScalability);
    EXPECT_EQ(ScreenPercentage->GetFloat(), Before);
}

// An immediate release ends the isolation for every holder, and a guard destroyed while still
// holding its lease must not leave the viewport switched off.
TEST_F(CaptureViewportGuardTest, ImmediateReleaseOfOneLeaseReleasesTheOtherAndDestructionTearsDown)
{
    URenderCaptureViewportGuard* A = URenderCaptureViewportGuard::Acquire();
    URenderCaptureViewportGuard* B = URenderCaptureViewportGuard::Acquire();
    ASSERT_NE(A, nullptr);
    ASSERT_NE(B, nullptr);
    TickUntil([&] { return A->IsReady(); });
    A->Release(true);
    EXPECT_TRUE(A->IsReleased());
    EXPECT_TRUE(B->IsReleased());
    EXPECT_FALSE(URenderCaptureViewportGuard::IsViewportIsolated());

    // A guard collected while it still holds its lease forces the teardown.
    URenderCaptureViewportGuard* C = URenderCaptureViewportGuard::Acquire();
    ASSERT_NE(C, nullptr);
    EXPECT_TRUE(URenderCaptureViewportGuard::IsViewportIsolated());
    // Without the root nothing keeps the guard alive, since the local pointer does not count. C
    // must not be used after the collection.
    C->RemoveFromRoot();
    CollectGarbage(RF_NoFlags);
    EXPECT_FALSE(URenderCaptureViewportGuard::IsViewportIsolated());
    EXPECT_FALSE(GEngine->GameViewport->bDisableWorldRendering);
}

// The drain fails throughout, so the session waits in Cooldown for an isolation that never comes.
// After sixty seconds it must fail once and still undo the isolation.
TEST_F(CaptureViewportGuardTest, ACaptureWhoseIsolationNeverBecomesReadyGivesUpAfterSixtySeconds)
{
    FScopedLogCapture Log;
    SetCVar("r.Velmora.Streamline.DrainSucceeds", "0");
    Var("r.NGX.DLSS.Enable")->Set(1, ECVF_SetByConsole);
    URenderCaptureSession* Session = Still({16, 16}, {1, 1}, ERenderOutputFormat::PNG,
                                           Project.Path("never.png"), ERenderCaptureTech::Lumen, 1);
    ASSERT_NE(Session, nullptr);
    auto Completions = std::make_shared<int32>(0);
    Session->OnCaptureCompletedNative.AddLambda([Completions](ERenderCaptureResult, const FString&)
                                                { ++*Completions; });
    for (int32 Frame = 0; Frame < 10; ++Frame)
        Loop.Tick();
    ASSERT_EQ(Session->GetState(), ERenderCaptureState::Cooldown);
    // Fetched while the session is waiting, so that the guard can still be checked after the
    // session has ended.
    URenderCaptureViewportGuard* Guard = Session->GetViewportGuard();
    ASSERT_NE(Guard, nullptr);
    // The ten ticks above did not move the clock, so this is 59 seconds of waiting, one short of
    // the limit.
    Clock += 59.0;
    for (int32 Frame = 0; Frame < 3; ++Frame)
        Loop.Tick();
    EXPECT_TRUE(Session->IsRunning());
    Clock += 1.0;
    const FCompletion Done = RunToCompletion(Session, 50);
    // The test's own listener was attached from the beginning and would also have seen a
    // completion before RunToCompletion.
    EXPECT_EQ(*Completions, 1);
    EXPECT_EQ(Done.Result, ERenderCaptureResult::Failed);
    EXPECT_EQ(Session->GetLastError(), "无法完成视口隔离，出图已中止。");
    EXPECT_EQ(Session->GetFailureReasonCode(), ERenderCaptureFailureReason::CaptureUnavailable);
    EXPECT_TRUE(Guard->IsReleased());
    EXPECT_FALSE(URenderCaptureViewportGuard::IsViewportIsolated());
    EXPECT_FALSE(Streamline->IsSuspended());
    // The feature settings are given back even though the isolation never reached Ready.
    EXPECT_EQ(Var("r.NGX.DLSS.Enable")->GetInt(), 1);
    EXPECT_FALSE(std::filesystem::exists(Project.Path("never.png")));
    Var("r.NGX.DLSS.Enable")->Unset(ECVF_SetByConsole);
}

// A cancel must not wait for readiness. The drain keeps failing and the clock stands still, so
// neither a retry nor the sixty-second limit can end the session in its place.
TEST_F(CaptureViewportGuardTest, ACancelWhileTheIsolationIsSuspendingStillCompletes)
{
    SetCVar("r.Velmora.Streamline.DrainSucceeds", "0");
    URenderCaptureSession* Session = Still({16, 16}, {1, 1}, ERenderOutputFormat::PNG,
                                           Project.Path("cancel.png"), ERenderCaptureTech::Lumen, 1);
    ASSERT_NE(Session, nullptr);
    for (int32 Frame = 0; Frame < 5; ++Frame)
        Loop.Tick();
    ASSERT_EQ(Session->GetState(), ERenderCaptureState::Cooldown);
    // Taken before the cancel, while the session still has its guard.
    URenderCaptureViewportGuard* Guard = Session->GetViewportGuard();
    Session->Cancel();
    const FCompletion Done = RunToCompletion(Session, 50);
    EXPECT_EQ(Done.Count, 1);
    EXPECT_EQ(Done.Result, ERenderCaptureResult::Cancelled);
    ASSERT_NE(Guard, nullptr);
    EXPECT_TRUE(Guard->IsReleased());
    EXPECT_FALSE(URenderCaptureViewportGuard::IsViewportIsolated());
}

// With no session to react, the guard itself has to listen for the world closing and the engine
// exiting, and tear the isolation down inside the event.
TEST_F(CaptureViewportGuardTest, WorldCleanupOrEngineExitWithNoCaptureRunningTearsTheIsolationDown)
{
    struct FCase
    {
        const char* Name;
        std::function<void(UWorld*)> Event;
    };
    const FCase Cases[] = {
        {"engine pre-exit", [](UWorld*) { FCoreDelegates::OnEnginePreExit.Broadcast(); }},
        {"another world's cleanup changes nothing, then its own",
         [](UWorld* World)
         {
             // The null world stands for a world other than the viewport's, and its cleanup must
             // leave the isolation alone.
             FWorldDelegates::OnWorldCleanup.Broadcast(nullptr, true, true);
             EXPECT_TRUE(URenderCaptureViewportGuard::IsViewportIsolated());
             FWorldDelegates::OnWorldCleanup.Broadcast(World, true, true);
         }},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        URenderCaptureViewportGuard* Guard = URenderCaptureViewportGuard::Acquire();
        ASSERT_NE(Guard, nullptr);
        TickUntil([&] { return Guard->IsReady(); });
        ASSERT_TRUE(Guard->IsReady());
        Case.Event(World());
        // The lease has lost its isolation before being released.
        EXPECT_TRUE(Guard->IsReleased());
        EXPECT_FALSE(URenderCaptureViewportGuard::IsViewportIsolated());
        EXPECT_FALSE(GEngine->GameViewport->bDisableWorldRendering);
        // A holder that does not know about the teardown will still release its lease, so the late
        // call must change nothing.
        Guard->Release(false); // nothing left to do
        EXPECT_TRUE(Guard->IsReleased());
    }
}
