// The CPU device: resource creation, the capability record the rest of the engine reads, timestamp
// query results and the simulated video-memory budget with its accounting. Any thread unless stated.
#pragma once
#include "CoreTypes.h"
#include "RHICapabilities.h"
#include "RHIDefinitions.h"
#include "RHIResources.h"

// Capabilities: the adapter name, vendor and ray-tracing flags are the run-time record of
// RHICapabilities.h (tests swap it for a scope); the rest is fixed for the CPU device.
inline constexpr bool GRHISupportsTimestampRenderQueries = true;
inline constexpr uint32 GNumExplicitGPUsForRendering = 1;
inline constexpr ERHIFeatureLevel::Type GMaxRHIFeatureLevel = ERHIFeatureLevel::SM6;
inline constexpr const char GRHIAdapterUserDriverVersion[] = "1.0.0";
inline constexpr const char GRHIAdapterInternalDriverVersion[] = "1.0.0";
// Whether the null RHI stands in for a device (nothing is drawn or submitted). The CPU device is a
// real one, so this is false; tests switch it to see code paths that must not wait for frames.
extern bool GUsingNullRHI;
inline constexpr const char GRHIAdapterDriverDate[] = "";
// PCI device of the rendering adapter; 0 for the CPU device (its vendor is in FRHICapabilities).
inline constexpr uint32 GRHIDeviceId = 0;

// Textures hold all-zero bytes when created. Null, with an error logged, for an empty extent, an
// unsupported format, more than one mip, or when the bytes would exceed the video-memory budget.
FTextureRHIRef RHICreateTexture(const FRHITextureCreateDesc& CreateDesc);
// Buffers hold all-zero bytes when created. Null, with an error logged, for a size of 0 or when the
// bytes would exceed the budget.
FBufferRHIRef RHICreateBuffer(const FRHIBufferDesc& Desc, const FString& DebugName);
FGPUFenceRHIRef RHICreateGPUFence(const FString& Name);
// Only absolute-time queries exist; null, with an error logged, for any other type.
FRenderQueryRHIRef RHICreateRenderQuery(ERenderQueryType QueryType);
// The timestamp, in microseconds of the CPU clock (FPlatformTime), at which the query's end command
// executed. False while it has not executed; waiting cannot change that, as nothing is queued.
bool RHIGetRenderQueryResult(FRHIRenderQuery* RenderQuery, uint64& OutResult, bool bWait,
                             uint32 GPUIndex = ~0u);

struct FGPUTiming
{
    // Ticks per second of timestamp query results.
    static constexpr uint64 GetTimingFrequency() { return 1000000; }
};

// The engine's texture-memory statistics. Every texture counts as non-streaming; the dedicated video
// memory is the simulated budget ("r.RHI.SimulatedVideoMemoryMB").
struct FTextureMemoryStats
{
    int64 DedicatedVideoMemory = -1;
    int64 TotalGraphicsMemory = -1;
    int64 StreamingMemorySize = 0;
    int64 NonStreamingMemorySize = 0;
};
void RHIGetTextureMemoryStats(FTextureMemoryStats& OutStats);

// Budget and usage of the simulated video memory, textures and buffers together. All of it is local
// to the device; nothing is placed in system memory on its behalf, so non-local usage is always 0.
// The console command "rhi.DumpMemory" prints these figures.
struct FRHIVideoMemoryInfo
{
    uint64 BudgetBytes = 0;
    uint64 UsageBytes = 0;
    uint64 NonLocalUsageBytes = 0;
    uint64 PeakUsageBytes = 0;
    uint64 TextureBytes = 0;
    uint64 BufferBytes = 0;
};
FRHIVideoMemoryInfo RHIGetVideoMemoryInfo();
// Starts a new peak from the current usage (per export phase, and between tests).
void RHIResetVideoMemoryPeak();

// What the command list did that only a GPU would show: submissions (flushes and dispatch hints) and
// waits for the device to go idle, counted since the program started.
struct FRHICommandListStats
{
    uint64 NumSubmits = 0;
    uint64 NumGPUIdleWaits = 0;
};
FRHICommandListStats RHIGetCommandListStats();
