/*
 * Exercises tasks that own their work object and two wrappers that pass queued work on to other
 * schedulers. Atomic counters shared by the work items tell how many ran, how many overlapped and
 * how many were finished or abandoned. Where an item must stay queued, a gate first occupies the
 * only available thread. Work items and counters have to outlive the pool that uses them.
 */
#include "Async/AsyncWork.h"
#include "Async/QueuedThreadPool.h"
#include "Async/QueuedThreadPoolWrapper.h"
#include "HAL/Event.h"
#include "ThreadingBase.h"

#include "GateWork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// The counter belongs to the test, so runs of several tasks add up in it; the thread flag is kept
// per task and read through GetTask.
struct FCountingTask
{
    std::atomic<int>* Runs;
    std::atomic<bool> bOnGameThread{false};
    explicit FCountingTask(std::atomic<int>* InRuns) : Runs(InRuns) {}
    void DoWork()
    {
        bOnGameThread = IsInGameThread();
        ++*Runs;
    }
};

// Records how many of its kind run at once.
class FConcurrencyWork : public IQueuedWork
{
public:
    FConcurrencyWork(std::atomic<int>& InRunning, std::atomic<int>& InPeak, std::atomic<int>& InDone)
        : Running(InRunning), Peak(InPeak), Done(InDone)
    {
    }
    void DoThreadedWork() override
    {
        // The value includes this item, so a lone item sees 1.
        const int Now = ++Running;
        int Seen = Peak.load();
        // Raises Peak to Now unless it is already as high. A failed exchange reloads Seen: with
        // Now 3 and Seen 1, another thread storing 2 leads to a retry, while one storing 4 ends
        // the loop.
        while (Now > Seen && !Peak.compare_exchange_weak(Seen, Now))
        {
        }
        // Gives other workers a chance to overlap while this item still counts as running.
        std::this_thread::yield();
        --Running;
        ++Done;
    }
    // Counts as done but leaves Peak alone, so a Peak of 0 shows that no item ran.
    void Abandon() override { ++Done; }

private:
    std::atomic<int>& Running;
    std::atomic<int>& Peak;
    std::atomic<int>& Done;
};
} // namespace

TEST(AsyncTask, RunsOnThePoolOrOnTheCallerWithoutOne)
{
    auto Pool = FQueuedThreadPool::Allocate();
    ASSERT_TRUE(Pool->Create(2, 128 * 1024, TPri_Normal, "AsyncWorkPool"));
    std::atomic<int> Runs{0};
    FAsyncTask<FCountingTask> Task(&Runs);
    // A task that was never started counts as done.
    EXPECT_TRUE(Task.IsDone());
    Task.StartBackgroundTask(Pool.get(), EQueuedWorkPriority::Lowest,
                             EQueuedWorkFlags::DoNotRunInsideBusyWait, -1, "DistanceField");
    Task.EnsureCompletion();
    EXPECT_TRUE(Task.IsDone());
    EXPECT_EQ(Runs.load(), 1);

    FAsyncTask<FCountingTask> Inline(&Runs);
    // Without a pool the work runs inside this call, on the calling thread, so it is done on
    // return without any wait.
    Inline.StartBackgroundTask(nullptr);
    EXPECT_TRUE(Inline.IsDone());
    EXPECT_TRUE(Inline.GetTask().bOnGameThread.load());
    EXPECT_EQ(Runs.load(), 2);
}

TEST(AsyncTask, QueuedWorkIsTakenBackOrRunHere)
{
    auto Pool = FQueuedThreadPool::Allocate();
    ASSERT_TRUE(Pool->Create(1, 128 * 1024, TPri_Normal, "AsyncWorkPool"));
    FGateWork Gate;
    Pool->AddQueuedWork(&Gate);
    ASSERT_TRUE(Gate.Started->Wait(10000));

    std::atomic<int> Runs{0};
    FAsyncTask<FCountingTask> Cancelled(&Runs);
    Cancelled.StartBackgroundTask(Pool.get());
    EXPECT_FALSE(Cancelled.IsDone());
    // The worker is held by the gate, so the task is still queued and can be withdrawn. Its work
    // never runs, which is why Runs is only 1 at the end.
    EXPECT_TRUE(Cancelled.Cancel());
    EXPECT_TRUE(Cancelled.IsDone());

    FAsyncTask<FCountingTask> RunHere(&Runs);
    RunHere.StartBackgroundTask(Pool.get());
    // With true, the queued task is taken back and run on this thread. Waiting for the worker
    // instead would hang, because the gate opens only further down.
    RunHere.EnsureCompletion(true);
    EXPECT_TRUE(RunHere.GetTask().bOnGameThread.load());
    EXPECT_EQ(Runs.load(), 1);
    Gate.Release->Trigger();
    Pool->Destroy(); // the gate's events must outlive its wait
}

