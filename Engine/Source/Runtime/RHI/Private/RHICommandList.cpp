// The immediate command list's commands. The CPU device executes each one as it is recorded.
#include "RHICommandList.h"

#include "RHIPrivate.h"

#include "HAL/PlatformTime.h"
#include "Math/Float16.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// One texel of Color in the texture's format, as a clear writes it.
void EncodeTexel(const FRHITextureDesc& Desc, const FLinearColor& Color, uint8* OutTexel)
{
    const float Channels[4] = {Color.R, Color.G, Color.B, Color.A};
    switch (Desc.Format)
    {
    case PF_A32B32G32R32F:
        std::memcpy(OutTexel, Channels, sizeof(Channels));
        break;
    case PF_FloatRGBA:
        for (int32 Channel = 0; Channel < 4; ++Channel)
        {
            // Each channel is narrowed to a 16-bit half and lands at byte 0, 2, 4 or 6. The memcpy
            // avoids assuming that OutTexel is aligned for uint16.
            const uint16 Bits = FFloat16::FloatToHalfBits(Channels[Channel]);
            std::memcpy(OutTexel + 2 * Channel, &Bits, sizeof(Bits));
        }
        break;
    case PF_R32_FLOAT:
        std::memcpy(OutTexel, &Color.R, sizeof(float));
        break;
    case PF_B8G8R8A8:
    case PF_R8G8B8A8:
    {
        // The texture's SRGB flag decides how the linear colour is quantized, so the same Color
        // can give different bytes in two textures of one format. Only the byte order differs
        // between the two formats: a quantized (255, 0, 0, 255) is stored as 0, 0, 255, 255 in
        // PF_B8G8R8A8.
        const FColor Quantized = Color.ToFColor(EnumHasAnyFlags(Desc.Flags, ETextureCreateFlags::SRGB));
        const bool bBGRA = Desc.Format == PF_B8G8R8A8;
        OutTexel[0] = bBGRA ? Quantized.B : Quantized.R;
        OutTexel[1] = Quantized.G;
        OutTexel[2] = bBGRA ? Quantized.R : Quantized.B;
        OutTexel[3] = Quantized.A;
        break;
    }
    default:
        // A format without a case leaves OutTexel as the caller filled it; ClearTexture passes
        // zeros.
        break;
    }
}

bool RectInside(const FIntVector& Position, const FIntVector& Size, const FIntPoint& Extent)
{
    // The sums are made in 64 bits, so a position near the int32 maximum cannot wrap round and
    // pass. A zero size is accepted, even at the far edge.
    return Position.X >= 0 && Position.Y >= 0 && Size.X >= 0 && Size.Y >= 0 &&
           int64(Position.X) + Size.X <= Extent.X && int64(Position.Y) + Size.Y <= Extent.Y;
}
} // namespace

void FRHICommandListImmediate::CopyTexture(FRHITexture* SourceTexture, FRHITexture* DestTexture,
                                           const FRHICopyTextureInfo& CopyInfo)
{
    if (SourceTexture == nullptr || DestTexture == nullptr)
    {
        UE_LOG(LogRHI, Error, "CopyTexture: source or destination texture is null; nothing copied.");
        return;
    }
    const FIntPoint SourceExtent = SourceTexture->GetSizeXY();
    FIntVector Size = CopyInfo.Size;
    // Zero means the rest of the source from SourcePosition: at X 64 in a 256-wide source it
    // becomes 192. The destination plays no part in this, so one that is too small makes the copy
    // fail rather than shrink. A position past the edge gives a negative size, which RectInside
    // refuses.
    if (Size.X == 0)
        Size.X = SourceExtent.X - CopyInfo.SourcePosition.X;
    if (Size.Y == 0)
        Size.Y = SourceExtent.Y - CopyInfo.SourcePosition.Y;
    if (SourceTexture == DestTexture || SourceTexture->GetFormat() != DestTexture->GetFormat() ||
        !RectInside(CopyInfo.SourcePosition, Size, SourceExtent) ||
        !RectInside(CopyInfo.DestPosition, Size, DestTexture->GetSizeXY()))
    {
        UE_LOG(LogRHI, Error,
               "CopyTexture: cannot copy %dx%d texels from '%s' (%s) at (%d,%d) to '%s' (%s) at (%d,%d); "
               "nothing copied.",
               Size.X, Size.Y, SourceTexture->GetName(), SourceTexture->GetDesc().ToString(),
               CopyInfo.SourcePosition.X, CopyInfo.SourcePosition.Y, DestTexture->GetName(),
               DestTexture->GetDesc().ToString(), CopyInfo.DestPosition.X, CopyInfo.DestPosition.Y);
        return;
    }
    // The formats are equal by now, so the source's texel size holds for both textures. Rows are
    // copied one at a time because each texture finds its own row addresses, and the regions may
    // start at different columns.
    const size_t RowBytes = size_t(Size.X) * SourceTexture->TexelBytes;
    for (int32 Row = 0; Row < Size.Y; ++Row)
        std::memmove(DestTexture->GetTexelData(CopyInfo.DestPosition.X, CopyInfo.DestPosition.Y + Row),
                     SourceTexture->GetTexelData(CopyInfo.SourcePosition.X, CopyInfo.SourcePosition.Y + Row),
                     RowBytes);
}

