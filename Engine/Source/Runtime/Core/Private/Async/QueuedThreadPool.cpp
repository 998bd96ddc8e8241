/*
 * Runs queued work items on a fixed set of threads, most urgent first. Create starts the workers,
 * AddQueuedWork queues an item and wakes one of them, and each worker loops between WaitForWork
 * and the item's DoThreadedWork until Destroy stops it. One mutex guards the queues and the two
 * state flags, but items are run and abandoned outside it. The pool keeps plain pointers and does
 * not delete items, so an item must stay alive until it has been run, abandoned or retracted.
 */
#include "Async/QueuedThreadPool.h"

#include "HAL/Runnable.h"
#include "HAL/RunnableThread.h"
#include "String/Printf.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

FQueuedThreadPool* GThreadPool = nullptr;

namespace
{
// Relies on Lowest being the last priority and on the values counting up from 0, as they index
// Queues.
constexpr size_t NumPriorities = static_cast<size_t>(EQueuedWorkPriority::Lowest) + 1;
}

struct FQueuedThreadPool::FImpl
{
    class FWorker : public FRunnable
    {
    public:
        explicit FWorker(FImpl& InPool) : Pool(InPool) {}
        uint32 Run() override
        {
            // Pool threads never wait for other work while holding an item, so every item,
            // DoNotRunInsideBusyWait ones included, may run on any of them.
            while (IQueuedWork* Work = Pool.WaitForWork())
                Work->DoThreadedWork();
            return 0;
        }

    private:
        FImpl& Pool;
    };

    // Blocks until there is an item or the pool stops; the null result is what ends a worker's
    // loop.
    IQueuedWork* WaitForWork()
    {
        std::unique_lock Lock(Mutex);
        for (;;)
        {
            if (bStopping)
                return nullptr;
            // The scan starts at the first queue each time, so a later queue is served only while
            // all earlier ones are empty. Within a queue the order is first in, first out.
            for (std::deque<IQueuedWork*>& Queue : Queues)
            {
                if (!Queue.empty())
                {
                    IQueuedWork* Work = Queue.front();
                    Queue.pop_front();
                    return Work;
                }
            }
            // Waking proves nothing by itself, as another worker may have taken the item, so the
            // loop checks everything again.
            Condition.wait(Lock);
        }
    }

    std::mutex Mutex;
    std::condition_variable Condition;
    std::deque<IQueuedWork*> Queues[NumPriorities];
    bool bRunning = false;
    // Set together with bRunning during shutdown: Create still refuses, and new work is abandoned
    // instead of queued.
    bool bStopping = false;
    std::vector<std::unique_ptr<FWorker>> Workers;
    // Each thread runs a worker through a plain pointer, so the threads must be gone before
    // Workers is cleared.
    std::vector<std::unique_ptr<FRunnableThread>> Threads;
};

std::unique_ptr<FQueuedThreadPool> FQueuedThreadPool::Allocate()
{
    return std::make_unique<FQueuedThreadPool>();
}

FQueuedThreadPool::FQueuedThreadPool() : Impl(std::make_unique<FImpl>()) {}

FQueuedThreadPool::~FQueuedThreadPool()
{
    FQueuedThreadPool::Destroy();
}

// Fails when the pool is already running or a thread cannot be started. With zero threads it
// succeeds, but every added item is then abandoned, since nothing could run it.
bool FQueuedThreadPool::Create(uint32 InNumQueuedThreads, uint32 StackSize, EThreadPriority ThreadPriority,
                               const char* Name)
{
    {
        std::lock_guard Lock(Impl->Mutex);
        if (Impl->bRunning)
            return false;
        Impl->bRunning = true;
    }
    const std::string BaseName = Name != nullptr ? Name : "UnknownThreadPool";
    for (uint32 Index = 0; Index < InNumQueuedThreads; ++Index)
    {
        auto Worker = std::make_unique<FImpl::FWorker>(*Impl);
        const std::string ThreadName = Printf("%s %u", BaseName, Index);
        FRunnableThread* Thread =
            FRunnableThread::Create(Worker.get(), ThreadName.c_str(), StackSize, ThreadPriority);
        if (Thread == nullptr)
        {
            // Joins the threads already started and resets the flags, so a failed Create leaves a
            // pool that can be created again.
            Destroy();
            return false;
        }
        std::lock_guard Lock(Impl->Mutex);
        Impl->Workers.push_back(std::move(Worker));
        Impl->Threads.emplace_back(Thread);
    }
    return true;
}

void FQueuedThreadPool::Destroy()
{
    // Collected under the lock but abandoned after it is released: Abandon is the item's own code,
    // and calling back into the pool with the mutex held would deadlock.
    std::vector<IQueuedWork*> Abandoned;
    {
        std::lock_guard Lock(Impl->Mutex);
        if (!Impl->bRunning)
            return;
        Impl->bStopping = true;
        for (std::deque<IQueuedWork*>& Queue : Impl->Queues)
        {
            Abandoned.insert(Abandoned.end(), Queue.begin(), Queue.end());
            Queue.clear();
        }
    }
    Impl->Condition.notify_all();
    for (IQueuedWork* Work : Abandoned)
        Work->Abandon();
    // The mutex must not be held here, because a waiting worker has to take it again to see
    // bStopping. Items already being run are finished first.
    Impl->Threads.clear(); // joins
    Impl->Workers.clear();
    std::lock_guard Lock(Impl->Mutex);
    Impl->bStopping = false;
    Impl->bRunning = false;
}

// A non-null item is either queued or abandoned on the calling thread before this returns, so its
// owner always hears of a refusal.
void FQueuedThreadPool::AddQueuedWork(IQueuedWork* InQueuedWork, EQueuedWorkPriority InPriority)
{
    if (InQueuedWork == nullptr)
        return;
    {
        std::lock_guard Lock(Impl->Mutex);
        if (Impl->bRunning && !Impl->bStopping && !Impl->Threads.empty())
        {
            // A priority beyond the last queue is clamped to the lowest one.
            Impl->Queues[std::min(static_cast<size_t>(InPriority), NumPriorities - 1)].push_back(
                InQueuedWork);
            Impl->Condition.notify_one();
            return;
        }
    }
    InQueuedWork->Abandon();
}

// Works only while the item is still queued. False means that it was taken by a worker, abandoned
// or never added, so the caller must not assume that it is idle.
bool FQueuedThreadPool::RetractQueuedWork(IQueuedWork* InQueuedWork)
{
    std::lock_guard Lock(Impl->Mutex);
    for (std::deque<IQueuedWork*>& Queue : Impl->Queues)
    {
        auto Found = std::find(Queue.begin(), Queue.end(), InQueuedWork);
        if (Found != Queue.end())
        {
            Queue.erase(Found);
            return true;
        }
    }
    return false;
}

int32 FQueuedThreadPool::GetNumThreads() const
{
    std::lock_guard Lock(Impl->Mutex);
    return static_cast<int32>(Impl->Threads.size());
}
