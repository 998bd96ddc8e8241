/*
 * Sets up captures rendered with ray tracing, choosing between DLSS Ray Reconstruction, NRD and
 * the engine's denoisers. ApplyRecipe has to run first: it writes the console variables and stores
 * whether sampled lighting handles indirect light, which ConfigureView reads for each view.
 * ConfigureViewFamily switches the family from path tracing to ray tracing and attaches the DLSS
 * extension, made on first use and kept until the mode's resources are released or the mode is
 * destroyed.
 */
#include "CaptureMode.h"

#include "RenderCaptureEnv.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include "Modules/ModuleManager.h"

#include <algorithm>

namespace
{
class FRayTracingCaptureMode final : public ICaptureMode
{
public:
    ~FRayTracingCaptureMode() override { DlssCaptureExtension.reset(); }
    FString GetName() const override { return "RayTracing"; }
    ERenderCaptureTech GetTech() const override { return ERenderCaptureTech::RayTracing; }

    void ApplyRecipe(const FRenderCaptureParams& Params, FRenderCaptureEnv& Env) override
    {
        const bool bRR = Params.bExpectRayReconstruction;
        // The engine's denoisers are turned off only when Ray Reconstruction is expected and the
        // override variable is not 0, since Ray Reconstruction does its own denoising.
        const bool bEngineDenoisers =
            !(bRR && RenderExportCVars::GetInt("r.RenderExport.RayTracing.RRDenoiserOverrides") != 0);
        const bool bNrdLoaded = FModuleManager::Get().IsModuleLoaded("NRD");
        int32 S = RenderExportCVars::GetInt("r.RenderExport.RayTracing.SampledLightingDenoiser");
        // A negative setting means follow the engine's current value. If that is missing too, S
        // stays negative and the clamp below turns it into 0.
        if (S < 0)
            S = GetConsoleIntOr("r.SampledLighting.Denoiser", S);
        // Choice 2 needs the NRD module: without it 2 becomes 0, with it 2 stays 2.
        const int32 D = (S == 2 && !bNrdLoaded) ? 0 : std::clamp(S, 0, 2);
        // Indirect sampled lighting is enabled only when Ray Reconstruction or NRD is there to
        // denoise it.
        const bool bSampledIndirect = bRR || D == 2;
        bSampledLightingIndirect = bSampledIndirect;

        // These two belong to a plugin and may not be registered, hence the IfPresent form.
        Env.SetCVarIntIfPresent("r.NGX.DLSS.Enable", 1);
        Env.SetCVarIntIfPresent("r.NGX.DLSS.DenoiserMode", bRR ? 1 : 0);
        Env.SetCVarInt("r.TemporalAA.Upscaler", 1);
        Env.SetCVarInt("r.Shadow.Denoiser", bEngineDenoisers ? 2 : 0);
        Env.SetCVarInt("r.Lumen.Reflections.ScreenSpaceReconstruction", bEngineDenoisers ? 1 : 0);
        Env.SetCVarInt("r.Lumen.Reflections.Temporal", bEngineDenoisers ? 1 : 0);
        Env.SetCVarInt("r.Lumen.Reflections.BilateralFilter", bEngineDenoisers ? 1 : 0);
        Env.SetCVarInt("r.SampledLighting.Indirect", bSampledIndirect ? 1 : 0);
        Env.SetCVarInt("r.SampledLighting.Denoiser", D);
        if (Params.bUseDlaa)
        {
            Env.SetCVarInt("r.GBufferFormat", 5);
            Env.SetCVarInt("r.Lumen.HardwareRayTracing", 1);
            Env.SetCVarInt("r.RayTracing.Shadows", 1);
            Env.SetCVarInt("r.RayTracing.ForceAllRayTracingEffects", -1);
            Env.SetCVarInt("r.SampledLighting.Direct", 0);
        }
        // Here 0 is a real value that gets written; only a negative one leaves the engine's
        // setting untouched. The screen-trace variable below works the same way, while the frame
        // count has to be above 0 to be applied.
        const int32 ShortRangeAO = RenderExportCVars::GetInt("r.RenderExport.RayTracing.ShortRangeAO");
        if (ShortRangeAO >= 0)
            Env.SetCVarInt("r.Lumen.ScreenProbeGather.ShortRangeAO", ShortRangeAO);
        const float GITemporalFrames =
            RenderExportCVars::GetFloat("r.RenderExport.RayTracing.GITemporalFrames");
        if (GITemporalFrames > 0)
            Env.SetCVarFloat("r.Lumen.ScreenProbeGather.Temporal.MaxFramesAccumulated", GITemporalFrames);
        const int32 GIScreenTraces = RenderExportCVars::GetInt("r.RenderExport.RayTracing.GIScreenTraces");
        if (GIScreenTraces >= 0)
            Env.SetCVarInt("r.Lumen.ScreenProbeGather.ScreenTraces", GIScreenTraces);
        Env.SetCVarInt("r.Lumen.ScreenProbeGather.HardwareRayTracing", 1);
        Env.SetCVarInt("r.Lumen.Reflections.DownsampleFactor", 1);
        const bool bReflScreenTraces =
            RenderExportCVars::GetInt("r.RenderExport.RayTracing.ReflectionScreenTraces") != 0;
        Env.SetCVarInt("r.Lumen.Reflections.ScreenTraces", bReflScreenTraces ? 1 : 0);
        Env.SetCVarInt("r.Lumen.Reflections.HardwareRayTracing", 1);

        // r.GBufferFormat is read back after the writes above, so the log shows the value in force
        // and not the requested one.
        UE_LOG(LogRenderExport, Log,
               "[RTRecipe] rtxdiIndirect=%d shortRangeAO=%d giScreenTraces=%d reflScreenTraces=%d "
               "gbufferFormat=%d "
               "sampledLightDenoiser=%d giTemporalFrames=%.0f rrDenoiserOverrides=%d tiled=%d capture=%s "
               "denoising=%s nrdLoaded=%d",
               bSampledIndirect ? RenderExportCVars::GetInt("r.RenderExport.RayTracing.RTXDIIndirect") : 0,
               ShortRangeAO, GIScreenTraces, bReflScreenTraces ? 1 : 0,
               GetConsoleIntOr("r.GBufferFormat", -1), D, GITemporalFrames, bEngineDenoisers ? 0 : 1,
               int32(Params.TileCount.X > 1 || Params.TileCount.Y > 1), Params.CaptureId.c_str(),
               bRR ? "DLSSRR" : (D == 2 ? "NRD" : "Engine"), int32(bNrdLoaded));
    }

