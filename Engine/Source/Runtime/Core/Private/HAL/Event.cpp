#include "HAL/Event.h"

#include "ThreadingState.h"

#include <chrono>

void FEvent::Trigger()
{
    {
        std::lock_guard Lock(Mutex);
        bTriggered = true;
    }
    if (bIsManualReset)
        Condition.notify_all();
    else
        Condition.notify_one();
}

void FEvent::Reset()
{
    std::lock_guard Lock(Mutex);
    bTriggered = false;
}

bool FEvent::Wait(uint32 WaitTimeMs)
{
    std::unique_lock Lock(Mutex);
    const auto IsTriggered = [this] { return bTriggered; };
    if (WaitTimeMs == std::numeric_limits<uint32>::max())
        Condition.wait(Lock, IsTriggered);
    else if (!Condition.wait_for(Lock, std::chrono::milliseconds(WaitTimeMs), IsTriggered))
        return false;
    if (!bIsManualReset)
        bTriggered = false; // consumed under the lock, so exactly one waiter is released
    return true;
}

FEvent* FEventPool::Get(bool bIsManualReset)
{
    FCoreThreadingState& State = GetCoreThreadingState();
    {
        std::lock_guard Lock(State.EventPoolMutex);
        std::vector<std::unique_ptr<FEvent>>& Free = State.FreeEvents[bIsManualReset ? 1 : 0];
        if (!Free.empty())
        {
            FEvent* Event = Free.back().release();
            Free.pop_back();
            return Event;
        }
    }
    return new FEvent(bIsManualReset);
}

void FEventPool::Return(FEvent* Event)
{
    if (Event == nullptr)
        return;
    Event->Reset();
    FCoreThreadingState& State = GetCoreThreadingState();
    std::lock_guard Lock(State.EventPoolMutex);
    State.FreeEvents[Event->IsManualReset() ? 1 : 0].emplace_back(Event);
}