TEST(QueuedThreadPoolWrapper, LimitsConcurrencyAndMapsPriorities)
{
    auto Inner = FQueuedThreadPool::Allocate();
    ASSERT_TRUE(Inner->Create(4, 128 * 1024, TPri_Normal, "WrappedPool"));
    std::vector<EQueuedWorkPriority> Mapped;
    // The limit of 1 is far below the four threads of the inner pool, so any overlap would be the
    // wrapper's doing. The callback records the priority it is given and returns another one for
    // the inner pool.
    FQueuedThreadPoolWrapper Wrapper(Inner.get(), 1,
                                     [&](EQueuedWorkPriority Priority)
                                     {
                                         Mapped.push_back(Priority);
                                         return EQueuedWorkPriority::Lowest;
                                     });
    EXPECT_EQ(Wrapper.GetNumThreads(), 1);

    std::atomic<int> Running{0}, Peak{0}, Done{0};
    std::vector<std::unique_ptr<FConcurrencyWork>> Works;
    for (int Index = 0; Index < 50; ++Index)
    {
        Works.push_back(std::make_unique<FConcurrencyWork>(Running, Peak, Done));
        Wrapper.AddQueuedWork(Works.back().get(), EQueuedWorkPriority::High);
    }
    Wrapper.Destroy();
    EXPECT_EQ(Done.load(), 50);
    // Exactly 1 means that work did run and that no two items overlapped.
    EXPECT_EQ(Peak.load(), 1);
    EXPECT_EQ(Mapped, std::vector<EQueuedWorkPriority>(50, EQueuedWorkPriority::High));
}

TEST(QueuedThreadPoolWrapper, RetractsAndAbandonsWorkItHasNotHandedOn)
{
    auto Inner = FQueuedThreadPool::Allocate();
    ASSERT_TRUE(Inner->Create(1, 128 * 1024, TPri_Normal, "WrappedPool"));
    FQueuedThreadPoolWrapper Wrapper(Inner.get(), 1);
    FGateWork Gate;
    // The gate takes the wrapper's only slot, so the two items added later stay in the wrapper and
    // don't reach the inner pool.
    Wrapper.AddQueuedWork(&Gate);
    ASSERT_TRUE(Gate.Started->Wait(10000));
    std::atomic<int> Running{0}, Peak{0}, Done{0};
    FConcurrencyWork Retracted(Running, Peak, Done), Abandoned(Running, Peak, Done);
    Wrapper.AddQueuedWork(&Retracted);
    Wrapper.AddQueuedWork(&Abandoned);
    EXPECT_TRUE(Wrapper.RetractQueuedWork(&Retracted));
    // Destroy waits for the running gate, so it needs its own thread; this one has to open the
    // gate.
    std::thread Destroyer([&] { Wrapper.Destroy(); });
    // Leaves the loop only once an item was abandoned, while the gate is still closed. Opening it
    // earlier could let the queued item run instead.
    while (Done.load() == 0)
        std::this_thread::yield();
    Gate.Release->Trigger();
    Destroyer.join();
    EXPECT_EQ(Done.load(), 1); // the abandoned one; the retracted one belongs to the caller again
    EXPECT_EQ(Peak.load(), 0);
}

TEST(QueuedThreadPoolTaskGraphWrapper, DestructionWaitsForEveryItem)
{
    std::atomic<int> Running{0}, Peak{0}, Done{0};
    // Declared outside the block so that the items outlive the pool, whose destructor waits for
    // them.
    std::vector<std::unique_ptr<FConcurrencyWork>> Works;
    {
        FQueuedThreadPoolTaskGraphWrapper Pool(ENamedThreads::AnyBackgroundThreadNormalTask);
        EXPECT_GE(Pool.GetNumThreads(), 1);
        for (int Index = 0; Index < 20; ++Index)
        {
            Works.push_back(std::make_unique<FConcurrencyWork>(Running, Peak, Done));
            Pool.AddQueuedWork(Works.back().get());
        }
        // Work handed to this pool can't be taken back, so all 20 items are expected to finish.
        EXPECT_FALSE(Pool.RetractQueuedWork(Works.front().get()));
    }
    EXPECT_EQ(Done.load(), 20);
}
