// Opens ONNX Runtime at start-up and registers its runtimes; without the library, one Error line and none.
#include "Modules/ModuleManager.h"
#include "NNERuntimeORT.h"

class FNNERuntimeORTModule : public IModuleInterface
{
public:
    void StartupModule() override
    {
        FString Error;
        // The library has to be open before the runtimes are registered, since their models call
        // into it.
        if (!LoadOnnxRuntime(&Error))
        {
            UE_LOG(LogNNERuntimeORT, Error, "Failed to load ONNX Runtime: %s", Error);
            return;
        }
        UE::NNE::RegisterRuntime(std::make_shared<FNNERuntimeORTCpu>());
        UE::NNE::RegisterRuntime(std::make_shared<UNNERuntimeORTDmlProxy>());
        // Set only after both registrations, so that shutdown removes exactly what start-up added.
        bRegistered = true;
    }
    void ShutdownModule() override
    {
        // Nothing to undo after a failed start. Clearing the flag below makes a repeated shutdown
        // harmless.
        if (!bRegistered)
            return;
        UE::NNE::UnregisterRuntime(NNERuntimeORTCpuName);
        UE::NNE::UnregisterRuntime(NNERuntimeORTDmlName);
        bRegistered = false;
    }

private:
    bool bRegistered = false;
};

IMPLEMENT_MODULE(FNNERuntimeORTModule, NNERuntimeORT);
