// The read-back slot on its own: aligned staging rows come back tightly packed, and a slot with nothing
// to map fails without touching its output.
#include "CaptureRuntime.h"
#include "LogText.h"

#include "RenderingThread.h"
#include "RHI.h"
#include "RHICommandList.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Without a rendering thread the command list is used inline, as render commands would use it.
FRHICommandListImmediate& CommandList()
{
    static FRHICommandListImmediate List;
    return List;
}
} // namespace

TEST(TileReadbackTest, RowsPaddedToTheStagingPitchComeBackPacked)
{
    // The rows take 148, 152 and 256 bytes. Under a 256-byte pitch alignment the first two need
    // padding and the third needs none.
    for (const auto& [Format, Width] :
         {std::pair{PF_B8G8R8A8, 37}, std::pair{PF_FloatRGBA, 19}, std::pair{PF_B8G8R8A8, 64}})
    {
        SCOPED_TRACE(testing::Message() << int32(Format) << " " << Width);
        const int32 Height = 5;
        const int32 Bpp = GetReadbackBytesPerPixel(Format);
        FTextureRHIRef Texture =
            RHICreateTexture(FRHITextureCreateDesc::Create2D("ReadbackSource", Width, Height, Format));
        ASSERT_TRUE(Texture);
        std::vector<uint8> Expected(size_t(Width) * Height * Bpp);
        // Steps of 31 modulo 256 give 7, 38, 69 and so on, repeating only after 256 bytes, so a
        // row shifted by a few bytes cannot match.
        for (size_t I = 0; I < Expected.size(); ++I)
            Expected[I] = uint8(I * 31 + 7);
        uint32 Stride = 0;
        uint8* Dest =
            static_cast<uint8*>(CommandList().LockTexture2D(Texture.get(), 0, RLM_WriteOnly, Stride));
        ASSERT_NE(Dest, nullptr);
        // The locked texture's stride may be larger than a packed row, so each row is placed on
        // its own; one copy of the whole buffer could misplace every row after the first.
        for (int32 Y = 0; Y < Height; ++Y)
            std::memcpy(Dest + size_t(Y) * Stride, &Expected[size_t(Y) * Width * Bpp], size_t(Width) * Bpp);
        CommandList().UnlockTexture2D(Texture.get(), 0);

        FTileReadbackSlot Slot;
        EnqueueReadbackCopy(CommandList(), Slot, Texture.get(), {1, 2}, {Width, Height}, Format);
        // The slot keeps the tile's coordinates and stays pending until a successful copy out
        // clears the flag.
        EXPECT_TRUE(Slot.bCopyPending);
        EXPECT_EQ(Slot.TileX, 1);
        EXPECT_EQ(Slot.TileY, 2);
        ASSERT_TRUE(IsReadbackReady(Slot));
        std::vector<uint8> Bytes;
        ASSERT_TRUE(TryCopyReadback(Slot, Bytes));
        EXPECT_FALSE(Slot.bCopyPending);
        // Vector equality covers the length too, so pitch padding left in the output would fail.
        EXPECT_EQ(Bytes, Expected);
        DestroyOwnedArray(Slot);
        EXPECT_FALSE(Slot.Readback);
    }
}

TEST(TileReadbackTest, ASlotWithNothingToMapFailsAndKeepsItsOutput)
{
    FScopedLogCapture Log;
    FTileReadbackSlot Empty;
    // TileY keeps its default, so the (3,0) in both messages shows that they report the slot's own
    // coordinates.
    Empty.TileX = 3;
    std::vector<uint8> Bytes = {1, 2, 3};
    EXPECT_FALSE(TryCopyReadback(Empty, Bytes));
    // With no readback object there is nothing to wait for, so this call also returns false, with
    // a message of its own.
    EXPECT_FALSE(WaitAndCopyReadback(CommandList(), Empty, Bytes));
    EXPECT_EQ(Bytes, (std::vector<uint8>{1, 2, 3}));
    EXPECT_TRUE(LogHas(Log, "TileReadback: not ready at lock time (valid=0, tile(3,0)"));
    EXPECT_TRUE(LogHas(Log, "TileReadback: WaitAndCopy with no readback object (tile(3,0))."));
    EXPECT_EQ(GetReadbackBytesPerPixel(PF_R8G8B8A8), 4);
    // Four channels of 32 bits make 16 bytes a pixel.
    EXPECT_EQ(GetReadbackBytesPerPixel(PF_A32B32G32R32F), 16);
}
