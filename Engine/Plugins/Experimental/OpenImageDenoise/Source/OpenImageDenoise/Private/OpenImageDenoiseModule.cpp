// Registers the CPU denoiser with the path tracer for the module's lifetime.
#include "Modules/ModuleManager.h"
#include "OIDNDenoiser.h"
#include "RenderingThread.h"

class FOpenImageDenoiseModule : public IModuleInterface
{
public:
    void StartupModule() override
    {
        RegisterPathTracingSpatialDenoiser(std::make_unique<FOIDNSpatialDenoiser>(), "OIDN");
    }
    void ShutdownModule() override
    {
        // A pass still queued holds the denoiser's state; let it finish before the registry drops it.
        FlushRenderingCommands();
        UnregisterPathTracingDenoiser("OIDN");
    }
};

IMPLEMENT_MODULE(FOpenImageDenoiseModule, OpenImageDenoise);
