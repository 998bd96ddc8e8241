/*
 * Exercises the clears, copies, locks and flush counters of the immediate command list, and checks
 * the outcome by reading resource bytes back through locks. Command-list work runs in lambdas
 * handed to RunOnRenderingThread that fill locals of the test body, so the checks after such a
 * call depend on the work having finished. A refused operation is expected to return null or leave
 * the destination unchanged and to write a log line, which a scoped capture counts. Several
 * expectations also rely on new textures and buffers starting out as zeros.
 */
#include "RHICommandList.h"

#include "RHITestHelpers.h"

#include "Logging/LogCapture.h"
#include "RHI.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// The bytes of texel (X, Y), read through a lock.
std::vector<uint8> ReadTexel(FRHITexture* Texture, int32 X, int32 Y)
{
    // Filled inside the lambda by reference, so the bytes must be copied out before the unlock
    // ends the mapping.
    std::vector<uint8> Texel;
    RunOnRenderingThread(
        [&](FRHICommandListImmediate& RHICmdList)
        {
            uint32 Stride = 0;
            const uint8* Data =
                static_cast<const uint8*>(RHICmdList.LockTexture2D(Texture, 0, RLM_ReadOnly, Stride));
            const int32 Bpp = GetPixelFormatInfo(Texture->GetFormat()).BlockBytes;
            // Stride is in bytes, unlike the pitch a texture readback reports. For texel (2, 1) of
            // a BGRA8 texture the range starts at Stride + 8 and is 4 bytes long. X and Y are not
            // checked, so callers must stay inside the texture.
            Texel.assign(Data + Y * Stride + X * Bpp, Data + Y * Stride + (X + 1) * Bpp);
            RHICmdList.UnlockTexture2D(Texture, 0);
        });
    return Texel;
}

// Gives the values' in-memory bytes in native order, so that an expected float or half can be
// compared with what a lock returns.
template <typename T> std::vector<uint8> Bytes(std::initializer_list<T> Values)
{
    std::vector<uint8> Out(Values.size() * sizeof(T));
    std::memcpy(Out.data(), std::data(Values), Out.size());
    return Out;
}
} // namespace

TEST(RHICommandList, ClearWritesTheColourInEachFormatsEncoding)
{
    struct FCase
    {
        const char* Name;
        EPixelFormat Format;
        ETextureCreateFlags Flags;
        // Its length is also the texel size of the format, which the zero check before the clear
        // uses.
        std::vector<uint8> Expected;
    };
    // Colour (1, 0.5, 0, 1). 8-bit channels are floor(x * 255.999); sRGB 0.5 encodes to 0.7354 -> 188.
    const FCase Cases[] = {
        {"BGRA8", PF_B8G8R8A8, ETextureCreateFlags::None, {0, 127, 255, 255}},
        {"BGRA8 sRGB", PF_B8G8R8A8, ETextureCreateFlags::SRGB, {0, 188, 255, 255}},
        {"RGBA8", PF_R8G8B8A8, ETextureCreateFlags::None, {255, 127, 0, 255}},
        {"half RGBA", PF_FloatRGBA, ETextureCreateFlags::None,
         Bytes<uint16>({0x3C00, 0x3800, 0x0000, 0x3C00})},
        {"float RGBA", PF_A32B32G32R32F, ETextureCreateFlags::None, Bytes<float>({1.f, 0.5f, 0.f, 1.f})},
        {"R32F", PF_R32_FLOAT, ETextureCreateFlags::None, Bytes<float>({1.f})}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FTextureRHIRef Texture = RHICreateTexture(
            FRHITextureCreateDesc::Create2D("Clear", 3, 2, Case.Format).SetFlags(Case.Flags));
        ASSERT_NE(Texture, nullptr);
        // The texture is 3x2, so (2, 1) is its last texel. Reading it as well as (0, 0) after the
        // clear shows that the fill reaches the far corner and steps rows by the stride.
        EXPECT_EQ(ReadTexel(Texture.get(), 2, 1),
                  std::vector<uint8>(Case.Expected.size(), 0)); // starts zeroed
        RunOnRenderingThread([&](FRHICommandListImmediate& RHICmdList)
                             { RHICmdList.ClearTexture(Texture.get(), FLinearColor(1.f, 0.5f, 0.f, 1.f)); });
        EXPECT_EQ(ReadTexel(Texture.get(), 0, 0), Case.Expected);
        EXPECT_EQ(ReadTexel(Texture.get(), 2, 1), Case.Expected);
    }
}

