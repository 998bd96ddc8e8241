// The task system: worker threads for background tasks and the game-thread queue the engine loop
// drains once per frame.
#pragma once
#include "CoreTypes.h"
#include "Templates/Function.h"

namespace ENamedThreads
{
enum Type : int32
{
    // Queued for the game thread; runs when the engine loop drains the queue.
    GameThread,
    // Any task worker. The workers are one shared set, so the priority classes run side by side.
    AnyThread,
    AnyHiPriThreadNormalTask,
    AnyNormalThreadNormalTask,
    AnyBackgroundThreadNormalTask
};
} // namespace ENamedThreads

class FTaskGraphInterface
{
public:
    // Starts the task workers and the global thread pool (GThreadPool) with NumWorkers threads each,
    // or one less than the number of cores (at least 2) for a negative count. Background work queued
    // before the engine loop calls this starts them with the default count. Does nothing while they
    // run. Game thread.
    static void Startup(int32 NumWorkers = -1);
    // Runs the queued background tasks, abandons queued pool work and joins every worker.
    // Game thread.
    static void Shutdown();
    static bool IsRunning();
    static int32 GetNumWorkerThreads();
};

// Runs Function on the given thread: background kinds on a task worker, GameThread through the
// game-thread queue (never inline, even when called there). Any thread.
void AsyncTask(ENamedThreads::Type Thread, TFunction<void()> Function);

// Runs the game-thread tasks queued before the call, in the order they were queued; tasks they queue
// wait for the next call. Returns how many ran. Game thread (elsewhere it runs nothing and returns 0).
int32 ProcessGameThreadTasks();
