/*
 * Checks how work moves between threads: the game thread queue, the worker pool and ParallelFor.
 * The test body acts as the game thread, so tasks posted to that queue wait until it calls
 * ProcessGameThreadTasks, which returns how many it ran. Events tell the body when a worker has
 * reached a given point. The worker pool is shared by the whole process, so tests that need a
 * certain number of workers shut it down and start it again first.
 */
#include "Async/Async.h"
#include "Async/ParallelFor.h"
#include "Async/TaskGraphInterfaces.h"
#include "HAL/Event.h"
#include "ThreadingBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

TEST(GameThreadQueue, WorkPostedFromWorkersRunsOnlyWhenDrainedInPostingOrder)
{
    std::vector<int> Order;
    std::atomic<int> OffGameThreadRuns{0};
    // Triggered after the fifth post, so once the wait succeeds all five tasks are in the queue.
    // Order needs no lock because only the draining thread writes to it.
    FEventRef Posted(EEventMode::ManualReset);
    AsyncTask(ENamedThreads::AnyBackgroundThreadNormalTask,
              [&]
              {
                  for (int Index = 0; Index < 5; ++Index)
                      AsyncTask(ENamedThreads::GameThread,
                                [&, Index]
                                {
                                    if (!IsInGameThread())
                                        ++OffGameThreadRuns;
                                    Order.push_back(Index);
                                });
                  Posted->Trigger();
              });
    ASSERT_TRUE(Posted->Wait(10000));
    // Nothing runs until the frame loop drains the queue.
    EXPECT_TRUE(Order.empty());
    EXPECT_EQ(ProcessGameThreadTasks(), 5);
    EXPECT_EQ(Order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(OffGameThreadRuns.load(), 0);
}

TEST(GameThreadQueue, TasksQueuedWhileDrainingWaitForTheNextDrain)
{
    int Runs = 0;
    AsyncTask(ENamedThreads::GameThread,
              [&]
              {
                  ++Runs;
                  AsyncTask(ENamedThreads::GameThread, [&] { ++Runs; });
              });
    // The inner task is posted while this drain is running and must not join it; otherwise a task
    // that posts itself again would keep the drain from ending.
    EXPECT_EQ(ProcessGameThreadTasks(), 1);
    EXPECT_EQ(Runs, 1);
    EXPECT_EQ(ProcessGameThreadTasks(), 1);
    EXPECT_EQ(Runs, 2);
    EXPECT_EQ(ProcessGameThreadTasks(), 0);
}

TEST(GameThreadQueue, DrainingOffTheGameThreadRunsNothing)
{
    bool bRan = false;
    AsyncTask(ENamedThreads::GameThread, [&] { bRan = true; });
    // Starts at -1 so that a 0 can only have come from the call on the other thread. The join
    // makes it readable here.
    int Drained = -1;
    std::thread([&] { Drained = ProcessGameThreadTasks(); }).join();
    EXPECT_EQ(Drained, 0);
    EXPECT_FALSE(bRan);
    // The refused drain must leave the task in the queue. Running it here also keeps it from
    // reaching a later test with a reference to a local that is gone.
    EXPECT_EQ(ProcessGameThreadTasks(), 1);
    EXPECT_TRUE(bRan);
}

TEST(TaskGraph, BackgroundTasksRunOnWorkers)
{
    FTaskGraphInterface::Shutdown(); // earlier work may have started the default set
    FTaskGraphInterface::Startup(3);
    EXPECT_TRUE(FTaskGraphInterface::IsRunning());
    EXPECT_EQ(FTaskGraphInterface::GetNumWorkerThreads(), 3);
    const ENamedThreads::Type Kinds[] = {ENamedThreads::AnyThread, ENamedThreads::AnyHiPriThreadNormalTask,
                                         ENamedThreads::AnyNormalThreadNormalTask,
                                         ENamedThreads::AnyBackgroundThreadNormalTask};
    for (ENamedThreads::Type Kind : Kinds)
    {
        SCOPED_TRACE(static_cast<int>(Kind));
        FEventRef Done;
        // Starts as true, so the check below passes only if the task ran and stored false.
        std::atomic<bool> bOnGameThread{true};
        AsyncTask(Kind,
                  [&]
                  {
                      bOnGameThread = IsInGameThread();
                      Done->Trigger();
                  });
        ASSERT_TRUE(Done->Wait(10000));
        EXPECT_FALSE(bOnGameThread.load());
    }
}

TEST(TaskGraph, ShutdownRunsTasksStillQueued)
{
    FTaskGraphInterface::Shutdown();
    // With a single worker held by the blocking task, the three counting tasks have nowhere to run
    // and stay queued.
    FTaskGraphInterface::Startup(1);
    FEventRef Release(EEventMode::ManualReset);
    FEventRef Blocking(EEventMode::ManualReset);
    std::atomic<int> Ran{0};
    AsyncTask(ENamedThreads::AnyThread,
              [&]
              {
                  Blocking->Trigger();
                  Release->Wait(10000);
              });
    // Waits until the worker is inside the blocking task, so the counting tasks are posted behind
    // it.
    ASSERT_TRUE(Blocking->Wait(10000));
    for (int Index = 0; Index < 3; ++Index)
        AsyncTask(ENamedThreads::AnyThread, [&] { ++Ran; });
    // The release comes from another thread because Shutdown has to wait for the held worker. It
    // may fire before or after Shutdown begins; the count must be 3 either way.
    std::thread Releaser([&] { Release->Trigger(); });
    FTaskGraphInterface::Shutdown();
    Releaser.join();
    EXPECT_EQ(Ran.load(), 3);
    EXPECT_FALSE(FTaskGraphInterface::IsRunning());
}

TEST(ParallelFor, CoversEveryIndexExactlyOnce)
{
    struct FCase
    {
        const char* Name;
        int32 Num;
        int32 MinBatchSize;
        EParallelForFlags Flags;
    };
    const FCase Cases[] = {
        {"empty", 0, 1, EParallelForFlags::None},
        {"negative count", -3, 1, EParallelForFlags::None},
        {"one", 1, 1, EParallelForFlags::None},
        {"two", 2, 1, EParallelForFlags::None},
        {"six directions", 6, 1, EParallelForFlags::BackgroundPriority | EParallelForFlags::Unbalanced},
        {"many balanced", 10007, 1, EParallelForFlags::None},
        {"many in large batches", 10007, 64, EParallelForFlags::None},
        {"batch larger than the count", 10, 64, EParallelForFlags::None},
        {"forced single thread", 500, 1, EParallelForFlags::ForceSingleThread},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const size_t Size = Case.Num > 0 ? static_cast<size_t>(Case.Num) : 0;
        // The trailing parentheses set all counters to zero, and the extra element keeps the array
        // from being empty when there is nothing to loop over.
        std::unique_ptr<std::atomic<int>[]> Hits(new std::atomic<int>[Size + 1]());
        ParallelFor(
            "ParallelFor Task", Case.Num, Case.MinBatchSize,
            [&](int32 Index)
            {
                // A failed ASSERT leaves only this lambda call, which is enough to skip the
                // increment and keep a bad index out of the array.
                ASSERT_GE(Index, 0);
                ASSERT_LT(Index, Case.Num);
                // Atomic because batches may run on several threads at once; a plain counter could
                // lose the second hit on an index.
                ++Hits[static_cast<size_t>(Index)];
            },
            Case.Flags);
        for (size_t Index = 0; Index < Size; ++Index)
            ASSERT_EQ(Hits[Index].load(), 1) << "index " << Index;
    }
}

TEST(ParallelFor, SingleThreadedFormsStayOnTheCaller)
{
    const std::thread::id Caller = std::this_thread::get_id();
    // Has no lock, so the test itself depends on the bodies running on one thread. The second loop
    // sets no flag: a count of one must stay on the caller by itself.
    std::set<std::thread::id> Threads;
    ParallelFor(
        100, [&](int32) { Threads.insert(std::this_thread::get_id()); }, true);
    ParallelFor(
        1, [&](int32) { Threads.insert(std::this_thread::get_id()); }, EParallelForFlags::None);
    EXPECT_EQ(Threads, std::set<std::thread::id>{Caller});
}

TEST(ParallelFor, NestedLoopsOnWorkersComplete)
{
    FTaskGraphInterface::Shutdown();
    FTaskGraphInterface::Startup(2);
    std::atomic<int> Total{0};
    // Eight outer bodies compete for two workers, and each waits for its own inner loop. If
    // waiting loops could hold all the workers without making progress, this would hang instead of
    // reaching 8 * 100 = 800.
    ParallelFor(
        8, [&](int32) { ParallelFor(100, [&](int32) { ++Total; }); }, EParallelForFlags::Unbalanced);
    EXPECT_EQ(Total.load(), 800);
}
