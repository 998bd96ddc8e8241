// Stand-in for the vendor's temporal upscaler plugin: what captures ask of it. No GPU here: the
// renderer resolves "DLAA" natively, and support is switched by console variables
// (r.Velmora.DLSS.*: super resolution and DLAA supported by default, ray reconstruction not).
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "Modules/ModuleInterface.h"

class IDLSSUpscaler
{
public:
    virtual ~IDLSSUpscaler() = default;
    // Installs the upscaler on a view family that has none, when r.NGX.DLSS.Enable is on and super
    // resolution is supported.
    virtual void SetupViewFamily(bool& bInOutTemporalUpscalerMounted) = 0;
    // Super resolution supported and r.NGX.DLSS.Enable on.
    virtual bool IsDLSSActive() const = 0;
};

class IDLSSModule : public IModuleInterface
{
public:
    virtual bool IsDLSSSupported() const = 0;
    virtual bool IsDLAAModeSupported() const = 0;
    virtual bool IsRayReconstructionSupported() const = 0;
    // Null when super resolution is not supported.
    virtual IDLSSUpscaler* GetDLSSUpscaler() = 0;
};
