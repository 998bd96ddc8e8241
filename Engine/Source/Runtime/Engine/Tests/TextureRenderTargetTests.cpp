/*
 * Checks render targets from creation to release: the format and colour space chosen, refused
 * sizes, clearing, pixel reads, resizing and the wait for the rendering thread. MakeTarget creates
 * a cleared target and DrawPixel queues a write to its memory as a render command. The read
 * functions on the resource then return the pixels as linear floats, bytes or half floats, which
 * the tests compare with known values. Writes are queued and reads are made from the test's own
 * thread, so a read has to see the draws queued before it.
 */
#include "Engine/TextureRenderTarget2D.h"
#include "TextureResource.h"

#include "Logging/LogCapture.h"
#include "RenderingThread.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// The clear colour is set before the update, because the update with true is what clears the
// target to it. Later changes to ClearColor need another such update to show.
UTextureRenderTarget2D* MakeTarget(int32 SizeX, int32 SizeY, EPixelFormat Format, bool bForceLinearGamma,
                                   const FLinearColor& Clear)
{
    UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>();
    Target->ClearColor = Clear;
    Target->InitCustomFormat(SizeX, SizeY, Format, bForceLinearGamma);
    Target->UpdateResourceImmediate(true);
    return Target;
}

// Stands in for the renderer: writes one pixel on the rendering thread.
void DrawPixel(UTextureRenderTarget2D* Target, int32 X, int32 Y, const FLinearColor& Color)
{
    // Fetched here and captured as a plain pointer, so the target must not be resized or released
    // before the command has run. The coordinates and colour are captured by value.
    FTextureRenderTargetResource* Resource = Target->GameThread_GetRenderTargetResource();
    ENQUEUE_RENDER_COMMAND(TestDrawPixel)
    (
        [Resource, X, Y, Color]()
        {
            const int32 PixelBytes = GetPixelFormatBytes(Resource->GetFormat());
            // Rows are stored one after the other without padding. Pixel (1,1) of a target 3 wide
            // is number 1 * 3 + 1 = 4, which is then multiplied by the bytes per pixel.
            uint8* Pixel = Resource->GetRenderTargetData().data() +
                           (static_cast<size_t>(Y) * Resource->GetSizeX() + X) * PixelBytes;
            EncodeLinearToPixel(Color, Resource->GetFormat(), Resource->IsSRGB(), Pixel);
        });
}
} // namespace