// Makes one good copy and three that must be refused, then looks at the texels around the target
// and counts the refusals in the log.
TEST(RHICommandList, CopyTextureCopiesARectangleAndRefusesMismatches)
{
    FTextureRHIRef Source = RHICreateTexture(FRHITextureCreateDesc::Create2D("Source", 4, 4, PF_R32_FLOAT));
    FTextureRHIRef Dest = RHICreateTexture(FRHITextureCreateDesc::Create2D("Dest", 4, 4, PF_R32_FLOAT));
    FTextureRHIRef Other = RHICreateTexture(FRHITextureCreateDesc::Create2D("Other", 4, 4, PF_FloatRGBA));
    FScopedLogCapture Log;
    RunOnRenderingThread(
        [&](FRHICommandListImmediate& RHICmdList)
        {
            RHICmdList.ClearTexture(Source.get(), FLinearColor(2.f, 0.f, 0.f, 0.f));
            FRHICopyTextureInfo Info;
            // Two texels go from (1, 1) and (2, 1) to (2, 3) and (3, 3), which just touches the
            // right edge of the 4x4 target.
            Info.Size = FIntVector(2, 1, 1);
            Info.SourcePosition = FIntVector(1, 1, 0);
            Info.DestPosition = FIntVector(2, 3, 0);
            RHICmdList.CopyTexture(Source.get(), Dest.get(), Info);
            RHICmdList.CopyTexture(Source.get(), Other.get(), FRHICopyTextureInfo());
            Info.DestPosition = FIntVector(3, 3, 0); // one texel past the right edge
            // The copy would end at x = 3 + 2 = 5 in a texture 4 wide. The source holds 2
            // everywhere, so the texel values could not reveal a clipped copy here; the log count
            // below does.
            RHICmdList.CopyTexture(Source.get(), Dest.get(), Info);
            RHICmdList.CopyTexture(Source.get(), Source.get(), FRHICopyTextureInfo());
        });
    EXPECT_EQ(ReadTexel(Dest.get(), 2, 3), Bytes<float>({2.f}));
    EXPECT_EQ(ReadTexel(Dest.get(), 3, 3), Bytes<float>({2.f}));
    // The left and upper neighbours of the rectangle stay zero, so the copy did not spill over.
    EXPECT_EQ(ReadTexel(Dest.get(), 1, 3), Bytes<float>({0.f}));
    EXPECT_EQ(ReadTexel(Dest.get(), 2, 2), Bytes<float>({0.f}));
    EXPECT_EQ(ReadTexel(Other.get(), 0, 0), std::vector<uint8>(8, 0));
    int32 Refusals = 0;
    // Counting by prefix keeps unrelated log lines from changing the result.
    for (const FCapturedLogLine& Line : Log.GetLines())
        Refusals += Line.Text.starts_with("CopyTexture: cannot copy") ? 1 : 0;
    EXPECT_EQ(Refusals, 3); // format mismatch, out of range, same texture
}

