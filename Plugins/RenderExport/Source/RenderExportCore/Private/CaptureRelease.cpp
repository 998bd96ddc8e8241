// Giving memory back: between tiles, before an upscale and at the end of every capture.
#include "CaptureRelease.h"
#include "CaptureDiagnostics.h"
#include "CaptureExposureMeter.h"
#include "CaptureOutlineBlendable.h"
#include "CaptureVramEstimate.h"
#include "ExportMemoryProbe.h"
#include "ExportMemoryReserve.h"

#include "CaptureRuntime.h"
#include "ImageExporter.h"
#include "NeuralStillUpscaler.h"
#include "PathTracedCapture.h"
#include "RenderCaptureSession.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include "Engine/Engine.h"
#include "Engine/TextureRenderTarget2D.h"
#include "HAL/IConsoleManager.h"
#include "HAL/PlatformMisc.h"
#include "HAL/PlatformProcess.h"
#include "Misc/OutputDevice.h"
#include "ReflectionProxy.h"
#include "RHICommandList.h"
#include "SceneViewState.h"
#include "UObject/GarbageCollection.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
// Rendering thread: the path-traced run's read-back object and its bytes are the run's last GPU-side
// holdings once its image is composed.
void ReleasePathTracedReadback(FPathTracingExportSession& Run)
{
    DestroyOwnedArray(Run.ReadbackSlot);
    Run.bReadbackRequested = false;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<uint8>().swap(Run.ReadbackBuffer);
}

FCaptureReleaseCounts ReleaseCounts;
// Atomic because it is raised on the rendering thread and read by GetCaptureReleaseCounts.
std::atomic<uint64> PoolFrees{0};

void FreeUnusedPooledRenderTargets()
{
    PoolFrees.fetch_add(1);
}

// The view states, read-back slots, render target and frame image of a capture: freed after its last
// render (before an upscale) and again at the end, where anything left is released.
void ReleaseViewsAndTargets(FCaptureRuntime& RT)
{
    // Frames already queued may still use the view states. Moving them into a command destroys
    // them after those frames, and leaves the members empty for the second call at the end.
    ENQUEUE_RENDER_COMMAND(RenderExportReleaseViewStates)
    (
        [Tile = std::move(RT.TileViewState), Full = std::move(RT.FullFrameViewState)]() mutable
        {
            Tile.reset();
            Full.reset();
        });
    for (const std::shared_ptr<FTileReadbackSlot>& Slot : RT.ReadbackSlots)
        DestroyOwnedArray(*Slot);
    // An emptied list keeps the second call from destroying the same slots again.
    RT.ReadbackSlots.clear();
    RT.RenderTarget.Reset();
    RT.RenderTargetTexture.reset();
    ENQUEUE_RENDER_COMMAND(RenderExportReleaseFrameImage)
    ([Image = std::move(RT.FrameImage)]() mutable { Image.reset(); });
}
} // namespace

// The pool count is copied in on each call, so a reference kept from earlier shows the value as of
// the latest call.
const FCaptureReleaseCounts& GetCaptureReleaseCounts()
{
    ReleaseCounts.PooledRenderTargetFrees = PoolFrees.load();
    return ReleaseCounts;
}

// Frees memory between two tiles, blocking until the rendering thread has caught up. A cancelled
// capture skips it so as not to delay its end.
void URenderCaptureSession::InterTileCleanup()
{
    if (bCancelRequested || RenderExportCVars::GetInt("r.RenderExport.Tile.InterTileCleanup") == 0)
        return;
    FCaptureOperationScope Scope(Runtime ? Runtime->Diagnostics : nullptr, "InterTileCleanupGCAndWait");
    // Queued commands may still use objects that the collection would destroy, so they finish
    // first.
    FlushRenderingCommands();
    CollectGarbage(RF_NoFlags, true);
    ++ReleaseCounts.GarbageCollections;
    if (GEngine && Runtime && Runtime->World)
    {
        ++ReleaseCounts.ResetRenderTargetsExtentCommands;
        IConsoleManager::Get().Exec(Runtime->World, "r.ResetRenderTargetsExtent", *GLog);
    }
    ENQUEUE_RENDER_COMMAND(RenderExportFreePooledRTs)([] { FreeUnusedPooledRenderTargets(); });
    // Waits for the pool command, so it has run before the pause and the next tile.
    FlushRenderingCommands();
    const int32 SleepMs = RenderExportCVars::GetInt("r.RenderExport.Tile.InterTileSleepMs");
    // Zero or a negative setting means no pause.
    if (SleepMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(SleepMs));
    UE_LOG(LogRenderExport, Verbose, "[InterTile] cleanup after tile %d (freed pooled RTs + GC%s)", TileIndex,
           SleepMs > 0 ? ", slept" : "");
}

// Gives up what rendering needed but the upscale does not. It runs once per capture, and
// ReleaseResources later frees whatever is left.
void URenderCaptureSession::ReleaseRenderResourcesBeforeUpscale()
{
    if (bPostRenderReleased || !Runtime)
        return;
    bPostRenderReleased = true;
    FCaptureRuntime& RT = *Runtime;
    FCaptureOperationScope Scope(RT.Diagnostics, "ReleaseRenderResourcesBeforeUpscale");
    ResumeMemoryReservation("PostRender");
    ReleaseViewsAndTargets(RT);
    // The command holds its own reference to the run. The composed image is left alone here; the
    // read-back object and its bytes go.
    if (RT.PathTracedRun)
        ENQUEUE_RENDER_COMMAND(RenderExportReleasePTReadbackBeforeUpscale)
    ([Run = RT.PathTracedRun] { ReleasePathTracedReadback(*Run); });
    ENQUEUE_RENDER_COMMAND(RenderExportClearReflProxyBeforeUpscale)([] { ResetReflectionProxy(); });
    ++ReleaseCounts.ExtentHistoryResets;
    ENQUEUE_RENDER_COMMAND(RenderExportReclaimPooledRTsBeforeUpscale)
    (
        [](FRHICommandListImmediate& RHICmdList)
        {
            FreeUnusedPooledRenderTargets();
            RHICmdList.ImmediateFlush(EImmediateFlushType::FlushRHIThread);
        });
    // The queued releases have to finish before the upscale starts, and before the memory line
    // below is logged.
    FlushRenderingCommands();
    if (RT.Diagnostics && RenderExportCVars::GetInt("r.RenderExport.Log.Memory") != 0)
        LogExportMemoryEvent(Params.CaptureId, "post-render-release");
}

