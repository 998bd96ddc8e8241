// The process-wide time, frame and thread state of Core, in one owner. Built while the program loads
// (so the loading thread becomes the game thread) and torn down at exit, which stops the rendering
// thread and joins the workers.
#pragma once
#include "Containers/Ticker.h"
#include "HAL/Event.h"
#include "Rendering/RHICommandListImmediate.h"
#include "Templates/Function.h"
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class FQueuedThreadPool;
class FRunnable;
class FRunnableThread;
class FTickableGameObject;

struct FRenderingThreadState
{
    std::mutex Mutex;
    std::condition_variable Condition;
    std::deque<TFunction<void(FRHICommandListImmediate&)>> Commands;
    // Commands enqueued to the thread and run by it, counted across restarts; fences compare them.
    uint64 EnqueuedCount = 0;
    uint64 ExecutedCount = 0;
    // Cleared by the thread itself once it has drained the queue after a stop request, under Mutex,
    // so that no command can be queued after the last one it runs.
    bool bRunning = false;
    bool bStopRequested = false;
    std::atomic<std::thread::id> ThreadId{};
    FRHICommandListImmediate CommandList;
    std::unique_ptr<FRunnable> Runnable;
    std::unique_ptr<FRunnableThread> Thread;
};

struct FCoreThreadingState
{
    FCoreThreadingState();
    ~FCoreThreadingState();

    // FPlatformTime test override.
    std::atomic<bool> bClockOverridden{false};
    std::atomic<double> ClockOverrideSeconds{0.0};

    // FApp frame times, game thread.
    double DeltaTime = 1.0 / 30.0;
    double CurrentTime = 0.0;
    double LastTime = 0.0;

    std::atomic<std::thread::id> GameThreadId{};

    std::mutex EventPoolMutex;
    std::vector<std::unique_ptr<FEvent>> FreeEvents[2]; // [bIsManualReset]

    // Registered tickables; entries are nulled rather than erased while a pass runs.
    std::mutex TickableMutex;
    std::vector<FTickableGameObject*> Tickables;
    bool bTickingObjects = false;

    FTSTicker CoreTicker;

    std::mutex GameThreadMutex;
    std::deque<TFunction<void()>> GameThreadTasks;

    // Declared after everything their threads may touch, so they are torn down first.
    std::mutex TaskGraphMutex;
    std::unique_ptr<FQueuedThreadPool> TaskWorkers;
    std::unique_ptr<FQueuedThreadPool> GlobalPool;
    FRenderingThreadState Rendering;
};

FCoreThreadingState& GetCoreThreadingState();

namespace Velmora::Detail
{
// Teardown steps the state's destructor shares with the public stop functions.
void StopRenderingThread(FRenderingThreadState& Rendering);
void ShutdownTaskGraph(FCoreThreadingState& State);
} // namespace Velmora::Detail
