/*
 * Sets up captures rendered with the path tracer and decides when a tile has enough samples.
 * ApplyRecipe writes the console variables and clears the stall counters; the view family and view
 * are then configured by two free functions that work from the parameters and not from the mode
 * object. The verdict compares the view state's sample count with the target and returns 0 for
 * nothing to judge, 1 for keep rendering and 2 for converged. Its counters live in the mode
 * object, so they carry over from one poll to the next.
 */
#include "CaptureMode.h"

#include "RenderCaptureEnv.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"
#include "SceneViewState.h"

namespace
{
// Declared ahead because the class calls the verdict function, while that function needs the
// finished class to reach its counters.
class FPathTracerCaptureMode;
int32 PathTracerConvergenceVerdict(FPathTracerCaptureMode& Mode, const FRenderCaptureParams& Params,
                                   int32 Frame, const FSceneViewState* ViewState);

class FPathTracerCaptureMode final : public ICaptureMode
{
public:
    FString GetName() const override { return "PathTracer"; }
    ERenderCaptureTech GetTech() const override { return ERenderCaptureTech::PathTracer; }

    void ApplyRecipe(const FRenderCaptureParams& Params, FRenderCaptureEnv& Env) override
    {
        // The export pipeline leaves these four variables alone; its own settings travel with the
        // view instead, copied there by ApplyExportSettingsToView.
        if (!Params.PathTracerSettings.bExportPipeline)
        {
            Env.SetCVarInt("r.PathTracing.AdaptiveSampling", 0);
            Env.SetCVarInt("r.PathTracing.FrameIndependentTemporalSeed", 0);
            Env.SetCVarInt("r.PathTracing.ProgressiveDenoise.Enabled", 0);
            Env.SetCVarInt("r.PathTracing.Denoiser", 1);
        }
        // Written only if registered, as the variable belongs to a denoiser plugin that may be
        // absent.
        if (Params.bForceOpaqueAlpha)
            Env.SetCVarIntIfPresent("r.OIDN.DenoiseAlpha", 0);
        // bStallWarned is reset here and nowhere else, so there is at most one warning per applied
        // recipe, however many tiles stall.
        LastSampleCount = 0;
        PollsWithoutGrowth = 0;
        bStallWarned = false;
        const bool bTiled = Params.TileCount.X > 1 || Params.TileCount.Y > 1;
        UE_LOG(LogRenderExport, Log,
               "[PTSetup] spp=%d/块 批量=%d 采样/tick%s 萤火虫钳制=%.1f apron=%.2f 分块=%s | "
               "去噪=最后一帧一次(Denoiser=1, 逐帧渐进去噪=关) 自适应采样=%s 固定随机种子=开",
               Params.PathTracerSpp, GetFramesPerTick(Params),
               RenderExportCVars::GetInt("r.RenderExport.PathTracer.SamplesPerTick") > 0 ? "(CVar 强制)"
                                                                                         : "(自动)",
               Params.PathTracerMaxPathIntensity, Params.ApronRatio, bTiled ? "是" : "否",
               Params.PathTracerSettings.bAdaptiveSampling ? "出图专用，输入spp为上限" : "关");
    }

    int32 GetCaptureSource(const FRenderCaptureParams&) const override { return SCS_FinalToneCurveHDR; }

    void ConfigureViewFamily(FCaptureViewFamily& Family, const FRenderCaptureParams& Params,
                             const FCaptureFrameContext& Context) override
    {
        ConfigurePathTracingViewFamily(Family, Params, Context);
    }

    void ConfigureView(FSceneView& View, FCaptureViewSettings&, const FRenderCaptureParams& Params,
                       const FCaptureFrameContext& Context) override
    {
        ApplyExportSettingsToView(View, Params, Context);
    }

    float GetApronOverride(const FRenderCaptureParams&) const override
    {
        return RenderExportCVars::GetFloat("r.RenderExport.PathTracer.ApronRatio");
    }
    bool WantsFullFramePrewarm(const FRenderCaptureParams&) const override { return false; }

    int32 GetConvergenceVerdict(const FRenderCaptureParams& Params, int32 Frame,
                                const FSceneViewState* ViewState) override
    {
        return PathTracerConvergenceVerdict(*this, Params, Frame, ViewState);
    }

    // A console value of 1 or more wins; 0 or less means automatic, which gives 8 for a tiled
    // capture such as 2x1 and 1 for a single tile.
    int32 GetFramesPerTick(const FRenderCaptureParams& Params) const override
    {
        const int32 Forced = RenderExportCVars::GetInt("r.RenderExport.PathTracer.SamplesPerTick");
        if (Forced >= 1)
            return Forced;
        return Params.TileCount.X > 1 || Params.TileCount.Y > 1 ? 8 : 1;
    }
    bool SupportsReflectionProxy() const override { return false; }
    void ReleaseModeResources(FRenderCaptureEnv&) override {}