// Ends the capture's hold on its resources; the flag makes further calls do nothing. The
// reservation and the outline material are released even when there is no runtime.
void URenderCaptureSession::ReleaseResources()
{
    if (bResourcesReleased)
        return;
    // A reference of its own keeps the diagnostics alive until the operation scope below has
    // ended.
    const std::shared_ptr<FCaptureDiagnostics> Diagnostics = Runtime ? Runtime->Diagnostics : nullptr;
    if (Diagnostics)
        Diagnostics->BeginCaptureStage("ReleaseResources", TileIndex);
    FCaptureOperationScope Scope(Diagnostics, "ReleaseCaptureResources");
    bResourcesReleased = true;
    if (MemoryReservation)
    {
        EndMemoryReservation(MemoryReservation, GetCaptureResultName(Result));
        MemoryReservation.reset();
    }
    ReleaseCaptureOutlineMaterial();
    // Export pipeline and sequence captures do not wait here for the GPU. An aborted one does,
    // like a single still.
    const bool bNonBlocking = (Params.PathTracerSettings.bExportPipeline || IsSequence()) && !bAborted;
    if (!Runtime)
        return;
    FCaptureRuntime& RT = *Runtime;
    // Lets the GPU finish before anything is released, so no work in flight still uses these
    // resources.
    if (!bNonBlocking)
    {
        ENQUEUE_RENDER_COMMAND(RenderExportDrainCaptureBeforeRelease)
        (
            [](FRHICommandListImmediate& RHICmdList)
            {
                RHICmdList.ImmediateFlush(EImmediateFlushType::FlushRHIThread);
                RHICmdList.BlockUntilGPUIdle();
            });
        FlushRenderingCommands();
    }
    if (RT.UpscaleJob && !RT.UpscaleJob->SaveTempPath.empty())
        DeleteFileIfPresent(RT.UpscaleJob->SaveTempPath);
    if (!RT.PathTracedTempPath.empty())
    {
        DeleteFileIfPresent(RT.PathTracedTempPath);
        RT.PathTracedTempPath.clear();
    }
    // Cleared before the shared meter is given back, because that release may destroy the meter at
    // once.
    MeasuredExposure = nullptr;
    Params.bUseMeasuredExposure = false;
    if (SharedExposureMeter)
        ReleaseSharedExposureMeter(SharedExposureMeter, KeepSharedExposure());
    SharedExposureMeter = nullptr;
    RestoreDofKernelParams(RT.DofRestore);
    ReleaseViewsAndTargets(RT);
    ENQUEUE_RENDER_COMMAND(RenderExportClearReflProxy)([] { ResetReflectionProxy(); });
    if (RenderExportCVars::GetInt("r.RenderExport.ReclaimOnFinish") != 0)
    {
        // A full collection stalls the game thread, so non-blocking captures go without it. It is
        // also left out after an abort, during engine exit and while a collection is already
        // running, as one cannot start inside another.
        if (!bNonBlocking && RenderExportCVars::GetInt("r.RenderExport.ReclaimGCOnFinish") != 0 &&
            !bNoGarbageCollectOnRelease && !bAborted && !IsEngineExitRequested() && !IsGarbageCollecting())
        {
            CollectGarbage(RF_NoFlags, true);
            ++ReleaseCounts.GarbageCollections;
        }
        ++ReleaseCounts.ExtentHistoryResets;
        ENQUEUE_RENDER_COMMAND(RenderExportReclaimPooledRTs)([] { FreeUnusedPooledRenderTargets(); });
        if (!bNonBlocking)
            FlushRenderingCommands();
        LogVramProbe(RT.World, "post-reclaim", Params.FullResolution,
                     Params.TileCount.X > 1 || Params.TileCount.Y > 1);
    }
    if (Mode)
        Mode->ReleaseModeResources(RT.Env);
    // With disk saving skipped, the images and the upscale job stay in memory, as no file holds
    // the result.
    if (!Params.bSkipDiskSave)
    {
        RT.Compositor.ReleaseCompositorImage();
        if (RT.PathTracedRun && RT.PathTracedRun->Image)
            RT.PathTracedRun->Image->ReleaseCompositorImage();
        RT.UpscaleJob.reset();
    }
    ENQUEUE_RENDER_COMMAND(RenderExportCaptureCleanupGPU)
    (
        [](FRHICommandListImmediate& RHICmdList)
        {
            RHICmdList.ImmediateFlush(EImmediateFlushType::FlushRHIThread);
            RHICmdList.BlockUntilGPUIdle();
            RHICmdList.ImmediateFlush(EImmediateFlushType::FlushRHIThread);
        });
    // The fence follows the cleanup command in the queue, so once it is complete the GPU has gone
    // idle too. A non-blocking capture returns without waiting for it.
    RT.CleanupFence.BeginFence();
    if (!bNonBlocking)
        FlushRenderingCommands();
}