    // PNG and JPEG take the final LDR colour; other formats keep the HDR range.
    int32 GetCaptureSource(const FRenderCaptureParams& Params) const override
    {
        return Params.OutputFormat == ERenderOutputFormat::PNG ||
                       Params.OutputFormat == ERenderOutputFormat::JPEG
                   ? SCS_FinalColorLDR
                   : SCS_FinalToneCurveHDR;
    }

    void ConfigureViewFamily(FCaptureViewFamily& Family, const FRenderCaptureParams&,
                             const FCaptureFrameContext&) override
    {
        ClearPathTracingViewFamily(Family);
        Family.Family.RasterTechnique = ESceneRenderTechnique::RayTracing;
        // This also recreates the extension after ReleaseModeResources, so the mode can be used
        // again.
        if (!DlssCaptureExtension)
            DlssCaptureExtension = std::make_shared<FDlssCaptureExtension>();
        Family.ViewExtensions.push_back(DlssCaptureExtension);
    }

    void ConfigureView(FSceneView& View, FCaptureViewSettings& Settings, const FRenderCaptureParams& Params,
                       const FCaptureFrameContext&) override
    {
        ApplyManualExposureIfForced(View, Params);
        // With indirect sampled lighting off, RTXDI indirect is forced off whatever the console
        // asks. Otherwise a negative console value keeps what Settings already holds, 0 turns it
        // off and a higher value turns it on.
        if (!bSampledLightingIndirect)
        {
            Settings.bLumenWithRTXDIIndirect = false;
            return;
        }
        const int32 Rtxdi = RenderExportCVars::GetInt("r.RenderExport.RayTracing.RTXDIIndirect");
        if (Rtxdi >= 0)
            Settings.bLumenWithRTXDIIndirect = Rtxdi != 0;
    }

    float GetApronOverride(const FRenderCaptureParams&) const override
    {
        return RenderExportCVars::GetFloat("r.RenderExport.RayTracing.ApronRatio");
    }
    bool SupportsReflectionProxy() const override { return false; }
    void ReleaseModeResources(FRenderCaptureEnv&) override { DlssCaptureExtension.reset(); }

    bool bSampledLightingIndirect = false;
    std::shared_ptr<FDlssCaptureExtension> DlssCaptureExtension;
};
} // namespace

std::shared_ptr<ICaptureMode> MakeRayTracingCaptureMode()
{
    return std::make_shared<FRayTracingCaptureMode>();
}
