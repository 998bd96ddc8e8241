/*
 * Creates the device's textures, buffers, fences and timestamp queries in host memory, and reads
 * query results back. Texture and buffer creation share one path: check the description, reserve
 * the bytes against the video-memory budget, allocate zeroed memory, then hand both to an object
 * whose destructor gives the reservation back. A step that fails after the reservation must
 * release it itself, because no object exists yet to do so. Fences and queries reserve nothing.
 */
#include "RHIResources.h"

#include "RHI.h"
#include "RHIPrivate.h"

#include "String/Printf.h"

#include <cstring>
#include <new>
#include <ostream>

namespace
{
// Drivers align the rows of linear staging textures; 256 bytes is the common figure.
constexpr uint32 StagingRowAlignment = 256;

// Integer division drops the remainder, so adding Alignment - 1 first rounds up: 300 at 256 gives
// 555 / 256 = 2, hence 512, while 256 stays 256. Alignment must not be 0, and the sum must fit in
// 32 bits.
uint32 AlignUp(uint32 Value, uint32 Alignment)
{
    return (Value + Alignment - 1) / Alignment * Alignment;
}
} // namespace

FRHITextureDesc FRHITextureDesc::Create2D(FIntPoint Extent, EPixelFormat Format, ETextureCreateFlags Flags)
{
    FRHITextureDesc Desc;
    Desc.Extent = Extent;
    Desc.Format = Format;
    Desc.Flags = Flags;
    return Desc;
}

bool FRHITextureDesc::operator==(const FRHITextureDesc& Other) const
{
    return Extent == Other.Extent && Format == Other.Format && Flags == Other.Flags &&
           NumMips == Other.NumMips;
}

FString FRHITextureDesc::ToString() const
{
    // A format outside the supported list prints as PF_Unknown, since the lookup falls back to
    // that record.
    return Printf("%dx%d %s mips=%d flags=0x%x", Extent.X, Extent.Y, FString(GetPixelFormatInfo(Format).Name),
                  int32(NumMips), uint32(Flags));
}

void PrintTo(const FRHITextureDesc& Desc, std::ostream* OS)
{
    *OS << Desc.ToString();
}

FRHITextureCreateDesc FRHITextureCreateDesc::Create2D(FString DebugName, int32 Width, int32 Height,
                                                      EPixelFormat Format)
{
    return FRHITextureCreateDesc(FRHITextureDesc::Create2D(FIntPoint(Width, Height), Format),
                                 std::move(DebugName));
}

FRHITextureCreateDesc& FRHITextureCreateDesc::SetFlags(ETextureCreateFlags InFlags)
{
    // Replaces the whole set instead of adding to it, so pass all wanted flags in one call.
    Flags = InFlags;
    return *this;
}

// Takes over a reservation already made for InAllocatedBytes; it reserves nothing itself, yet the
// destructor releases that amount. Copying CreateDesc into Desc keeps only the base description,
// which is why the debug name is stored separately.
FRHITexture::FRHITexture(const FRHITextureCreateDesc& CreateDesc, uint32 InRowPitch, uint64 InAllocatedBytes,
                         std::unique_ptr<uint8[]> InData)
    : Desc(CreateDesc), Name(CreateDesc.DebugName),
      TexelBytes(uint32(GetPixelFormatInfo(CreateDesc.Format).BlockBytes)), RowPitch(InRowPitch),
      AllocatedBytes(InAllocatedBytes), Data(std::move(InData))
{
}

FRHITexture::~FRHITexture()
{
    Velmora::RHI::ReleaseVideoMemory(Velmora::RHI::EMemoryKind::Texture, AllocatedBytes);
}

