/*
 * Checks where asynchronous callables run, how promises hand results to futures, and in which
 * order a thread pool runs, returns or abandons its work. The pool test makes timing predictable
 * by occupying the single worker with gate items, so everything added meanwhile stays queued until
 * the gate is released. Waits on other threads mostly carry a limit, which turns a hang into a
 * failure.
 */
#include "Async/Async.h"
#include "Async/Future.h"
#include "Async/QueuedThreadPool.h"
#include "HAL/Event.h"
#include "ThreadingBase.h"

#include "GateWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

TEST(Async, BackgroundExecutionsRunOffTheGameThread)
{
    const EAsyncExecution Executions[] = {EAsyncExecution::TaskGraph, EAsyncExecution::ThreadPool,
                                          EAsyncExecution::Thread};
    for (EAsyncExecution Execution : Executions)
    {
        SCOPED_TRACE(static_cast<int>(Execution));
        TFuture<bool> OnGameThread = Async(Execution, [] { return IsInGameThread(); });
        ASSERT_TRUE(OnGameThread.WaitFor(10.0));
        EXPECT_TRUE(OnGameThread.IsReady());
        EXPECT_FALSE(OnGameThread.Get());
    }
}

TEST(Async, MainThreadExecutionWaitsForTheDrain)
{
    TFuture<std::string> Result =
        Async(EAsyncExecution::TaskGraphMainThread, [] { return std::string("done"); });
    // This can't race: the callable runs only when this thread drains its tasks in the next line,
    // which also returns how many ran.
    EXPECT_FALSE(Result.IsReady());
    EXPECT_EQ(ProcessGameThreadTasks(), 1);
    ASSERT_TRUE(Result.IsReady());
    EXPECT_EQ(Result.Get(), "done");
}

TEST(Async, VoidAndMoveOnlyCallables)
{
    std::atomic<int> Seen{0};
    auto Owned = std::make_unique<int>(41);
    // The captured unique_ptr makes the lambda move-only, so this compiles only while Async
    // accepts callables that can't be copied.
    TFuture<void> Done =
        Async(EAsyncExecution::TaskGraph, [&Seen, Owned = std::move(Owned)] { Seen = *Owned + 1; });
    Done.Wait();
    Done.Get();
    EXPECT_EQ(Seen.load(), 42);
}

TEST(Future, PromiseFulfilsOnceAndUnsetWaitsTimeOut)
{
    TPromise<int> Promise;
    TFuture<int> Future = Promise.GetFuture();
    EXPECT_TRUE(Future.IsValid());
    EXPECT_FALSE(Future.WaitFor(0.02));
    Promise.SetValue(5);
    // A second value is ignored; the future still yields 5.
    Promise.SetValue(6);
    EXPECT_TRUE(Future.WaitFor(0.0));
    EXPECT_EQ(Future.Get(), 5);

    TPromise<void> VoidPromise;
    TFuture<void> VoidFuture = VoidPromise.GetFuture();
    EXPECT_FALSE(VoidFuture.IsReady());
    VoidPromise.SetValue();
    EXPECT_TRUE(VoidFuture.IsReady());

    Future.Reset();
    EXPECT_FALSE(Future.IsValid());
    EXPECT_FALSE(TFuture<int>().IsValid());
}

namespace
{
// Logs whether the pool ran or abandoned it. The log and its mutex are shared by several items and
// must outlive them.
class FRecordingWork : public IQueuedWork
{
public:
    FRecordingWork(std::vector<std::string>& InLog, std::mutex& InMutex, std::string InName)
        : Log(InLog), Mutex(InMutex), Name(std::move(InName))
    {
    }
    void DoThreadedWork() override { Record("run " + Name); }
    void Abandon() override { Record("abandon " + Name); }
    FEventRef Recorded{EEventMode::ManualReset};

private:
    void Record(const std::string& Line)
    {
        std::lock_guard Lock(Mutex);
        Log.push_back(Line);
        // Triggered after the line is in the log, so a thread woken by the event can count on the
        // entry being there.
        Recorded->Trigger();
    }
    std::vector<std::string>& Log;
    std::mutex& Mutex;
    std::string Name;
};
} // namespace

TEST(QueuedThreadPool, RunsByPriorityRetractsAndAbandonsOnDestroy)
{
    // The items and what they refer to are declared before the pool, so they are destroyed after
    // it.
    std::vector<std::string> Log;
    std::mutex Mutex;
    FRecordingWork Low(Log, Mutex, "low"), High(Log, Mutex, "high"), Blocking(Log, Mutex, "blocking"),
        Retracted(Log, Mutex, "retracted"), Last(Log, Mutex, "last");
    FGateWork Gate;
    FRecordingWork Marker(Log, Mutex, "marker");

    auto Pool = FQueuedThreadPool::Allocate();
    // With one worker, the log order depends on priority alone.
    ASSERT_TRUE(Pool->Create(1, 128 * 1024, TPri_Normal, "TestPool"));
    EXPECT_EQ(Pool->GetNumThreads(), 1);
    Pool->AddQueuedWork(&Gate);
    // Once the gate has started, the worker is busy and the next four items must wait in the
    // queue. They are added out of priority order, so running them in insertion order would fail.
    ASSERT_TRUE(Gate.Started->Wait(10000));
    Pool->AddQueuedWork(&Low, EQueuedWorkPriority::Low);
    Pool->AddQueuedWork(&Retracted, EQueuedWorkPriority::Normal);
    Pool->AddQueuedWork(&High, EQueuedWorkPriority::High);
    Pool->AddQueuedWork(&Blocking, EQueuedWorkPriority::Blocking);
    EXPECT_TRUE(Pool->RetractQueuedWork(&Retracted));
    // The item has already left the queue, so there is nothing to take back.
    EXPECT_FALSE(Pool->RetractQueuedWork(&Retracted));

    // A second gate holds the thread while another thread destroys the pool: Destroy abandons what is
    // still queued before it waits for the running item.
    FGateWork SecondGate;
    Pool->AddQueuedWork(&SecondGate, EQueuedWorkPriority::Lowest);
    Gate.Release->Trigger();
    // At the lowest priority, this gate starts only after blocking, high and low have run.
    ASSERT_TRUE(SecondGate.Started->Wait(10000));
    Pool->AddQueuedWork(&Last, EQueuedWorkPriority::Lowest);
    std::thread Destroyer([&] { Pool->Destroy(); });
    // The second gate is still closed here, so the event proves that Destroy abandoned the item
    // without waiting for the worker.
    EXPECT_TRUE(Last.Recorded->Wait(10000));
    SecondGate.Release->Trigger();
    Destroyer.join();
    // A destroyed pool abandons new work at once, which gives the last log line.
    Pool->AddQueuedWork(&Marker);

    EXPECT_EQ(Log, (std::vector<std::string>{"run blocking", "run high", "run low", "abandon last",
                                             "abandon marker"}));
    EXPECT_EQ(Pool->GetNumThreads(), 0);
}

TEST(QueuedThreadPool, GlobalPoolFollowsTheTaskSystem)
{
    // Stops a task system that may already be running, so that Startup(2) decides the thread
    // count.
    FTaskGraphInterface::Shutdown();
    FTaskGraphInterface::Startup(2);
    ASSERT_NE(GThreadPool, nullptr);
    EXPECT_EQ(GThreadPool->GetNumThreads(), 2);
    FTaskGraphInterface::Shutdown();
    EXPECT_EQ(GThreadPool, nullptr);
}
