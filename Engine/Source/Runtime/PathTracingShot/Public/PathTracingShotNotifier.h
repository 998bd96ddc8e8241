// Product code kept in the engine tree.
// The renderer's shot notifier: the application hands over a delegate that the render thread runs after
// every scene frame rendered with ray tracing, and the path tracer publishes its accumulation progress.
// One process-wide instance owns an idle worker thread "PathTracingGlobalVariablesThread" that parks
// while a published progress of 1.0 holds and runs again at 0.0.
#pragma once
#include "Containers/Queue.h"
#include "CoreTypes.h"
#include "Delegates/Delegate.h"
#include "HAL/Runnable.h"
#include <condition_variable>
#include <mutex>

class FRunnableThread;

using FPathTracingShotDelegate = TDelegate<void(bool)>;

class FPathTracingGlobalsThread : public FRunnable
{
public:
    // Starts the worker thread. Any thread.
    FPathTracingGlobalsThread();
    // Wakes the worker even while it is parked, waits for it, then releases the delegates.
    ~FPathTracingGlobalsThread() override;
    FPathTracingGlobalsThread(const FPathTracingGlobalsThread&) = delete;
    FPathTracingGlobalsThread& operator=(const FPathTracingGlobalsThread&) = delete;

    // Any thread. Queues a copy; the next NotifyShot adopts the newest queued delegate.
    void SetShotDelegate(const FPathTracingShotDelegate& Delegate);
    // Render thread. Keeps the pair as the latest values; exactly 1.0 parks the worker and exactly
    // 0.0 lets it run again. Parking does not count: one 0.0 undoes any number of 1.0.
    void PublishProgress(bool bStillRendering, float Progress);
    // Render thread. Adopts the handed-over delegate, if any, and runs it with Value. A weak binding
    // whose target is gone runs nothing; a live target is kept alive for the call.
    void NotifyShot(bool Value);

    // Render thread: the last published pair (false and 0 before any).
    bool GetLatestStillRendering() const { return bLatestStillRendering; }
    float GetLatestProgress() const { return LatestProgress; }
    // Any thread. Waits until the worker itself reports that it is (or is not) parked at the pause
    // gate; false when TimeoutMs passed first.
    bool WaitForWorkerParked(bool bParked, uint32 TimeoutMs) const;
    // Null only when the platform refused the thread.
    const FRunnableThread* GetThread() const { return Thread; }

protected:
    bool Init() override { return true; }
    uint32 Run() override;
    void Stop() override;

private:
    TQueue<FPathTracingShotDelegate, EQueueMode::Mpsc> DelegateQueue;
    FPathTracingShotDelegate ShotDelegate; // render thread only
    bool bLatestStillRendering = false;
    float LatestProgress = 0.0f;

    // The pause gate and the stop request share one lock, so a stop can never be missed by a worker
    // that is about to park.
    mutable std::mutex GateMutex;
    mutable std::condition_variable GateChanged;
    bool bPauseRequested = false;
    bool bStopRequested = false;
    bool bWorkerParked = false;

    FRunnableThread* Thread = nullptr;
};

// The process-wide notifier, created with its thread on first use and destroyed at process exit.
// Any thread.
FPathTracingGlobalsThread& PathTracingGlobalsThreadInstance();
// Any thread; the application core binds the game instance's shot flag here at start.
void SetPathTracingShotDelegate(const FPathTracingShotDelegate& Delegate);
// Render thread, from the path tracer.
void PublishPathTracingProgress(bool bStillRendering, float Progress);
// Render thread, once per scene frame rendered with ray tracing enabled.
void NotifyPathTracingShot(bool Value);
