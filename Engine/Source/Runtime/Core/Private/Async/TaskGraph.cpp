/*
 * Runs functions on background workers, on the game thread or on a thread of their own. Two pools,
 * one for tasks and one for general pool work, are created together, either by Startup or by the
 * first call that needs them, and live in the shared threading state under TaskGraphMutex. Game
 * thread work takes another path: AsyncTask appends it to a list under GameThreadMutex, and it
 * runs when the game thread calls ProcessGameThreadTasks. Shutdown detaches both pools from the
 * shared state before destroying them.
 */
#include "Async/Async.h"
#include "Async/QueuedThreadPool.h"
#include "Async/TaskGraphInterfaces.h"
#include "HAL/RunnableThread.h"
#include "ThreadingBase.h"
#include "ThreadingState.h"

#include <algorithm>
#include <pthread.h>
#include <thread>

namespace
{
// Pool work wrapping a function. Abandoned work runs on the abandoning thread, so a future waiting
// for it is still fulfilled when the pools shut down.
class FFunctionWork : public IQueuedWork
{
public:
    explicit FFunctionWork(TFunction<void()> InFunction) : Function(std::move(InFunction)) {}
    void DoThreadedWork() override { RunAndDelete(); }
    void Abandon() override { RunAndDelete(); }

private:
    // The object frees itself, so it must be created with new and receive exactly one call to
    // DoThreadedWork or Abandon.
    void RunAndDelete()
    {
        Function();
        delete this;
    }
    TFunction<void()> Function;
};

// Leaves one core for other threads: 8 cores give 7 workers. hardware_concurrency may return 0
// when the count is unknown, and the lower bound then gives 2.
int32 DefaultWorkerCount()
{
    const int32 Cores = static_cast<int32>(std::thread::hardware_concurrency());
    return std::max(2, Cores - 1);
}

// The caller holds TaskGraphMutex. The first call fixes the worker count and later ones do nothing
// until shutdown clears TaskWorkers. A negative NumWorkers selects the default, 0 becomes 1, and
// both pools get the same count.
void StartupLocked(FCoreThreadingState& State, int32 NumWorkers)
{
    if (State.TaskWorkers != nullptr)
        return;
    const uint32 Count = static_cast<uint32>(NumWorkers < 0 ? DefaultWorkerCount() : std::max(1, NumWorkers));
    auto Workers = FQueuedThreadPool::Allocate();
    auto Pool = FQueuedThreadPool::Allocate();
    // Worker stacks match the main thread's, since tasks run the same code.
    constexpr uint32 StackSize = 8 * 1024 * 1024;
    Workers->Create(Count, StackSize, TPri_Normal, "TaskGraph");
    Pool->Create(Count, StackSize, TPri_Normal, "ThreadPool");
    State.TaskWorkers = std::move(Workers);
    State.GlobalPool = std::move(Pool);
    // A plain alias of the owned pool, so ShutdownTaskGraph must clear it when it takes the pool
    // away.
    GThreadPool = State.GlobalPool.get();
}

FQueuedThreadPool& EnsureTaskWorkers(FCoreThreadingState& State)
{
    std::lock_guard Lock(State.TaskGraphMutex);
    StartupLocked(State, -1);
    return *State.TaskWorkers;
}

FQueuedThreadPool& EnsureGlobalPool(FCoreThreadingState& State)
{
    std::lock_guard Lock(State.TaskGraphMutex);
    StartupLocked(State, -1);
    return *State.GlobalPool;
}

// Threads not listed, AnyThread included, map to Normal. GameThread does not get this far, since
// AsyncTask handles it first.
EQueuedWorkPriority PriorityFor(ENamedThreads::Type Thread)
{
    switch (Thread)
    {
    case ENamedThreads::AnyHiPriThreadNormalTask:
        return EQueuedWorkPriority::High;
    case ENamedThreads::AnyBackgroundThreadNormalTask:
        return EQueuedWorkPriority::Low;
    default:
        return EQueuedWorkPriority::Normal;
    }
}
} // namespace

void Velmora::Detail::ShutdownTaskGraph(FCoreThreadingState& State)
{
    // The pools move into locals so that IsRunning reports false and the mutex is free before
    // Destroy starts abandoning tasks.
    std::unique_ptr<FQueuedThreadPool> Workers;
    std::unique_ptr<FQueuedThreadPool> Pool;
    {
        std::lock_guard Lock(State.TaskGraphMutex);
        Workers = std::move(State.TaskWorkers);
        Pool = std::move(State.GlobalPool);
        GThreadPool = nullptr;
    }
    // Outside the lock: abandoned tasks run here and may queue more work.
    if (Workers != nullptr)
        Workers->Destroy();
    if (Pool != nullptr)
        Pool->Destroy();
}

void FTaskGraphInterface::Startup(int32 NumWorkers)
{
    FCoreThreadingState& State = GetCoreThreadingState();
    std::lock_guard Lock(State.TaskGraphMutex);
    StartupLocked(State, NumWorkers);
}

void FTaskGraphInterface::Shutdown()
{
    Velmora::Detail::ShutdownTaskGraph(GetCoreThreadingState());
}

bool FTaskGraphInterface::IsRunning()
{
    FCoreThreadingState& State = GetCoreThreadingState();
    std::lock_guard Lock(State.TaskGraphMutex);
    return State.TaskWorkers != nullptr;
}

// Asking for the count starts the pools if they are not running yet.
int32 FTaskGraphInterface::GetNumWorkerThreads()
{
    return EnsureTaskWorkers(GetCoreThreadingState()).GetNumThreads();
}

void AsyncTask(ENamedThreads::Type Thread, TFunction<void()> Function)
{
    FCoreThreadingState& State = GetCoreThreadingState();
    if (Thread == ENamedThreads::GameThread)
    {
        // Only queues the function, even when the caller is already on the game thread.
        std::lock_guard Lock(State.GameThreadMutex);
        State.GameThreadTasks.push_back(std::move(Function));
        return;
    }
    EnsureTaskWorkers(State).AddQueuedWork(new FFunctionWork(std::move(Function)), PriorityFor(Thread));
}

// Returns how many tasks ran, or 0 when called from another thread, in which case the list is left
// alone.
int32 ProcessGameThreadTasks()
{
    if (!IsInGameThread())
        return 0;
    FCoreThreadingState& State = GetCoreThreadingState();
    std::deque<TFunction<void()>> Tasks;
    {
        std::lock_guard Lock(State.GameThreadMutex);
        // Taking the whole list lets the tasks run without the lock, so they can call AsyncTask
        // themselves. What they queue for the game thread waits for the next call, which keeps
        // this loop finite.
        Tasks.swap(State.GameThreadTasks);
    }
    for (TFunction<void()>& Task : Tasks)
        Task();
    return static_cast<int32>(Tasks.size());
}

void Velmora::Detail::LaunchAsync(EAsyncExecution Execution, TFunction<void()> Work)
{
    switch (Execution)
    {
    case EAsyncExecution::TaskGraph:
        AsyncTask(ENamedThreads::AnyThread, std::move(Work));
        return;
    case EAsyncExecution::TaskGraphMainThread:
        AsyncTask(ENamedThreads::GameThread, std::move(Work));
        return;
    case EAsyncExecution::ThreadPool:
        EnsureGlobalPool(GetCoreThreadingState()).AddQueuedWork(new FFunctionWork(std::move(Work)));
        return;
    case EAsyncExecution::Thread:
        // Detached, so nothing here can join the thread; completion has to be signalled by Work
        // itself.
        StartNamedThread("AsyncThread", std::move(Work)).detach();
        return;
    }
}
