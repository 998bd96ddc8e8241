// A fixed set of threads that run queued work items by priority, and the engine's global pool.
// Any thread.
#pragma once
#include "CoreTypes.h"
#include "HAL/RunnableThread.h"
#include <memory>

enum class EQueuedWorkPriority : uint8
{
    Blocking,
    Highest,
    High,
    Normal,
    Low,
    Lowest
};

enum class EQueuedWorkFlags : uint8
{
    None = 0,
    // Never picked up by a thread that is itself waiting for other work.
    DoNotRunInsideBusyWait = 1 << 0
};

// A unit of pool work; the pool never owns it. Exactly one of the two hooks runs, on a pool thread
// (DoThreadedWork) or on the thread that destroys the pool (Abandon).
class IQueuedWork
{
public:
    virtual void DoThreadedWork() = 0;
    virtual void Abandon() = 0;
    virtual EQueuedWorkFlags GetQueuedWorkFlags() const { return EQueuedWorkFlags::None; }
    // Bytes the work will need, or -1 when unknown.
    virtual int64 GetRequiredMemory() const { return -1; }
    virtual const char* GetDebugName() const { return nullptr; }
    virtual ~IQueuedWork() = default;
};

class FQueuedThreadPool
{
public:
    static std::unique_ptr<FQueuedThreadPool> Allocate();
    FQueuedThreadPool();
    virtual ~FQueuedThreadPool();
    FQueuedThreadPool(const FQueuedThreadPool&) = delete;
    FQueuedThreadPool& operator=(const FQueuedThreadPool&) = delete;

    // Starts the threads, named "<Name> <index>". False when a thread could not start (the pool is
    // then destroyed again) or the pool already runs.
    virtual bool Create(uint32 InNumQueuedThreads, uint32 StackSize = 128 * 1024,
                        EThreadPriority ThreadPriority = TPri_Normal, const char* Name = "UnknownThreadPool");
    // Abandons the work still queued, waits for the running items and joins the threads.
    virtual void Destroy();
    // Higher priorities first, FIFO within one. Work added to a pool that is not running is abandoned
    // at once on the caller.
    virtual void AddQueuedWork(IQueuedWork* InQueuedWork,
                               EQueuedWorkPriority InPriority = EQueuedWorkPriority::Normal);
    // Takes back work that no thread has picked up yet; returns whether it did.
    virtual bool RetractQueuedWork(IQueuedWork* InQueuedWork);
    virtual int32 GetNumThreads() const;

private:
    struct FImpl;
    std::unique_ptr<FImpl> Impl;
};

// The engine's global pool, created by FTaskGraphInterface::Startup and null before it and after
// Shutdown.
extern FQueuedThreadPool* GThreadPool;