    uint32 LastSampleCount = 0;
    int32 PollsWithoutGrowth = 0;
    bool bStallWarned = false;
};

// The legacy frame-by-frame loop's verdict: the view state's sample count against the target, with a
// one-time warning when it stops growing.
int32 PathTracerConvergenceVerdict(FPathTracerCaptureMode& Mode, const FRenderCaptureParams& Params,
                                   int32 Frame, const FSceneViewState* ViewState)
{
    // The test for a target below 1 also protects the unsigned cast below, where -1 would become
    // 4294967295 and the tile would not converge.
    if (Params.PathTracerSpp < 1 || !ViewState)
        return 0;
    const uint32 Samples = ViewState->SampleIndex;
    const uint32 Target = uint32(Params.PathTracerSpp);
    UE_LOG(LogRenderExport, Verbose, "PathTracer poll: frame=%d accumulatedSpp=%u / target=%u", Frame,
           Samples, Target);
    // The first frame starts a fresh count, so a high count left by the tile before is not
    // mistaken for a stall.
    if (Frame <= 1)
    {
        Mode.LastSampleCount = 0;
        Mode.PollsWithoutGrowth = 0;
    }
    // A drop counts as no growth too: after 5, a poll of 1 raises the counter, and a following 2
    // clears it because the last value is stored on each poll.
    if (Samples > Mode.LastSampleCount)
        Mode.PollsWithoutGrowth = 0;
    else
        ++Mode.PollsWithoutGrowth;
    if (Mode.PollsWithoutGrowth >= 16 && !Mode.bStallWarned)
    {
        Mode.bStallWarned = true;
        UE_LOG(LogRenderExport, Warning,
               "[PT] 采样没有在累积！已渲 %d 帧但累计采样停在 %u（目标 %u），连续 %d "
               "帧没涨。这通常是每帧都触发了 "
               "PathTracingInvalidate（相机/后处理/"
               "光照参数在帧间抖动），结果是这张图最终只有一两个采样的噪点。继续等下去不会变好。",
               Frame, Samples, Target, Mode.PollsWithoutGrowth);
    }
    Mode.LastSampleCount = Samples;
    // At or above, so a count that steps past the target between two polls still ends the tile.
    if (Samples >= Target)
    {
        UE_LOG(LogRenderExport, Log,
               "PathTracer: tile converged at %u samples (target %u) after %d rendered frames.", Samples,
               Target, Frame);
        return 2;
    }
    return 1;
}
} // namespace

void ConfigurePathTracingViewFamily(FCaptureViewFamily& Family, const FRenderCaptureParams& Params,
                                    const FCaptureFrameContext&)
{
    Family.Family.EngineShowFlags.PathTracing = true;
    Family.Family.bPathTracedExportFamily = Params.PathTracerSettings.bExportPipeline;
    Family.bMotionBlur = false;
    // Eye adaptation only holds a fixed exposure; a metering one would differ from tile to tile.
    Family.bEyeAdaptation = Params.bUseMeasuredExposure || Params.bOverrideFixedExposure ||
                            (Params.Exposure.bOverride && Params.Exposure.Method == AEM_Manual);
}

void ApplyExportSettingsToView(FSceneView& View, const FRenderCaptureParams& Params,
                               const FCaptureFrameContext&)
{
    // A plain copy: the view shares the capture's record.
    View.PathTracerExportSettings = Params.PathTracerSettings;
    // Zero or less leaves the value already in the view's settings in force, because without the
    // override flag the number is ignored.
    if (Params.PathTracerSpp > 0)
    {
        View.FinalPostProcessSettings.bOverride_PathTracingSamplesPerPixel = true;
        View.FinalPostProcessSettings.PathTracingSamplesPerPixel = Params.PathTracerSpp;
    }
    if (Params.PathTracerMaxPathIntensity > 0)
    {
        View.FinalPostProcessSettings.bOverride_PathTracingMaxPathIntensity = true;
        View.FinalPostProcessSettings.PathTracingMaxPathIntensity = Params.PathTracerMaxPathIntensity;
    }
    ApplyManualExposureIfForced(View, Params);
}

std::shared_ptr<ICaptureMode> MakePathTracerCaptureMode()
{
    return std::make_shared<FPathTracerCaptureMode>();
}
