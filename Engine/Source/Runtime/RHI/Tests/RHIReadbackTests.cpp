/*
 * Checks that readbacks copy texture or buffer contents into memory that can be locked later, and
 * that they report readiness, row pitch and size correctly. The usual path is to fill a source,
 * enqueue the copy on the rendering thread, then lock, read and unlock there. Patterned sources
 * give neighbouring bytes different values, so a wrong offset or pitch shows up as a wrong byte. A
 * copy that is refused or gets no memory still counts as finished, so IsReady alone does not
 * promise that Lock returns data.
 */
#include "RHIGPUReadback.h"

#include "RHITestHelpers.h"

#include "HAL/Event.h"
#include "Logging/LogCapture.h"
#include "RHI.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
// A texture whose bytes count up from Seed, written through a lock so the row pitch is honoured.
FTextureRHIRef MakePatternTexture(int32 Width, int32 Height, EPixelFormat Format, uint8 Seed)
{
    FTextureRHIRef Texture =
        RHICreateTexture(FRHITextureCreateDesc::Create2D("Pattern", Width, Height, Format));
    RunOnRenderingThread(
        [&](FRHICommandListImmediate& RHICmdList)
        {
            uint32 Stride = 0;
            uint8* Data =
                static_cast<uint8*>(RHICmdList.LockTexture2D(Texture.get(), 0, RLM_WriteOnly, Stride));
            const uint32 RowBytes = uint32(Width * GetPixelFormatInfo(Format).BlockBytes);
            // Stride places the byte while RowBytes decides its value, so padding never enters the
            // count. With Seed 1 and a 4-pixel BGRA8 row, RowBytes is 16 and row 1 starts at 17.
            // Values wrap after 255.
            for (int32 Y = 0; Y < Height; ++Y)
                for (uint32 Byte = 0; Byte < RowBytes; ++Byte)
                    Data[Y * Stride + Byte] = uint8(Seed + Y * RowBytes + Byte);
            RHICmdList.UnlockTexture2D(Texture.get(), 0);
        });
    return Texture;
}
} // namespace

// Holds the rendering thread at a gate to prove that enqueuing the copy command is not enough to
// make the readback ready.
TEST(RHIGPUTextureReadback, ReadyOnlyOnceTheRenderingThreadRanTheCopy)
{
    FScopedRenderingThread Rendering;
    // Must come before the gate command: filling the pattern also runs on the rendering thread and
    // would wait behind the closed gate.
    FTextureRHIRef Source = MakePatternTexture(4, 2, PF_B8G8R8A8, 1);
    auto Readback = std::make_shared<FRHIGPUTextureReadback>("RenderExportTileReadback");
    EXPECT_FALSE(Readback->IsReady()); // nothing enqueued yet

    FEvent Gate(true);
    // Gate is captured by reference, so the flush below must finish before this scope ends.
    ENQUEUE_RENDER_COMMAND(HoldRenderingThread)([&Gate] { Gate.Wait(); });
    // The shared pointer and the texture reference are captured by value, which keeps both alive
    // until the queued command has run.
    ENQUEUE_RENDER_COMMAND(RenderExportEnqueueTileReadback)
    ([Readback, Source](FRHICommandListImmediate& RHICmdList)
     { Readback->EnqueueCopy(RHICmdList, Source.get()); });
    EXPECT_FALSE(Readback->IsReady()); // the copy is queued behind the held command
    // Trigger has to precede the flush, which would otherwise wait on a command that is itself
    // waiting for the gate.
    Gate.Trigger();
    FlushRenderingCommands();
    EXPECT_TRUE(Readback->IsReady());
}

