// The end of a video session: the read-back is released on the rendering thread, the output thread
// closes the movie, and the movie is published from its temporary name. Game thread.
#include "VideoCaptureSession.h"

#include "CaptureRuntime.h"
#include "ImageExporter.h"
#include "RenderExportLog.h"
#include "Video/VideoConsoleVariables.h"
#include "Video/VideoFilePaths.h"
#include "Video/VideoOutputWriter.h"
#include "Video/VideoReadbackState.h"
#include "Video/VideoWriterWatchdog.h"

#include "Engine/World.h"
#include "HAL/IConsoleManager.h"
#include "HAL/PlatformTime.h"
#include "Misc/Paths.h"
#include "RHICommandList.h"
#include "String/Printf.h"
#include "UObject/Package.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

// Safe to call on every path that ends without a movie, even twice: an empty path or a missing
// file returns quietly. The filesystem calls report through Error instead of throwing
// filesystem_error.
void UVideoCaptureSession::DeleteTempMovie()
{
    if (TempMoviePath.empty())
        return;
    std::error_code Error;
    if (!std::filesystem::exists(TempMoviePath, Error))
        return;
    // Some platforms refuse to remove a read-only file. Only the owner write bit is added, and an
    // error here is overwritten by the result of remove, which is the one that counts.
    std::filesystem::permissions(TempMoviePath, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, Error);
    if (!std::filesystem::remove(TempMoviePath, Error) || Error)
        UE_LOG(LogRenderExport, Warning, "[Video] 删除临时文件失败：%s", TempMoviePath.c_str());
}