TEST(TextureRenderTarget2D, FormatsAndColourSpace)
{
    struct FCase
    {
        const char* Name;
        ETextureRenderTargetFormat RenderTargetFormat;
        bool bForceLinearGamma;
        EPixelFormat ExpectedFormat;
        // For plain RTF_RGBA8 the linear flag decides. RTF_RGBA8_SRGB stays sRGB even when linear
        // is forced, and the float formats are never sRGB in this table.
        bool bExpectedSRGB;
    };
    const FCase Cases[] = {
        {"8-bit gamma", RTF_RGBA8, false, PF_B8G8R8A8, true},
        {"8-bit forced linear", RTF_RGBA8, true, PF_B8G8R8A8, false},
        {"8-bit srgb format", RTF_RGBA8_SRGB, true, PF_B8G8R8A8, true},
        {"half float", RTF_RGBA16f, false, PF_FloatRGBA, false},
        {"float", RTF_RGBA32f, false, PF_A32B32G32R32F, false},
        {"single float", RTF_R32f, false, PF_R32_FLOAT, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>();
        // Format and gamma flag have to be set before InitAutoFormat, which derives the pixel
        // format from them and also creates the resource.
        Target->RenderTargetFormat = Case.RenderTargetFormat;
        Target->bForceLinearGamma = Case.bForceLinearGamma;
        Target->InitAutoFormat(4, 2);
        EXPECT_EQ(Target->GetFormat(), Case.ExpectedFormat);
        EXPECT_EQ(Target->IsSRGB(), Case.bExpectedSRGB);
        ASSERT_NE(Target->GameThread_GetRenderTargetResource(), nullptr);
        EXPECT_EQ(Target->GameThread_GetRenderTargetResource()->GetFormat(), Case.ExpectedFormat);
    }
}

TEST(TextureRenderTarget2D, RefusesBadSizesAndKeepsItsState)
{
    UTextureRenderTarget2D* Target = MakeTarget(4, 4, PF_FloatRGBA, true, FLinearColor::Black);
    FTextureRenderTargetResource* Before = Target->GameThread_GetRenderTargetResource();
    struct FCase
    {
        const char* Name;
        int32 SizeX;
        int32 SizeY;
        EPixelFormat Format;
    };
    const FCase Cases[] = {{"zero", 0, 4, PF_FloatRGBA},
                           {"negative", 4, -2, PF_FloatRGBA},
                           {"too large", 16385, 1, PF_FloatRGBA},
                           {"no cpu layout", 4, 4, PF_Unknown}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // A new capture for each row, so the count covers that row's refusal alone: exactly one
        // line.
        FScopedLogCapture Log;
        Target->InitCustomFormat(Case.SizeX, Case.SizeY, Case.Format, true);
        EXPECT_EQ(Log.GetLines().size(), 1u);
        EXPECT_EQ(Target->SizeX, 4);
        EXPECT_EQ(Target->GetFormat(), PF_FloatRGBA);
        // The same pointer shows that the check comes before the old resource is touched.
        EXPECT_EQ(Target->GameThread_GetRenderTargetResource(), Before);
    }
}

TEST(TextureRenderTarget2D, ClearsToClearColour)
{
    UTextureRenderTarget2D* Target = MakeTarget(3, 2, PF_FloatRGBA, true, FLinearColor(0.f, 0.f, 0.f, 1.f));
    std::vector<FLinearColor> Pixels;
    ASSERT_TRUE(Target->GameThread_GetRenderTargetResource()->ReadLinearColorPixels(Pixels));
    ASSERT_EQ(Pixels.size(), 6u);
    for (const FLinearColor& Pixel : Pixels)
    {
        EXPECT_EQ(Pixel, FLinearColor(0.f, 0.f, 0.f, 1.f));
    }
    DrawPixel(Target, 1, 1, FLinearColor(1.f, 1.f, 1.f, 1.f));
    Target->ClearColor = FLinearColor(0.25f, 0.5f, 0.75f, 1.f);
    // Changing ClearColor alone does not alter the pixels. This update applies the new colour and
    // wipes the drawn pixel, which is number 4 in the list.
    Target->UpdateResourceImmediate(true);
    ASSERT_TRUE(Target->GameThread_GetRenderTargetResource()->ReadLinearColorPixels(Pixels));
    EXPECT_EQ(Pixels[4], FLinearColor(0.25f, 0.5f, 0.75f, 1.f)) << "the drawn pixel is cleared again";
}

TEST(TextureRenderTarget2D, ReadPixelsConvertsEachFormat)
{
    struct FCase
    {
        const char* Name;
        EPixelFormat Format;
        bool bForceLinearGamma;
        FLinearColor Drawn;
        FLinearColor ExpectedLinear; // what ReadLinearColorPixels gives back
        // Float targets are clamped to 0..1 and colour is converted to sRGB, while alpha stays
        // linear. In the float row 0.125 becomes 0.3886 and then 99, -1 becomes 0, 3 becomes 255,
        // and alpha 0.5 becomes 127. Byte targets give back their stored bytes, so forced linear
        // yields 127 where sRGB yields 188.
        FColor ExpectedColor;        // what ReadPixels gives back
        // Zero demands an exact match, which works for the float rows because their values are
        // exact in both half and full floats. The byte rows need room for rounding.
        float Tolerance;
    };
    // sRGB(0.5) = 0.7354 -> 188 (floor of x * 255.999); 188 decodes back to 0.50289.
    const FCase Cases[] = {
        {"half to linear and srgb bytes",
         PF_FloatRGBA,
         true,
         {0.5f, 2.f, 0.f, 1.f},
         {0.5f, 2.f, 0.f, 1.f},
         FColor(188, 255, 0, 255),
         0.f},
        {"float to linear",
         PF_A32B32G32R32F,
         true,
         {0.125f, -1.f, 3.f, 0.5f},
         {0.125f, -1.f, 3.f, 0.5f},
         FColor(99, 0, 255, 127),
         0.f},
        {"srgb bytes decoded",
         PF_B8G8R8A8,
         false,
         {0.5f, 0.f, 1.f, 1.f},
         {0.50289f, 0.f, 1.f, 1.f},
         FColor(188, 0, 255, 255),
         0.0005f},
        {"linear bytes kept",
         PF_B8G8R8A8,
         true,
         {0.5f, 0.f, 1.f, 1.f},
         {127.f / 255.f, 0.f, 1.f, 1.f},
         FColor(127, 0, 255, 255),
         1e-6f},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        UTextureRenderTarget2D* Target =
            MakeTarget(2, 1, Case.Format, Case.bForceLinearGamma, FLinearColor::Black);
        DrawPixel(Target, 1, 0, Case.Drawn);
        const FTextureRenderTargetResource* Resource = Target->GameThread_GetRenderTargetResource();

        std::vector<FLinearColor> Linear;
        ASSERT_TRUE(Resource->ReadLinearColorPixels(Linear));
        ASSERT_EQ(Linear.size(), 2u);
        EXPECT_NEAR(Linear[1].R, Case.ExpectedLinear.R, Case.Tolerance);
        EXPECT_NEAR(Linear[1].G, Case.ExpectedLinear.G, Case.Tolerance);
        EXPECT_NEAR(Linear[1].B, Case.ExpectedLinear.B, Case.Tolerance);
        EXPECT_NEAR(Linear[1].A, Case.ExpectedLinear.A, Case.Tolerance);

        std::vector<FColor> Colors;
        ASSERT_TRUE(Resource->ReadPixels(Colors));
        ASSERT_EQ(Colors.size(), 2u);
        EXPECT_EQ(Colors[1], Case.ExpectedColor);
        // Pixel 0 was not drawn and must still hold the clear colour, so a write at the wrong
        // offset shows up here.
        EXPECT_EQ(Colors[0], FColor(0, 0, 0, 255));
    }
}

TEST(TextureRenderTarget2D, ReadFloat16OnlyFromHalfTargets)
{
    UTextureRenderTarget2D* Half = MakeTarget(1, 1, PF_FloatRGBA, true, FLinearColor(0.5f, 0.5f, 1.f, 0.5f));
    std::vector<FFloat16Color> Pixels;
    ASSERT_TRUE(Half->GameThread_GetRenderTargetResource()->ReadFloat16Pixels(Pixels));
    ASSERT_EQ(Pixels.size(), 1u);
    // In half floats 0x3800 has exponent 14 with a bias of 15, so 2^-1 = 0.5. 0x3C00 has exponent
    // 15, so it is 1.
    EXPECT_EQ(Pixels[0].R.Encoded, 0x3800);
    EXPECT_EQ(Pixels[0].B.Encoded, 0x3C00);

    UTextureRenderTarget2D* Bytes = MakeTarget(1, 1, PF_B8G8R8A8, false, FLinearColor::Black);
    // Emptied first, since it still holds the pixel of the successful read and the check below
    // expects a refused read to add nothing.
    Pixels.clear();
    EXPECT_FALSE(Bytes->GameThread_GetRenderTargetResource()->ReadFloat16Pixels(Pixels));
    EXPECT_TRUE(Pixels.empty());
}

TEST(TextureRenderTarget2D, ResizeRemakesTheResourceAndReleaseDropsIt)
{
    UTextureRenderTarget2D* Target = MakeTarget(2, 2, PF_B8G8R8A8, false, FLinearColor::Black);
    FTextureRenderTargetResource* Before = Target->GameThread_GetRenderTargetResource();
    Target->ResizeTarget(2, 2);
    EXPECT_EQ(Target->GameThread_GetRenderTargetResource(), Before) << "same size keeps the resource";
    // A new size remakes the resource, so fetch it again afterwards and do not keep using Before.
    // The read must return 5 * 3 = 15 pixels.
    Target->ResizeTarget(5, 3);
    std::vector<FColor> Pixels;
    ASSERT_TRUE(Target->GameThread_GetRenderTargetResource()->ReadPixels(Pixels));
    EXPECT_EQ(Pixels.size(), 15u);
    Target->ReleaseResource();
    EXPECT_EQ(Target->GameThread_GetRenderTargetResource(), nullptr);
}

TEST(TextureRenderTarget2D, ReadPixelsWaitsForTheRenderingThread)
{
    StartRenderingThread();
    UTextureRenderTarget2D* Target = MakeTarget(8, 8, PF_FloatRGBA, true, FLinearColor::Black);
    for (int32 Y = 0; Y < 8; ++Y)
    {
        DrawPixel(Target, Y, Y, FLinearColor(1.f, 0.f, 0.f, 1.f));
    }
    std::vector<FLinearColor> Pixels;
    // The draws may still be queued at this point. The read has to wait for them, or some diagonal
    // pixels would still be black.
    const bool bRead = Target->GameThread_GetRenderTargetResource()->ReadLinearColorPixels(Pixels);
    // Stopped before the assertions, because a failing ASSERT leaves the function at once and the
    // thread would keep running into later tests.
    StopRenderingThread();
    ASSERT_TRUE(bRead);
    ASSERT_EQ(Pixels.size(), 64u);
    for (int32 Index = 0; Index < 64; ++Index)
    {
        // Pixel (Y,Y) in a row of 8 has index 8 * Y + Y = 9 * Y, so the diagonal runs 0, 9, 18 up
        // to 63.
        const bool bDiagonal = Index % 9 == 0;
        EXPECT_EQ(Pixels[Index].R, bDiagonal ? 1.f : 0.f) << "pixel " << Index;
    }
}
