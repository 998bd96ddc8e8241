/*
 * Drives render commands, fences and the frame-end sync both with and without a rendering thread.
 * Without one, commands run at once on the caller; with one, they queue up and run in order on
 * that thread. Tests hold the queue with a command that waits on an event, look at the state
 * meanwhile, then trigger the event and wait through a fence or a flush. Commands capture locals
 * by reference, so those locals must outlive the commands that use them.
 */
#include "Async/TaskGraphInterfaces.h"
#include "HAL/Event.h"
#include "RenderingThread.h"
#include "ThreadingBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Starts the rendering thread for one test and stops it again, whatever the test does.
struct FScopedRenderingThread
{
    FScopedRenderingThread() { StartRenderingThread(); }
    ~FScopedRenderingThread() { StopRenderingThread(); }
};
} // namespace

TEST(RenderingThread, WithoutTheThreadCommandsRunInlineOnTheCaller)
{
    // The thread is global state, so this holds only if earlier tests have stopped it.
    ASSERT_FALSE(IsRenderingThreadRunning());
    // With no thread running, the caller stands in for it; only the "actual" check tells the two
    // apart.
    EXPECT_TRUE(IsInRenderingThread());
    EXPECT_FALSE(IsInActualRenderingThread());
    std::vector<std::string> Ran;
    ENQUEUE_RENDER_COMMAND(RenderExportMarkGPU)
    (
        [&](FRHICommandListImmediate&)
        {
            Ran.push_back("with list");
            EXPECT_TRUE(IsInGameThread());
        });
    ENQUEUE_RENDER_COMMAND(NoArgument)([&] { Ran.push_back("no argument"); });
    EXPECT_EQ(Ran, (std::vector<std::string>{"with list", "no argument"}));

    FRenderCommandFence Fence;
    EXPECT_TRUE(Fence.IsFenceComplete()); // never begun
    Fence.BeginFence();
    EXPECT_TRUE(Fence.IsFenceComplete());
    Fence.Wait();
    FlushRenderingCommands();
}

TEST(RenderingThread, RunsCommandsInOrderOnItsOwnThread)
{
    FScopedRenderingThread Rendering;
    ASSERT_TRUE(IsRenderingThreadRunning());
    EXPECT_FALSE(IsInRenderingThread());
    // Order and ThreadName need no lock: only the rendering thread writes them, and the test reads
    // them after the flush.
    std::vector<int> Order;
    std::atomic<int> OnGameThread{0};
    std::atomic<int> OffRenderingThread{0};
    std::string ThreadName;
    for (int Index = 0; Index < 100; ++Index)
        ENQUEUE_RENDER_COMMAND(Ordered)
    (
        [&, Index](FRHICommandListImmediate&)
        {
            OnGameThread += IsInGameThread() ? 1 : 0;
            OffRenderingThread += (IsInRenderingThread() && IsInActualRenderingThread()) ? 0 : 1;
            Order.push_back(Index);
            char Name[32] = {};
            pthread_getname_np(pthread_self(), Name, sizeof(Name));
            ThreadName = Name;
        });
    FlushRenderingCommands();
    ASSERT_EQ(Order.size(), 100u);
    for (int Index = 0; Index < 100; ++Index)
        EXPECT_EQ(Order[static_cast<size_t>(Index)], Index);
    EXPECT_EQ(OnGameThread.load(), 0);
    EXPECT_EQ(OffRenderingThread.load(), 0);
    EXPECT_EQ(ThreadName, "RenderThread");
}

TEST(RenderingThread, FenceCompletesOnlyAfterEarlierCommands)
{
    FScopedRenderingThread Rendering;
    FEventRef Release(EEventMode::ManualReset);
    std::atomic<bool> bBlockerDone{false};
    ENQUEUE_RENDER_COMMAND(Blocker)
    (
        [&]
        {
            Release->Wait(10000);
            bBlockerDone = true;
        });
    FRenderCommandFence Fence;
    Fence.BeginFence();
    // The blocker is still waiting on Release, so the fence queued behind it cannot have been
    // reached.
    EXPECT_FALSE(Fence.IsFenceComplete());
    Release->Trigger();
    Fence.Wait();
    EXPECT_TRUE(Fence.IsFenceComplete());
    EXPECT_TRUE(bBlockerDone.load());
}

TEST(RenderingThread, CommandsEnqueuedOnTheRenderingThreadRunInline)
{
    FScopedRenderingThread Rendering;
    std::vector<std::string> Order;
    ENQUEUE_RENDER_COMMAND(Outer)
    (
        [&]
        {
            Order.push_back("outer begin");
            // Run inline, "inner" lands between the two outer entries. If it were queued, it would
            // come after "outer end".
            ENQUEUE_RENDER_COMMAND(Inner)([&] { Order.push_back("inner"); });
            FlushRenderingCommands(); // must not wait for itself
            Order.push_back("outer end");
        });
    FlushRenderingCommands();
    EXPECT_EQ(Order, (std::vector<std::string>{"outer begin", "inner", "outer end"}));
}