// Returns true when the output thread has ended and Writer is still held. Returns false when the
// wait ran out and Writer was given to Detach, so the caller must not use it afterwards. The game
// thread blocks here, polling every 2 ms.
bool UVideoCaptureSession::StopWriterForAbort()
{
    // An abort (engine exit, map change) tears down inside this call: no later tick polls the writer,
    // so it is stopped here, bounded by the finalize timeout, or the half-written movie would stay.
    Writer->RequestAbort();
    // A negative setting becomes 0, which puts the deadline at the current time; 2.5 seconds
    // becomes 2500000000 units of Now().
    const double Limit =
        std::max(0.0, double(VideoCVars::GetFloat(VideoCVars::WriterTimeoutFinalizeSeconds)));
    const int64 Deadline = FVideoOutputWriter::Now() + int64(Limit * 1e9);
    while (!Writer->bExited.load() && FVideoOutputWriter::Now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (Writer->bExited.load())
        return true;
    UE_LOG(LogRenderExport, Warning,
           "[Video] output thread did not stop within %.1fs of the abort (state=%s); detaching it.", Limit,
           GetWriterStateName(Writer.get()));
    // Read before the hand-over, because Writer can't be asked afterwards.
    EncodedFrameCount = Writer->EncodedCount.load();
    FVideoOutputWriter::Detach(std::move(Writer));
    return false;
}

// Starts the end without waiting for it: the writer is told either to abort or to finish its
// queue, and FinalizeBeforeComplete then polls until it has ended.
void UVideoCaptureSession::OnFinishing(ERenderCaptureResult InResult)
{
    // The drain command in StepFrameDrain reads this flag and skips copying pixels nobody will
    // use.
    if (ReadbackState)
        ReadbackState->bAbort.exchange(InResult != ERenderCaptureResult::Success ? 1 : 0);
    Phase = EVideoSequencePhase::Finalizing;
    // The path stays empty until publishing has succeeded, so callers never see the path of an
    // unfinished movie.
    SetSavedPath(FString());
    if (GetRuntime())
        GetRuntime()->Compositor.ReleaseCompositorImage();
    if (!Writer)
    {
        DeleteTempMovie();
        return;
    }
    const int64 Submitted = Writer->EnqueuedTotal.load();
    EncodedFrameCount = Writer->EncodedCount.load();
    // A success without a submitted frame is aborted too; FinalizeBeforeComplete later turns it
    // into an Mp4Finalize failure.
    if (InResult != ERenderCaptureResult::Success || Submitted < 1)
        Writer->RequestAbort();
    else
        Writer->FinishInput();
    BroadcastVideoProgress(ERenderCapturePhase::Saving, SavedFrameCount, int32(CameraFrames.size()));
    UE_LOG(LogRenderExport, Log, "[Video] 异步收尾开始 result=%s submitted=%lld encoded=%lld phase=%s",
           GetCaptureResultName(InResult), (long long)Submitted, (long long)EncodedFrameCount,
           GetWriterStateName(Writer.get()));
}

// A second finish request can only turn a success into an abort. Without this, a cancel during
// finalizing would leave the writer completing its queue.
void UVideoCaptureSession::OnFinishRepeated(ERenderCaptureResult InResult)
{
    if (InResult == ERenderCaptureResult::Success)
        return;
    if (ReadbackState)
        ReadbackState->bAbort.exchange(1);
    if (Writer)
        Writer->RequestAbort();
}

// Polled: false means call again, true means the session may complete, with InOutResult possibly
// lowered to Failed. The order is read-back, frame fences, resource release, writer end,
// publishing. An aborted session skips the render part and goes straight to stopping the writer.
bool UVideoCaptureSession::FinalizeBeforeComplete(ERenderCaptureResult& InOutResult)
{
    // Render side first: the read-back object is released on the rendering thread once its copy is done.
    if (!WasAborted() && ReadbackState && GetRuntime())
    {
        FVideoReadbackState& RS = *ReadbackState;
        if (!RS.bFinished.load())
        {
            // One command at a time; the flag may also belong to a copy or poll queued by the
            // frame loop.
            if (!RS.bCommandPending.load())
            {
                std::shared_ptr<FVideoReadbackState> StateRef = ReadbackState;
                RS.bCommandPending = 1;
                ENQUEUE_RENDER_COMMAND(RenderExportPollVideoFinish)
                (
                    [StateRef](FRHICommandListImmediate&)
                    {
                        FVideoReadbackState& S = *StateRef;
                        // Nothing armed or no read-back object counts as finished, so a session
                        // that ended before its first copy doesn't wait here. A copy still running
                        // only clears the pending flag, and a later call polls again.
                        if (!S.bReadbackArmed || !S.Slot.Readback || S.Slot.Readback->IsReady())
                        {
                            S.Slot.Readback.reset();
                            S.bReadbackArmed = false;
                            S.bFinished.exchange(1);
                        }
                        S.bCommandPending.exchange(0);
                    });
            }
            return false;
        }
        for (const FRenderCommandFence& Fence : GetRuntime()->FrameFences)
            if (!Fence.IsFenceComplete())
                return false;
        // Release and BeginFence must run once although this function is polled; beginning the
        // fence on every call would keep moving its completion away.
        if (!RS.bCommandFenceBegun)
        {
            ReleaseResources();
            RS.CommandFence.BeginFence();
            RS.bCommandFenceBegun = true;
        }
        if (!RS.CommandFence.IsFenceComplete())
            return false;
    }
    if (WasAborted() && Writer && !StopWriterForAbort())
    {
        DeleteTempMovie();
        return true;
    }
    if (!Writer)
    {
        DeleteTempMovie();
        return true;
    }
    EncodedFrameCount = Writer->EncodedCount.load();
    // The check has recorded the phase and reason. The result is settled as Failed, but the
    // session does not complete on this call.
    if (CheckWriterWatchdog(true))
    {
        InOutResult = ERenderCaptureResult::Failed;
        return false;
    }
    if (!Writer->bExited.load())
        return false;
    // Everything needed from the writer is read before the reset below destroys it.
    const int64 Submitted = Writer->EnqueuedTotal.load();
    const bool bOk = Writer->IsMovieGood();
    const FString WriterError = Writer->GetError();
    Writer.reset(); // joins the output thread, which has already ended

    if (InOutResult != ERenderCaptureResult::Success)
    {
        DeleteTempMovie();
        return true;
    }
    if (Submitted >= 1 && bOk)
    {
        std::error_code Error;
        if (!std::filesystem::exists(TempMoviePath, Error))
        {
            FailureReasonText = Printf("编码完成但临时 MP4 不存在：%s", TempMoviePath.c_str());
            DeleteTempMovie();
            FailurePhase = "Mp4Commit";
            ReplaceLastError(FailureReasonText); // the generic stage text would hide the cause
            InOutResult = ERenderCaptureResult::Failed;
        }
        else if (PublishFileAtomically(TempMoviePath, MoviePath))
            SetSavedPath(MoviePath);
        else
        {
            FailureReasonText =
                Printf("MP4 已封装，但无法原子提交到最终路径（文件是否正被占用？）：%s", MoviePath.c_str());
            DeleteTempMovie();
            FailurePhase = "Mp4Commit";
            ReplaceLastError(FailureReasonText); // the generic stage text would hide the cause
            InOutResult = ERenderCaptureResult::Failed;
        }
        return true;
    }
    // Reached when no frame was submitted or the writer doesn't vouch for the file. The writer's
    // own error is preferred, and the fixed text fills in when it gave none.
    DeleteTempMovie();
    FailurePhase = "Mp4Finalize";
    FailureReasonText = !WriterError.empty() ? WriterError : FString("MP4 收尾失败（文件播不了）");
    UE_LOG(LogRenderExport, Error, "[Video] MP4 收尾失败：%s", FailureReasonText.c_str());
    ReplaceLastError(FailureReasonText);
    InOutResult = ERenderCaptureResult::Failed;
    return true;
}

void UVideoCaptureSession::OnCaptureCompletedHook()
{
    // Drops only this session's reference; a render command still queued holds its own. The
    // failure phase and reason stay readable.
    ReadbackState.reset();
    Phase = EVideoSequencePhase::Done;
    CameraFrames.clear();
    CutFrames.clear();
}
