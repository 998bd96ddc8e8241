// What the release steps did that only a GPU would show: render-target pool frees and resets of the
// scene-texture extent history, counted since the program started.
#pragma once
#include "CoreTypes.h"

struct FCaptureReleaseCounts
{
    uint64 PooledRenderTargetFrees = 0;
    uint64 ExtentHistoryResets = 0;
    uint64 ResetRenderTargetsExtentCommands = 0;
    uint64 GarbageCollections = 0;
};
const FCaptureReleaseCounts& GetCaptureReleaseCounts();
