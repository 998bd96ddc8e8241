// A queued work item that holds a pool thread, for tests of the thread pool and its users.
#pragma once
#include "Async/QueuedThreadPool.h"
#include "HAL/Event.h"

// Blocks a pool thread until released, so tests control what is still queued.
class FGateWork : public IQueuedWork
{
public:
    FEventRef Started{EEventMode::ManualReset};
    FEventRef Release{EEventMode::ManualReset};
    void DoThreadedWork() override
    {
        Started->Trigger();
        Release->Wait(10000);
    }
    void Abandon() override {}
};
