// Pools that run their work on another pool or on the task workers, for callers that need a pool
// object but not threads of their own. Any thread.
#pragma once
#include "Async/QueuedThreadPool.h"
#include "Async/TaskGraphInterfaces.h"
#include "Templates/Function.h"
#include <memory>

// Feeds work to a wrapped pool with at most MaxConcurrency items in it at a time (no limit when
// negative), after passing each priority through PriorityMapper. The wrapped pool must outlive it.
class FQueuedThreadPoolWrapper : public FQueuedThreadPool
{
public:
    explicit FQueuedThreadPoolWrapper(
        FQueuedThreadPool* InWrappedQueuedThreadPool, int32 InMaxConcurrency = -1,
        TFunction<EQueuedWorkPriority(EQueuedWorkPriority)> InPriorityMapper = nullptr);
    ~FQueuedThreadPoolWrapper() override;

    // Has no threads of its own to start.
    bool Create(uint32 InNumQueuedThreads, uint32 StackSize = 128 * 1024,
                EThreadPriority ThreadPriority = TPri_Normal,
                const char* Name = "UnknownThreadPool") override;
    // Abandons the work not yet handed to the wrapped pool and waits for the rest.
    void Destroy() override;
    void AddQueuedWork(IQueuedWork* InQueuedWork,
                       EQueuedWorkPriority InPriority = EQueuedWorkPriority::Normal) override;
    bool RetractQueuedWork(IQueuedWork* InQueuedWork) override;
    // The most items that run at once.
    int32 GetNumThreads() const override;

private:
    struct FState;
    std::shared_ptr<FState> State;
};

// Runs each item as a task of the given kind; destruction waits until every item has run.
class FQueuedThreadPoolTaskGraphWrapper : public FQueuedThreadPool
{
public:
    explicit FQueuedThreadPoolTaskGraphWrapper(
        ENamedThreads::Type InDesiredThread = ENamedThreads::AnyThread);
    ~FQueuedThreadPoolTaskGraphWrapper() override;

    bool Create(uint32 InNumQueuedThreads, uint32 StackSize = 128 * 1024,
                EThreadPriority ThreadPriority = TPri_Normal,
                const char* Name = "UnknownThreadPool") override;
    // Waits for the items already handed to the workers; they cannot be taken back.
    void Destroy() override;
    void AddQueuedWork(IQueuedWork* InQueuedWork,
                       EQueuedWorkPriority InPriority = EQueuedWorkPriority::Normal) override;
    bool RetractQueuedWork(IQueuedWork* InQueuedWork) override;
    int32 GetNumThreads() const override;

private:
    struct FState;
    std::shared_ptr<FState> State;
    ENamedThreads::Type DesiredThread;
};
