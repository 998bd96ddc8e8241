// The engine's image write queue: encodes and writes images on a small pool of worker threads, so the
// thread that made the pixels never waits for a codec. Module "ImageWriteQueue". Any thread.
#pragma once
#include "CoreTypes.h"
#include "ImageWriteTask.h"

#include "Async/Future.h"
#include "Modules/ModuleInterface.h"
#include <memory>

class IImageWriteQueue
{
public:
    virtual ~IImageWriteQueue() = default;
    // Queues Task; the future turns true once the file is in place, false when the task failed. With
    // bInsertWaitFence the task starts only after every task queued before it has finished. An
    // invalid future (nothing queued) for a null task or a queue that is shutting down.
    virtual TFuture<bool> Enqueue(std::unique_ptr<FImageWriteTask> Task, bool bInsertWaitFence = false) = 0;
    // Blocks until every task queued so far has finished.
    virtual void Flush() = 0;
    // Tasks queued or running.
    virtual int32 GetNumPendingTasks() const = 0;
};

class IImageWriteQueueModule : public IModuleInterface
{
public:
    virtual IImageWriteQueue& GetWriteQueue() = 0;
};
