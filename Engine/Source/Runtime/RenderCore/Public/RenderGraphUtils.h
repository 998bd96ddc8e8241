// Ready-made passes of the render graph: copies, clears and read-back copies. Rendering thread.
#pragma once
#include "Math/Color.h"
#include "RenderGraphBuilder.h"
#include "RHIGPUReadback.h"

// Copies the whole source into the destination at the origin (same format; the source must fit).
void AddCopyTexturePass(FRDGBuilder& GraphBuilder, FRDGTextureRef SourceTexture, FRDGTextureRef DestTexture);
void AddCopyBufferPass(FRDGBuilder& GraphBuilder, FRDGBufferRef DestBuffer, uint64 DestOffset,
                       FRDGBufferRef SourceBuffer, uint64 SourceOffset, uint64 NumBytes);
void AddClearRenderTargetPass(FRDGBuilder& GraphBuilder, FRDGTextureRef Texture, const FLinearColor& Color);
// Every 4-byte word of the buffer takes Value.
void AddClearUAVPass(FRDGBuilder& GraphBuilder, FRDGBufferRef Buffer, uint32 Value);
// Never-culled copies into a read-back; NumBytes 0 copies the whole buffer.
void AddEnqueueCopyPass(FRDGBuilder& GraphBuilder, FRHIGPUTextureReadback* Readback,
                        FRDGTextureRef SourceTexture);
void AddEnqueueCopyPass(FRDGBuilder& GraphBuilder, FRHIGPUBufferReadback* Readback,
                        FRDGBufferRef SourceBuffer, uint32 NumBytes = 0);
