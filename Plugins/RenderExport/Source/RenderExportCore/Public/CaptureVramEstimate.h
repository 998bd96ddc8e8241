// The video-memory side of a capture: a pre-flight estimate that only warns, the automatic N x N tile
// grid, the driver's budget and usage (here the RHI's simulated video memory) and the one-line probe
// the capture logs at fixed phases, with optional full dumps.
#pragma once
#include "CoreTypes.h"
#include "Math/IntPoint.h"

#include <vector>

struct FRenderCaptureParams;
class UWorld;

// Video memory a capture of these parameters needs, held against what the adapter offers.
struct FRenderVramEstimate
{
    int64 EstimatedBytes = 0;
    // 0 when the statistics give none.
    int64 AvailableBytes = 0;
    // The estimate exceeds the capture's safety share of what is available.
    bool bLikelyOOM = false;
};

FRenderVramEstimate EstimateVram(const FRenderCaptureParams& Params);
// The smallest square grid whose tiles own at most r.RenderExport.Tile.TargetPixelsPerTile pixels,
// capped by r.RenderExport.Vram.MaxTilesPerAxis (1..64); (1, 1) for an empty resolution.
FIntPoint ComputeAutoTileCount(const FRenderCaptureParams& Params);
// Budget, usage and non-local usage of the adapter the engine renders on; false when none answers.
bool QueryDriverVideoMemory(uint64& OutBudget, uint64& OutUsage, uint64& OutNonLocalUsage);
// "[VramProbe:<Phase>]" line, the pressure warning and, at r.RenderExport.DumpVram 2, the two dumps.
void LogVramProbe(UWorld* World, const FString& Phase, FIntPoint Resolution, bool bTiled);
// The dump commands LogVramProbe executed so far, in order (for tests; the dumps go to the log).
std::vector<FString> GetExecutedVramDumpCommands();