TEST(RenderingThread, FenceWaitCanServeGameThreadTasks)
{
    FScopedRenderingThread Rendering;
    FEventRef GameThreadRan(EEventMode::ManualReset);
    std::atomic<bool> bCommandSawTask{false};
    // The command needs work that only the game thread can do.
    ENQUEUE_RENDER_COMMAND(NeedsGameThread)
    (
        [&]
        {
            // This task can run only while the game thread serves its tasks, yet that thread is
            // about to wait for this very command.
            AsyncTask(ENamedThreads::GameThread, [&] { GameThreadRan->Trigger(); });
            bCommandSawTask = GameThreadRan->Wait(10000);
        });
    FRenderCommandFence Fence;
    Fence.BeginFence();
    // Passing true lets the wait run game-thread tasks. Otherwise each side would wait for the
    // other until the command's 10 second timeout, and bCommandSawTask would stay false.
    Fence.Wait(true);
    EXPECT_TRUE(bCommandSawTask.load());
}

TEST(RenderingThread, FrameEndSyncLeavesAtMostOneFrameInFlight)
{
    FScopedRenderingThread Rendering;
    FFrameEndSync FrameEnd;
    FEventRef Release(EEventMode::ManualReset);
    std::atomic<int32> FramesRendered{0};
    ENQUEUE_RENDER_COMMAND(FirstFrame)
    (
        [&]
        {
            Release->Wait(10000);
            ++FramesRendered;
        });
    // There is no earlier frame to wait for, so this must return while the first frame is still
    // blocked.
    FrameEnd.Sync();
    EXPECT_EQ(FramesRendered.load(), 0) << "the first frame's end must not wait for its own commands";

    ENQUEUE_RENDER_COMMAND(SecondFrame)([&] { ++FramesRendered; });
    // The next Sync blocks this thread until the first frame is done, so Release must be triggered
    // from another one. The short sleep gives Sync time to start waiting first.
    std::thread Releaser(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Release->Trigger();
        });
    FrameEnd.Sync();
    // The second frame may already have run as well, so the count is 1 or 2 here and exactly 2
    // only after the flush.
    EXPECT_GE(FramesRendered.load(), 1) << "the second frame's end waits for the first frame";
    Releaser.join();
    FlushRenderingCommands();
    EXPECT_EQ(FramesRendered.load(), 2);
}

TEST(RenderingThread, StopRunsQueuedCommandsThenFallsBackToInline)
{
    std::atomic<int> Ran{0};
    {
        FScopedRenderingThread Rendering;
        FEventRef Release(EEventMode::ManualReset);
        ENQUEUE_RENDER_COMMAND(Blocker)([&] { Release->Wait(10000); });
        for (int Index = 0; Index < 10; ++Index)
            ENQUEUE_RENDER_COMMAND(Queued)([&] { ++Ran; });
        // Stopping waits for the queued commands, and the first of them waits for Release, so
        // another thread has to trigger it.
        std::thread Releaser([&] { Release->Trigger(); });
        // The scope's destructor stops the thread again afterwards, so a second stop has to be
        // accepted.
        StopRenderingThread();
        Releaser.join();
        EXPECT_EQ(Ran.load(), 10);
        EXPECT_FALSE(IsRenderingThreadRunning());
    }
    bool bInline = false;
    // bInline can be a plain bool because the command has finished on this thread before the next
    // line.
    ENQUEUE_RENDER_COMMAND(AfterStop)([&] { bInline = IsInGameThread(); });
    EXPECT_TRUE(bInline);

    // A restart keeps fences working across the thread's lifetimes.
    FScopedRenderingThread Again;
    FRenderCommandFence Fence;
    Fence.BeginFence();
    Fence.Wait();
    EXPECT_TRUE(Fence.IsFenceComplete());
}

TEST(RenderingThread, MoveOnlyCapturesAreAccepted)
{
    FScopedRenderingThread Rendering;
    auto Value = std::make_unique<int>(3);
    std::atomic<int> Seen{0};
    // The unique_ptr makes this lambda impossible to copy, so the command must be moved all the
    // way to the rendering thread.
    ENQUEUE_RENDER_COMMAND(MoveOnly)
    ([&Seen, Value = std::move(Value)](FRHICommandListImmediate&) { Seen = *Value; });
    FlushRenderingCommands();
    EXPECT_EQ(Seen.load(), 3);
}
