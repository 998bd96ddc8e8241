// The path-traced capture's settings record: built once at Begin from the console and the image's own
// values, then copied into every view of the capture.
#include "PathTracedCapture.h"
#include "RenderExportConsoleVariables.h"
#include "RenderExportLog.h"

#include <algorithm>
#include <cmath>

// Reads the console variables into one settings value, holding numbers to fixed ranges so that an
// odd console entry cannot reach the renderer unchanged. The image's bounce count and error
// threshold take precedence when usable. Conflicts between options are settled before the result
// is logged, so the log shows the values in effect. FailureRecord is not filled in here;
// ReleaseExportSettingsShared only lets go of it.
FPathTracerExportSettings BuildPathTracerExportSettings(float ImageErrorThreshold, int32 ImageMaxBounces)
{
    using namespace RenderExportCVars;
    FPathTracerExportSettings S;
    S.bExportPipeline = GetInt("r.RenderExport.PathTracer.ExportPipeline") != 0;
    // 0 is a valid image value and is kept; only a negative one falls back to the console. Either
    // source is clamped, so 250 becomes 100.
    S.MaxBounces = std::clamp(
        ImageMaxBounces >= 0 ? ImageMaxBounces : GetInt("r.RenderExport.PathTracer.MaxBounces"), 0, 100);
    S.DispatchSize = std::clamp(GetInt("r.RenderExport.PathTracer.DispatchSize"), 64, 2048);
    S.TilesPerSlice = std::clamp(GetInt("r.RenderExport.PathTracer.TilesPerSlice"), 0, 1024);
    S.CompactionDepth = std::max(GetInt("r.RenderExport.PathTracer.CompactionDepth"), -1);
    S.FlushDispatch = std::clamp(GetInt("r.RenderExport.PathTracer.FlushDispatch"), 0, 2);
    S.bIndirectDispatch = GetInt("r.RenderExport.PathTracer.IndirectDispatch") != 0;
    S.bFastSampler = GetInt("r.RenderExport.PathTracer.FastSampler") != 0;
    S.bMeasureGPU = GetInt("r.RenderExport.PathTracer.MeasureGPU") != 0;
    // Adaptive sampling needs the export pipeline, so its console switch has no effect while that
    // is off.
    S.bAdaptiveSampling = S.bExportPipeline && GetInt("r.RenderExport.PathTracer.AdaptiveSampling") != 0;
    S.AdaptiveIndirectDispatch =
        std::clamp(GetInt("r.RenderExport.PathTracer.AdaptiveIndirectDispatch"), 0, 2);
    S.bAdaptiveErrorCache = GetInt("r.RenderExport.PathTracer.AdaptiveErrorCache") != 0;
    S.AdaptiveMinSamples = std::clamp(GetInt("r.RenderExport.PathTracer.AdaptiveMinSamples"), 2, 16384);
    S.AdaptiveCheckInterval = std::clamp(GetInt("r.RenderExport.PathTracer.AdaptiveCheckInterval"), 1, 1024);

    // NaN, infinity, 0 and negative values all hand over to the console. A usable value outside
    // the range still counts as the image's: 5.0 becomes 1.0.
    const bool bImageThreshold = std::isfinite(ImageErrorThreshold) && ImageErrorThreshold > 0.0f;
    if (bImageThreshold)
    {
        S.AdaptiveErrorThreshold = std::clamp(ImageErrorThreshold, 1e-6f, 1.0f);
    }
    else
    {
        const float Console = GetFloat("r.RenderExport.PathTracer.AdaptiveErrorThreshold");
        // The finite test has to come first because std::clamp would pass a NaN through. A console
        // value of 0 or less does not get the 0.001 fallback but is raised to 1e-6.
        S.AdaptiveErrorThreshold = std::isfinite(Console) ? std::clamp(Console, 1e-6f, 1.0f) : 0.001f;
    }
    // Has to follow the adaptive decision above, which may have turned adaptive sampling off and
    // so left the fast sampler usable.
    if (S.bAdaptiveSampling && S.bFastSampler)
    {
        S.bFastSampler = false;
        UE_LOG(LogRenderExport, Log,
               "[PTExport] adaptive uses per-pixel progressive Sobol; FastSampler disabled for this export.");
    }
    UE_LOG(LogRenderExport, Log,
           "[PTExport] enabled=%d dispatch=%d tilesPerSlice=%d flush=%d compaction=%d indirect=%d sampler=%d "
           "measureGPU=%d adaptive=%d minSpp=%d checkEvery=%d error=%.6f adaptiveIndirect=%d errorCache=%d",
           int32(S.bExportPipeline), S.DispatchSize, S.TilesPerSlice, S.FlushDispatch, S.CompactionDepth,
           int32(S.bIndirectDispatch), int32(S.bFastSampler), int32(S.bMeasureGPU),
           int32(S.bAdaptiveSampling), S.AdaptiveMinSamples, S.AdaptiveCheckInterval,
           double(S.AdaptiveErrorThreshold), S.AdaptiveIndirectDispatch, int32(S.bAdaptiveErrorCache));
    UE_LOG(LogRenderExport, Log, "[PTExport] thresholdSource=%s effectiveError=%.6f adaptiveActive=%d",
           bImageThreshold ? "image" : "console", double(S.AdaptiveErrorThreshold),
           int32(S.bAdaptiveSampling));
    // The source test mirrors the one that chose MaxBounces, so the two must change together.
    UE_LOG(LogRenderExport, Log, "[PTExport] maxBouncesSource=%s maxBounces=%d exportOverrideActive=%d",
           ImageMaxBounces < 0 ? "console" : "image", S.MaxBounces, int32(S.bExportPipeline));
    return S;
}

void ReleaseExportSettingsShared(FPathTracerExportSettings& Settings)
{
    Settings.FailureRecord.reset();
}
