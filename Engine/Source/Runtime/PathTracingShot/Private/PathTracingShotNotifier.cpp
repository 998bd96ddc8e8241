// Product code kept in the engine tree.
#include "PathTracingShotNotifier.h"

#include "HAL/RunnableThread.h"

#include <chrono>

FPathTracingGlobalsThread::FPathTracingGlobalsThread()
{
    Thread = FRunnableThread::Create(this, "PathTracingGlobalVariablesThread", 0, TPri_Normal, 0);
}

FPathTracingGlobalsThread::~FPathTracingGlobalsThread()
{
    // Deleting the thread object calls Stop and joins, so a parked worker cannot hold up process exit.
    delete Thread;
    Thread = nullptr;
}

void FPathTracingGlobalsThread::SetShotDelegate(const FPathTracingShotDelegate& Delegate)
{
    DelegateQueue.Enqueue(Delegate);
}

void FPathTracingGlobalsThread::PublishProgress(bool bStillRendering, float Progress)
{
    bLatestStillRendering = bStillRendering;
    LatestProgress = Progress;
    if (Progress != 1.0f && Progress != 0.0f)
    {
        return;
    }
    {
        std::lock_guard Lock(GateMutex);
        bPauseRequested = Progress == 1.0f;
    }
    GateChanged.notify_all();
}

void FPathTracingGlobalsThread::NotifyShot(bool Value)
{
    // Only the newest hand-over matters; older queued ones were superseded before they were seen.
    FPathTracingShotDelegate Incoming;
    bool bAdopted = false;
    while (DelegateQueue.Dequeue(Incoming))
    {
        bAdopted = true;
    }
    if (bAdopted)
    {
        ShotDelegate = std::move(Incoming);
    }
    ShotDelegate.ExecuteIfBound(Value);
}

bool FPathTracingGlobalsThread::WaitForWorkerParked(bool bParked, uint32 TimeoutMs) const
{
    std::unique_lock Lock(GateMutex);
    return GateChanged.wait_for(Lock, std::chrono::milliseconds(TimeoutMs),
                                [&] { return bWorkerParked == bParked; });
}

uint32 FPathTracingGlobalsThread::Run()
{
    std::unique_lock Lock(GateMutex);
    while (!bStopRequested)
    {
        if (bPauseRequested)
        {
            bWorkerParked = true;
            GateChanged.notify_all();
            GateChanged.wait(Lock, [&] { return !bPauseRequested || bStopRequested; });
            bWorkerParked = false;
            GateChanged.notify_all();
            continue;
        }
        // Idle: look at the stop request once a second, or at once when it or a pause arrives.
        GateChanged.wait_for(Lock, std::chrono::seconds(1),
                             [&] { return bStopRequested || bPauseRequested; });
    }
    return 0;
}

void FPathTracingGlobalsThread::Stop()
{
    {
        std::lock_guard Lock(GateMutex);
        bStopRequested = true;
    }
    GateChanged.notify_all();
}

FPathTracingGlobalsThread& PathTracingGlobalsThreadInstance()
{
    static FPathTracingGlobalsThread Instance;
    return Instance;
}

void SetPathTracingShotDelegate(const FPathTracingShotDelegate& Delegate)
{
    PathTracingGlobalsThreadInstance().SetShotDelegate(Delegate);
}

void PublishPathTracingProgress(bool bStillRendering, float Progress)
{
    PathTracingGlobalsThreadInstance().PublishProgress(bStillRendering, Progress);
}

void NotifyPathTracingShot(bool Value)
{
    PathTracingGlobalsThreadInstance().NotifyShot(Value);
}
