/*
 * Records copies, clears and GPU readbacks as render graph passes. Each helper adds one pass that
 * declares the resources it touches and captures its arguments; the device command is issued only
 * when the graph runs the lambda, which is at once in immediate mode. GetRHI is called inside the
 * lambda because a graph resource may have no device memory yet while the pass is being recorded.
 * Copies and clears declare a write, so they are culled when nothing uses the result.
 */
#include "RenderGraphUtils.h"

#include "RHICommandList.h"

void AddCopyTexturePass(FRDGBuilder& GraphBuilder, FRDGTextureRef SourceTexture, FRDGTextureRef DestTexture)
{
    GraphBuilder.AddPass(
        RDG_EVENT_NAME("CopyTexture"), FRDGPassParameters().Read(SourceTexture).Write(DestTexture),
        ERDGPassFlags::Copy,
        [SourceTexture, DestTexture](FRHICommandListImmediate& RHICmdList)
        { RHICmdList.CopyTexture(SourceTexture->GetRHI(), DestTexture->GetRHI(), FRHICopyTextureInfo()); });
}

// The destination comes first here, the reverse of AddCopyTexturePass. Both buffers have the same
// type, so swapped arguments still compile.
void AddCopyBufferPass(FRDGBuilder& GraphBuilder, FRDGBufferRef DestBuffer, uint64 DestOffset,
                       FRDGBufferRef SourceBuffer, uint64 SourceOffset, uint64 NumBytes)
{
    GraphBuilder.AddPass(RDG_EVENT_NAME("CopyBuffer"),
                         FRDGPassParameters().Read(SourceBuffer).Write(DestBuffer), ERDGPassFlags::Copy,
                         [=](FRHICommandListImmediate& RHICmdList)
                         {
                             RHICmdList.CopyBufferRegion(DestBuffer->GetRHI(), DestOffset,
                                                         SourceBuffer->GetRHI(), SourceOffset, NumBytes);
                         });
}

void AddClearRenderTargetPass(FRDGBuilder& GraphBuilder, FRDGTextureRef Texture, const FLinearColor& Color)
{
    // Color arrives by reference but is captured by value, since a caller's temporary may be gone
    // when the pass runs.
    GraphBuilder.AddPass(RDG_EVENT_NAME("ClearRenderTarget"), FRDGPassParameters().Write(Texture),
                         ERDGPassFlags::Raster,
                         [Texture, Color](FRHICommandListImmediate& RHICmdList)
                         { RHICmdList.ClearTexture(Texture->GetRHI(), Color); });
}

void AddClearUAVPass(FRDGBuilder& GraphBuilder, FRDGBufferRef Buffer, uint32 Value)
{
    GraphBuilder.AddPass(RDG_EVENT_NAME("ClearUAV"), FRDGPassParameters().Write(Buffer),
                         ERDGPassFlags::Compute,
                         [Buffer, Value](FRHICommandListImmediate& RHICmdList)
                         { RHICmdList.ClearBufferUint(Buffer->GetRHI(), Value); });
}

void AddEnqueueCopyPass(FRDGBuilder& GraphBuilder, FRHIGPUTextureReadback* Readback,
                        FRDGTextureRef SourceTexture)
{
    // The readback is no graph resource, so the pass declares only a read; with no write for a
    // later pass to use, its survival in culling rests on its flags. The lambda keeps the bare
    // Readback pointer, so that object must outlive the graph's execution.
    GraphBuilder.AddPass(RDG_EVENT_NAME("EnqueueCopy(%s)", Readback->GetName()),
                         FRDGPassParameters().Read(SourceTexture), ERDGPassFlags::Readback,
                         [Readback, SourceTexture](FRHICommandListImmediate& RHICmdList)
                         { Readback->EnqueueCopy(RHICmdList, SourceTexture->GetRHI()); });
}

void AddEnqueueCopyPass(FRDGBuilder& GraphBuilder, FRHIGPUBufferReadback* Readback,
                        FRDGBufferRef SourceBuffer, uint32 NumBytes)
{
    GraphBuilder.AddPass(RDG_EVENT_NAME("EnqueueCopy(%s)", Readback->GetName()),
                         FRDGPassParameters().Read(SourceBuffer), ERDGPassFlags::Readback,
                         [Readback, SourceBuffer, NumBytes](FRHICommandListImmediate& RHICmdList)
                         { Readback->EnqueueCopy(RHICmdList, SourceBuffer->GetRHI(), NumBytes); });
}
