// The command list render commands receive. Core only passes the one instance to every command on the
// rendering thread; the members are declared here so that commands can call them, and the RHI module
// defines them (a caller links RHI). RHI/Public/RHICommandList.h includes the types they take.
#pragma once
#include "CoreTypes.h"

class FRHIBuffer;
class FRHIGPUFence;
class FRHIRenderQuery;
class FRHITexture;
struct FLinearColor;
struct FRHICopyTextureInfo;
enum EResourceLockMode : uint8;
namespace EImmediateFlushType
{
enum Type : uint8;
}

class FRHICommandListImmediate
{
public:
    void CopyTexture(FRHITexture* SourceTexture, FRHITexture* DestTexture,
                     const FRHICopyTextureInfo& CopyInfo);
    void CopyBufferRegion(FRHIBuffer* DestBuffer, uint64 DestOffset, FRHIBuffer* SourceBuffer,
                          uint64 SourceOffset, uint64 NumBytes);
    void ClearTexture(FRHITexture* Texture, const FLinearColor& Color);
    void ClearBufferUint(FRHIBuffer* Buffer, uint32 Value);
    void* LockTexture2D(FRHITexture* Texture, uint32 MipIndex, EResourceLockMode LockMode,
                        uint32& OutDestStride, bool bLockWithinMiptail = false);
    void UnlockTexture2D(FRHITexture* Texture, uint32 MipIndex, bool bLockWithinMiptail = false);
    void* LockBuffer(FRHIBuffer* Buffer, uint32 Offset, uint32 SizeRHI, EResourceLockMode LockMode);
    void UnlockBuffer(FRHIBuffer* Buffer);
    void WriteGPUFence(FRHIGPUFence* Fence);
    void EndRenderQuery(FRHIRenderQuery* RenderQuery);
    void ImmediateFlush(EImmediateFlushType::Type FlushType);
    void SubmitCommandsHint();
    void BlockUntilGPUIdle();
};