FTextureRHIRef RHICreateTexture(const FRHITextureCreateDesc& CreateDesc)
{
    const FPixelFormatInfo& Format = GetPixelFormatInfo(CreateDesc.Format);
    // The extent is tested while still signed: a negative width cast to uint32 below would become
    // a huge row pitch.
    if (CreateDesc.Extent.X < 1 || CreateDesc.Extent.Y < 1 || !Format.Supported || CreateDesc.NumMips != 1)
    {
        UE_LOG(LogRHI, Error,
               "RHICreateTexture: '%s' cannot be created as %s (2D textures of one mip in %s).",
               CreateDesc.DebugName, CreateDesc.ToString(),
               "PF_A32B32G32R32F, PF_B8G8R8A8, PF_FloatRGBA, PF_R32_FLOAT or PF_R8G8B8A8");
        return nullptr;
    }
    uint32 RowPitch = uint32(CreateDesc.Extent.X) * uint32(Format.BlockBytes);
    // A 100-texel PF_B8G8R8A8 row takes 400 bytes, or 512 with this flag. Other textures stay
    // tightly packed, so readers must step by RowPitch, not by width times texel size.
    if (EnumHasAnyFlags(CreateDesc.Flags, ETextureCreateFlags::CPUReadback))
        RowPitch = AlignUp(RowPitch, StagingRowAlignment);
    // Widened before multiplying: 16384 x 16384 texels of 16 bytes need 4294967296 bytes, one more
    // than 32 bits can hold. Row padding is included and so counts against the budget.
    const uint64 Bytes = uint64(RowPitch) * uint64(CreateDesc.Extent.Y);
    if (!Velmora::RHI::TryReserveVideoMemory(Velmora::RHI::EMemoryKind::Texture, Bytes, CreateDesc.DebugName))
        return nullptr;
    // The nothrow form yields null instead of an exception, which the check below relies on; the
    // trailing parentheses zero the bytes.
    std::unique_ptr<uint8[]> Data(new (std::nothrow) uint8[Bytes]());
    if (Data == nullptr)
    {
        Velmora::RHI::ReleaseVideoMemory(Velmora::RHI::EMemoryKind::Texture, Bytes);
        UE_LOG(LogRHI, Error, "RHICreateTexture: the host has no %llu bytes left for '%s'.", Bytes,
               CreateDesc.DebugName);
        return nullptr;
    }
    // The constructor is private and open to this function as a friend, which std::make_shared is
    // not, hence the plain new.
    return FTextureRHIRef(new FRHITexture(CreateDesc, RowPitch, Bytes, std::move(Data)));
}

FRHIBuffer::FRHIBuffer(const FRHIBufferDesc& InDesc, FString InName, std::unique_ptr<uint8[]> InData)
    : Desc(InDesc), Name(std::move(InName)), Data(std::move(InData))
{
}

FRHIBuffer::~FRHIBuffer()
{
    // Buffers have no padding, so the constant Desc.Size is exactly what RHICreateBuffer reserved.
    Velmora::RHI::ReleaseVideoMemory(Velmora::RHI::EMemoryKind::Buffer, Desc.Size);
}

FBufferRHIRef RHICreateBuffer(const FRHIBufferDesc& Desc, const FString& DebugName)
{
    // Only the size is checked; stride and usage are stored as given.
    if (Desc.Size == 0)
    {
        UE_LOG(LogRHI, Error, "RHICreateBuffer: '%s' cannot be created with a size of 0 bytes.", DebugName);
        return nullptr;
    }
    if (!Velmora::RHI::TryReserveVideoMemory(Velmora::RHI::EMemoryKind::Buffer, Desc.Size, DebugName))
        return nullptr;
    std::unique_ptr<uint8[]> Data(new (std::nothrow) uint8[Desc.Size]());
    if (Data == nullptr)
    {
        // Undoes the reservation above, which would otherwise stay counted with no buffer to
        // release it.
        Velmora::RHI::ReleaseVideoMemory(Velmora::RHI::EMemoryKind::Buffer, Desc.Size);
        UE_LOG(LogRHI, Error, "RHICreateBuffer: the host has no %u bytes left for '%s'.", Desc.Size,
               DebugName);
        return nullptr;
    }
    return FBufferRHIRef(new FRHIBuffer(Desc, DebugName, std::move(Data)));
}

void FRHIGPUFence::Wait(FRHICommandListImmediate& /*RHICmdList*/, FRHIGPUMask /*GPUMask*/) const {}

FGPUFenceRHIRef RHICreateGPUFence(const FString& Name)
{
    return std::make_shared<FRHIGPUFence>(Name);
}

FRenderQueryRHIRef RHICreateRenderQuery(ERenderQueryType QueryType)
{
    if (QueryType != RQT_AbsoluteTime)
    {
        UE_LOG(LogRHI, Error, "RHICreateRenderQuery: only absolute-time queries are supported (type %d).",
               int32(QueryType));
        return nullptr;
    }
    return std::make_shared<FRHIRenderQuery>(QueryType);
}

bool RHIGetRenderQueryResult(FRHIRenderQuery* RenderQuery, uint64& OutResult, bool /*bWait*/,
                             uint32 /*GPUIndex*/)
{
    // The acquire load comes first so that a timestamp stored before bWritten was released is
    // visible to the relaxed load below. On false, OutResult keeps the caller's value.
    if (RenderQuery == nullptr || !RenderQuery->bWritten.load(std::memory_order_acquire))
        return false;
    OutResult = RenderQuery->TimestampMicroseconds.load(std::memory_order_relaxed);
    return true;
}