// Lock reports the pitch in pixels, not bytes. The row size is rounded up to 256 bytes and divided
// by the texel size: 65 RGBA8 pixels take 260 bytes, pad to 512 and give a pitch of 128.
TEST(RHIGPUTextureReadback, LockReturnsTheRowPitchOfEachFormat)
{
    struct FCase
    {
        const char* Name;
        EPixelFormat Format;
        int32 Width;
        int32 ExpectedPitchInPixels; // rows of staging textures are 256-byte aligned
    };
    const FCase Cases[] = {{"BGRA8 row of exactly 256 bytes", PF_B8G8R8A8, 64, 64},
                           {"BGRA8 padded row", PF_B8G8R8A8, 3, 64},
                           {"RGBA8 padded row", PF_R8G8B8A8, 65, 128},
                           {"half RGBA padded row", PF_FloatRGBA, 5, 32},
                           {"float RGBA padded row", PF_A32B32G32R32F, 17, 32},
                           {"R32F padded row", PF_R32_FLOAT, 100, 128}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const int32 Height = 3;
        const int32 Bpp = GetPixelFormatInfo(Case.Format).BlockBytes;
        FTextureRHIRef Source = MakePatternTexture(Case.Width, Height, Case.Format, 7);
        FRHIGPUTextureReadback Readback("DenoiserReadback");
        std::vector<uint8> Packed;
        int32 Pitch = 0;
        int32 BufferHeight = 0;
        RunOnRenderingThread(
            [&](FRHICommandListImmediate& RHICmdList)
            {
                Readback.EnqueueCopy(RHICmdList, Source.get());
                const uint8* Data = static_cast<const uint8*>(Readback.Lock(Pitch, &BufferHeight));
                ASSERT_NE(Data, nullptr);
                // Drops the padding by taking just Width texels from each row. The pitch is
                // multiplied by Bpp to turn it back into bytes.
                for (int32 Y = 0; Y < Height; ++Y)
                    Packed.insert(Packed.end(), Data + size_t(Y) * Pitch * Bpp,
                                  Data + size_t(Y) * Pitch * Bpp + Case.Width * Bpp);
                Readback.Unlock();
            });
        EXPECT_EQ(Pitch, Case.ExpectedPitchInPixels);
        // Padding counts towards the size: 3 BGRA8 pixels by 3 rows occupy 64 * 4 * 3 = 768 bytes,
        // not 36.
        EXPECT_EQ(Readback.GetGPUSizeBytes(), uint64(Case.ExpectedPitchInPixels) * Bpp * Height);
        EXPECT_EQ(BufferHeight, Height);
        // An ASSERT that fails in the lambda does not end the test, and an empty Packed would let
        // the byte loop pass without checking anything.
        ASSERT_EQ(Packed.size(), size_t(Case.Width * Height * Bpp));
        // The pattern was made with seed 7 and has no gaps between rows, so the packed bytes count
        // on from 7 and wrap at 256.
        for (size_t Byte = 0; Byte < Packed.size(); ++Byte)
            ASSERT_EQ(Packed[Byte], uint8(7 + Byte)) << "byte " << Byte;
    }
}

// Follows a good partial copy with a refused one on the same readback, to show that the earlier
// contents cannot be locked afterwards.
TEST(RHIGPUTextureReadback, CopiesTheRequestedRectangleAndRefusesOneOutside)
{
    FTextureRHIRef Source = MakePatternTexture(8, 4, PF_R32_FLOAT, 0);
    FRHIGPUTextureReadback Readback("Rect");
    FScopedLogCapture Log;
    RunOnRenderingThread(
        [&](FRHICommandListImmediate& RHICmdList)
        {
            Readback.EnqueueCopy(RHICmdList, Source.get(), FIntVector(5, 1, 0), FIntVector(2, 2, 1));
            int32 Pitch = 0;
            const uint8* Data = static_cast<const uint8*>(Readback.Lock(Pitch));
            ASSERT_NE(Data, nullptr);
            // Source byte (x, y) holds y * 32 + x * 4 + byte index, so texel (5, 1) starts at 52.
            EXPECT_EQ(Data[0], 52);
            // Row 1, texel 1 of the copy is source texel (6, 2), so its first byte is 64 + 24 =
            // 88. Pitch is scaled by the 4 bytes of an R32F texel.
            EXPECT_EQ(Data[size_t(Pitch) * 4 + 4], 32 * 2 + 6 * 4);
            Readback.Unlock();

            // Columns 7 and 8 are requested, but the source ends at column 7.
            Readback.EnqueueCopy(RHICmdList, Source.get(), FIntVector(7, 0, 0), FIntVector(2, 1, 1));
            EXPECT_TRUE(Readback.IsReady()); // finished, with nothing to map
            EXPECT_EQ(Readback.Lock(Pitch), nullptr);
        });
    EXPECT_TRUE(
        Log.Contains("Readback 'Rect': 2x1 texels at (7,0) lie outside 'Pattern' (8x4); nothing copied."));
}

