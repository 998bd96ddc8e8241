/*
 * Lists the ray-generation programs a view's pipeline must hold, each as a name and a permutation
 * number. PreparePathTracingRayGenShaders decides from the compaction depth which forms are
 * needed, GetPathTracingRGPermutation sets the flags from the export settings, console variables
 * and device, and GetPermutationId packs them into bits.
 */
#include "PathTracingShaders.h"

#include "PathTracerExport.h"
#include "PathTracingAdaptive.h"
#include "PathTracingCVars.h"
#include "RHICapabilities.h"
#include "SceneView.h"

namespace
{
TAutoConsoleVariable<int32> CVarPathTracingTraceOpaqueFirst("r.PathTracing.TraceOpaqueFirst", 0,
                                                            "Trace opaque surfaces before translucent ones.",
                                                            ECVF_RenderThreadSafe);
} // namespace

int32 FPathTracingRGPermutation::GetPermutationId() const
{
    // Position is the bit number, so reordering entries changes the ids. An adaptive export's
    // compaction form with no other flag is 1 + 2 + 256 = 259.
    const bool Dimensions[] = {
        bCompactionStep,   bAdaptiveSampling, bVolumetricCloud, bSubstrate,     bShaderExecutionReordering,
        bTraceOpaqueFirst, bAMDDevice,        bFastSampler,     bExportAdaptive};
    int32 Id = 0;
    for (int32 Index = 0; Index < 9; ++Index)
        Id += Dimensions[Index] ? (1 << Index) : 0;
    return Id;
}

FPathTracingRGPermutation GetPathTracingRGPermutation(const FSceneView& View, bool bCompactionStep)
{
    FPathTracingRGPermutation Permutation;
    const bool bExport = IsPathTracingExportView(View);
    // Exports follow their own rule and ignore both console variables; other views need the two of
    // them on.
    const bool bAdaptive = bExport ? IsExportAdaptiveAllowed(View)
                                   : CVarPathTracingExperimental.GetValueOnRenderThread() != 0 &&
                                         CVarPathTracingAdaptiveSampling.GetValueOnRenderThread() != 0;
    const FRHICapabilities& Device = RHIGetCapabilities();
    Permutation.bCompactionStep = bCompactionStep;
    Permutation.bAdaptiveSampling = bAdaptive;
    // No volumetric clouds or Substrate materials exist in this renderer.
    Permutation.bShaderExecutionReordering =
        Device.bSupportsShaderExecutionReordering &&
        CVarPathTracingShaderExecutionReordering.GetValueOnRenderThread() != 0;
    Permutation.bTraceOpaqueFirst = CVarPathTracingTraceOpaqueFirst.GetValueOnRenderThread() != 0;
    Permutation.bAMDDevice = Device.IsAMD();
    // Excludes adaptive sampling, matching the choice in ResolvePathTracingCall.
    Permutation.bFastSampler = bExport && !bAdaptive && View.PathTracerExportSettings.bFastSampler;
    // Set only together with bAdaptiveSampling, so bit 256 does not occur without bit 2.
    Permutation.bExportAdaptive = bExport && bAdaptive;
    return Permutation;
}

void PreparePathTracingRayGenShaders(const FSceneView& View,
                                     std::vector<FPathTracingRayGenShader>& OutShaders)
{
    if (!View.Family || !View.Family->EngineShowFlags.PathTracing)
        return;
    const bool bExport = IsPathTracingExportView(View);
    const int32 Compaction = bExport ? View.PathTracerExportSettings.CompactionDepth
                                     : CVarPathTracingCompactionDepth.GetValueOnRenderThread();
    // Export views always carry both compaction forms.
    if (Compaction >= 0 || bExport)
        OutShaders.push_back({"FPathTracingRG", GetPathTracingRGPermutation(View, false).GetPermutationId()});
    // For other views a negative depth lists only the compaction form, zero only the plain form,
    // and a positive depth both.
    if (!(Compaction == 0 && !bExport))
        OutShaders.push_back({"FPathTracingRG", GetPathTracingRGPermutation(View, true).GetPermutationId()});
    // Added for every path-traced view, with its own numbering: 1 on AMD devices, 0 elsewhere.
    OutShaders.push_back({"FPathTracingInitExtinctionCoefficientRG", RHIGetCapabilities().IsAMD() ? 1 : 0});
}
