// Adaptive sampling of path-traced exports: which views may use it, and the convergence check that
// runs between sweeps (mask build over slices of tiles, then a polled read-back of per-tile
// statistics). Rendering thread.
#pragma once
#include "CoreTypes.h"
#include "Math/IntRect.h"

class FSceneView;
class FSceneViewState;
struct FDenoiserFailureRecord;

// An export view asking for adaptive sampling whose cap, GPUs and denoiser allow it.
bool IsExportAdaptiveAllowed(const FSceneView& View);

struct FExportAdaptiveCall
{
    int32 DispatchSize = 64;
    int32 TilesPerSlice = 0;
    uint32 SppCap = 1;
    uint32 MinSamples = 1;
    float ErrorThreshold = 0.001f;
    bool bErrorCache = false;
    bool bMeasureGPU = false;
    // The pixels the view traces (empty: all); only they are evaluated and counted.
    FIntRect Traced;
    // Where the view's pixels lie in the output image: error blocks follow the image's grid.
    FIntPoint ImageOffset = FIntPoint(0, 0);
};

// Advances the view's check by at most one step: a slice of the mask build, or the processing of the
// statistics once they are ready.
void AddPathTracingExportAdaptivePasses(const FSceneView& View, FSceneViewState& State,
                                        const FExportAdaptiveCall& Call, FDenoiserFailureRecord* Record);

// After a completed sweep: asks for a check when the schedule says so.
void ScheduleExportAdaptiveCheck(FSceneViewState& State, uint32 SppCap, uint32 MinSamples,
                                 uint32 CheckInterval);

// For tests: a tile the tracer leaves out after the first check although it is active, so its samples
// stop growing.
void SetExportAdaptiveStarvedTileForTests(int32 Tile);
int32 GetExportAdaptiveStarvedTileForTests();

// The per-pixel error the mask compares with the threshold: the standard error of the pixel's mean
// luminance relative to the mean (a small floor keeps black pixels finite). Not squared: a pixel stops
// only once its mean is within the threshold's fraction of its value, so the default 0.001 leaves a
// smooth lit surface sampling to the cap instead of stopping it at a visible 1-3% noise, while pixels
// that do not vary (open sky) still stop at the minimum.
double ExportAdaptivePixelError(double LuminanceSum, double LuminanceSquaredSum, uint32 Samples);
