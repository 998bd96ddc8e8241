// The output thread of one video: takes finished BGRA8 frames from the game thread through a bounded
// single-producer, single-consumer queue, encodes them to the temporary movie, and at the end finalizes
// or abandons it as the owner decides. The game thread never waits for the encoder; it reads the
// published state and counters without a lock.
#pragma once
#include "Async/Future.h"
#include "Containers/Queue.h"
#include "CoreTypes.h"
#include "HAL/CriticalSection.h"
#include "HAL/Runnable.h"

#include <atomic>
#include <memory>
#include <span>
#include <vector>

class FEvent;
class FRunnableThread;
class FMp4Encoder;

struct FVideoOutputConfig
{
    FString OutputPath;     // the temporary movie
    FString DebugFramesDir; // debug PNG frames, when asked per frame
    int32 Width = 0;
    int32 Height = 0;
    int32 FrameRate = 30;
    int32 MaxQueuedFrames = 3; // clamped to 1..8
};

struct FVideoFrameItem
{
    int32 FrameIndex = 0;
    bool bSaveDebugPng = false;
    std::vector<uint8> Pixels; // exactly Width * Height * 4 bytes
};

enum class EVideoWriterState : uint8
{
    Starting = 0,
    Ready = 1,
    WritingFrame = 2,
    WaitingDebugWrites = 3,
    Finalizing = 4,
    Aborting = 5,
    Completed = 6,
    Failed = 7,
};

enum class EEnqueueResult : uint8
{
    Queued = 0,
    QueueFull = 1,
    Rejected = 2,
};

class IImageWriteQueue;

class FVideoOutputWriter : public FRunnable
{
public:
    // Only for what the output thread can encode: both paths set, a positive size and 30 or 60 fps.
    static bool AcceptsConfig(const FVideoOutputConfig& Config);
    // Builds the writer and starts "RenderExportVideoOutput" at below-normal priority. Null when the
    // config is not accepted; a writer whose thread could not start comes back failed, without a thread.
    static std::unique_ptr<FVideoOutputWriter> Create(const FVideoOutputConfig& Config);

    explicit FVideoOutputWriter(const FVideoOutputConfig& InConfig);
    // Abandons a movie still being written: asks for abort and waits for the thread. Never call it on
    // the output thread.
    ~FVideoOutputWriter() override;

    // Lets go of a writer whose thread does not end: asks for abort and returns at once. The writer
    // stays alive for its thread until that thread ends; ReapDetachedWriters then frees it.
    static void Detach(std::unique_ptr<FVideoOutputWriter> Writer);
    // Frees detached writers whose thread has ended; returns how many are still waiting.
    static int32 ReapDetachedWriters();

    // Game thread.
    EEnqueueResult EnqueueFrame(int32 FrameIndex, std::span<const uint8> Pixels, bool bSaveDebugPng);
    void FinishInput();
    void RequestAbort();
    // Any thread: keeps the first failure text, logs every one.
    void Fail(const FString& Text);
    FString GetError() const;
    bool HasThread() const { return Thread != nullptr; }
    bool IsEncoderReady() const { return bRunning && !bExited && !bFailed; }
    // After bExited: the movie was finalized and nothing failed.
    bool IsMovieGood() const { return bExited && bFinalizedOk && !bFailed; }
    const FVideoOutputConfig& GetConfig() const { return Config; }
    // Monotonic clock of LastProgressTime, in nanoseconds.
    static int64 Now();

    uint32 Run() override;

    std::atomic<int32> QueuedCount{0};
    std::atomic<int64> EnqueuedTotal{0};
    std::atomic<int64> EncodedCount{0};
    std::atomic<bool> bRunning{false};
    std::atomic<bool> bInputFinished{false};
    std::atomic<bool> bAbortRequested{false};
    std::atomic<bool> bFailed{false};
    std::atomic<bool> bFinalizedOk{false};
    std::atomic<bool> bExited{false};
    std::atomic<uint8> State{uint8(EVideoWriterState::Starting)};
    std::atomic<int32> CurrentFrameIndex{-1};
    std::atomic<int64> LastProgressTime{0};

private:
    void SetState(EVideoWriterState NewState);
    bool WriteDebugPng(const FVideoFrameItem& Item);
    void WaitForDebugWrites();
    void FrameLoop(FMp4Encoder& Encoder);

    FVideoOutputConfig Config;
    bool bDebugDirReady = false;
    TQueue<std::unique_ptr<FVideoFrameItem>, EQueueMode::Spsc> FrameQueue;
    // The engine's image write queue, taken when the writer is made; null when the module is missing.
    IImageWriteQueue* ImageWriteQueue = nullptr;
    std::vector<TFuture<bool>> PendingDebugWrites;
    std::unique_ptr<FRunnableThread> Thread;
    FEvent* WakeEvent = nullptr;
    mutable FCriticalSection ErrorLock;
    FString ErrorText;
};

// "视频输出器未创建" without a writer.
FString GetWriterError(const FVideoOutputWriter* Writer);
// The state's name; "Failed" without a writer, "Unknown" outside the states.
const char* GetWriterStateName(const FVideoOutputWriter* Writer);
const char* GetWriterStateName(uint8 State);
