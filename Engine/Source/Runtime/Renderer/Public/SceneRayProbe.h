// Raw ray throughput of a scene's ray-tracing structure, as a yardstick for the techniques' own rate.
// Render thread; the rays run on the task workers.
#pragma once
#include "CoreTypes.h"

class FScene;

// Traces NumRays incoherent closest-hit rays (origins uniform in the scene's bounds, directions uniform
// over the sphere) with no shading, and returns how many hit something.
uint64 TraceIncoherentRays(FScene& Scene, int64 NumRays, uint32 Seed);