// Both buffers hold 16 bytes, or four words. Each range that runs past byte 16 must be refused as
// a whole, and so must a second lock on a locked buffer.
TEST(RHICommandList, BufferCopiesClearsAndLocksStayInsideTheBuffer)
{
    FBufferRHIRef Source =
        RHICreateBuffer(FRHIBufferDesc{16, 4, EBufferUsageFlags::None}, "PathTracer.NumActivePaths");
    FBufferRHIRef Dest = RHICreateBuffer(FRHIBufferDesc{16, 4, EBufferUsageFlags::DrawIndirect},
                                         "PTExport.IndirectArgsSnapshot");
    std::vector<uint32> Result(4);
    FScopedLogCapture Log;
    RunOnRenderingThread(
        [&](FRHICommandListImmediate& RHICmdList)
        {
            RHICmdList.ClearBufferUint(Source.get(), 7);
            // Bytes 8 to 15 of the source land in bytes 4 to 11 of the destination, which are
            // words 1 and 2.
            RHICmdList.CopyBufferRegion(Dest.get(), 4, Source.get(), 8, 8);
            RHICmdList.CopyBufferRegion(Dest.get(), 12, Source.get(), 0, 8); // would end past the destination
            // Offset 8 plus 12 bytes ends at 20. The refusal must leave the buffer unlocked, or
            // the full lock that follows would fail.
            EXPECT_EQ(RHICmdList.LockBuffer(Dest.get(), 8, 12, RLM_ReadOnly), nullptr);
            const void* Data = RHICmdList.LockBuffer(Dest.get(), 0, 16, RLM_ReadOnly);
            // A failed ASSERT leaves only the lambda, so Result would keep its zeros and the
            // comparison below would fail too.
            ASSERT_NE(Data, nullptr);
            EXPECT_EQ(RHICmdList.LockBuffer(Dest.get(), 0, 4, RLM_ReadOnly), nullptr); // already locked
            std::memcpy(Result.data(), Data, 16);
            RHICmdList.UnlockBuffer(Dest.get());
        });
    // Word 3 is still 0, so the refused copy did not write even the 4 bytes that would have
    // fitted.
    EXPECT_EQ(Result, (std::vector<uint32>{0, 7, 7, 0}));
    // One line each for the copy past the end, the lock past the end and the second lock.
    EXPECT_EQ(Log.GetLines().size(), 3u);
}

TEST(RHICommandList, TextureLocksAreExclusiveAndOnlyMipZeroExists)
{
    FTextureRHIRef Texture = RHICreateTexture(FRHITextureCreateDesc::Create2D("Locked", 2, 2, PF_FloatRGBA));
    FScopedLogCapture Log;
    RunOnRenderingThread(
        [&](FRHICommandListImmediate& RHICmdList)
        {
            uint32 Stride = 0;
            EXPECT_EQ(RHICmdList.LockTexture2D(Texture.get(), 1, RLM_ReadOnly, Stride), nullptr);
            EXPECT_NE(RHICmdList.LockTexture2D(Texture.get(), 0, RLM_WriteOnly, Stride), nullptr);
            // Two texels of 8 bytes each: a lock on an ordinary texture has no row padding,
            // whereas staging rows are padded to 256 bytes.
            EXPECT_EQ(Stride, 16u);
            EXPECT_EQ(RHICmdList.LockTexture2D(Texture.get(), 0, RLM_WriteOnly, Stride), nullptr);
            RHICmdList.UnlockTexture2D(Texture.get(), 0);
            // Locking again works once the first lock is released, so the refused attempt in
            // between left no lock behind.
            EXPECT_NE(RHICmdList.LockTexture2D(Texture.get(), 0, RLM_ReadOnly, Stride), nullptr);
            RHICmdList.UnlockTexture2D(Texture.get(), 0);
        });
    EXPECT_EQ(Log.GetLines().size(), 2u);
}

// The counters keep running across tests, so only the differences are compared. The three calls
// together must add two submits and one idle wait.
TEST(RHICommandList, FlushesAndIdleWaitsAreCounted)
{
    const FRHICommandListStats Before = RHIGetCommandListStats();
    RunOnRenderingThread(
        [](FRHICommandListImmediate& RHICmdList)
        {
            RHICmdList.ImmediateFlush(EImmediateFlushType::FlushRHIThread);
            RHICmdList.SubmitCommandsHint();
            RHICmdList.BlockUntilGPUIdle();
        });
    const FRHICommandListStats After = RHIGetCommandListStats();
    EXPECT_EQ(After.NumSubmits - Before.NumSubmits, 2u);
    EXPECT_EQ(After.NumGPUIdleWaits - Before.NumGPUIdleWaits, 1u);
}
