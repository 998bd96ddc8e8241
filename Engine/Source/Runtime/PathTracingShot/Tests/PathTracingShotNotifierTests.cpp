/*
 * Drives the shot notifier through its public calls: delegates handed over and then run by
 * NotifyShot, the pause gate moved by PublishProgress, and the shutdown of a parked worker. Apart
 * from the last case, which shares the process-wide instance and has to clean up after itself, a
 * case owns its notifier, so the worker thread starts and ends inside it. The test's own thread
 * usually plays the render thread; where two threads are needed, a second one does. Waits for the
 * worker to park or resume are bounded by WaitMs, so a missed wake-up fails an expectation instead
 * of hanging there.
 */
#include "PathTracingShotNotifier.h"

#include "HAL/RunnableThread.h"

#include "FinishWithin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// An upper bound, not a delay: a wait returns as soon as its condition holds.
constexpr uint32 WaitMs = 5000;

// What a shot delegate saw, kept outside the target so it survives the target.
struct FShotLog
{
    std::vector<bool> Values;
};

// Owned through a shared_ptr so that CreateSP can bind it weakly. It writes to a log it does not
// own, which is how a test can still read the calls after the target is gone.
class FShotTarget
{
public:
    explicit FShotTarget(FShotLog& InLog) : Log(InLog) {}
    void SetShotEnable(bool bValue) { Log.Values.push_back(bValue); }

private:
    FShotLog& Log;
};

// The lambda holds only a reference, so Log must exist whenever the delegate runs. Unlike a
// CreateSP binding, it cannot notice that its target has gone.
FPathTracingShotDelegate Recording(FShotLog& Log)
{
    return FPathTracingShotDelegate::CreateLambda([&Log](bool bValue) { Log.Values.push_back(bValue); });
}
} // namespace

TEST(PathTracingGlobalsThread, StartsItsNamedWorker)
{
    FPathTracingGlobalsThread Notifier;
    // Asserted, because the next line dereferences the pointer.
    ASSERT_NE(Notifier.GetThread(), nullptr);
    EXPECT_EQ(Notifier.GetThread()->GetThreadName(), "PathTracingGlobalVariablesThread");
    EXPECT_FALSE(Notifier.GetLatestStillRendering());
    EXPECT_EQ(Notifier.GetLatestProgress(), 0.0f);
}

TEST(PathTracingGlobalsThread, NotifyWithoutDelegateRunsNothingUntilOneIsHandedOver)
{
    FPathTracingGlobalsThread Notifier;
    FShotLog Log;
    Notifier.NotifyShot(false);
    Notifier.SetShotDelegate(Recording(Log));
    EXPECT_TRUE(Log.Values.empty()) << "a hand-over alone must not run the delegate";
    // Adoption and the first run happen in the same call: this false must already reach the new
    // delegate, giving {false, true} below and not just {true}.
    Notifier.NotifyShot(false);
    Notifier.NotifyShot(true);
    EXPECT_EQ(Log.Values, (std::vector<bool>{false, true}));
}

TEST(PathTracingGlobalsThread, NewestHandOverReplacesTheCurrentDelegate)
{
    FPathTracingGlobalsThread Notifier;
    FShotLog First, Second, Third;
    Notifier.SetShotDelegate(Recording(First));
    Notifier.NotifyShot(false);
    Notifier.SetShotDelegate(Recording(Second));
    // Second and Third are both queued before the next notification. That one call skips Second
    // and adopts Third, which then stays current for the call after it as well.
    Notifier.SetShotDelegate(Recording(Third));
    Notifier.NotifyShot(false);
    Notifier.NotifyShot(false);
    EXPECT_EQ(First.Values, (std::vector<bool>{false}));
    EXPECT_TRUE(Second.Values.empty()) << "a superseded hand-over must never run";
    EXPECT_EQ(Third.Values, (std::vector<bool>{false, false}));

    // An empty delegate is a hand-over like the others: it is adopted and displaces Third instead
    // of being ignored.
    Notifier.SetShotDelegate(FPathTracingShotDelegate());
    Notifier.NotifyShot(false);
    EXPECT_EQ(Third.Values.size(), 2u) << "handing over an unbound delegate unbinds";
}

