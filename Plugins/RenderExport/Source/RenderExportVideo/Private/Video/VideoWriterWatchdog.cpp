/*
 * Measures how long an output writer has gone without progress and compares that with the limit
 * for the state it is in. Check reads the state, the progress time and the counters from the
 * writer's atomics without a lock, and ThresholdFor fetches the limit again at each check, so a
 * changed console variable counts from the next call.
 */
#include "Video/VideoWriterWatchdog.h"
#include "RenderExportLog.h"
#include "Video/VideoConsoleVariables.h"
#include "Video/VideoOutputWriter.h"

#include "String/Printf.h"

double FVideoWriterWatchdog::ThresholdFor(uint8 WriterState)
{
    switch (EVideoWriterState(WriterState))
    {
    case EVideoWriterState::Starting:
        return VideoCVars::GetFloat(VideoCVars::WriterTimeoutOpenSeconds);
    case EVideoWriterState::WritingFrame:
        return VideoCVars::GetFloat(VideoCVars::WriterTimeoutFrameSeconds);
    case EVideoWriterState::WaitingDebugWrites:
        return VideoCVars::GetFloat(VideoCVars::WriterTimeoutDebugSeconds);
    case EVideoWriterState::Finalizing:
    case EVideoWriterState::Aborting:
        return VideoCVars::GetFloat(VideoCVars::WriterTimeoutFinalizeSeconds);
    default:
        return 0.0;
    }
}

bool FVideoWriterWatchdog::Check(FVideoOutputWriter* Writer, bool bRaise)
{
    if (!Writer || !VideoCVars::IsWriterTimeoutEnabled())
        return false;
    // Loaded once, so the limit and the state name in the message belong together even if the
    // writer moves on meanwhile.
    const uint8 State = Writer->State.load();
    const double Threshold = ThresholdFor(State);
    const uint64 Ticks = uint64(FVideoOutputWriter::Now()) - uint64(Writer->LastProgressTime.load());
    const double Elapsed = double(Ticks) * 1e-9;
    // A limit of 0 or below means no timeout for that state.
    if (!(Threshold > 0.0 && Elapsed > Threshold))
        return false;
    if (bRaise && !bTimedOut)
    {
        bTimedOut = true;
        Reason = Printf("视频编码器无进展 %.1fs（阶段=%s 当前帧=%d 队列=%d，阈值=%.1fs）", Elapsed,
                        GetWriterStateName(State), Writer->CurrentFrameIndex.load(),
                        Writer->QueuedCount.load(), Threshold);
        UE_LOG(LogRenderExport, Error, "[Video][Watchdog] %s", Reason.c_str());
        Writer->RequestAbort();
    }
    return true;
}
