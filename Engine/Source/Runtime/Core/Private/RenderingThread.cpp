/*
 * Runs render commands in order on a dedicated thread, or directly on the caller when that thread
 * is not running. Queued commands are numbered by EnqueuedCount, and ExecutedCount follows as they
 * finish. A fence queues an empty command, remembers its number and is complete once the executed
 * count reaches it. One mutex and one condition variable serve both the thread waiting for work
 * and the callers waiting on fences.
 */
#include "RenderingThread.h"

#include "Async/TaskGraphInterfaces.h"
#include "HAL/Runnable.h"
#include "HAL/RunnableThread.h"
#include "ThreadingBase.h"
#include "ThreadingState.h"

#include <chrono>

namespace
{
class FRenderingThreadRunnable : public FRunnable
{
public:
    explicit FRenderingThreadRunnable(FRenderingThreadState& InRendering) : Rendering(InRendering) {}

    bool Init() override
    {
        Rendering.ThreadId.store(std::this_thread::get_id());
        return true;
    }

    uint32 Run() override
    {
        std::unique_lock Lock(Rendering.Mutex);
        for (;;)
        {
            Rendering.Condition.wait(Lock, [this]
                                     { return !Rendering.Commands.empty() || Rendering.bStopRequested; });
            // An empty queue after the wait means a stop was requested, so everything queued
            // earlier has already run. bRunning is cleared under the same lock as this test, so no
            // command can slip into a queue that nobody will serve.
            if (Rendering.Commands.empty())
            {
                Rendering.bRunning = false;
                Rendering.ThreadId.store(std::thread::id());
                return 0;
            }
            TFunction<void(FRHICommandListImmediate&)> Command = std::move(Rendering.Commands.front());
            Rendering.Commands.pop_front();
            // Unlocked while the command runs, so other threads can go on queueing.
            Lock.unlock();
            Command(Rendering.CommandList);
            Command = nullptr; // captures die on this thread, before the fence reports completion
            Lock.lock();
            // Counted only after the command has run. As the queue is first in, first out, a count
            // of n means the first n commands are done.
            ++Rendering.ExecutedCount;
            Rendering.Condition.notify_all();
        }
    }

private:
    FRenderingThreadState& Rendering;
};

// Queues the command for the rendering thread; false when it must run inline instead.
bool TryQueue(FRenderingThreadState& Rendering, TFunction<void(FRHICommandListImmediate&)>& Command,
              uint64* OutCommandIndex)
{
    // A command issued by the rendering thread runs at once, ahead of those still queued.
    if (IsInActualRenderingThread())
        return false;
    std::lock_guard Lock(Rendering.Mutex);
    // Command has not been moved from on this path, so the caller can still invoke it.
    if (!Rendering.bRunning)
        return false;
    Rendering.Commands.push_back(std::move(Command));
    *OutCommandIndex = ++Rendering.EnqueuedCount;
    Rendering.Condition.notify_all();
    return true;
}
} // namespace

void StartRenderingThread()
{
    FRenderingThreadState& Rendering = GetCoreThreadingState().Rendering;
    {
        std::lock_guard Lock(Rendering.Mutex);
        if (Rendering.bRunning || Rendering.Thread != nullptr)
            return;
        // Set before the thread exists, so commands issued while it is being created are queued
        // rather than run inline.
        Rendering.bRunning = true;
        Rendering.bStopRequested = false;
    }
    Rendering.Runnable = std::make_unique<FRenderingThreadRunnable>(Rendering);
    Rendering.Thread.reset(
        FRunnableThread::Create(Rendering.Runnable.get(), "RenderThread", 0, TPri_AboveNormal));
    if (Rendering.Thread == nullptr)
    {
        std::lock_guard Lock(Rendering.Mutex);
        Rendering.bRunning = false;
    }
}

void Velmora::Detail::StopRenderingThread(FRenderingThreadState& Rendering)
{
    {
        std::lock_guard Lock(Rendering.Mutex);
        if (Rendering.Thread == nullptr)
            return;
        Rendering.bStopRequested = true;
    }
    Rendering.Condition.notify_all();
    // Done without the mutex, which the thread needs to finish its queue. The runnable goes
    // afterwards because the thread uses it until the join.
    Rendering.Thread.reset(); // joins once the queue is drained
    Rendering.Runnable.reset();
}

void StopRenderingThread()
{
    Velmora::Detail::StopRenderingThread(GetCoreThreadingState().Rendering);
}

bool IsRenderingThreadRunning()
{
    FRenderingThreadState& Rendering = GetCoreThreadingState().Rendering;
    std::lock_guard Lock(Rendering.Mutex);
    return Rendering.bRunning;
}

void EnqueueRenderCommand(const char* /*Name*/, TFunction<void(FRHICommandListImmediate&)> Command)
{
    FRenderingThreadState& Rendering = GetCoreThreadingState().Rendering;
    uint64 CommandIndex = 0;
    if (!TryQueue(Rendering, Command, &CommandIndex))
        Command(Rendering.CommandList);
}

void FlushRenderingCommands()
{
    // The rendering thread would otherwise wait for itself.
    if (IsInActualRenderingThread())
        return;
    FRenderCommandFence Fence;
    Fence.BeginFence();
    Fence.Wait();
}

// Alternates two fences so that the caller runs about one frame ahead. With FrameIndex 0 it starts
// fence 0, then waits on fence 1, which the previous call started.
void FFrameEndSync::Sync()
{
    Fences[FrameIndex].BeginFence();
    FrameIndex = 1 - FrameIndex;
    Fences[FrameIndex].Wait(true);
}

void FRenderCommandFence::BeginFence()
{
    FRenderingThreadState& Rendering = GetCoreThreadingState().Rendering;
    TFunction<void(FRHICommandListImmediate&)> Marker = [](FRHICommandListImmediate&) {};
    // Remains 0 when the marker is not queued, which makes the fence complete at once. If five
    // commands were queued before, the marker is number 6 and the fence completes when
    // ExecutedCount reaches 6.
    CommandIndex = 0;
    TryQueue(Rendering, Marker, &CommandIndex);
}

bool FRenderCommandFence::IsFenceComplete() const
{
    FRenderingThreadState& Rendering = GetCoreThreadingState().Rendering;
    std::lock_guard Lock(Rendering.Mutex);
    return Rendering.ExecutedCount >= CommandIndex;
}

void FRenderCommandFence::Wait(bool bProcessGameThreadTasks) const
{
    FRenderingThreadState& Rendering = GetCoreThreadingState().Rendering;
    std::unique_lock Lock(Rendering.Mutex);
    const auto IsComplete = [&] { return Rendering.ExecutedCount >= CommandIndex; };
    // Only the game thread can drain its own tasks, so other threads simply block.
    if (!bProcessGameThreadTasks || !IsInGameThread())
    {
        Rendering.Condition.wait(Lock, IsComplete);
        return;
    }
    // Commands may wait for game-thread tasks; keep draining them between short waits.
    while (!Rendering.Condition.wait_for(Lock, std::chrono::milliseconds(1), IsComplete))
    {
        // The tasks may queue render commands, which takes this same mutex.
        Lock.unlock();
        ProcessGameThreadTasks();
        Lock.lock();
    }
}
