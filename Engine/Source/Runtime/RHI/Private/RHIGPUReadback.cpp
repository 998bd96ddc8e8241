/*
 * Copies texture or buffer contents into a staging resource that the CPU can read, with a fence to
 * tell when the result may be used. The order is EnqueueCopy, IsReady until true, Lock, read,
 * Unlock. A failed copy still signals the fence, so a caller that polls does not wait forever; the
 * failure shows as a null from Lock. The staging resource is kept between requests and reused when
 * its description or size matches.
 */
#include "RHIGPUReadback.h"

#include "RHI.h"
#include "RHICommandList.h"
#include "RHIPrivate.h"

#include <atomic>

FRHIGPUTextureReadback::FRHIGPUTextureReadback(FString RequestName)
    : Name(std::move(RequestName)), Fence(RHICreateGPUFence(Name))
{
}

void FRHIGPUTextureReadback::EnqueueCopy(FRHICommandListImmediate& RHICmdList, FRHITexture* SourceTexture,
                                         FIntVector SourcePosition, FIntVector Size)
{
    // The fence and the copied size are cleared before anything can fail, so an earlier result
    // cannot be mistaken for this one.
    Fence->Clear();
    CopiedSize = FIntPoint(0, 0);
    if (SourceTexture == nullptr)
    {
        UE_LOG(LogRHI, Error, "Readback '%s': the source texture is null; nothing copied.", Name);
        Staging.reset();
        RHICmdList.WriteGPUFence(Fence.get());
        return;
    }
    const FIntPoint Extent = SourceTexture->GetSizeXY();
    // A size of zero or less means the rest of the source: X position 32 in a 128-wide texture
    // gives 96. A position on the edge leaves 0 texels, which the next check rejects.
    const FIntPoint CopySize(Size.X > 0 ? Size.X : Extent.X - SourcePosition.X,
                             Size.Y > 0 ? Size.Y : Extent.Y - SourcePosition.Y);
    if (CopySize.X < 1 || CopySize.Y < 1 || SourcePosition.X < 0 || SourcePosition.Y < 0 ||
        int64(SourcePosition.X) + CopySize.X > Extent.X || int64(SourcePosition.Y) + CopySize.Y > Extent.Y)
    {
        UE_LOG(LogRHI, Error,
               "Readback '%s': %dx%d texels at (%d,%d) lie outside '%s' (%dx%d); nothing copied.", Name,
               CopySize.X, CopySize.Y, SourcePosition.X, SourcePosition.Y, SourceTexture->GetName(), Extent.X,
               Extent.Y);
        // Unlike the null-source path, this one keeps the staging texture for a later request;
        // CopiedSize stays zero, so Lock will not hand out its old contents.
        RHICmdList.WriteGPUFence(Fence.get());
        return;
    }
    const FRHITextureDesc StagingDesc =
        FRHITextureDesc::Create2D(CopySize, SourceTexture->GetFormat(), ETextureCreateFlags::CPUReadback);
    if (Staging == nullptr || !(Staging->GetDesc() == StagingDesc))
    {
        Staging.reset(); // release first, so the replacement can use the memory the old one held
        Staging = RHICreateTexture(FRHITextureCreateDesc(StagingDesc, Name));
    }
    if (Staging != nullptr)
    {
        FRHICopyTextureInfo CopyInfo;
        CopyInfo.Size = FIntVector(CopySize.X, CopySize.Y, 1);
        CopyInfo.SourcePosition = SourcePosition;
        RHICmdList.CopyTexture(SourceTexture, Staging.get(), CopyInfo);
        // Set only once a staging texture exists, since Lock takes a nonzero size as the sign that
        // there is something to read.
        CopiedSize = CopySize;
    }
    else
    {
        UE_LOG(LogRHI, Error, "Readback '%s': no staging texture for %dx%d texels of '%s'; nothing copied.",
               Name, CopySize.X, CopySize.Y, SourceTexture->GetName());
    }
    RHICmdList.WriteGPUFence(Fence.get());
}

bool FRHIGPUTextureReadback::IsReady() const
{
    return Fence->Poll();
}

