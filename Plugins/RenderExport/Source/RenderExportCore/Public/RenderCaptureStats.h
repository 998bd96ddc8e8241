// What capture frames cost the renderer, summed over the process: the time the rendering thread spent
// in the renderer for capture frames and their count. For benchmarks and diagnostics. Any thread.
#pragma once
#include "CoreTypes.h"

struct FRenderCaptureStats
{
    double FrameRenderSeconds = 0.0;
    uint64 FramesRendered = 0;
};
FRenderCaptureStats GetRenderCaptureStats();