TEST(PathTracingGlobalsThread, DestroyedTargetIsNeverCalled)
{
    FPathTracingGlobalsThread Notifier;
    FShotLog Log;
    auto Target = std::make_shared<FShotTarget>(Log);
    Notifier.SetShotDelegate(FPathTracingShotDelegate::CreateSP(Target, &FShotTarget::SetShotEnable));
    Notifier.NotifyShot(false);
    // The binding is weak, so this was the only owner and the target is destroyed here.
    Target.reset();
    Notifier.NotifyShot(false);
    Notifier.NotifyShot(true);
    EXPECT_EQ(Log.Values, (std::vector<bool>{false}));
}

TEST(PathTracingGlobalsThread, TargetReleasedDuringACallLivesUntilTheCallReturns)
{
    FPathTracingGlobalsThread Notifier;
    // Signals Entered on arrival and then blocks until Release is ready, which holds a call open
    // while the test drops its reference. A promise can be fulfilled only once, so one object
    // supports one call. bDestroyed has to be set before the object dies, because the destructor
    // writes through it.
    struct FBlockingTarget
    {
        std::promise<void> Entered;
        std::shared_future<void> Release;
        std::atomic<bool>* bDestroyed = nullptr;
        ~FBlockingTarget() { bDestroyed->store(true); }
        void SetShotEnable(bool)
        {
            Entered.set_value();
            Release.wait();
        }
    };
    std::atomic<bool> bDestroyed{false};
    std::promise<void> ReleasePromise;
    auto Target = std::make_shared<FBlockingTarget>();
    Target->bDestroyed = &bDestroyed;
    Target->Release = ReleasePromise.get_future().share();
    // Taken before the thread starts, while Target still gives access to the object.
    std::future<void> Entered = Target->Entered.get_future();
    Notifier.SetShotDelegate(FPathTracingShotDelegate::CreateSP(Target, &FBlockingTarget::SetShotEnable));

    std::thread RenderThread([&] { Notifier.NotifyShot(false); });
    // Once Entered is ready, the call is known to be inside the target, so the reset below really
    // happens in the middle of it.
    ASSERT_EQ(Entered.wait_for(std::chrono::milliseconds(WaitMs)), std::future_status::ready);
    Target.reset(); // the game thread lets go of the object mid-call
    EXPECT_FALSE(bDestroyed.load()) << "the running call must keep its target alive";
    ReleasePromise.set_value();
    RenderThread.join();
    // Checked after the join, because the call's own reference is dropped on the other thread as
    // NotifyShot finishes.
    EXPECT_TRUE(bDestroyed.load());
    Notifier.NotifyShot(false); // the target is gone now: runs nothing and does not crash
}

TEST(PathTracingGlobalsThread, PauseGateDoesNotCount)
{
    FPathTracingGlobalsThread Notifier;
    struct FStep
    {
        const char* Name;
        bool bStillRendering;
        float Progress;
        bool bParkedAfter;
    };
    // The steps run in order on one notifier, so each later one starts from the state its
    // predecessor left. By the fifth step 1.0 has been published twice; a gate that counted would
    // still hold one pause after the single 0.0, and the expected false would never come.
    const FStep Steps[] = {
        {"a partial progress leaves the worker running", true, 0.5f, false},
        {"1.0 parks it", true, 1.0f, true},
        {"1.0 again while parked", true, 1.0f, true},
        {"a partial progress leaves it parked", false, 0.25f, true},
        {"one 0.0 undoes every 1.0", true, 0.0f, false},
        {"0.0 while running changes nothing", false, 0.0f, false},
        {"1.0 after a resume parks it again", true, 1.0f, true},
        {"and 0.0 resumes it again", true, 0.0f, false},
    };
    for (const FStep& Step : Steps)
    {
        SCOPED_TRACE(Step.Name);
        Notifier.PublishProgress(Step.bStillRendering, Step.Progress);
        EXPECT_EQ(Notifier.GetLatestStillRendering(), Step.bStillRendering);
        EXPECT_EQ(Notifier.GetLatestProgress(), Step.Progress);
        // The latest pair can be read straight after publishing on the same thread, but the parked
        // state is reported by the worker and has to be waited for.
        EXPECT_TRUE(Notifier.WaitForWorkerParked(Step.bParkedAfter, WaitMs));
    }
}

