/*
 * Two pools that own no threads. One forwards work to another pool while capping how many items
 * run at once: below the cap an item goes out in a new slot, at the cap it is parked in a priority
 * queue, and a finishing slot pulls the next parked item itself. The other turns each item into a
 * task through AsyncTask. Both keep their counters in a shared state block that running work also
 * holds, and Destroy blocks until the count of active work falls to zero.
 */
#include "Async/QueuedThreadPoolWrapper.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace
{
constexpr size_t NumPriorities = static_cast<size_t>(EQueuedWorkPriority::Lowest) + 1;
}

struct FQueuedThreadPoolWrapper::FState
{
    // One slot in the wrapped pool: runs queued items one after another until none is left.
    class FSlotWork : public IQueuedWork
    {
    public:
        FSlotWork(std::shared_ptr<FState> InState, IQueuedWork* InFirst)
            : State(std::move(InState)), Next(InFirst)
        {
        }
        void DoThreadedWork() override { Drain(false); }
        // When the wrapped pool abandons the slot, the parked items it would have gone on to run
        // are abandoned as well.
        void Abandon() override { Drain(true); }
        EQueuedWorkFlags GetQueuedWorkFlags() const override { return Next->GetQueuedWorkFlags(); }

    private:
        void Drain(bool bAbandon)
        {
            std::shared_ptr<FState> Keep = State;
            while (Next != nullptr)
            {
                if (bAbandon)
                    Next->Abandon();
                else
                    Next->DoThreadedWork();
                Next = Keep->FinishAndTakeNext();
            }
            delete this; // the wrapped pool never touches work after running it
        }
        // Shared ownership, because once ActiveSlots reaches zero Destroy can return and the
        // wrapper can go away while this slot is still releasing the mutex.
        std::shared_ptr<FState> State;
        IQueuedWork* Next;
    };

    // The caller holds Mutex. Scanning starts at index 0, so smaller priority values win, and
    // within one queue the oldest item goes first.
    IQueuedWork* TakeLocked()
    {
        for (std::deque<IQueuedWork*>& Queue : Queues)
        {
            if (!Queue.empty())
            {
                IQueuedWork* Work = Queue.front();
                Queue.pop_front();
                return Work;
            }
        }
        return nullptr;
    }

    // Gives the calling slot its next item or retires the slot. A slot retires only when nothing
    // is parked or Destroy has begun, so parked items are not left waiting under an unused cap.
    IQueuedWork* FinishAndTakeNext()
    {
        std::lock_guard Lock(Mutex);
        if (IQueuedWork* Work = bDestroying ? nullptr : TakeLocked())
            return Work;
        --ActiveSlots;
        Idle.notify_all();
        return nullptr;
    }

    FQueuedThreadPool* Wrapped = nullptr;
    // Negative means no cap.
    int32 MaxConcurrency = -1;
    TFunction<EQueuedWorkPriority(EQueuedWorkPriority)> PriorityMapper;
    std::mutex Mutex;
    std::condition_variable Idle;
    std::deque<IQueuedWork*> Queues[NumPriorities];
    int32 ActiveSlots = 0;
    bool bDestroying = false;
};

FQueuedThreadPoolWrapper::FQueuedThreadPoolWrapper(
    FQueuedThreadPool* InWrappedQueuedThreadPool, int32 InMaxConcurrency,
    TFunction<EQueuedWorkPriority(EQueuedWorkPriority)> InPriorityMapper)
    : State(std::make_shared<FState>())
{
    State->Wrapped = InWrappedQueuedThreadPool;
    State->MaxConcurrency = InMaxConcurrency;
    State->PriorityMapper = std::move(InPriorityMapper);
}

FQueuedThreadPoolWrapper::~FQueuedThreadPoolWrapper()
{
    FQueuedThreadPoolWrapper::Destroy();
}

bool FQueuedThreadPoolWrapper::Create(uint32, uint32, EThreadPriority, const char*)
{
    return true;
}

void FQueuedThreadPoolWrapper::Destroy()
{
    std::vector<IQueuedWork*> Abandoned;
    std::unique_lock Lock(State->Mutex);
    State->bDestroying = true;
    for (std::deque<IQueuedWork*>& Queue : State->Queues)
    {
        Abandoned.insert(Abandoned.end(), Queue.begin(), Queue.end());
        Queue.clear();
    }
    // Abandon may call back into this pool, so the mutex must be free. bDestroying is already set,
    // so work added from there is abandoned at once instead of parked.
    Lock.unlock();
    for (IQueuedWork* Work : Abandoned)
        Work->Abandon();
    Lock.lock();
    // Slots already handed over finish their current item and then retire, so this wait relies on
    // the wrapped pool running or abandoning them.
    State->Idle.wait(Lock, [this] { return State->ActiveSlots == 0; });
    State->bDestroying = false;
}

