/*
 * Encodes queued images and writes them to disk on a few worker threads. Enqueue puts a task and
 * its promise in a queue under a mutex; a worker takes the front entry, runs it unlocked through
 * WriteTask and Encode, then sets the promise with the result. One condition variable serves
 * workers and Flush alike, so changes to the shared state wake all waiters. The module creates the
 * queue at startup and destroys it at shutdown, which first finishes what is queued.
 */
#include "ImageWriteQueue.h"

// OpenCV first: the engine defines a check macro that its headers use as a name.
#include <opencv2/imgcodecs.hpp>

#include "HAL/FileManager.h"
#include "HAL/RunnableThread.h"
#include "ImageUtils.h"
#include "Logging/LogMacros.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

DEFINE_LOG_CATEGORY_STATIC(LogImageWriteQueue, Log, All);

namespace
{
// Relies on WriteTask having checked that PixelData exists and matches its size. Formats other
// than PNG and JPEG return false, which fails the task.
bool Encode(const FImageWriteTask& Task, std::vector<uint8>& OutBytes)
{
    const FImagePixelData& Data = *Task.PixelData;
    // FColor rows are BGRA8, what OpenCV's codecs take.
    switch (Task.Format)
    {
    case EImageFormat::PNG:
        return FImageUtils::EncodeWithOpenCV(".png", Data.Size.X, Data.Size.Y, Data.Pixels.data(), false, {},
                                             OutBytes);
    case EImageFormat::JPEG:
    {
        // Zero and negative values mean 85, and values above 100 are cut: 0 gives 85, 40 stays 40,
        // 250 gives 100.
        const int32 Quality = Task.CompressionQuality > 0 ? std::min(Task.CompressionQuality, 100) : 85;
        return FImageUtils::EncodeWithOpenCV(".jpg", Data.Size.X, Data.Size.Y, Data.Pixels.data(), true,
                                             {cv::IMWRITE_JPEG_QUALITY, Quality}, OutBytes);
    }
    default:
        return false;
    }
}

// Written beside the target and renamed over it, so a reader never sees half a file.
bool WriteTask(const FImageWriteTask& Task)
{
    // Checked before anything else, because Encode dereferences PixelData and hands over a bare
    // pointer with only the dimensions.
    if (Task.Filename.empty() || !Task.PixelData || !Task.PixelData->IsDataWellFormed())
    {
        UE_LOG(LogImageWriteQueue, Error, "Image write task for '%s' has no well-formed pixels.",
               Task.Filename);
        return false;
    }
    std::error_code Error;
    const std::filesystem::path Target(Task.Filename);
    // Asked before encoding, so a refused task costs no codec work. The error_code overload keeps
    // a failed lookup from throwing on the worker thread.
    if (!Task.bOverwriteFile && std::filesystem::exists(Target, Error))
    {
        UE_LOG(LogImageWriteQueue, Warning, "'%s' exists and the task may not overwrite it.", Task.Filename);
        return false;
    }
    std::vector<uint8> Bytes;
    // The whole file is encoded in memory before any folder or file is created, so an encoding
    // failure leaves the disk untouched.
    if (!Encode(Task, Bytes))
    {
        UE_LOG(LogImageWriteQueue, Error, "Could not encode '%s'.", Task.Filename);
        return false;
    }
    if (Target.has_parent_path())
    {
        // The result is not examined here: if the folder is missing, opening the temporary file
        // fails and the branch below reports it.
        std::filesystem::create_directories(Target.parent_path(), Error);
    }
    std::filesystem::path Temp = Target;
    // Appended to the full name, a.png becoming a.png.partial, which keeps both files in one
    // folder and the rename within one file system.
    Temp += ".partial";
    {
        // The stream lives in its own block so that it is closed before the rename. Truncating
        // discards a leftover from an interrupted run.
        std::ofstream Out(Temp, std::ios::binary | std::ios::trunc);
        Out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
        if (!Out.good())
        {
            // Closed first, since some platforms do not delete a file that is still open.
            Out.close();
            std::filesystem::remove(Temp, Error);
            UE_LOG(LogImageWriteQueue, Error, "Could not write '%s'.", Task.Filename);
            return false;
        }
    }
    // Replaces an existing target. Success also clears Error, so a code left by the earlier calls
    // cannot be mistaken for a failed rename.
    std::filesystem::rename(Temp, Target, Error);
    if (Error)
    {
        // A separate code keeps the cleanup from overwriting the reason that is logged below.
        std::error_code Ignored;
        std::filesystem::remove(Temp, Ignored);
        UE_LOG(LogImageWriteQueue, Error, "Could not move '%s' into place: %s", Task.Filename,
               Error.message());
        return false;
    }
    return true;
}

// Mutex guards Pending, InFlight and bStopping. Each task is counted in either Pending or InFlight
// until its promise has been set.
class FImageWriteQueue final : public IImageWriteQueue
{
public:
    explicit FImageWriteQueue(int32 NumWorkers)
    {
        for (int32 Index = 0; Index < NumWorkers; ++Index)
        {
            Workers.push_back(StartNamedThread("ImageWriteQueue", [this] { WorkerLoop(); }));
        }
    }