void FRHICommandListImmediate::CopyBufferRegion(FRHIBuffer* DestBuffer, uint64 DestOffset,
                                                FRHIBuffer* SourceBuffer, uint64 SourceOffset,
                                                uint64 NumBytes)
{
    // Each offset is checked before it is subtracted, which keeps the unsigned difference from
    // wrapping, and no offset is ever added to NumBytes, which could overflow. With a 100-byte
    // source and offset 90, 20 bytes are refused because only 10 remain.
    if (DestBuffer == nullptr || SourceBuffer == nullptr || DestBuffer == SourceBuffer ||
        SourceOffset > SourceBuffer->GetSize() || NumBytes > SourceBuffer->GetSize() - SourceOffset ||
        DestOffset > DestBuffer->GetSize() || NumBytes > DestBuffer->GetSize() - DestOffset)
    {
        UE_LOG(LogRHI, Error,
               "CopyBufferRegion: cannot copy %llu bytes from '%s' at %llu to '%s' at %llu; nothing copied.",
               NumBytes, SourceBuffer ? SourceBuffer->GetName() : FString("null"), SourceOffset,
               DestBuffer ? DestBuffer->GetName() : FString("null"), DestOffset);
        return;
    }
    std::memmove(DestBuffer->Data.get() + DestOffset, SourceBuffer->Data.get() + SourceOffset, NumBytes);
}

void FRHICommandListImmediate::ClearTexture(FRHITexture* Texture, const FLinearColor& Color)
{
    if (Texture == nullptr)
    {
        UE_LOG(LogRHI, Error, "ClearTexture: the texture is null.");
        return;
    }
    // Sixteen bytes hold the widest texel EncodeTexel writes, four 32-bit floats.
    uint8 Texel[16] = {};
    EncodeTexel(Texture->GetDesc(), Color, Texel);
    const FIntPoint Extent = Texture->GetSizeXY();
    // The first row is built texel by texel and then serves as the source for every other row, so
    // it must be complete before the second loop starts. Only Extent.X texels of each row are
    // written; any bytes beyond them in the row pitch keep their content.
    for (int32 X = 0; X < Extent.X; ++X)
        std::memcpy(Texture->GetTexelData(X, 0), Texel, Texture->TexelBytes);
    for (int32 Y = 1; Y < Extent.Y; ++Y)
        std::memcpy(Texture->GetTexelData(0, Y), Texture->GetTexelData(0, 0),
                    size_t(Extent.X) * Texture->TexelBytes);
}

void FRHICommandListImmediate::ClearBufferUint(FRHIBuffer* Buffer, uint32 Value)
{
    if (Buffer == nullptr)
    {
        UE_LOG(LogRHI, Error, "ClearBufferUint: the buffer is null.");
        return;
    }
    // Whole 4-byte words take the value; a trailing partial word takes its leading bytes.
    uint8* Data = Buffer->Data.get();
    // A 10-byte buffer gets writes of 4, 4 and 2 bytes; the min keeps the last one inside the
    // allocation.
    for (uint32 Offset = 0; Offset < Buffer->GetSize(); Offset += sizeof(uint32))
        std::memcpy(Data + Offset, &Value, std::min<uint32>(sizeof(uint32), Buffer->GetSize() - Offset));
}

