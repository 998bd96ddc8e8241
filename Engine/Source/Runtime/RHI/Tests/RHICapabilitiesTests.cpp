// The capability record: the CPU device's defaults and a scoped override that nests and unwinds.
#include "RHICapabilities.h"

#include <gtest/gtest.h>

TEST(RHICapabilities, CPUDeviceDefaultsAndNestedOverrides)
{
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
            FRHICapabilities NoQueries = Amd;
            NoQueries.bSupportsTimestampRenderQueries = false;
            FScopedRHICapabilitiesOverride Inner(NoQueries);
            EXPECT_FALSE(RHIGetCapabilities().bSupportsTimestampRenderQueries);
            EXPECT_TRUE(RHIGetCapabilities().IsAMD());
        }
        EXPECT_TRUE(RHIGetCapabilities().bSupportsTimestampRenderQueries);
        EXPECT_TRUE(RHIGetCapabilities().bSupportsShaderExecutionReordering);
    }
    EXPECT_FALSE(RHIGetCapabilities().IsAMD());
    EXPECT_FALSE(RHIGetCapabilities().bSupportsShaderExecutionReordering);
}
