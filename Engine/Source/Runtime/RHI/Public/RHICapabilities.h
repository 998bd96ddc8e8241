// What the device can do, as the renderer asks it at run time. The CPU device starts with everything
// the ray-tracing paths use and no shader execution reordering; tests swap in another device's record
// for a scope. Read on the rendering thread; override only while nothing renders.
#pragma once
#include "CoreTypes.h"

struct FRHICapabilities
{
    bool bSupportsRayTracingDispatchIndirect = true;
    bool bSupportsTimestampRenderQueries = true;
    bool bSupportsShaderExecutionReordering = false;
    // PCI vendor of the rendering adapter; 0 for the CPU device.
    uint32 VendorId = 0;

    bool IsAMD() const { return VendorId == 0x1002; }
};

const FRHICapabilities& RHIGetCapabilities();

// Puts Capabilities in place for one scope and the former record back afterwards.
class FScopedRHICapabilitiesOverride
{
public:
    explicit FScopedRHICapabilitiesOverride(const FRHICapabilities& Capabilities);
    ~FScopedRHICapabilitiesOverride();
    FScopedRHICapabilitiesOverride(const FScopedRHICapabilitiesOverride&) = delete;
    FScopedRHICapabilitiesOverride& operator=(const FScopedRHICapabilitiesOverride&) = delete;

private:
    FRHICapabilities Previous;
};
