// FAsyncTask: owns one task object (any type with DoWork()) and runs it once on a pool or on the
// caller, with completion the owner can poll or wait for. Owner's thread; the work runs on a pool thread.
#pragma once
#include "Async/QueuedThreadPool.h"
#include "HAL/Event.h"
#include <atomic>
#include <utility>

template <typename TTask> class FAsyncTask : private IQueuedWork
{
public:
    template <typename... ArgTypes>
    explicit FAsyncTask(ArgTypes&&... Args) : Task(std::forward<ArgTypes>(Args)...)
    {
        DoneEvent->Trigger(); // an idle task counts as done
    }
    // Takes back work not yet started; otherwise waits for it, since the pool still holds this object.
    ~FAsyncTask() override
    {
        if (!Cancel())
            DoneEvent->Wait();
    }
    FAsyncTask(const FAsyncTask&) = delete;
    FAsyncTask& operator=(const FAsyncTask&) = delete;

    // Queues the work on InQueuedPool; a null pool runs it at once on the caller. A task runs once
    // per start; starting a task that is still queued or running does nothing.
    void StartBackgroundTask(FQueuedThreadPool* InQueuedPool = GThreadPool,
                             EQueuedWorkPriority InPriority = EQueuedWorkPriority::Normal,
                             EQueuedWorkFlags InFlags = EQueuedWorkFlags::None, int64 InRequiredMemory = -1,
                             const char* InDebugName = nullptr)
    {
        if (!BeginStart())
            return;
        Flags = InFlags;
        RequiredMemory = InRequiredMemory;
        DebugName = InDebugName;
        if (InQueuedPool == nullptr)
        {
            DoThreadedWork();
            return;
        }
        QueuedPool = InQueuedPool;
        InQueuedPool->AddQueuedWork(this, InPriority);
    }
    void StartSynchronousTask()
    {
        if (BeginStart())
            DoThreadedWork();
    }

    // True once the work has run (or was cancelled), and before any start.
    bool IsDone() const { return DoneEvent->Wait(0); }
    bool IsWorkDone() const { return IsDone(); }
    // Waits until the work has run; with bDoWorkOnThisThreadIfNotStarted, work still queued is taken
    // back and run here instead.
    void EnsureCompletion(bool bDoWorkOnThisThreadIfNotStarted = true)
    {
        FQueuedThreadPool* Pool = QueuedPool.load();
        if (bDoWorkOnThisThreadIfNotStarted && Pool != nullptr && Pool->RetractQueuedWork(this))
            DoThreadedWork();
        DoneEvent->Wait();
    }
    // Takes back work that has not started; returns whether it did (the work then never runs).
    bool Cancel()
    {
        FQueuedThreadPool* Pool = QueuedPool.load();
        if (Pool != nullptr && Pool->RetractQueuedWork(this))
        {
            QueuedPool = nullptr;
            DoneEvent->Trigger();
            return true;
        }
        return IsDone();
    }

    TTask& GetTask() { return Task; }
    const TTask& GetTask() const { return Task; }

private:
    bool BeginStart()
    {
        if (!IsDone())
            return false;
        DoneEvent->Reset();
        return true;
    }
    void DoThreadedWork() override
    {
        Task.DoWork();
        QueuedPool = nullptr;
        DoneEvent->Trigger();
    }
    // A pool going away still runs the work, so its results are never silently lost.
    void Abandon() override { DoThreadedWork(); }
    EQueuedWorkFlags GetQueuedWorkFlags() const override { return Flags; }
    int64 GetRequiredMemory() const override { return RequiredMemory; }
    const char* GetDebugName() const override { return DebugName; }

    TTask Task;
    FEventRef DoneEvent{EEventMode::ManualReset};
    std::atomic<FQueuedThreadPool*> QueuedPool{nullptr};
    EQueuedWorkFlags Flags = EQueuedWorkFlags::None;
    int64 RequiredMemory = -1;
    const char* DebugName = nullptr;
};
