// What the device can do, as the renderer asks it at run time. The CPU device starts with everything
// the ray-tracing paths use and no shader execution reordering; tests swap in another device's record
// for a scope. Read on the rendering thread; override only while nothing renders.
#pragma once
#include "CoreTypes.h"

struct FRHICapabilities
{
    // The rendering adapter's name.
    FString AdapterName = "Velmora CPU Renderer";
    // The ray-tracing capabilities; rays are traced on the CPU, which can do everything they ask for.
    bool bSupportsRayTracing = true;
    bool bSupportsRayTracingShaders = true;
    bool bSupportsRayTracingPSOAdditions = true;
    bool bSupportsRayTracingAsyncBuildAccelerationStructure = true;
    bool bSupportsInlineRayTracing = true;
    bool bSupportsAsyncRayTraceDispatch = true;
    bool bSupportsRayTracingDispatchIndirect = true;
    bool bSupportsTimestampRenderQueries = true;
    bool bSupportsShaderExecutionReordering = false;
    // PCI vendor of the rendering adapter; 0 for the CPU device.
    uint32 VendorId = 0;

    bool IsAMD() const { return VendorId == 0x1002; }
};

const FRHICapabilities& RHIGetCapabilities();

// The engine's names for the record's fields.
#define GRHIAdapterName (RHIGetCapabilities().AdapterName)
#define GRHIVendorId (RHIGetCapabilities().VendorId)
#define GRHISupportsRayTracing (RHIGetCapabilities().bSupportsRayTracing)
#define GRHISupportsRayTracingShaders (RHIGetCapabilities().bSupportsRayTracingShaders)
#define GRHISupportsRayTracingPSOAdditions (RHIGetCapabilities().bSupportsRayTracingPSOAdditions)
#define GRHISupportsRayTracingDispatchIndirect (RHIGetCapabilities().bSupportsRayTracingDispatchIndirect)
#define GRHISupportsRayTracingAsyncBuildAccelerationStructure                                                \
    (RHIGetCapabilities().bSupportsRayTracingAsyncBuildAccelerationStructure)
#define GRHISupportsInlineRayTracing (RHIGetCapabilities().bSupportsInlineRayTracing)

namespace RayTracing
{
// Ray-tracing dispatches may run on the asynchronous compute queue.
inline bool SupportsAsyncRayTraceDispatch()
{
    return RHIGetCapabilities().bSupportsAsyncRayTraceDispatch;
}
} // namespace RayTracing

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