void* FRHICommandListImmediate::LockTexture2D(FRHITexture* Texture, uint32 MipIndex,
                                              EResourceLockMode /*LockMode*/, uint32& OutDestStride,
                                              bool /*bLockWithinMiptail*/)
{
    // The exchange comes last so that a call refused for a null texture or a wrong mip does not
    // leave the lock flag set. It tests and takes the lock in one atomic step, so of two competing
    // threads only one succeeds.
    if (Texture == nullptr || MipIndex != 0 || Texture->bLocked.exchange(true))
    {
        UE_LOG(LogRHI, Error,
               "LockTexture2D: '%s' mip %u cannot be locked (null, no such mip, or already locked).",
               Texture ? Texture->GetName() : FString("null"), MipIndex);
        return nullptr;
    }
    // The pointer leads straight into the texture's storage, so writes take effect without waiting
    // for the unlock. Callers must step between rows by this stride in bytes; it is left unset
    // when the lock fails.
    OutDestStride = Texture->GetRowPitch();
    return Texture->Data.get();
}

void FRHICommandListImmediate::UnlockTexture2D(FRHITexture* Texture, uint32 /*MipIndex*/,
                                               bool /*bLockWithinMiptail*/)
{
    if (Texture != nullptr)
        Texture->bLocked.store(false);
}

void* FRHICommandListImmediate::LockBuffer(FRHIBuffer* Buffer, uint32 Offset, uint32 SizeRHI,
                                           EResourceLockMode /*LockMode*/)
{
    // The flag covers the whole buffer, so a second lock is refused even for a separate range.
    // SizeRHI serves only the bounds check, and the exchange is again last so a bad range takes no
    // lock.
    if (Buffer == nullptr || Offset > Buffer->GetSize() || SizeRHI > Buffer->GetSize() - Offset ||
        Buffer->bLocked.exchange(true))
    {
        UE_LOG(LogRHI, Error,
               "LockBuffer: %u bytes at %u of '%s' cannot be locked (null, out of range, or already locked).",
               SizeRHI, Offset, Buffer ? Buffer->GetName() : FString("null"));
        return nullptr;
    }
    return Buffer->Data.get() + Offset;
}

void FRHICommandListImmediate::UnlockBuffer(FRHIBuffer* Buffer)
{
    if (Buffer != nullptr)
        Buffer->bLocked.store(false);
}

void FRHICommandListImmediate::WriteGPUFence(FRHIGPUFence* Fence)
{
    // Commands run as they are recorded, so earlier copies are already complete here. The release
    // store makes their bytes visible to a thread that reads the flag with acquire ordering.
    if (Fence != nullptr)
        Fence->bSignalled.store(true, std::memory_order_release);
}

void FRHICommandListImmediate::EndRenderQuery(FRHIRenderQuery* RenderQuery)
{
    if (RenderQuery == nullptr)
        return;
    // The time is that of this call, cut to whole microseconds: 2.5000019 seconds gives 2500001.
    // Values that are not positive become 0, since converting a negative double to uint64 is
    // undefined.
    const double Microseconds = std::floor(FPlatformTime::Seconds() * 1.0e6);
    RenderQuery->TimestampMicroseconds.store(Microseconds > 0.0 ? uint64(Microseconds) : 0,
                                             std::memory_order_relaxed);
    // The flag must be stored after the timestamp, with release ordering, so that a reader who
    // acquires it cannot see an old or missing time.
    RenderQuery->bWritten.store(true, std::memory_order_release);
}

void FRHICommandListImmediate::ImmediateFlush(EImmediateFlushType::Type /*FlushType*/)
{
    // No commands are pending by the time this is called, so a flush of any type only adds to the
    // submit count, just as SubmitCommandsHint does.
    Velmora::RHI::CountSubmit();
}

void FRHICommandListImmediate::SubmitCommandsHint()
{
    Velmora::RHI::CountSubmit();
}

void FRHICommandListImmediate::BlockUntilGPUIdle()
{
    // There is nothing to wait for; the call returns at once and is counted apart from submits.
    Velmora::RHI::CountGPUIdleWait();
}