void FQueuedThreadPoolWrapper::AddQueuedWork(IQueuedWork* InQueuedWork, EQueuedWorkPriority InPriority)
{
    if (InQueuedWork == nullptr)
        return;
    // The mapped priority picks both the parking queue here and the priority in the wrapped pool.
    const EQueuedWorkPriority Priority =
        State->PriorityMapper ? State->PriorityMapper(InPriority) : InPriority;
    bool bAbandon = false;
    {
        std::lock_guard Lock(State->Mutex);
        if (State->Wrapped == nullptr || State->bDestroying)
        {
            bAbandon = true;
        }
        else if (State->MaxConcurrency >= 0 && State->ActiveSlots >= State->MaxConcurrency)
        {
            // The clamp puts a value beyond the last priority into the last queue instead of
            // indexing past the array.
            State->Queues[std::min(static_cast<size_t>(Priority), NumPriorities - 1)].push_back(InQueuedWork);
            return;
        }
        else
        {
            // Reserved under the lock, so two callers cannot both take the last slot. With a cap
            // of 2 and two active slots, a third item is parked until one of them finishes its
            // item.
            ++State->ActiveSlots;
        }
    }
    // Runs after the mutex is released, since a pool that runs or abandons the slot on this thread
    // enters FinishAndTakeNext, which locks it.
    if (bAbandon)
        InQueuedWork->Abandon();
    else
        State->Wrapped->AddQueuedWork(new FState::FSlotWork(State, InQueuedWork), Priority);
}

// Finds parked items only; one already given to a slot yields false.
bool FQueuedThreadPoolWrapper::RetractQueuedWork(IQueuedWork* InQueuedWork)
{
    std::lock_guard Lock(State->Mutex);
    for (std::deque<IQueuedWork*>& Queue : State->Queues)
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

int32 FQueuedThreadPoolWrapper::GetNumThreads() const
{
    const int32 Inner = State->Wrapped != nullptr ? State->Wrapped->GetNumThreads() : 0;
    // With 8 inner threads a cap of 3 reports 3, and a cap of -1 reports 8.
    return State->MaxConcurrency >= 0 ? std::min(Inner, State->MaxConcurrency) : Inner;
}

struct FQueuedThreadPoolTaskGraphWrapper::FState
{
    std::mutex Mutex;
    std::condition_variable Idle;
    int32 InFlight = 0;
};

FQueuedThreadPoolTaskGraphWrapper::FQueuedThreadPoolTaskGraphWrapper(ENamedThreads::Type InDesiredThread)
    : State(std::make_shared<FState>()), DesiredThread(InDesiredThread)
{
}

FQueuedThreadPoolTaskGraphWrapper::~FQueuedThreadPoolTaskGraphWrapper()
{
    FQueuedThreadPoolTaskGraphWrapper::Destroy();
}

bool FQueuedThreadPoolTaskGraphWrapper::Create(uint32, uint32, EThreadPriority, const char*)
{
    return true;
}

// Cancels nothing: it waits until the tasks already queued have run.
void FQueuedThreadPoolTaskGraphWrapper::Destroy()
{
    std::unique_lock Lock(State->Mutex);
    State->Idle.wait(Lock, [this] { return State->InFlight == 0; });
}

// The priority is ignored; DesiredThread alone decides where the item runs.
void FQueuedThreadPoolTaskGraphWrapper::AddQueuedWork(IQueuedWork* InQueuedWork, EQueuedWorkPriority)
{
    if (InQueuedWork == nullptr)
        return;
    {
        std::lock_guard Lock(State->Mutex);
        // Counted before the launch, because the task may finish before AsyncTask returns.
        ++State->InFlight;
    }
    AsyncTask(DesiredThread,
              [State = State, InQueuedWork]
              {
                  InQueuedWork->DoThreadedWork();
                  std::lock_guard Lock(State->Mutex);
                  --State->InFlight;
                  State->Idle.notify_all();
              });
}

// AsyncTask returns no handle, so there is nothing to withdraw an item by.
bool FQueuedThreadPoolTaskGraphWrapper::RetractQueuedWork(IQueuedWork*)
{
    return false;
}

int32 FQueuedThreadPoolTaskGraphWrapper::GetNumThreads() const
{
    return FTaskGraphInterface::GetNumWorkerThreads();
}
