// Creates the denoiser's scene-view extension at start-up when ray tracing is allowed.
#include "Modules/ModuleManager.h"
#include "NNEDenoiserViewExtension.h"
#include "RayTracing.h"

// Holds the one extension from start-up to shutdown. The pointer stays null when ray tracing is
// not allowed, so code that calls GetExtension has to test it before use.
class FNNEDenoiserModule : public IModuleInterface
{
public:
    void StartupModule() override
    {
        UE_LOG(LogNNEDenoiser, Log, "[NNEDenoiserDiag] event=startup rayTracingCompiled=%d cookCommandlet=%d",
               1, 0);
        if (!IsRayTracingAllowed())
        {
            UE_LOG(LogNNEDenoiser, Log,
                   "[NNEDenoiserDiag] event=extension-create created=0 reason=ray-tracing-not-allowed");
            UE_LOG(LogNNEDenoiser, Log,
                   "Ray Tracing is not enabled, therefore NNEDenoiser is not registered!");
            return;
        }
        Extension = FSceneViewExtensions::NewExtension<FNNEDenoiserViewExtension>();
        UE_LOG(LogNNEDenoiser, Log,
               "[NNEDenoiserDiag] event=extension-create created=%d extension=%p reason=ray-tracing-allowed",
               Extension ? 1 : 0, (const void*)Extension.get());
    }
    // If this is the last owner, the extension's destructor runs here and unregisters the path
    // tracing denoiser.
    void ShutdownModule() override { Extension.reset(); }
    // The reference is to the member itself and reads null after ShutdownModule; copy the pointer
    // to hold the extension longer.
    const std::shared_ptr<FNNEDenoiserViewExtension>& GetExtension() const { return Extension; }

private:
    std::shared_ptr<FNNEDenoiserViewExtension> Extension;
};

IMPLEMENT_MODULE(FNNEDenoiserModule, NNEDenoiser);
