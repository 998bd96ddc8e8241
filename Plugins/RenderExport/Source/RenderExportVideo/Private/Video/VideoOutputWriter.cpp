/*
 * Encodes video frames into an MP4 on a thread of its own. EnqueueFrame copies pixels into a
 * bounded queue, and Run opens the encoder, lets FrameLoop drain that queue, waits for the debug
 * PNGs and then finalizes or abandons the movie. Both sides share flags, counters and one wake
 * event: FinishInput lets queued frames drain, RequestAbort stops early, and the first failure
 * keeps its text. An owner that cannot wait for the thread passes the writer to Detach, and
 * ReapDetachedWriters destroys it once its thread has set bExited.
 */
#include "Video/VideoOutputWriter.h"
#include "Encoders/Mp4Encoder.h"
#include "RenderExportLog.h"
#include "Video/VideoConsoleVariables.h"

#include "HAL/Event.h"
#include "HAL/FileManager.h"
#include "HAL/RunnableThread.h"
#include "ImageWriteQueue.h"
#include "Misc/Paths.h"
#include "Misc/ScopeLock.h"
#include "Modules/ModuleManager.h"
#include "String/Printf.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace
{
constexpr uint32 IdleWaitMs = 50;

// Owns the writers given up through Detach until their threads end. Lock guards the vector.
struct FDetachedWriters
{
    FCriticalSection Lock;
    std::vector<std::unique_ptr<FVideoOutputWriter>> Writers;
};

FDetachedWriters& Detached()
{
    // Never destroyed: a writer still stuck at process exit must not be joined by a static destructor.
    static FDetachedWriters* Instance = new FDetachedWriters;
    return *Instance;
}

void SleepMs(int32 Milliseconds)
{
    if (Milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}
} // namespace

int64 FVideoOutputWriter::Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool FVideoOutputWriter::AcceptsConfig(const FVideoOutputConfig& Config)
{
    return !Config.OutputPath.empty() && !Config.DebugFramesDir.empty() && Config.Width > 0 &&
           Config.Height > 0 && (Config.FrameRate == 30 || Config.FrameRate == 60);
}

void FVideoOutputWriter::Detach(std::unique_ptr<FVideoOutputWriter> Writer)
{
    if (!Writer)
        return;
    // The abort lets the thread end by itself. Destroying the writer here instead would block the
    // caller until it did.
    Writer->RequestAbort();
    FDetachedWriters& List = Detached();
    FScopeLock Lock(&List.Lock);
    List.Writers.push_back(std::move(Writer));
}

int32 FVideoOutputWriter::ReapDetachedWriters()
{
    // Ended writers are moved out under the lock but destroyed after it is released, so their
    // destructors never hold up another Detach.
    std::vector<std::unique_ptr<FVideoOutputWriter>> Ended;
    FDetachedWriters& List = Detached();
    int32 Waiting = 0;
    {
        FScopeLock Lock(&List.Lock);
        // Running writers are gathered at the front and ended ones behind them; the order within
        // the list carries no meaning.
        auto Alive = std::partition(List.Writers.begin(), List.Writers.end(),
                                    [](const std::unique_ptr<FVideoOutputWriter>& W) { return !W->bExited; });
        Ended.insert(Ended.end(), std::make_move_iterator(Alive),
                     std::make_move_iterator(List.Writers.end()));
        List.Writers.erase(Alive, List.Writers.end());
        Waiting = int32(List.Writers.size());
    }
    Ended.clear(); // their threads have ended, so this does not block
    return Waiting;
}

std::unique_ptr<FVideoOutputWriter> FVideoOutputWriter::Create(const FVideoOutputConfig& Config)
{
    // Each new writer is an occasion to free detached ones that have ended since.
    ReapDetachedWriters();
    if (!AcceptsConfig(Config))
        return nullptr;
    auto Writer = std::make_unique<FVideoOutputWriter>(Config);
    if (auto* QueueModule =
            static_cast<IImageWriteQueueModule*>(FModuleManager::Get().LoadModule("ImageWriteQueue")))
        Writer->ImageWriteQueue = &QueueModule->GetWriteQueue();
    Writer->Thread.reset(
        FRunnableThread::Create(Writer.get(), "RenderExportVideoOutput", 0, TPri_BelowNormal));
    // A writer without a thread is still returned, so the caller can read the reason from
    // GetError. Null means the config was refused.
    if (!Writer->Thread)
        Writer->Fail("无法创建视频输出线程");
    return Writer;
}

FVideoOutputWriter::FVideoOutputWriter(const FVideoOutputConfig& InConfig) : Config(InConfig)
{
    // Every queued frame is a full copy of its pixels. At 3840x2160 that is 33,177,600 bytes, so
    // the limit of 8 caps the queue at about 265 MB.
    Config.MaxQueuedFrames = std::clamp(Config.MaxQueuedFrames, 1, 8);
    WakeEvent = FEventPool::Get(false);
    LastProgressTime = Now();
}

FVideoOutputWriter::~FVideoOutputWriter()
{
    // The abort flag and the wake-up come before the wait, or a thread waiting for more input
    // would not end. The event goes back to the pool only after the thread, which also uses it,
    // has finished.
    bAbortRequested = true;
    WakeEvent->Trigger();
    if (Thread)
        Thread->WaitForCompletion();
    Thread.reset();
    FEventPool::Return(WakeEvent);
    PendingDebugWrites.clear();
    std::unique_ptr<FVideoFrameItem> Item;
    while (FrameQueue.Dequeue(Item))
        Item.reset();
}

void FVideoOutputWriter::SetState(EVideoWriterState NewState)
{
    // A state change counts as progress, so the progress time restarts with each step.
    State = uint8(NewState);
    LastProgressTime = Now();
}

void FVideoOutputWriter::Fail(const FString& Text)
{
    {
        // The first error wins; later ones are logged but do not replace it. The text is stored
        // before bFailed is set, so whoever sees the flag finds a reason.
        FScopeLock Lock(&ErrorLock);
        if (ErrorText.empty())
            ErrorText = Text.empty() ? FString("未知的视频输出错误") : Text;
    }
    bFailed = true;
    WakeEvent->Trigger();
    UE_LOG(LogRenderExport, Error, "[Video][Output] %s", Text.c_str());
}

FString FVideoOutputWriter::GetError() const
{
    FScopeLock Lock(&ErrorLock);
    return ErrorText;
}

void FVideoOutputWriter::FinishInput()
{
    // From here EnqueueFrame refuses new frames, while those already queued are still encoded.
    bInputFinished = true;
    WakeEvent->Trigger();
}

void FVideoOutputWriter::RequestAbort()
{
    bAbortRequested = true;
    WakeEvent->Trigger();
}

EEnqueueResult FVideoOutputWriter::EnqueueFrame(int32 FrameIndex, std::span<const uint8> Pixels,
                                                bool bSaveDebugPng)
{
    // bRunning is set only once Run has opened the encoder, so frames offered earlier are rejected
    // too.
    if (bFailed || bInputFinished || bAbortRequested || !bRunning)
        return EEnqueueResult::Rejected;
    // QueueFull copies nothing and changes no state, so the same frame can be offered again later.
    if (QueuedCount >= Config.MaxQueuedFrames)
        return EEnqueueResult::QueueFull;
    // Widening before the multiplication keeps it from overflowing 32 bits. A 1920x1080 frame
    // needs 8,294,400 bytes; a shorter buffer fails the whole writer, and bytes beyond that are
    // ignored.
    const int64 Needed = int64(Config.Width) * Config.Height * 4;
    if (int64(Pixels.size()) < Needed)
    {
        Fail(Printf("第 %d 帧像素不足：给了 %lld 字节，需要 %lld", FrameIndex, (long long)Pixels.size(),
                    (long long)Needed));
        return EEnqueueResult::Rejected;
    }
    auto Item = std::make_unique<FVideoFrameItem>();
    Item->FrameIndex = FrameIndex;
    Item->bSaveDebugPng = bSaveDebugPng;
    Item->Pixels.assign(Pixels.begin(), Pixels.begin() + Needed);
    // Counted before it is queued, so FrameLoop cannot decrement first, nor see a count of 0 while
    // the frame is about to arrive and leave early.
    ++QueuedCount;
    ++EnqueuedTotal;
    FrameQueue.Enqueue(std::move(Item));
    WakeEvent->Trigger();
    return EEnqueueResult::Queued;
}

// Returns on abort, on failure, or when the input is finished and the queue is empty. Frames still
// queued after an abort or failure are released by the destructor.
void FVideoOutputWriter::FrameLoop(FMp4Encoder& Encoder)
{
    for (;;)
    {
        bool bProcessed = false;
        std::unique_ptr<FVideoFrameItem> Item;
        while (!bAbortRequested && !bFailed && FrameQueue.Dequeue(Item))
        {
            // The slot is freed when the frame is taken, not when it is encoded, so one frame more
            // than the queue limit can be in memory.
            --QueuedCount;
            bProcessed = true;
            CurrentFrameIndex = Item->FrameIndex;
            SetState(EVideoWriterState::WritingFrame);
            SleepMs(VideoCVars::GetWriteDelayMs());
            // The delay may have been long, so an abort requested meanwhile is honoured before
            // encoding.
            if (bAbortRequested)
                return;
            if (!Encoder.WriteFrame(Item->Pixels.data(), int64(Item->Pixels.size())))
            {
                Fail(Printf("第 %d 帧 MP4 编码失败：%s", Item->FrameIndex, Encoder.GetLastError().c_str()));
                return;
            }
            EncodedCount = Encoder.GetFramesWritten();
            LastProgressTime = Now();
            if (Item->bSaveDebugPng && !WriteDebugPng(*Item))
                return;
            Item.reset();
            SetState(EVideoWriterState::Ready);
        }
        if (bAbortRequested || bFailed || (bInputFinished && QueuedCount == 0))
            return;
        // After any work the queue is checked again at once. The wait is bounded, so a missed
        // trigger costs at most 50 ms.
        if (!bProcessed)
            WakeEvent->Wait(IdleWaitMs);
    }
}

uint32 FVideoOutputWriter::Run()
{
    SetState(EVideoWriterState::Starting);
    FMp4Encoder Encoder;
    if (bAbortRequested)
    {
        // Abandoned before the encoder opened: no file is created at all.
        SetState(EVideoWriterState::Completed);
    }
    else if (!Encoder.Open({Config.OutputPath, Config.Width, Config.Height, Config.FrameRate, 0}))
    {
        Fail(Encoder.GetLastError());
        SetState(EVideoWriterState::Failed);
    }
    else
    {
        bRunning = true;
        SetState(EVideoWriterState::Ready);
        FrameLoop(Encoder);
        SetState(EVideoWriterState::WaitingDebugWrites);
        // Runs after a failure or abort as well, so no PNG result is left uncollected. A failed
        // PNG can still set bFailed here.
        WaitForDebugWrites();
        // A failure alone does not lead here: with at least one frame written the movie is still
        // finalized, and the state then ends as Failed.
        if (bAbortRequested || Encoder.GetFramesWritten() < 1)
        {
            SetState(EVideoWriterState::Aborting);
            Encoder.Close();
            SetState(bFailed ? EVideoWriterState::Failed : EVideoWriterState::Completed);
        }
        else
        {
            SetState(EVideoWriterState::Finalizing);
            SleepMs(VideoCVars::GetFinalizeDelayMs());
            // The last point at which an abort prevents finalizing; Finalize itself is not
            // interrupted.
            if (bAbortRequested)
            {
                SetState(EVideoWriterState::Aborting);
                Encoder.Close();
                SetState(EVideoWriterState::Completed);
            }
            else
            {
                if (Encoder.Finalize())
                    bFinalizedOk = true;
                else
                    Fail(Encoder.GetLastError());
                SetState(bFailed ? EVideoWriterState::Failed : EVideoWriterState::Completed);
            }
        }
    }
    LastProgressTime = Now();
    Encoder.Close();
    // An abort that arrives after a successful Finalize leaves the finished movie in place.
    if (bAbortRequested && !bFinalizedOk)
    {
        // An abandoned movie has no index and cannot play; a detached writer has no owner left to remove it.
        std::error_code Error;
        std::filesystem::remove(Config.OutputPath, Error);
    }
    bRunning = false;
    // Set after the encoder is closed and the file dealt with, because ReapDetachedWriters takes
    // it as leave to destroy the writer.
    bExited = true;
    LastProgressTime = Now();
    return 0;
}

// Every false return follows a Fail call, so FrameLoop can simply leave.
bool FVideoOutputWriter::WriteDebugPng(const FVideoFrameItem& Item)
{
    if (!ImageWriteQueue)
    {
        Fail("ImageWriteQueue 不可用，无法写调试 PNG");
        return false;
    }
    // The folder is created with the first PNG, so a run without debug frames makes none.
    if (!bDebugDirReady)
    {
        if (!IFileManager::Get().MakeDirectory(Config.DebugFramesDir.c_str(), true))
        {
            Fail(Printf("建不出调试帧目录 '%s'", Config.DebugFramesDir.c_str()));
            return false;
        }
        bDebugDirReady = true;
        UE_LOG(LogRenderExport, Log, "[Video][DebugPNG] -> %s", Config.DebugFramesDir.c_str());
    }
    // The item's rows are BGRA8, the memory order of FColor.
    std::vector<FColor> Colors(size_t(Config.Width) * size_t(Config.Height));
    std::memcpy(Colors.data(), Item.Pixels.data(),
                std::min(Item.Pixels.size(), Colors.size() * sizeof(FColor)));
    auto Task = std::make_unique<FImageWriteTask>();
    // Index 7 gives Frame_000007.png; a negative index is written as 0.
    Task->Filename =
        FPaths::Combine(Config.DebugFramesDir, Printf("Frame_%06d.png", std::max(Item.FrameIndex, 0)));
    Task->Format = EImageFormat::PNG;
    Task->CompressionQuality = 100;
    Task->bOverwriteFile = true;
    Task->PixelData =
        std::make_unique<FImagePixelData>(FIntPoint(Config.Width, Config.Height), std::move(Colors));
    // Encoded off the output thread; the writer waits for them once, after the last frame.
    TFuture<bool> Done = ImageWriteQueue->Enqueue(std::move(Task), true);
    if (!Done.IsValid())
    {
        Fail(Printf("第 %d 帧调试 PNG 无法进入 ImageWriteQueue", Item.FrameIndex));
        return false;
    }
    PendingDebugWrites.push_back(std::move(Done));
    return true;
}

void FVideoOutputWriter::WaitForDebugWrites()
{
    // Every future is waited for, even after one has failed, so no write is still pending when the
    // list is cleared.
    for (const TFuture<bool>& Done : PendingDebugWrites)
        if (!Done.Get())
            Fail("至少一张调试 PNG 写入失败");
    PendingDebugWrites.clear();
}

FString GetWriterError(const FVideoOutputWriter* Writer)
{
    return Writer ? Writer->GetError() : FString("视频输出器未创建");
}

const char* GetWriterStateName(uint8 State)
{
    // Indexed by the raw state value, so the order must match EVideoWriterState.
    static const char* const Names[] = {"Starting",   "Ready",    "WritingFrame", "WaitingDebugWrites",
                                        "Finalizing", "Aborting", "Completed",    "Failed"};
    return State < 8 ? Names[State] : "Unknown";
}

const char* GetWriterStateName(const FVideoOutputWriter* Writer)
{
    // A writer that was never created reads as Failed, in line with the error text above.
    return Writer ? GetWriterStateName(Writer->State.load()) : "Failed";
}
