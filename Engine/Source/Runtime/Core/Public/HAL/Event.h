// Synchronisation events (manual or auto-reset), the pool they come from and an owning handle.
// Any thread.
#pragma once
#include "CoreTypes.h"
#include <condition_variable>
#include <limits>
#include <mutex>

enum class EEventMode
{
    AutoReset,
    ManualReset
};

class FEvent
{
public:
    explicit FEvent(bool bInIsManualReset) : bIsManualReset(bInIsManualReset) {}
    FEvent(const FEvent&) = delete;
    FEvent& operator=(const FEvent&) = delete;

    // Manual reset: stays set and releases every waiter until Reset. Auto reset: releases exactly one
    // waiter (now or the next to arrive) and clears itself.
    void Trigger();
    void Reset();
    // Waits at most WaitTimeMs milliseconds (the maximum value waits forever); 0 polls.
    // Returns whether the event was triggered.
    bool Wait(uint32 WaitTimeMs = std::numeric_limits<uint32>::max());
    bool IsManualReset() const { return bIsManualReset; }

private:
    std::mutex Mutex;
    std::condition_variable Condition;
    const bool bIsManualReset;
    bool bTriggered = false;
};

// Events are reused: Get hands out a reset event of the asked mode, Return gives it back.
class FEventPool
{
public:
    static FEvent* Get(bool bIsManualReset);
    // Null is ignored. The event must have no waiters left.
    static void Return(FEvent* Event);
};

// Takes an event from the pool for its lifetime.
class FEventRef
{
public:
    explicit FEventRef(EEventMode Mode = EEventMode::AutoReset)
        : Event(FEventPool::Get(Mode == EEventMode::ManualReset))
    {
    }
    ~FEventRef() { FEventPool::Return(Event); }
    FEventRef(const FEventRef&) = delete;
    FEventRef& operator=(const FEventRef&) = delete;

    FEvent* operator->() const { return Event; }
    FEvent* Get() const { return Event; }

private:
    FEvent* Event;
};
