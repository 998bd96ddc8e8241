/*
 * Ties pending thumbnail requests and shared capture resources to the life of the engine. Startup
 * re-arms the thumbnail system and binds two static handlers: engine exit cancels the requests,
 * and a world's cleanup ends that world's jobs. Shutdown repeats the cancellation before it
 * releases the shared resources.
 */
#include "CaptureExposureMeter.h"
#include "CaptureOutlineBlendable.h"
#include "RenderExportLog.h"
#include "ViewportThumbnailCapture.h"

#include "Engine/WorldDelegates.h"
#include "HAL/ProcessTemporaries.h"
#include "Misc/CoreDelegates.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"

namespace
{
// Viewport thumbnail requests wait for a frame; none may outlive the engine or their world.
bool bThumbnailEngineExiting = false;
FDelegateHandle PreExitHandle;
FDelegateHandle WorldCleanupHandle;

void HandlePreExit()
{
    bThumbnailEngineExiting = true;
    CancelAllThumbnails();
}
void HandleWorldCleanup(UWorld* World, bool, bool)
{
    EndThumbnailJobsOfWorld(World);
}

class FRenderExportModule final : public IModuleInterface
{
public:
    void StartupModule() override
    {
        bThumbnailEngineExiting = false;
        ResetThumbnailShutdown();
        // The handle is a global that outlives the module object; while it is valid the handler is
        // still bound, and binding again would run it twice per event.
        if (!PreExitHandle.IsValid())
            PreExitHandle = FCoreDelegates::OnPreExit.AddStatic(&HandlePreExit);
        if (!WorldCleanupHandle.IsValid())
            WorldCleanupHandle = FWorldDelegates::OnWorldCleanup.AddStatic(&HandleWorldCleanup);
        // Temporaries of runs that were killed: the export folders and the ones beneath them.
        ProcessTemporaries::RemoveStaleUnder(FPaths::ProjectSavedDir() + "RenderExport", 3);
        UE_LOG(LogRenderExport, Log, "RenderExport module started.");
    }

    void ShutdownModule() override
    {
        HandlePreExit();
        ReleaseCaptureOutlineMaterial();
        ShutdownSharedExposureMeter();
        FCoreDelegates::OnPreExit.Remove(PreExitHandle);
        FWorldDelegates::OnWorldCleanup.Remove(WorldCleanupHandle);
        // StartupModule binds only when the handles are invalid, so a restarted module needs them
        // cleared.
        PreExitHandle.Reset();
        WorldCleanupHandle.Reset();
        UE_LOG(LogRenderExport, Log, "RenderExport module shut down.");
    }
};
} // namespace

IMPLEMENT_MODULE(FRenderExportModule, RenderExport);
