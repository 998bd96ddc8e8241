// CPU-memory RHI resources: 2D textures, buffers, GPU fences and render queries. Resources are shared
// (the *RHIRef aliases); each one's bytes count against the simulated video-memory budget from creation
// until the last reference goes. Create and release on any thread; contents are touched through the
// command list on the rendering thread.
#pragma once
#include "CoreTypes.h"
#include "Math/IntPoint.h"
#include "Math/IntVector.h"
#include "PixelFormat.h"
#include "RHIDefinitions.h"
#include <atomic>
#include <iosfwd>
#include <memory>
#include <utility>

class FRHICommandListImmediate;

struct FRHITextureDesc
{
    FIntPoint Extent{1, 1};
    EPixelFormat Format = PF_Unknown;
    ETextureCreateFlags Flags = ETextureCreateFlags::None;
    uint8 NumMips = 1;

    static FRHITextureDesc Create2D(FIntPoint Extent, EPixelFormat Format,
                                    ETextureCreateFlags Flags = ETextureCreateFlags::None);
    bool operator==(const FRHITextureDesc& Other) const;
    // "1920x1080 PF_FloatRGBA mips=1 flags=0x3".
    FString ToString() const;
};
void PrintTo(const FRHITextureDesc& Desc, std::ostream* OS);

// A texture description with the debug name it is created under.
struct FRHITextureCreateDesc : FRHITextureDesc
{
    FString DebugName;

    FRHITextureCreateDesc(const FRHITextureDesc& Desc, FString InDebugName)
        : FRHITextureDesc(Desc), DebugName(std::move(InDebugName))
    {
    }
    static FRHITextureCreateDesc Create2D(FString DebugName, int32 Width, int32 Height, EPixelFormat Format);
    FRHITextureCreateDesc& SetFlags(ETextureCreateFlags InFlags);
};

class FRHITexture
{
public:
    ~FRHITexture();
    FRHITexture(const FRHITexture&) = delete;
    FRHITexture& operator=(const FRHITexture&) = delete;

    const FRHITextureDesc& GetDesc() const { return Desc; }
    FIntPoint GetSizeXY() const { return Desc.Extent; }
    EPixelFormat GetFormat() const { return Desc.Format; }
    const FString& GetName() const { return Name; }
    // Bytes from one row to the next: width × texel size, rounded up to 256 for CPU-readback textures.
    uint32 GetRowPitch() const { return RowPitch; }
    // Bytes this texture holds against the video-memory budget.
    uint64 GetAllocatedBytes() const { return AllocatedBytes; }

private:
    friend class FRHICommandListImmediate;
    friend class FRHIGPUTextureReadback;
    friend std::shared_ptr<FRHITexture> RHICreateTexture(const FRHITextureCreateDesc& CreateDesc);

    FRHITexture(const FRHITextureCreateDesc& CreateDesc, uint32 InRowPitch, uint64 InAllocatedBytes,
                std::unique_ptr<uint8[]> InData);
    uint8* GetTexelData(int32 X, int32 Y)
    {
        return Data.get() + uint64(Y) * RowPitch + uint64(X) * TexelBytes;
    }

    const FRHITextureDesc Desc;
    const FString Name;
    const uint32 TexelBytes;
    const uint32 RowPitch;
    const uint64 AllocatedBytes;
    std::unique_ptr<uint8[]> Data;
    std::atomic<bool> bLocked{false};
};

struct FRHIBufferDesc
{
    uint32 Size = 0;
    // Bytes of one element; 0 for raw bytes.
    uint32 Stride = 0;
    EBufferUsageFlags Usage = EBufferUsageFlags::None;
};

class FRHIBuffer
{
public:
    ~FRHIBuffer();
    FRHIBuffer(const FRHIBuffer&) = delete;
    FRHIBuffer& operator=(const FRHIBuffer&) = delete;

    uint32 GetSize() const { return Desc.Size; }
    uint32 GetStride() const { return Desc.Stride; }
    EBufferUsageFlags GetUsage() const { return Desc.Usage; }
    const FString& GetName() const { return Name; }

private:
    friend class FRHICommandListImmediate;
    friend class FRHIGPUBufferReadback;
    friend std::shared_ptr<FRHIBuffer> RHICreateBuffer(const FRHIBufferDesc& Desc, const FString& DebugName);

    FRHIBuffer(const FRHIBufferDesc& InDesc, FString InName, std::unique_ptr<uint8[]> InData);

    const FRHIBufferDesc Desc;
    const FString Name;
    std::unique_ptr<uint8[]> Data;
    std::atomic<bool> bLocked{false};
};

// Signalled when the device has executed the command list's write of it. Poll from any thread.
class FRHIGPUFence
{
public:
    explicit FRHIGPUFence(FString InName) : Name(std::move(InName)) {}

    // Any thread: back to unsignalled, for reuse before the next write.
    void Clear() { bSignalled.store(false, std::memory_order_release); }
    // Any thread: true once a write enqueued after the last Clear has executed.
    bool Poll() const { return bSignalled.load(std::memory_order_acquire); }
    bool Poll(FRHIGPUMask /*GPUMask*/) const { return Poll(); }
    // Rendering thread. The CPU device executes commands as they are recorded, so nothing is ever still
    // queued behind a fence: this returns at once, and a fence that was never written stays unsignalled.
    void Wait(FRHICommandListImmediate& RHICmdList, FRHIGPUMask GPUMask) const;
    const FString& GetFName() const { return Name; }

private:
    friend class FRHICommandListImmediate;

    const FString Name;
    std::atomic<bool> bSignalled{false};
};

// A timestamp query: ended on the command list, it records the CPU clock at the moment the command
// executes. Results are read with RHIGetRenderQueryResult.
class FRHIRenderQuery
{
public:
    explicit FRHIRenderQuery(ERenderQueryType InType) : Type(InType) {}
    ERenderQueryType GetType() const { return Type; }

private:
    friend class FRHICommandListImmediate;
    friend bool RHIGetRenderQueryResult(FRHIRenderQuery* RenderQuery, uint64& OutResult, bool bWait,
                                        uint32 GPUIndex);

    const ERenderQueryType Type;
    std::atomic<bool> bWritten{false};
    std::atomic<uint64> TimestampMicroseconds{0};
};

// What CopyTexture copies: Size texels (0 on an axis = from the source position to the source's far
// edge) from SourcePosition to DestPosition. Z stays 0 for 2D textures.
struct FRHICopyTextureInfo
{
    FIntVector Size = FIntVector(0);
    FIntVector SourcePosition = FIntVector(0);
    FIntVector DestPosition = FIntVector(0);
};

using FTextureRHIRef = std::shared_ptr<FRHITexture>;
using FBufferRHIRef = std::shared_ptr<FRHIBuffer>;
using FGPUFenceRHIRef = std::shared_ptr<FRHIGPUFence>;
using FRenderQueryRHIRef = std::shared_ptr<FRHIRenderQuery>;
