/*
 * Runs one render graph through clear, copy and readback passes, then checks the bytes that come
 * out and which pass was dropped. A cleared colour is copied into an external texture, a cleared
 * word passes through two buffer copies into an external buffer, and both end in readback objects.
 * One rendering-thread body builds and executes the graph; a second one locks the readbacks, which
 * must be ready by then.
 */
#include "RenderGraphUtils.h"

#include "RHITestHelpers.h"

#include "Math/Float16.h"
#include "RHI.h"
#include "RHICommandList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(RDGUtils, CopyClearAndReadbackPassesProduceTheirResults)
{
    FScopedRenderingThread Rendering;
    FTextureRHIRef Output =
        RHICreateTexture(FRHITextureCreateDesc::Create2D("PathTracer.Output", 3, 2, PF_FloatRGBA));
    FBufferRHIRef Counters = RHICreateBuffer(FRHIBufferDesc{16, 4, EBufferUsageFlags::None}, "Counters");
    auto TextureReadback = std::make_shared<FRHIGPUTextureReadback>("DenoiserReadback");
    auto BufferReadback = std::make_shared<FRHIGPUBufferReadback>("PTExport.AdaptiveStats");
    RunOnRenderingThread(
        [&](FRHICommandListImmediate& RHICmdList)
        {
            FRDGBuilder GraphBuilder(RHICmdList);
            FRDGTextureRef Radiance = GraphBuilder.CreateTexture(
                FRDGTextureDesc::Create2D(FIntPoint(3, 2), PF_FloatRGBA), "PathTracer.Radiance");
            FRDGTextureRef Flow = GraphBuilder.CreateTexture(Radiance->Desc, "PathTracing.OpticalFlow");
            FRDGTextureRef Target = GraphBuilder.RegisterExternalTexture(Output);
            // Six 4-byte elements make 24 bytes, so the later copy of 16 bytes from offset 8 ends
            // exactly at the buffer's end.
            FRDGBufferRef Paths =
                GraphBuilder.CreateBuffer(FRDGBufferDesc::CreateBufferDesc(4, 6), "NumActivePaths");
            FRDGBufferRef Snapshot = GraphBuilder.CreateBuffer(FRDGBufferDesc::CreateIndirectDesc(4),
                                                               "PTExport.IndirectArgsSnapshot");
            FRDGBufferRef External = GraphBuilder.RegisterExternalBuffer(Counters);
            // Registering one texture twice has to return the same graph texture, or its passes
            // would be tracked under two handles.
            EXPECT_EQ(GraphBuilder.RegisterExternalTexture(Output), Target);

            AddClearRenderTargetPass(GraphBuilder, Radiance, FLinearColor(0.5f, 1.f, 2.f, 1.f));
            AddClearRenderTargetPass(GraphBuilder, Flow,
                                     FLinearColor(0.f, 0.f, 0.f, 1.f)); // culled: nobody reads it
            AddCopyTexturePass(GraphBuilder, Radiance, Target);
            AddEnqueueCopyPass(GraphBuilder, TextureReadback.get(), Target);
            AddClearUAVPass(GraphBuilder, Paths, 3);
            AddCopyBufferPass(GraphBuilder, Snapshot, 0, Paths, 8, 16);
            AddCopyBufferPass(GraphBuilder, External, 0, Snapshot, 0, 16);
            AddEnqueueCopyPass(GraphBuilder, BufferReadback.get(), External, 8);
            GraphBuilder.Execute();

            // The other passes survive because their results reach an external resource or a
            // readback; Flow's clear reaches neither, so Flow gets no RHI texture.
            int32 Culled = 0;
            for (const auto& Pass : GraphBuilder.GetPasses())
                Culled += Pass->GetState() == ERDGPassState::Culled ? 1 : 0;
            EXPECT_EQ(Culled, 1);
            EXPECT_EQ(Flow->GetRHI(), nullptr);
        });
    ASSERT_TRUE(TextureReadback->IsReady());
    ASSERT_TRUE(BufferReadback->IsReady());
    // Sized and zeroed up front: a failed ASSERT in the body below leaves only the lambda, and the
    // final comparisons then fail too.
    std::vector<uint16> Texel(4);
    std::vector<uint32> Words(2);
    RunOnRenderingThread(
        [&]
        {
            int32 Pitch = 0;
            const uint8* Data = static_cast<const uint8*>(TextureReadback->Lock(Pitch));
            ASSERT_NE(Data, nullptr);
            // Pitch counts texels of 8 bytes (four 16-bit channels), not bytes; with a pitch of 3
            // the offset is 24 + 16 = 40.
            std::memcpy(Texel.data(), Data + size_t(Pitch) * 8 + 2 * 8, 8); // texel (2, 1)
            TextureReadback->Unlock();
            const void* Bytes = BufferReadback->Lock(8);
            ASSERT_NE(Bytes, nullptr);
            std::memcpy(Words.data(), Bytes, 8);
            BufferReadback->Unlock();
        });
    EXPECT_EQ(Texel, (std::vector<uint16>{FFloat16::FloatToHalfBits(0.5f), FFloat16::FloatToHalfBits(1.f),
                                          FFloat16::FloatToHalfBits(2.f), FFloat16::FloatToHalfBits(1.f)}));
    EXPECT_EQ(Words, (std::vector<uint32>{3, 3}));
}
