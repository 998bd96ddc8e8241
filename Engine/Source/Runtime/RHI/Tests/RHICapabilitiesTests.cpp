// The capability record: the CPU device's defaults and a scoped override that nests and unwinds.
#include "RHICapabilities.h"

#include <gtest/gtest.h>

TEST(RHICapabilities, CPUDeviceDefaultsAndNestedOverrides)
{
    // These defaults are read before any override is in place; the checks after the scopes expect
    // the same values again.
    const FRHICapabilities& Current = RHIGetCapabilities();
    EXPECT_TRUE(Current.bSupportsRayTracingDispatchIndirect);
    EXPECT_TRUE(Current.bSupportsTimestampRenderQueries);
    EXPECT_FALSE(Current.bSupportsShaderExecutionReordering);
    EXPECT_FALSE(Current.IsAMD());
    {
        FRHICapabilities Amd;
        Amd.VendorId = 0x1002;
        Amd.bSupportsShaderExecutionReordering = true;
        FScopedRHICapabilitiesOverride Outer(Amd);
        EXPECT_TRUE(RHIGetCapabilities().IsAMD());
        {
            // An override replaces the whole record, so the inner one starts from a copy of Amd
            // and changes one field. Starting from a default record would lose the vendor and fail
            // the IsAMD check below.
            FRHICapabilities NoQueries = Amd;
            NoQueries.bSupportsTimestampRenderQueries = false;
            FScopedRHICapabilitiesOverride Inner(NoQueries);
            EXPECT_FALSE(RHIGetCapabilities().bSupportsTimestampRenderQueries);
            EXPECT_TRUE(RHIGetCapabilities().IsAMD());
        }
        // Ending the inner scope must bring back the outer record, not the defaults: timestamp
        // queries return while shader reordering, off by default, is still on.
        EXPECT_TRUE(RHIGetCapabilities().bSupportsTimestampRenderQueries);
        EXPECT_TRUE(RHIGetCapabilities().bSupportsShaderExecutionReordering);
    }
    EXPECT_FALSE(RHIGetCapabilities().IsAMD());
    EXPECT_FALSE(RHIGetCapabilities().bSupportsShaderExecutionReordering);
}

// The engine's global names read the record, so an override reaches every reader of them.
TEST(RHICapabilities, AdapterAndRayTracingNamesFollowTheOverride)
{
    // Each of these names is a macro that calls RHIGetCapabilities afresh, so the same spelling
    // gives different answers inside and outside the override.
    EXPECT_EQ(GRHIAdapterName, "Velmora CPU Renderer");
    EXPECT_EQ(GRHIVendorId, 0u);
    EXPECT_TRUE(GRHISupportsRayTracing && GRHISupportsRayTracingShaders &&
                GRHISupportsRayTracingPSOAdditions && GRHISupportsRayTracingDispatchIndirect &&
                GRHISupportsRayTracingAsyncBuildAccelerationStructure && GRHISupportsInlineRayTracing &&
                RayTracing::SupportsAsyncRayTraceDispatch());
    {
        // Fields not assigned here keep the CPU defaults, which is why ray tracing as a whole
        // still reads true below while inline tracing and async dispatch read false.
        FRHICapabilities Gpu;
        Gpu.AdapterName = "NVIDIA GeForce RTX 4070";
        Gpu.VendorId = 0x10DE;
        Gpu.bSupportsAsyncRayTraceDispatch = false;
        Gpu.bSupportsInlineRayTracing = false;
        FScopedRHICapabilitiesOverride Override(Gpu);
        EXPECT_EQ(GRHIAdapterName, "NVIDIA GeForce RTX 4070");
        EXPECT_EQ(GRHIVendorId, 0x10DEu);
        EXPECT_FALSE(RayTracing::SupportsAsyncRayTraceDispatch());
        EXPECT_FALSE(GRHISupportsInlineRayTracing);
        EXPECT_TRUE(GRHISupportsRayTracing);
    }
    // The override has been destroyed by now, so both a string field and a flag it changed must
    // read as they did at the start.
    EXPECT_EQ(GRHIAdapterName, "Velmora CPU Renderer");
    EXPECT_TRUE(RayTracing::SupportsAsyncRayTraceDispatch());
}
