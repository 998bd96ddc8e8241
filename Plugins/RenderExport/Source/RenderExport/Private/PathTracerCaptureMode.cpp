/*
 * Path-traced variant of the ICaptureMode interface. ApplyRecipe pushes renderer console variables
 * into the environment and logs the setup, while the Configure methods write show flags and
 * post-process overrides onto the view family and view. Sample count, intensity clamp and tile
 * grid arrive with the capture params; two console variables supply the apron ratio and an
 * optional forced frame count per tick. The class is local to this file, so callers obtain it
 * through the factory at the end and use it through the interface.
 */
#include "CaptureMode.h"

#include "RenderCaptureEnv.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

namespace
{
class FPathTracerCaptureMode final : public ICaptureMode
{
public:
    FString GetName() const override { return "PathTracer"; }
    ERenderCaptureTech GetTech() const override { return ERenderCaptureTech::PathTracer; }

    void ApplyRecipe(const FRenderCaptureParams& Params, FRenderCaptureEnv& Env) override
    {
        // With bExportPipeline on, these four variables keep their current values; the
        // PathTracerSettings struct still reaches the renderer through ConfigureView.
        if (!Params.PathTracerSettings.bExportPipeline)
        {
            Env.SetCVarInt("r.PathTracing.AdaptiveSampling", 0);
            Env.SetCVarInt("r.PathTracing.FrameIndependentTemporalSeed", 0);
            Env.SetCVarInt("r.PathTracing.ProgressiveDenoise.Enabled", 0);
            Env.SetCVarInt("r.PathTracing.Denoiser", 1);
        }
        if (Params.bForceOpaqueAlpha)
            Env.SetCVarIntIfPresent("r.OIDN.DenoiseAlpha", 0);
        LastSampleCount = 0;
        PollsWithoutGrowth = 0;
        bStallWarned = false;
        // One axis above 1 is enough to count as tiled, so 2x1 is tiled while 1x1 and 0x0 are not.
        // GetFramesPerTick uses the same test.
        const bool bTiled = Params.TileCount.X > 1 || Params.TileCount.Y > 1;
        UE_LOG(LogRenderExport, Log,
               "[PTSetup] spp=%d/块 批量=%d 采样/tick%s 萤火虫钳制=%.1f apron=%.2f 分块=%s | "
               "去噪=最后一帧一次(Denoiser=1, 逐帧渐进去噪=关) 自适应采样=%s 固定随机种子=开",
               Params.PathTracerSpp, GetFramesPerTick(Params),
               RenderExportCVars::GetInt("r.RenderExport.PathTracer.SamplesPerTick") > 0 ? "(CVar 强制)" : "(自动)",
               Params.PathTracerMaxPathIntensity, Params.ApronRatio, bTiled ? "是" : "否",
               Params.PathTracerSettings.bAdaptiveSampling ? "出图专用，输入spp为上限" : "关");
    }

    int32 GetCaptureSource(const FRenderCaptureParams&) const override { return SCS_FinalToneCurveHDR; }

    void ConfigureViewFamily(FCaptureViewFamily& Family, const FRenderCaptureParams& Params,
                             const FCaptureFrameContext&) override
    {
        Family.Family.EngineShowFlags.PathTracing = true;
        Family.Family.bPathTracedExportFamily = Params.PathTracerSettings.bExportPipeline;
    }

    void ConfigureView(FSceneView& View, FCaptureViewSettings&, const FRenderCaptureParams& Params,
                       const FCaptureFrameContext&) override
    {
        View.PathTracerExportSettings = Params.PathTracerSettings;
        View.FinalPostProcessSettings.bOverride_PathTracingSamplesPerPixel = true;
        View.FinalPostProcessSettings.PathTracingSamplesPerPixel = Params.PathTracerSpp;
        // A clamp of 0 or below leaves the override flag untouched, so the view keeps whatever
        // clamp it already had.
        if (Params.PathTracerMaxPathIntensity > 0)
        {
            View.FinalPostProcessSettings.bOverride_PathTracingMaxPathIntensity = true;
            View.FinalPostProcessSettings.PathTracingMaxPathIntensity = Params.PathTracerMaxPathIntensity;
        }
    }

    float GetApronOverride(const FRenderCaptureParams&) const override
    {
        return RenderExportCVars::GetFloat("r.RenderExport.PathTracer.ApronRatio");
    }
    bool WantsFullFramePrewarm(const FRenderCaptureParams&) const override { return false; }

    // The sample-count poll belongs to the path-traced run; without it the mode has no verdict.
    int32 GetConvergenceVerdict(const FRenderCaptureParams&, int32, const FSceneViewState*) override { return 0; }

    int32 GetFramesPerTick(const FRenderCaptureParams& Params) const override
    {
        const int32 Forced = RenderExportCVars::GetInt("r.RenderExport.PathTracer.SamplesPerTick");
        // A forced value of 1 or more wins over the tile rule, even for an untiled capture; 0 and
        // negative values select the automatic choice.
        if (Forced >= 1)
            return Forced;
        // The conditional applies to the whole || expression: a 1x3 grid gives 8, a 1x1 grid gives
        // 1.
        return Params.TileCount.X > 1 || Params.TileCount.Y > 1 ? 8 : 1;
    }
    bool SupportsReflectionProxy() const override { return false; }
    void ReleaseModeResources(FRenderCaptureEnv&) override {}

    uint32 LastSampleCount = 0;
    int32 PollsWithoutGrowth = 0;
    bool bStallWarned = false;
};
} // namespace

std::shared_ptr<ICaptureMode> MakePathTracerCaptureMode() { return std::make_shared<FPathTracerCaptureMode>(); }
