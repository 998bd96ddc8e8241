// The path tracer's ray-generation permutations and the list a view's ray-tracing pipeline must hold.
// The CPU tracer has no shaders; these records say which program a device would run, and export views
// choose them from their settings. Rendering thread.
#pragma once
#include "CoreTypes.h"
#include <vector>

class FSceneView;

struct FPathTracingRGPermutation
{
    bool bCompactionStep = false; // traces one bounce and keeps the survivors for the next dispatch
    bool bAdaptiveSampling = false;
    bool bVolumetricCloud = false;
    bool bSubstrate = false;
    bool bShaderExecutionReordering = false;
    bool bTraceOpaqueFirst = false;
    bool bAMDDevice = false;
    bool bFastSampler = false;
    bool bExportAdaptive = false;

    // Sum of each dimension times its weight (1, 2, 4, ... 256): one of 512.
    int32 GetPermutationId() const;
};

FPathTracingRGPermutation GetPathTracingRGPermutation(const FSceneView& View, bool bCompactionStep);

struct FPathTracingRayGenShader
{
    const char* Name = "";
    int32 PermutationId = 0;
};

// Appends the ray-generation shaders the view's pipeline needs; nothing unless its family path traces.
void PreparePathTracingRayGenShaders(const FSceneView& View,
                                     std::vector<FPathTracingRayGenShader>& OutShaders);
