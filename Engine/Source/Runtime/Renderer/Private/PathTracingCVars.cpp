/*
 * Defines the console variables that steer the path tracer and its denoisers, and answers whether
 * ray tracing may be used. The path tracing variables have external linkage, so other renderer
 * code can read them directly, while the two ray tracing switches stay private and are reached
 * through the two functions at the end. The denoiser variables are read again for each decision on
 * the render thread, so a change at the console takes hold without registering any plugin anew.
 * The project switch is the exception, since its first reading is kept for the life of the
 * process.
 */
#include "PathTracingCVars.h"

#include "RayTracing.h"

TAutoConsoleVariable<int32> CVarPathTracingSamplesPerPixel(
    "r.PathTracing.SamplesPerPixel", -1,
    "Samples per pixel of path-traced viewports; -1 takes the post-process value.", ECVF_RenderThreadSafe);
TAutoConsoleVariable<int32>
    CVarPathTracingMaxBounces("r.PathTracing.MaxBounces", -1,
                              "Maximum bounces of path-traced viewports; -1 takes the post-process value.",
                              ECVF_RenderThreadSafe);
TAutoConsoleVariable<float> CVarPathTracingMaxPathIntensity(
    "r.PathTracing.MaxPathIntensity", -1.0f,
    "Cap of a path's contribution after its first bounce; 0 or less takes the post-process value.",
    ECVF_RenderThreadSafe);
TAutoConsoleVariable<int32>
    CVarPathTracingDispatchSize("r.PathTracing.DispatchSize", 2048,
                                "Edge of the path tracer's internal tiles in pixels (at least 64).",
                                ECVF_RenderThreadSafe);
TAutoConsoleVariable<int32>
    CVarPathTracingCompactionDepth("r.PathTracing.CompactionDepth", -1,
                                   "Last bounce up to which paths are compacted; -1 every bounce, 0 none.",
                                   ECVF_RenderThreadSafe);
TAutoConsoleVariable<int32>
    CVarPathTracingIndirectDispatch("r.PathTracing.IndirectDispatch", 0,
                                    "Launch bounces after the first with indirect arguments.",
                                    ECVF_RenderThreadSafe);
TAutoConsoleVariable<int32>
    CVarPathTracingFlushDispatch("r.PathTracing.FlushDispatch", 2,
                                 "Submit work: 0 never, 1 after each bounce, 2 after each tile.",
                                 ECVF_RenderThreadSafe);
TAutoConsoleVariable<int32> CVarPathTracingFrameIndependentTemporalSeed(
    "r.PathTracing.FrameIndependentTemporalSeed", 0,
    "Non-zero seeds each sample by the frames since the view state was made instead of the sample index.",
    ECVF_RenderThreadSafe);
TAutoConsoleVariable<int32> CVarPathTracingExperimental("r.PathTracing.Experimental", 0,
                                                        "Enables the path tracer's experimental features.",
                                                        ECVF_RenderThreadSafe);
TAutoConsoleVariable<int32>
    CVarPathTracingAdaptiveSampling("r.PathTracing.AdaptiveSampling", 0,
                                    "Adaptive sampling of viewports (needs r.PathTracing.Experimental).",
                                    ECVF_RenderThreadSafe);
TAutoConsoleVariable<float>
    CVarPathTracingAdaptiveSamplingErrorThreshold("r.PathTracing.AdaptiveSampling.ErrorThreshold", 0.001f,
                                                  "Error below which adaptive sampling stops a pixel.",
                                                  ECVF_RenderThreadSafe);
TAutoConsoleVariable<int32> CVarPathTracingMultiGPU("r.PathTracing.MultiGPU", 0,
                                                    "Spread the path tracer over every GPU of the view.",
                                                    ECVF_RenderThreadSafe);
TAutoConsoleVariable<int32>
    CVarPathTracingShaderExecutionReordering("r.PathTracing.ShaderExecutionReordering", 1,
                                             "Use shader execution reordering where the device has it.",
                                             ECVF_RenderThreadSafe);
