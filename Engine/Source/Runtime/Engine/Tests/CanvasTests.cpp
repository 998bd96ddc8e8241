/*
 * Draws small textures through a canvas into a render target and compares the pixels read back
 * with values worked out by hand. MakeTexture fills a texture with a pattern in which position
 * decides colour, and DrawAndRead clears a target, draws one tile over all of it, flushes and
 * reads it back. The canvas tests differ in colour space, stretching, tint and whether the texture
 * has a resource. A last test covers the texture's record of streaming requests and draws nothing.
 */
#include "CanvasTypes.h"

#include "Engine/Texture2D.h"
#include "Engine/TextureRenderTarget2D.h"
#include "TextureResource.h"

#include "RenderingThread.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// A BGRA8 texture whose texel (X, Y) is (B, G, R, A) = (X * 40, Y * 60, 200 - X * 10, 7).
UTexture2D* MakeTexture(int32 SizeX, int32 SizeY, bool bSRGB)
{
    // The SRGB flag and the texels are set before UpdateResource, which builds the resource the
    // canvas samples from.
    UTexture2D* Texture = UTexture2D::CreateTransient(SizeX, SizeY, PF_B8G8R8A8);
    Texture->SRGB = bSRGB;
    uint8* Bytes = static_cast<uint8*>(Texture->GetPlatformData()->Mips[0].BulkData.Lock(LOCK_READ_WRITE));
    for (int32 Y = 0; Y < SizeY; ++Y)
        for (int32 X = 0; X < SizeX; ++X)
        {
            // Rows follow each other without padding, four bytes a texel. At 5 x 3 the largest
            // values are 160, 120 and 200, so nothing wraps in a byte.
            uint8* Texel = Bytes + (Y * SizeX + X) * 4;
            Texel[0] = uint8(X * 40);
            Texel[1] = uint8(Y * 60);
            Texel[2] = uint8(200 - X * 10);
            Texel[3] = 7;
        }
    Texture->GetPlatformData()->Mips[0].BulkData.Unlock();
    Texture->UpdateResource();
    return Texture;
}

std::vector<FColor> DrawAndRead(UTexture2D* Texture, int32 SizeX, int32 SizeY,
                                ETextureRenderTargetFormat Format,
                                const FLinearColor& Tint = FLinearColor::White)
{
    UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>();
    Target->RenderTargetFormat = Format;
    // Keeps the plain RGBA8 target linear, so no gamma curve is applied on writing to it.
    Target->bForceLinearGamma = Format == RTF_RGBA8;
    Target->ClearColor = FLinearColor::Black;
    Target->InitAutoFormat(SizeX, SizeY);
    // Passing true clears the target, so pixels the tile doesn't touch read back as ClearColor.
    Target->UpdateResourceImmediate(true);
    FCanvas Canvas(Target->GameThread_GetRenderTargetResource());
    Canvas.DrawTile(0, 0, float(SizeX), float(SizeY), Texture, Tint, true);
    Canvas.Flush_GameThread();
    // Drawing happens on the rendering thread; the flush makes sure it is finished before the
    // pixels are read.
    FlushRenderingCommands();
    std::vector<FColor> Pixels;
    EXPECT_TRUE(Target->GameThread_GetRenderTargetResource()->ReadPixels(Pixels));
    return Pixels;
}
} // namespace

TEST(Canvas, OpaqueTileCopiesTexelsExactlyInEitherColourSpace)
{
    for (const bool bSRGB : {true, false})
    {
        SCOPED_TRACE(bSRGB ? "sRGB" : "linear");
        UTexture2D* Texture = MakeTexture(5, 3, bSRGB);
        // Texture and target use the same colour space, so decoding and encoding cancel out and
        // the bytes come back unchanged: texel (4, 2) reads B 160, G 120, R 160.
        const std::vector<FColor> Pixels = DrawAndRead(Texture, 5, 3, bSRGB ? RTF_RGBA8_SRGB : RTF_RGBA8);
        ASSERT_EQ(Pixels.size(), 15u);
        for (int32 Y = 0; Y < 3; ++Y)
            for (int32 X = 0; X < 5; ++X)
            {
                const FColor& Pixel = Pixels[Y * 5 + X];
                EXPECT_EQ(Pixel.B, X * 40);
                EXPECT_EQ(Pixel.G, Y * 60);
                EXPECT_EQ(Pixel.R, 200 - X * 10);
                EXPECT_EQ(Pixel.A, 255) << "an opaque tile writes alpha 1";
            }
    }
}

TEST(Canvas, StretchesWithNearestTexelsAndAppliesTheTint)
{
    UTexture2D* Texture = MakeTexture(2, 2, false);
    const std::vector<FColor> Pixels =
        DrawAndRead(Texture, 4, 4, RTF_RGBA8, FLinearColor(0.5f, 1.f, 1.f, 1.f));
    ASSERT_EQ(Pixels.size(), 16u);
    // Texel (1, 1) covers target pixels 2..3 on both axes; red is halved.
    EXPECT_EQ(Pixels[3 * 4 + 3].B, 40);
    EXPECT_EQ(Pixels[3 * 4 + 3].G, 60);
    // Texel (1, 1) has R = 200 - 10 = 190, and the tint of 0.5 makes it 95.
    EXPECT_EQ(Pixels[3 * 4 + 3].R, 95);
    EXPECT_EQ(Pixels[1 * 4 + 1].B, 0);
    // The centre of pixel 2 lies at 2.5 / 4 * 2 = 1.25, inside texel 1, while pixel 1 lies at
    // 0.75, inside texel 0. Blended sampling would give values between 0 and 40 here.
    EXPECT_EQ(Pixels[1 * 4 + 2].B, 40);
    EXPECT_EQ(Pixels[1 * 4 + 2].G, 0);
}

TEST(Canvas, TextureWithoutResourceDrawsNothing)
{
    UTexture2D* Texture = MakeTexture(2, 2, false);
    // The texture keeps its texel data but has nothing to sample, so the clear colour must remain.
    // Had it been drawn, pixel 0 would have R 200.
    Texture->ReleaseResource();
    const std::vector<FColor> Pixels = DrawAndRead(Texture, 2, 2, RTF_RGBA8);
    ASSERT_EQ(Pixels.size(), 4u);
    EXPECT_EQ(Pixels[0], FColor(0, 0, 0, 255));
}

TEST(Texture2D, StreamingRequestsAreRecorded)
{
    UTexture2D* Texture = MakeTexture(2, 2, true);
    EXPECT_EQ(Texture->GetNumStreamingWaits(), 0);
    Texture->SetForceMipLevelsToBeResident(30.f);
    Texture->WaitForStreaming();
    EXPECT_EQ(Texture->GetForceMipLevelsResidentSeconds(), 30.f);
    // The wait is counted even though nothing was pending.
    EXPECT_EQ(Texture->GetNumStreamingWaits(), 1);
    EXPECT_FALSE(Texture->HasPendingInitOrStreaming());
}