    // Finishes what is queued, then ends the workers.
    ~FImageWriteQueue() override
    {
        {
            // Set under the lock so that a worker between testing its condition and falling asleep
            // cannot miss the wake-up, which would leave the join below waiting forever.
            std::lock_guard Lock(Mutex);
            bStopping = true;
        }
        Changed.notify_all();
        for (std::thread& Worker : Workers)
        {
            Worker.join();
        }
    }

    TFuture<bool> Enqueue(std::unique_ptr<FImageWriteTask> Task, bool bInsertWaitFence) override
    {
        if (!Task)
        {
            return {};
        }
        TPromise<bool> Promise;
        // Taken before the promise moves into the queue, where a worker may use it at once.
        TFuture<bool> Future = Promise.GetFuture();
        {
            std::lock_guard Lock(Mutex);
            if (bStopping)
            {
                return {};
            }
            Pending.push_back({std::move(Task), bInsertWaitFence, std::move(Promise)});
        }
        // Wakes everyone because Flush waits on the same variable; a single wake-up could go to it
        // and leave the workers asleep.
        Changed.notify_all();
        return Future;
    }

    void Flush() override
    {
        std::unique_lock Lock(Mutex);
        // Waits for a fully idle queue, so tasks that other threads add in the meantime prolong
        // the wait.
        Changed.wait(Lock, [this] { return Pending.empty() && InFlight == 0; });
    }

    int32 GetNumPendingTasks() const override
    {
        std::lock_guard Lock(Mutex);
        return int32(Pending.size()) + InFlight;
    }

private:
    struct FEntry
    {
        std::unique_ptr<FImageWriteTask> Task;
        bool bFence = false;
        TPromise<bool> Promise;
    };

    void WorkerLoop()
    {
        std::unique_lock Lock(Mutex);
        for (;;)
        {
            // Tasks start in queue order; a fenced task at the front holds back everything after it
            // until the tasks before it are done.
            Changed.wait(Lock,
                         [this]
                         {
                             // The fence looks backwards only: once a fenced task has started,
                             // unfenced ones behind it may run beside it. Fences still hold while
                             // stopping.
                             return (bStopping && Pending.empty()) ||
                                    (!Pending.empty() && (!Pending.front().bFence || InFlight == 0));
                         });
            // The wait lets an empty queue through only when stopping, so this is the worker's
            // exit.
            if (Pending.empty())
            {
                return;
            }
            FEntry Entry = std::move(Pending.front());
            Pending.pop_front();
            // Raised under the same lock as the pop, so Flush cannot see an idle queue while a
            // task is changing hands.
            ++InFlight;
            Lock.unlock();
            const bool bOk = WriteTask(*Entry.Task);
            // Set before InFlight drops, so whoever is released by the count reaching zero finds
            // the futures of the finished tasks ready.
            Entry.Promise.SetValue(bOk);
            Lock.lock();
            --InFlight;
            Changed.notify_all();
        }
    }

    mutable std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<FEntry> Pending;
    int32 InFlight = 0;
    bool bStopping = false;
    std::vector<std::thread> Workers;
};

class FImageWriteQueueModule final : public IImageWriteQueueModule
{
public:
    void StartupModule() override
    {
        // hardware_concurrency may return 0 when unknown. Half the cores are used, within 1 to 4:
        // 1 core gives 1 worker, 6 give 3, 16 give 4.
        const int32 Cores = int32(std::max(1u, std::thread::hardware_concurrency()));
        Queue = std::make_unique<FImageWriteQueue>(std::clamp(Cores / 2, 1, 4));
    }
    // Blocks until the remaining images are written, because destroying the queue joins its
    // workers.
    void ShutdownModule() override { Queue.reset(); }
    // Valid only between StartupModule and ShutdownModule; outside that span there is no queue to
    // refer to.
    IImageWriteQueue& GetWriteQueue() override { return *Queue; }

private:
    std::unique_ptr<FImageWriteQueue> Queue;
};
} // namespace

IMPLEMENT_MODULE(FImageWriteQueueModule, ImageWriteQueue);