// GetPathTracingDenoiseRequest returns zero or more as it stands and treats every negative value
// like -1. Export views do not get as far as this variable: their request is 1 whatever it says.
TAutoConsoleVariable<int32>
    CVarPathTracingDenoiser("r.PathTracing.Denoiser", -1,
                            "Denoise path-traced viewports: -1 follows the post-process setting, 0 off.",
                            ECVF_RenderThreadSafe);
// The name is matched without regard to case. When no spatial denoiser has it,
// SelectSpatialDenoiser looks for the same name among the spatial-temporal ones, and only then
// falls back to another spatial denoiser.
TAutoConsoleVariable<FString> CVarPathTracingDenoiserName("r.PathTracing.Denoiser.Name", "NNEDenoiser",
                                                          "Name of the spatial denoiser to use.",
                                                          ECVF_RenderThreadSafe);
// Read when the spatial-temporal kind is in use; an unknown name selects the first registered
// denoiser of that kind.
TAutoConsoleVariable<FString>
    CVarPathTracingTemporalDenoiserName("r.PathTracing.TemporalDenoiser.Name", "NFOR",
                                        "Name of the spatial-temporal denoiser to use.",
                                        ECVF_RenderThreadSafe);
// Matters only when GetPathTracingSpatialDenoiserType gives 0. The temporal blend can still run,
// then on the raw radiance, when this is 0.
TAutoConsoleVariable<int32>
    CVarPathTracingSpatialDenoiser("r.PathTracing.SpatialDenoiser", 1,
                                   "0 skips the spatial denoiser of a spatial-only plugin.",
                                   ECVF_RenderThreadSafe);
// Only a preference: when no plugin of that kind is registered, the other kind is used.
TAutoConsoleVariable<int32> CVarPathTracingSpatialDenoiserType(
    "r.PathTracing.SpatialDenoiser.Type", 0,
    "Preferred denoiser kind: below 1 spatial-only plugins, above 0 spatial-temporal ones.",
    ECVF_RenderThreadSafe);
// Compared with exactly 1, so 2 or -1 leaves temporal denoising off just as 0 does.
TAutoConsoleVariable<int32> CVarPathTracingTemporalDenoiser("r.PathTracing.TemporalDenoiser", 0,
                                                            "1 enables temporal denoising.",
                                                            ECVF_RenderThreadSafe);
// Outside 0 to 3 the denoiser passes treat it like 0, but IsDenoiserCompatibleWithAdaptiveSampling
// then refuses adaptive sampling for spatial-only plugins.
TAutoConsoleVariable<int32> CVarPathTracingTemporalDenoiserSource(
    "r.PathTracing.TemporalDenoiser.source", 0,
    "History the temporal stage compares: 0 denoised radiance, 1 normal, 2 albedo, 3 raw radiance.",
    ECVF_RenderThreadSafe);
TAutoConsoleVariable<int32> CVarPathTracingDenoiserNormalSpace("r.PathTracing.Denoiser.NormalSpace", 0,
                                                               "Space of the normals handed to denoisers.",
                                                               ECVF_RenderThreadSafe);

namespace
{
// A project setting: read once, when ray tracing is first asked about.
TAutoConsoleVariable<int32> CVarRayTracingAllowed("r.RayTracing", 1,
                                                  "Project setting: ray tracing is allowed (read at start).",
                                                  ECVF_ReadOnly);
// Unlike the project switch this can be flipped while running, but it cannot turn on what the
// project switch has ruled out.
TAutoConsoleVariable<int32> CVarRayTracingEnable("r.Raytracing.Enable", 1,
                                                 "Ray tracing is enabled (when the project allows it).",
                                                 ECVF_RenderThreadSafe);
} // namespace

bool IsRayTracingAllowed()
{
    // The static is initialised once, by the first caller on whichever thread, and later calls
    // return that same answer.
    static const bool bAllowed = CVarRayTracingAllowed.GetValueOnAnyThread() != 0;
    return bAllowed;
}

bool IsRayTracingEnabled()
{
    // The project switch is tested first, so the second variable is not read when ray tracing is
    // ruled out. Call this on the render thread, as it takes the render thread's value.
    return IsRayTracingAllowed() && CVarRayTracingEnable.GetValueOnRenderThread() != 0;
}
