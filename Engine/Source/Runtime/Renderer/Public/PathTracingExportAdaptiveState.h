// Adaptive sampling state of one view's export accumulation: the per-pixel mask, the per-tile results
// of the last convergence check and the check in progress. Rendering thread.
#pragma once
#include "CoreTypes.h"
#include "RHIGPUReadback.h"
#include "RHIResources.h"
#include <memory>
#include <vector>

struct FPathTracingExportAdaptiveState
{
    // One word per pixel of the view rect; non-zero while the pixel still takes samples.
    std::vector<uint32> Mask;
    // Seven words per internal tile, filled by the check's mask passes and read back without waiting.
    FBufferRHIRef StatsBuffer;
    std::unique_ptr<FRHIGPUBufferReadback> StatsReadback;
    std::vector<uint32> TileActivity; // active pixels per tile after the last check
    std::vector<uint64> TileTotals;   // total samples per tile at the last check
    std::vector<uint32> TileMaxSpp;
    uint32 Phase = 0; // 0 sampling, 1 mask build, 2 waiting for the statistics, 3 finished
    uint32 MaskNextTile = 0;
    uint32 LastCheckSample = 0;
    uint32 AdaptiveActivity = 0;
    uint64 MaskTimingCounter = 0;
    uint32 MinSpp = 0;
    uint32 MaxSpp = 0;
    uint64 TotalSamples = 0;
    uint64 PixelCount = 0;
    uint64 ActivePixels = 0;
    uint64 InvalidCount = 0;
    bool bFinalized = false;
};
