/*
 * Reports DLSS support from console variables and marks a view family as having a temporal
 * upscaler. The module owns a single upscaler and hands it out only while super resolution is
 * supported. Module and upscaler read the variables on each call and cache nothing, so a console
 * change shows in the next query.
 */
#include "IDLSSModule.h"

#include "HAL/ConsoleAutoObjects.h"
#include "Modules/ModuleManager.h"

namespace
{
TAutoConsoleVariable<int32> CVarEnable("r.NGX.DLSS.Enable", 1, "Enables the temporal upscaler (stand-in).");
TAutoConsoleVariable<int32> CVarDenoiserMode("r.NGX.DLSS.DenoiserMode", 0,
                                             "0 off, 1 ray reconstruction (stand-in).");
TAutoConsoleVariable<int32> CVarPreset("r.NGX.DLSS.Preset", 0, "Super-resolution preset (stand-in).");
TAutoConsoleVariable<int32> CVarSRSupported("r.Velmora.DLSS.SuperResolutionSupported", 1,
                                            "Stand-in: whether the device offers super resolution.");
TAutoConsoleVariable<int32> CVarDLAASupported("r.Velmora.DLSS.DLAASupported", 1,
                                              "Stand-in: whether the DLAA quality mode is offered.");
TAutoConsoleVariable<int32> CVarRRSupported("r.Velmora.DLSS.RayReconstructionSupported", 0,
                                            "Stand-in: whether ray reconstruction is offered.");

class FDLSSUpscaler final : public IDLSSUpscaler
{
public:
    void SetupViewFamily(bool& bInOutTemporalUpscalerMounted) override
    {
        // The flag is only ever raised: an upscaler that is already mounted keeps its place, and
        // an inactive one leaves false as it is.
        if (!bInOutTemporalUpscalerMounted && IsDLSSActive())
            bInOutTemporalUpscalerMounted = true;
    }
    bool IsDLSSActive() const override
    {
        return CVarSRSupported.GetValueOnGameThread() != 0 && CVarEnable.GetValueOnGameThread() != 0;
    }
};

class FDLSSModule final : public IDLSSModule
{
public:
    bool IsDLSSSupported() const override { return CVarSRSupported.GetValueOnGameThread() != 0; }
    bool IsDLAAModeSupported() const override { return CVarDLAASupported.GetValueOnGameThread() != 0; }
    bool IsRayReconstructionSupported() const override { return CVarRRSupported.GetValueOnGameThread() != 0; }
    // The pointer refers to a member, so the module keeps ownership and callers must not delete
    // it. The enable switch is not consulted here: with support 1 and enable 0 the caller gets an
    // upscaler whose IsDLSSActive is false.
    IDLSSUpscaler* GetDLSSUpscaler() override { return IsDLSSSupported() ? &Upscaler : nullptr; }

private:
    FDLSSUpscaler Upscaler;
};
} // namespace

IMPLEMENT_MODULE(FDLSSModule, DLSS);
