// Ray-generation permutations and the prepared shader list: export views choose from their settings.
#include "PathTracingShaders.h"

#include "HAL/IConsoleManager.h"
#include "PathTracerExport.h"
#include "RHICapabilities.h"
#include "SceneView.h"
#include "ScopedCVar.h"

#include <gtest/gtest.h>

namespace
{
// View points at the Family stored beside it, so a copied FExportView would still refer to the
// original's Family; build each one in place.
struct FExportView
{
    FSceneViewFamily Family;
    FSceneView View;
    FExportView()
    {
        Family.EngineShowFlags.PathTracing = true;
        Family.bPathTracedExportFamily = true;
        View.Family = &Family;
        View.bIsOfflineRender = true;
        View.PathTracerExportSettings.bExportPipeline = true;
        View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 64;
    }
};
} // namespace

TEST(PathTracingShaders, FastSamplerAndExportAdaptiveDimensions)
{
    FExportView Export;
    // Both settings are requested at once to show which one wins: adaptive export suppresses the
    // fast sampler.
    Export.View.PathTracerExportSettings.bFastSampler = true;
    Export.View.PathTracerExportSettings.bAdaptiveSampling = true;
    FPathTracingRGPermutation P = GetPathTracingRGPermutation(Export.View, true);
    EXPECT_FALSE(P.bFastSampler);
    EXPECT_TRUE(P.bExportAdaptive);
    EXPECT_TRUE(P.bAdaptiveSampling);
    // The second argument contributes 1, adaptive sampling 2 and adaptive export 256, giving 259;
    // the fast sampler's 128 is absent.
    EXPECT_EQ(P.GetPermutationId(), 1 + 2 + 256);
    // Two GPUs refuse adaptive sampling: the fast sampler comes back.
    Export.View.GPUMask.Mask = 0b11;
    // Passing false also drops the 1, so the fast sampler's 128 is all that remains.
    P = GetPathTracingRGPermutation(Export.View, false);
    EXPECT_TRUE(P.bFastSampler);
    EXPECT_FALSE(P.bExportAdaptive);
    EXPECT_FALSE(P.bAdaptiveSampling);
    EXPECT_EQ(P.GetPermutationId(), 128);
}

TEST(PathTracingShaders, DeviceAndConsoleDimensions)
{
    FSceneViewFamily Family;
    Family.EngineShowFlags.PathTracing = true;
    FSceneView View;
    View.Family = &Family;
    // This baseline must be checked before the device and console overrides below come into scope.
    EXPECT_EQ(GetPathTracingRGPermutation(View, false).GetPermutationId(), 0);
    FRHICapabilities Amd;
    Amd.VendorId = 0x1002;
    Amd.bSupportsShaderExecutionReordering = true;
    FScopedRHICapabilitiesOverride Device(Amd);
    FScopedCVar Opaque("r.PathTracing.TraceOpaqueFirst", 1);
    FScopedCVar Experimental("r.PathTracing.Experimental", 1);
    FScopedCVar Adaptive("r.PathTracing.AdaptiveSampling", 1);
    // Adaptive sampling comes from the console here, not from export settings, so 2 is set without
    // 256; the sum is 114.
    EXPECT_EQ(GetPathTracingRGPermutation(View, false).GetPermutationId(), 2 + 16 + 32 + 64);
    FScopedCVar NoReordering("r.PathTracing.ShaderExecutionReordering", 0);
    // Only the reordering dimension, worth 16, drops out although the device still supports it:
    // 114 - 16 = 98.
    EXPECT_EQ(GetPathTracingRGPermutation(View, false).GetPermutationId(), 2 + 32 + 64);
}

TEST(PathTracingShaders, PreparedListFollowsTheCompactionDepth)
{
    struct FCase
    {
        const char* Name;
        bool bExport;
        int32 Compaction;
        std::vector<int32> Expected; // permutation ids of FPathTracingRG, in order
    };
    // A viewport prepares just the variant its depth needs, and both at 3; an export gets both
    // even at 0 and -1.
    const FCase Cases[] = {
        {"viewport, compaction 0", false, 0, {0}},    {"viewport, compaction -1", false, -1, {1}},
        {"viewport, compaction 3", false, 3, {0, 1}}, {"export, compaction 0", true, 0, {0, 1}},
        {"export, compaction -1", true, -1, {0, 1}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FExportView Export;
        Export.View.PathTracerExportSettings.bExportPipeline = Case.bExport;
        // The depth goes into both the view's settings and the console variable, so each case
        // holds whichever of them is read.
        Export.View.PathTracerExportSettings.CompactionDepth = Case.Compaction;
        FScopedCVar Compaction("r.PathTracing.CompactionDepth", Case.Compaction);
        std::vector<FPathTracingRayGenShader> Shaders;
        PreparePathTracingRayGenShaders(Export.View, Shaders);
        // The extra entry is the extinction shader, which comes last. A wrong size ends the test
        // here, before the loop can index past the end.
        ASSERT_EQ(Shaders.size(), Case.Expected.size() + 1);
        for (size_t I = 0; I < Case.Expected.size(); ++I)
        {
            EXPECT_STREQ(Shaders[I].Name, "FPathTracingRG");
            EXPECT_EQ(Shaders[I].PermutationId, Case.Expected[I]);
        }
        EXPECT_STREQ(Shaders.back().Name, "FPathTracingInitExtinctionCoefficientRG");
    }
    // A family that does not path trace prepares nothing.
    FExportView Raster;
    // The export flags stay on, so the show flag alone must empty the list.
    Raster.Family.EngineShowFlags.PathTracing = false;
    std::vector<FPathTracingRayGenShader> None;
    PreparePathTracingRayGenShaders(Raster.View, None);
    EXPECT_TRUE(None.empty());
}
