/*
 * Holds callbacks until the next tick, then runs each once in the order queued.
 */
#include "TimerManager.h"

void FTimerManager::SetTimerForNextTick(TFunction<void()> Callback)
{
    if (Callback)
    {
        Pending.push_back(std::move(Callback));
    }
}

void FTimerManager::Tick([[maybe_unused]] float DeltaTime)
{
    std::vector<TFunction<void()>> Due;
    // Emptying Pending first means a callback queued by a running one waits for the following
    // tick.
    Due.swap(Pending);
    for (TFunction<void()>& Callback : Due)
    {
        Callback();
    }
}