TEST(PathTracingGlobalsThread, StoppingWakesAParkedWorker)
{
    // Held by pointer so that the test picks the moment of destruction and can put a time limit on
    // it.
    auto Notifier = std::make_unique<FPathTracingGlobalsThread>();
    Notifier->PublishProgress(true, 1.0f);
    Notifier->PublishProgress(true, 1.0f);
    // Parking must be confirmed first. Otherwise the destructor could meet a worker that has not
    // parked yet, and the case would not cover the wake-up.
    ASSERT_TRUE(Notifier->WaitForWorkerParked(true, WaitMs));
    // Destroying the notifier must not wait for a resume that never comes.
    FinishWithin(WaitMs, "destroying a parked notifier", [&] { Notifier.reset(); });
}

TEST(PathTracingGlobalsThread, HandOverFromManyThreadsWhileTheRenderThreadNotifies)
{
    FPathTracingGlobalsThread Notifier;
    // 4 producers with 200 hand-overs each queue 800 delegates against a thread that notifies in a
    // loop. How often they run depends on timing, so no total is checked.
    constexpr int32 Producers = 4;
    constexpr int32 PerProducer = 200;
    std::atomic<int32> Calls{0};
    std::atomic<bool> bProducing{true};
    std::thread RenderThread(
        [&]
        {
            while (bProducing.load())
                Notifier.NotifyShot(false);
        });
    std::vector<std::thread> Threads;
    for (int32 Index = 0; Index < Producers; ++Index)
        Threads.emplace_back(
            [&]
            {
                for (int32 Count = 0; Count < PerProducer; ++Count)
                    Notifier.SetShotDelegate(
                        FPathTracingShotDelegate::CreateLambda([&Calls](bool) { ++Calls; }));
            });
    for (std::thread& Producer : Threads)
        Producer.join();
    // Cleared only after the producers are joined, so notifications overlap the whole hand-over
    // phase. After the next join this thread is the only one that notifies.
    bProducing.store(false);
    RenderThread.join();

    const int32 Before = Calls.load();
    // This call may still find several delegates in the queue. It adopts the newest and runs it
    // once, so the count rises by 1 however many were waiting.
    Notifier.NotifyShot(false);
    EXPECT_EQ(Calls.load(), Before + 1) << "after all hand-overs exactly one delegate is current";
}

TEST(PathTracingShotNotifier, FreeFunctionsReachOneProcessWideInstance)
{
    FPathTracingGlobalsThread& Instance = PathTracingGlobalsThreadInstance();
    EXPECT_EQ(&Instance, &PathTracingGlobalsThreadInstance());
    ASSERT_NE(Instance.GetThread(), nullptr);

    FShotLog Log;
    SetPathTracingShotDelegate(Recording(Log));
    NotifyPathTracingShot(false);
    EXPECT_EQ(Log.Values, (std::vector<bool>{false}));

    PublishPathTracingProgress(true, 1.0f);
    EXPECT_TRUE(Instance.WaitForWorkerParked(true, WaitMs));
    // The instance outlives this test, so its worker is resumed here and not left parked for later
    // users.
    PublishPathTracingProgress(true, 0.0f);
    EXPECT_TRUE(Instance.WaitForWorkerParked(false, WaitMs));

    // Leave no delegate pointing at this test's stack behind.
    SetPathTracingShotDelegate(FPathTracingShotDelegate());
    // The empty delegate takes effect only when a notification adopts it. Without this call the
    // instance would go on holding the lambda that refers to Log.
    NotifyPathTracingShot(false);
    EXPECT_EQ(Log.Values.size(), 1u);
}
