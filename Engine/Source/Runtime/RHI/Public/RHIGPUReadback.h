// Copies from device resources into CPU-mappable staging memory, completed behind a fence. Enqueue, Lock
// and Unlock on the rendering thread; IsReady on any thread. A staging allocation refused by the
// video-memory budget leaves the read-back ready with nothing to map: Lock then returns null.
#pragma once
#include "CoreTypes.h"
#include "Math/IntVector.h"
#include "RHIResources.h"

class FRHICommandListImmediate;

class FRHIGPUTextureReadback
{
public:
    explicit FRHIGPUTextureReadback(FString RequestName);

    // Copies Size texels (0 on an axis = to the source's far edge) from SourcePosition into the staging
    // texture, reusing it while size and format stay the same, then writes the fence.
    void EnqueueCopy(FRHICommandListImmediate& RHICmdList, FRHITexture* SourceTexture,
                     FIntVector SourcePosition = FIntVector(0), FIntVector Size = FIntVector(0));
    // True once the rendering thread has executed the latest copy.
    bool IsReady() const;
    // The first texel of the copied rectangle and the row pitch in texels (rows are 256-byte aligned);
    // null when not ready, when nothing was copied or when already locked.
    void* Lock(int32& OutRowPitchInPixels, int32* OutBufferHeight = nullptr);
    void Unlock();
    const FString& GetName() const { return Name; }
    // Bytes of the staging texture, 0 without one.
    uint64 GetGPUSizeBytes() const;

private:
    const FString Name;
    FGPUFenceRHIRef Fence;
    FTextureRHIRef Staging;
    FIntPoint CopiedSize{0, 0};
    bool bLocked = false;
};

// For tests: buffer read-backs stay not ready while bHoldReadiness is set, and the next Lock of one
// fails when bFailNextLock is set (which clears it). Both are off outside such a scope.
struct FScopedBufferReadbackTestHooks
{
    FScopedBufferReadbackTestHooks(bool bHoldReadiness, bool bFailNextLock);
    ~FScopedBufferReadbackTestHooks();
    FScopedBufferReadbackTestHooks(const FScopedBufferReadbackTestHooks&) = delete;
    FScopedBufferReadbackTestHooks& operator=(const FScopedBufferReadbackTestHooks&) = delete;
};

class FRHIGPUBufferReadback
{
public:
    explicit FRHIGPUBufferReadback(FString RequestName);

    // Copies the first NumBytes of the source (0 = all of it) into staging memory, then writes the fence.
    void EnqueueCopy(FRHICommandListImmediate& RHICmdList, FRHIBuffer* SourceBuffer, uint32 NumBytes = 0);
    bool IsReady() const;
    // The copied bytes; null when not ready, when nothing was copied, when already locked or when NumBytes
    // exceeds the bytes copied.
    void* Lock(uint32 NumBytes);
    void Unlock();
    const FString& GetName() const { return Name; }
    uint64 GetGPUSizeBytes() const;

private:
    const FString Name;
    FGPUFenceRHIRef Fence;
    FBufferRHIRef Staging;
    uint32 CopiedBytes = 0;
    bool bLocked = false;
};