// Only one lock may be held at a time, and there is nothing to lock before a copy. Unlocking keeps
// the copied data, so it can be locked again without another copy.
TEST(RHIGPUTextureReadback, LockIsRefusedWhileLockedAndBeforeAnyCopy)
{
    FTextureRHIRef Source = MakePatternTexture(2, 2, PF_FloatRGBA, 0);
    FRHIGPUTextureReadback Readback("Twice");
    RunOnRenderingThread(
        [&](FRHICommandListImmediate& RHICmdList)
        {
            int32 Pitch = 0;
            EXPECT_EQ(Readback.Lock(Pitch), nullptr);
            Readback.EnqueueCopy(RHICmdList, Source.get());
            EXPECT_NE(Readback.Lock(Pitch), nullptr);
            EXPECT_EQ(Readback.Lock(Pitch), nullptr);
            Readback.Unlock();
            EXPECT_NE(Readback.Lock(Pitch), nullptr);
            Readback.Unlock();
        });
}

// Copies 12 of 16 source bytes and checks that the limit for Lock is what was copied, not the size
// of the source.
TEST(RHIGPUBufferReadback, CopiesTheFirstBytesAndRefusesLargerLocks)
{
    const uint32 Words[4] = {11, 22, 33, 44};
    FBufferRHIRef Source = RHICreateBuffer(
        FRHIBufferDesc{sizeof(Words), 4, EBufferUsageFlags::StructuredBuffer}, "PTExport.AdaptiveStats");
    ASSERT_NE(Source, nullptr);
    FScopedRenderingThread Rendering;
    auto Readback = std::make_shared<FRHIGPUBufferReadback>("PTExport.AdaptiveStats");
    EXPECT_FALSE(Readback->IsReady());
    std::vector<uint32> Copied;
    RunOnRenderingThread(
        [&](FRHICommandListImmediate& RHICmdList)
        {
            void* Data = RHICmdList.LockBuffer(Source.get(), 0, sizeof(Words), RLM_WriteOnly);
            std::memcpy(Data, Words, sizeof(Words));
            RHICmdList.UnlockBuffer(Source.get());
            Readback->EnqueueCopy(RHICmdList, Source.get(), 12);
        });
    // RunOnRenderingThread has returned by now, so the copy must have run and no extra flush is
    // needed.
    ASSERT_TRUE(Readback->IsReady());
    RunOnRenderingThread(
        [&]
        {
            EXPECT_EQ(Readback->Lock(16), nullptr); // only 12 bytes were copied
            // The refused 16-byte request must not leave the readback locked, or this one would
            // fail.
            const uint32* Data = static_cast<const uint32*>(Readback->Lock(12));
            ASSERT_NE(Data, nullptr);
            Copied.assign(Data, Data + 3);
            Readback->Unlock();
        });
    EXPECT_EQ(Copied, (std::vector<uint32>{11, 22, 33}));
    // Buffer copies are not padded, unlike the rows of texture readbacks.
    EXPECT_EQ(Readback->GetGPUSizeBytes(), 12u);
}

TEST(RHIGPUTextureReadback, StagingRefusedByTheBudgetLeavesNothingToLock)
{
    FTextureRHIRef Source = MakePatternTexture(256, 256, PF_B8G8R8A8, 0); // 256 KiB, made before the cut
    // Set after the source exists, since a budget of 0 would refuse that texture as well. What
    // fails next is the staging texture that EnqueueCopy needs.
    FScopedConsoleInt Budget("r.RHI.SimulatedVideoMemoryMB", 0);
    FRHIGPUTextureReadback Readback("RenderExportTileReadback");
    FScopedLogCapture Log;
    RunOnRenderingThread(
        [&](FRHICommandListImmediate& RHICmdList)
        {
            Readback.EnqueueCopy(RHICmdList, Source.get());
            EXPECT_TRUE(Readback.IsReady()); // the copy finished, with nothing to map
            int32 Pitch = 0;
            EXPECT_EQ(Readback.Lock(Pitch), nullptr);
        });
    EXPECT_EQ(Readback.GetGPUSizeBytes(), 0u);
    EXPECT_TRUE(Log.Contains("Readback 'RenderExportTileReadback': no staging texture for 256x256 texels of "
                             "'Pattern'; nothing copied."));
}
