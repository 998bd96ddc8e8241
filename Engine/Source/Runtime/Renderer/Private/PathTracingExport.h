// What one path-tracer call uses for a view: export views take the capture's settings, other views the
// console variables and the caller's dispatch. Also the GPU timing of export calls. Render thread.
#pragma once
#include "CoreTypes.h"
#include "PathTracerExport.h"
#include "SceneRenderer.h"
#include "SceneView.h"

class FSceneViewState;

struct FExportCallConfig
{
    bool bExportView = false;
    uint32 SppCap = 1;
    int32 MaxBounces = 0;
    // Rounded to half precision as the tracer stores it; 0 means no cap.
    float MaxPathIntensity = 0.0f;
    int32 DispatchSize = 64;
    int32 TilesPerSlice = 0;
    int32 CompactionDepth = 0; // resolved: 0..MaxBounces
    bool bIndirectDispatch = false;
    int32 FlushDispatch = 0;
    int32 NumGPUs = 1;
    bool bMultiGPU = false;
    bool bLockedSampling = true;
    bool bAdaptive = false; // adaptive export sampling is active for the view
    int32 AdaptiveMinSamples = 0;
    int32 AdaptiveCheckInterval = 0;
    bool bAdaptiveErrorCache = false;
    int32 AdaptiveIndirectDispatch = 0;
    bool bFastSampler = false;
    float ErrorThreshold = 0.0f;
};

FExportCallConfig ResolvePathTracingCall(const FSceneView& View, const FPathTracingDispatch& Dispatch);

// Half-precision rounding of the path-intensity cap: negative and NaN give 0, values that round past the
// largest half give 65504.
float RoundMaxPathIntensity(float Value);

// Counts the call and says whether it is the one of its block of 32 that is timed.
bool IsTimedCall(FSceneViewState& State, const FPathTracerExportSettings& Settings, int32 NumGPUs);
// The 1-in-32 rule: exactly one counter value per block of 32, its position moving by one per block.
inline bool IsSampledTimingCounter(uint64 Counter)
{
    return (((Counter >> 5) ^ Counter) & 31) == 0;
}

// A pair of timestamps around a piece of work, left in the record for the export to resolve.
class FExportGpuTimingScope
{
public:
    FExportGpuTimingScope(FDenoiserFailureRecord* Record, int32 Kind, bool bEnabled);
    ~FExportGpuTimingScope();
    FExportGpuTimingScope(const FExportGpuTimingScope&) = delete;
    FExportGpuTimingScope& operator=(const FExportGpuTimingScope&) = delete;

private:
    FRenderQueryRHIRef EndQuery;
};

// The pixels a tile view traces: its settings' TraceRect when it takes the rest from a border cache,
// else ImageRect; clipped to the view, and the whole view when that leaves nothing.
FIntRect GetExportTracedRect(const FSceneView& View, const FIntPoint& Size);
// Copies the border cache's pixels into the view's resolved planes wherever its image rect lies outside
// the traced rect (final copies over provisional ones); returns the rect of the view whose planes now
// hold traced values, which is the traced rect when the view has no cache.
FIntRect FillSharedBorders(const FSceneView& View, FSceneViewState& State, const FIntRect& Traced);

// The "[PTExportEffective]" line of a fresh export accumulation.
void LogEffectiveConfiguration(const FSceneView& View, const FExportCallConfig& Call);
