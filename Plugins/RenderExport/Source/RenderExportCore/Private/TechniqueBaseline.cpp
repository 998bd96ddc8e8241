/*
 * Sets the console variables that a capture technique should render with, through an environment
 * object passed in by the caller. Ordinary Lumen stills get their quality settings first, whatever
 * the baseline switch says. The switch and the panorama technique then end the function early, and
 * the remaining techniques get their own overrides. A final log line reads the values back from
 * the console, so it shows what is in force and not merely what was requested.
 */
#include "CaptureMode.h"

#include "RenderCaptureEnv.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include <algorithm>

// Shared by the two Lumen routes in ApplyTechniqueBaseline, which runs it at most once per call.
void PinLumenQuality(FRenderCaptureEnv& Env)
{
    Env.SetCVarIntIfPresent("r.SampledLighting.Indirect", 0);
    Env.SetCVarInt("r.Lumen.ScreenProbeGather.ShortRangeAO", 1);
    Env.SetCVarInt("r.Lumen.Reflections.BilateralFilter", 1);
    Env.SetCVarInt("r.Lumen.Reflections.ScreenSpaceReconstruction", 1);
    Env.SetCVarInt("r.Lumen.Reflections.Temporal", 1);
    Env.SetCVarInt("r.Shadow.Denoiser", 2);
    // Set only if present, because the DLSS variables come from a plugin that may not be loaded.
    Env.SetCVarIntIfPresent("r.NGX.DLSS.DenoiserMode", 0);
    Env.SetCVarInt("r.TemporalAA.Upscaler", 0);
}

// Raises the probe resolution for large outputs only. A configured value below 1 turns this off
// without a log line.
void PinProbeOctahedron(const FIntPoint& OutputSize, FRenderCaptureEnv& Env)
{
    const int32 V = RenderExportCVars::GetInt("r.RenderExport.Lumen.TracingOctahedronResolution");
    if (V < 1)
        return;
    // A negative threshold is treated as 0, which every output size reaches, so the value is then
    // pinned at any resolution.
    const int64 T = std::max(RenderExportCVars::GetInt("r.RenderExport.Lumen.HighResThresholdPixels"), 0);
    // Widened before multiplying: 50000 x 50000 is 2.5 billion pixels, more than an int32 holds. A
    // negative side counts as 0.
    const int64 P = int64(std::max(0, OutputSize.X)) * int64(std::max(0, OutputSize.Y));
    if (P >= T)
    {
        Env.SetCVarInt("r.Lumen.ScreenProbeGather.TracingOctahedronResolution", V);
        // The last number solves sqrt(Q) * V = 16 for Q. With V = 8 it is (16 / 8)^2 = 4, and with
        // V = 16 it is 1.
        UE_LOG(LogRenderExport, Log,
               "Baseline: probe octahedron cvar pinned to %d for output %dx%d (%.1f Mpx >= %.1f Mpx). Engine "
               "clamps "
               "sqrt(FinalGatherQuality) * %d to [4,16], so the effective resolution is 16 for any "
               "FinalGatherQuality >= %.4f.",
               V, OutputSize.X, OutputSize.Y, P / 1e6, T / 1e6, V, (16.0 / V) * (16.0 / V));
    }
    else
    {
        UE_LOG(LogRenderExport, Log,
               "Baseline: probe octahedron NOT pinned — output %dx%d (%.1f Mpx) is below the %.1f Mpx "
               "threshold, "
               "engine default 8 applies.",
               OutputSize.X, OutputSize.Y, P / 1e6, T / 1e6);
    }
}

void ApplyTechniqueBaseline(ERenderCaptureTech Tech, const FIntPoint& OutputSize, bool bOrdinaryStill,
                            FRenderCaptureEnv& Env)
{
    // Remembered so that the Lumen case below does not pin the same values twice.
    const bool bLumenQualityPinned = bOrdinaryStill && Tech == ERenderCaptureTech::Lumen;
    if (bLumenQualityPinned)
    {
        Env.SetCVarIntIfPresent("r.NGX.DLSS.Enable", 0);
        Env.SetCVarIntIfPresent("r.SampledLighting.Direct", 0);
        PinLumenQuality(Env);
    }
    // Placed after the block above on purpose of order: setting the switch to 0 drops the optional
    // overrides but not the ones an ordinary Lumen still has already received.
    if (RenderExportCVars::GetInt("r.RenderExport.Baseline") == 0)
    {
        UE_LOG(LogRenderExport, Warning,
               "Baseline: optional quality overrides disabled by r.RenderExport.Baseline=0.");
        return;
    }
    if (Tech == ERenderCaptureTech::Panorama)
    {
        UE_LOG(LogRenderExport, Log, "Baseline: skipped (Panorama keeps its validated cvar environment).");
        return;
    }
    Env.SetCVarIntIfPresent("r.FidelityFX.FSR3.Enabled", 0);
    const char* Name = "Lumen";
    switch (Tech)
    {
    case ERenderCaptureTech::Lumen:
        // Reached by Lumen captures that are not ordinary stills. They get the shared settings,
        // but not the DLSS and direct sampled lighting switches set above.
        if (!bLumenQualityPinned)
            PinLumenQuality(Env);
        PinProbeOctahedron(OutputSize, Env);
        break;
    case ERenderCaptureTech::RayTracing:
        Name = "RayTracing";
        PinProbeOctahedron(OutputSize, Env);
        break;
    // Any technique not named above is handled, and logged, as the path tracer.
    default:
        Name = "PathTracer";
        Env.SetCVarIntIfPresent("r.NGX.DLSS.DenoiserMode", 0);
        Env.SetCVarInt("r.TemporalAA.Upscaler", 0);
        break;
    }
    const auto V = [](const char* CVar) { return GetConsoleIntOr(CVar, -1); };
    UE_LOG(LogRenderExport, Log,
           "Baseline(%s): sampledIndirect=%d shortRangeAO=%d probeOctaCVar=%d reflBilateral=%d reflSSR=%d "
           "reflTemporal=%d shadowDenoiser=%d dlssDenoiser=%d taaUpscaler=%d gbuffer=%d fsr3=%d  (-1 = cvar "
           "absent)",
           Name, V("r.SampledLighting.Indirect"), V("r.Lumen.ScreenProbeGather.ShortRangeAO"),
           V("r.Lumen.ScreenProbeGather.TracingOctahedronResolution"),
           V("r.Lumen.Reflections.BilateralFilter"), V("r.Lumen.Reflections.ScreenSpaceReconstruction"),
           V("r.Lumen.Reflections.Temporal"), V("r.Shadow.Denoiser"), V("r.NGX.DLSS.DenoiserMode"),
           V("r.TemporalAA.Upscaler"), V("r.GBufferFormat"), V("r.FidelityFX.FSR3.Enabled"));
}