void* FRHIGPUTextureReadback::Lock(int32& OutRowPitchInPixels, int32* OutBufferHeight)
{
    if (!IsReady() || Staging == nullptr || CopiedSize.X == 0 || bLocked)
        return nullptr;
    bLocked = true;
    // The pitch is given in texels, not bytes: 1024 bytes at 4 per texel gives 256. It may exceed
    // the copied width, so rows must be stepped by it.
    OutRowPitchInPixels = int32(Staging->GetRowPitch() / Staging->TexelBytes);
    if (OutBufferHeight != nullptr)
        *OutBufferHeight = Staging->GetSizeXY().Y;
    return Staging->Data.get();
}

void FRHIGPUTextureReadback::Unlock()
{
    bLocked = false;
}

uint64 FRHIGPUTextureReadback::GetGPUSizeBytes() const
{
    // Reports the staging texture's memory, which stays held after Unlock.
    return Staging ? Staging->GetAllocatedBytes() : 0;
}

FRHIGPUBufferReadback::FRHIGPUBufferReadback(FString RequestName)
    : Name(std::move(RequestName)), Fence(RHICreateGPUFence(Name))
{
}

void FRHIGPUBufferReadback::EnqueueCopy(FRHICommandListImmediate& RHICmdList, FRHIBuffer* SourceBuffer,
                                        uint32 NumBytes)
{
    Fence->Clear();
    CopiedBytes = 0;
    // Zero asks for the whole buffer, and copying starts at offset 0 in either case. An empty
    // source leaves CopiedBytes at 0, so Lock returns null.
    const uint32 Bytes = SourceBuffer == nullptr ? 0 : (NumBytes > 0 ? NumBytes : SourceBuffer->GetSize());
    if (SourceBuffer == nullptr || Bytes > SourceBuffer->GetSize())
    {
        UE_LOG(LogRHI, Error, "Readback '%s': cannot copy %u bytes from '%s'; nothing copied.", Name, Bytes,
               SourceBuffer ? SourceBuffer->GetName() : FString("null"));
        RHICmdList.WriteGPUFence(Fence.get());
        return;
    }
    // The size must match exactly; a smaller request also replaces the staging buffer, and the old
    // one is released first so its memory can be reused.
    if (Staging == nullptr || Staging->GetSize() != Bytes)
    {
        Staging.reset();
        Staging = RHICreateBuffer(FRHIBufferDesc{Bytes, 0, EBufferUsageFlags::None}, Name);
    }
    if (Staging != nullptr)
    {
        RHICmdList.CopyBufferRegion(Staging.get(), 0, SourceBuffer, 0, Bytes);
        CopiedBytes = Bytes;
    }
    else
    {
        UE_LOG(LogRHI, Error, "Readback '%s': no staging memory for %u bytes of '%s'; nothing copied.", Name,
               Bytes, SourceBuffer->GetName());
    }
    RHICmdList.WriteGPUFence(Fence.get());
}

namespace
{
// These flags are process-wide and act on every buffer readback; texture readbacks do not consult
// them.
std::atomic<bool> GHoldBufferReadiness{false};
std::atomic<bool> GFailNextBufferLock{false};
} // namespace

FScopedBufferReadbackTestHooks::FScopedBufferReadbackTestHooks(bool bHoldReadiness, bool bFailNextLock)
{
    GHoldBufferReadiness = bHoldReadiness;
    GFailNextBufferLock = bFailNextLock;
}

FScopedBufferReadbackTestHooks::~FScopedBufferReadbackTestHooks()
{
    // Both flags are cleared rather than restored, so the end of an inner scope also ends the
    // effect of an outer one.
    GHoldBufferReadiness = false;
    GFailNextBufferLock = false;
}

bool FRHIGPUBufferReadback::IsReady() const
{
    return !GHoldBufferReadiness.load() && Fence->Poll();
}

void* FRHIGPUBufferReadback::Lock(uint32 NumBytes)
{
    if (!IsReady() || Staging == nullptr || CopiedBytes == 0 || NumBytes > CopiedBytes || bLocked)
        return nullptr;
    // Tested after the other conditions, so a Lock that would fail anyway does not use up the
    // forced failure. The exchange makes it happen once, and since bLocked is still unset, the
    // next Lock can succeed.
    if (GFailNextBufferLock.exchange(false))
        return nullptr;
    bLocked = true;
    return Staging->Data.get();
}

void FRHIGPUBufferReadback::Unlock()
{
    bLocked = false;
}

uint64 FRHIGPUBufferReadback::GetGPUSizeBytes() const
{
    return Staging ? Staging->GetSize() : 0;
}
