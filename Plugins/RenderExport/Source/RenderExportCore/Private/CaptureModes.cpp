/*
 * Maps a capture technique to an object that sets up its rendering: the console variables of the
 * run, the capture source, and the settings of view family and view. The Lumen and panorama modes
 * are defined here and both render with the Lumen technique; the ray tracing and path tracer modes
 * come from their own factories. Two shared helpers clear the path tracing flag and apply a forced
 * manual exposure.
 */
#include "CaptureMode.h"

#include "RenderCaptureEnv.h"
#include "RenderExportConsoleVariables.h"

// Switches motion blur off as well, which the name does not say.
void ClearPathTracingViewFamily(FCaptureViewFamily& Family)
{
    Family.bMotionBlur = false;
    Family.Family.EngineShowFlags.PathTracing = false;
}

// Sets the method together with its override flag. Without the force flag the view keeps the
// method it already has.
void ApplyManualExposureIfForced(FSceneView& View, const FRenderCaptureParams& Params)
{
    if (Params.bForceManualExposure)
    {
        View.FinalPostProcessSettings.bOverride_AutoExposureMethod = true;
        View.FinalPostProcessSettings.AutoExposureMethod = ERenderAutoExposureMethod::Manual;
    }
}

namespace
{
class FLumenCaptureMode final : public ICaptureMode
{
public:
    FString GetName() const override { return "Lumen"; }
    ERenderCaptureTech GetTech() const override { return ERenderCaptureTech::Lumen; }
    void ApplyRecipe(const FRenderCaptureParams& Params, FRenderCaptureEnv& Env) override
    {
        Env.SetCVarInt("r.Lumen.Reflections.DownsampleFactor", 1);
        // One split axis is enough: 2 x 1 counts as tiled, while 1 x 1 leaves the variable alone.
        if (Params.TileCount.X > 1 || Params.TileCount.Y > 1)
        {
            Env.SetCVarInt("r.Lumen.Reflections.AsyncCompute", 0);
        }
    }
    int32 GetCaptureSource(const FRenderCaptureParams& Params) const override
    {
        // PNG and JPEG take the low dynamic range colour; the other formats take the high dynamic
        // range source with the tone curve applied.
        return Params.OutputFormat == ERenderOutputFormat::PNG ||
                       Params.OutputFormat == ERenderOutputFormat::JPEG
                   ? SCS_FinalColorLDR
                   : SCS_FinalToneCurveHDR;
    }
    void ConfigureViewFamily(FCaptureViewFamily& Family, const FRenderCaptureParams&,
                             const FCaptureFrameContext&) override
    {
        ClearPathTracingViewFamily(Family);
        Family.Family.RasterTechnique = ESceneRenderTechnique::Lumen;
    }
    void ConfigureView(FSceneView& View, FCaptureViewSettings& Settings, const FRenderCaptureParams& Params,
                       const FCaptureFrameContext&) override
    {
        ApplyManualExposureIfForced(View, Params);
        Settings.bLumenWithRTXDIIndirect = false;
    }
    float GetApronOverride(const FRenderCaptureParams&) const override
    {
        // Read on each call, so a changed console variable takes effect on an existing mode
        // object.
        return RenderExportCVars::GetFloat("r.RenderExport.Lumen.ApronRatio");
    }
    void ReleaseModeResources(FRenderCaptureEnv&) override {}
};

class FPanoramaCaptureMode final : public ICaptureMode
{
public:
    FString GetName() const override { return "Panorama"; }
    ERenderCaptureTech GetTech() const override { return ERenderCaptureTech::Panorama; }
    void ApplyRecipe(const FRenderCaptureParams&, FRenderCaptureEnv& Env) override
    {
        Env.SetCVarInt("r.Lumen.Reflections.DownsampleFactor", 1);
    }
    int32 GetCaptureSource(const FRenderCaptureParams&) const override
    {
        // A missing variable counts as 0, and unknown values fall through to the tone curve
        // source.
        switch (GetConsoleIntOr("r.RenderExport.Panorama.CaptureSource", 0))
        {
        case 1:
            return SCS_FinalColorLDR;
        case 2:
            return SCS_SceneColorHDRNoAlpha;
        default:
            return SCS_FinalToneCurveHDR;
        }
    }
    void ConfigureViewFamily(FCaptureViewFamily& Family, const FRenderCaptureParams&,
                             const FCaptureFrameContext&) override
    {
        ClearPathTracingViewFamily(Family);
        Family.Family.RasterTechnique = ESceneRenderTechnique::Lumen;
    }
    void ConfigureView(FSceneView& View, FCaptureViewSettings&, const FRenderCaptureParams& Params,
                       const FCaptureFrameContext&) override
    {
        ApplyManualExposureIfForced(View, Params);
    }
    // The panorama declines both the full-frame prewarm and the reflection proxy; the Lumen mode
    // keeps the interface's own answers.
    bool WantsFullFramePrewarm(const FRenderCaptureParams&) const override { return false; }
    bool SupportsReflectionProxy() const override { return false; }
    void ReleaseModeResources(FRenderCaptureEnv&) override {}
};
} // namespace

std::shared_ptr<ICaptureMode> MakeLumenCaptureMode()
{
    return std::make_shared<FLumenCaptureMode>();
}
std::shared_ptr<ICaptureMode> MakePanoramaCaptureMode()
{
    return std::make_shared<FPanoramaCaptureMode>();
}

// Name and parameters must stay the same as in the definitions, or the link fails.
std::shared_ptr<ICaptureMode> MakeRayTracingCaptureMode();
std::shared_ptr<ICaptureMode> MakePathTracerCaptureMode();

// Builds the mode for a technique, with a new object for Lumen and panorama on each call.
std::shared_ptr<ICaptureMode> MakeCaptureMode(ERenderCaptureTech Tech)
{
    switch (Tech)
    {
    case ERenderCaptureTech::Lumen:
        return MakeLumenCaptureMode();
    case ERenderCaptureTech::RayTracing:
        return MakeRayTracingCaptureMode();
    case ERenderCaptureTech::PathTracer:
        return MakePathTracerCaptureMode();
    case ERenderCaptureTech::Panorama:
        return MakePanoramaCaptureMode();
    default:
        // An unlisted technique gives null, so callers have to check the result.
        return nullptr;
    }
}
