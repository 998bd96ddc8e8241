/*
 * Checks how padded capture tiles are cut, placed and blended into one output image, and how that
 * image is converted, released and summarised as text. A typical test builds a plan from output
 * size, grid and apron fraction, fabricates tile buffers of the plan's padded size, and passes
 * them through Init, BlitTile and ResolveFeather before reading Pixels. With a hard cut the tiles
 * land in Pixels directly; with feathering they are summed by weight in ColorAccum, and Pixels is
 * meaningful only after ResolveFeather. The blend console variables are shared state, so tests
 * that depend on them set them before Init.
 */
#include "ImageCompositor.h"

#include "RenderExportServices.h"

#include "HAL/IConsoleManager.h"
#include "Math/Float16.h"
#include "ScopedCVar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace
{
// Sets an export variable for one test and puts the old value back.
std::vector<uint8> ConstantTile(const FCaptureTilePlan& Plan, EPixelFormat Format, const float Rgba[4])
{
    // The buffer covers the padded tile, core plus apron on both sides, with rows packed tightly
    // and no padding bytes between them.
    const size_t Count = size_t(Plan.PaddedSize.X) * Plan.PaddedSize.Y;
    const int32 Bpp = Format == PF_FloatRGBA ? 8 : 4;
    std::vector<uint8> Bytes(Count * Bpp);
    for (size_t I = 0; I < Count; ++I)
    {
        if (Format == PF_FloatRGBA)
        {
            // Half-float tiles store channels in R, G, B, A order, and the input values are plain
            // linear floats.
            const uint16 Bits[4] = {FFloat16::FloatToHalfBits(Rgba[0]), FFloat16::FloatToHalfBits(Rgba[1]),
                                    FFloat16::FloatToHalfBits(Rgba[2]), FFloat16::FloatToHalfBits(Rgba[3])};
            std::memcpy(&Bytes[I * 8], Bits, 8);
        }
        else
        {
            // 8-bit tiles are stored B, G, R, A, so red and blue swap places here. For this format
            // the input must already be on the 0 to 255 scale, because the cast only drops the
            // fraction.
            Bytes[I * 4] = uint8(Rgba[2]), Bytes[I * 4 + 1] = uint8(Rgba[1]);
            Bytes[I * 4 + 2] = uint8(Rgba[0]), Bytes[I * 4 + 3] = uint8(Rgba[3]);
        }
    }
    return Bytes;
}

// Each tile's pixels hold their own output coordinates, so a misplaced copy shows.
std::vector<uint8> CoordinateTile(const FCaptureTilePlan& Plan, int32 Column, int32 Row)
{
    std::vector<uint8> Bytes(size_t(Plan.PaddedSize.X) * Plan.PaddedSize.Y * 4);
    for (int32 J = 0; J < Plan.PaddedSize.Y; ++J)
        for (int32 I = 0; I < Plan.PaddedSize.X; ++I)
        {
            // The first apron pixel lies before the core, so the apron repeats the neighbour's
            // coordinates. With a core of 4 and an apron of 1, column 1 starts at X = 3 and its
            // core begins at I = 1 with X = 4. In column 0 the apron is at X = -1, which wraps to
            // 255 as a byte but lies outside the output.
            const int32 X = Column * Plan.CoreSize.X - Plan.Apron.X + I;
            const int32 Y = Row * Plan.CoreSize.Y - Plan.Apron.Y + J;
            uint8* P = &Bytes[(size_t(J) * Plan.PaddedSize.X + I) * 4];
            P[0] = uint8(X), P[1] = uint8(Y), P[2] = uint8(X + Y), P[3] = 255;
        }
    return Bytes;
}
} // namespace

TEST(ImageCompositorTest, TileRectsCoverTheOutputOnceWithShortLastRowsAndColumns)
{
    // Core sizes round up: 10 / 3 gives 4 and 7 / 2 gives 4. The apron is 4 * 0.25 = 1, and it is
    // added on both sides, so the padded tile is 4 + 2 = 6.
    const FCaptureTilePlan Plan = MakeCaptureTilePlan(FIntPoint(10, 7), FIntPoint(3, 2), 0.25);
    EXPECT_EQ(Plan.CoreSize, FIntPoint(4, 4));
    EXPECT_EQ(Plan.Apron, FIntPoint(1, 1));
    EXPECT_EQ(Plan.PaddedSize, FIntPoint(6, 6));
    // One counter per output pixel, 10 * 7 = 70. A gap between tiles leaves a 0 and an overlap
    // leaves a 2, and the final loop rejects both.
    std::vector<int32> Covered(70, 0);
    for (int32 R = 0; R < 2; ++R)
        for (int32 C = 0; C < 3; ++C)
        {
            const FIntRect Rect = GetTileRect(Plan, C, R);
            const FIntRect Source = GetTileSourceRect(Plan, C, R);
            EXPECT_EQ(Rect.Size(), Source.Size());
            // The core starts after the apron in tiles at the image border too, so the source
            // offset is the same for each tile.
            EXPECT_EQ(Source.Min, Plan.Apron);
            for (int32 Y = Rect.Min.Y; Y < Rect.Max.Y; ++Y)
                for (int32 X = Rect.Min.X; X < Rect.Max.X; ++X)
                    ++Covered[size_t(Y) * 10 + X];
        }
    // The last tile takes what is left over: it starts at (2 * 4, 1 * 4) = (8, 4) and is clipped
    // to the output, giving 2 x 3 pixels instead of 4 x 4.
    EXPECT_EQ(GetTileRect(Plan, 2, 1), FIntRect(8, 4, 10, 7));
    for (int32 Count : Covered)
        EXPECT_EQ(Count, 1);
}

TEST(ImageCompositorTest, HardCutPlacesEachTilesCoreWhereItBelongs)
{
    // Must come before Init, since bFeather is already expected to reflect it right afterwards.
    FScopedCVar Blend("r.RenderExport.TileBlend", 0);
    // Neither side divides evenly, so the last column is 11 - 8 = 3 pixels wide and the last row 9
    // - 5 = 4 high. This exercises the clipped copies as well as the full ones.
    const FCaptureTilePlan Plan = MakeCaptureTilePlan(FIntPoint(11, 9), FIntPoint(3, 2), 0.3);
    FImageCompositor Compositor;
    Compositor.Init(Plan.OutputSize, PF_B8G8R8A8, true);
    ASSERT_FALSE(Compositor.bFeather);
    for (int32 R = 0; R < Plan.Grid.Y; ++R)
        for (int32 C = 0; C < Plan.Grid.X; ++C)
        {
            const std::vector<uint8> Tile = CoordinateTile(Plan, C, R);
            BlitTile(Compositor, Tile.data(), int64(Tile.size()), C, R, Plan);
        }
    for (int32 Y = 0; Y < 9; ++Y)
        for (int32 X = 0; X < 11; ++X)
        {
            // No ResolveFeather call is needed first, because a hard cut writes to Pixels during
            // BlitTile. The coordinates stay far below 256, so the byte values identify a pixel's
            // row and column without ambiguity.
            const uint8* P = &Compositor.Pixels[(size_t(Y) * 11 + X) * 4];
            ASSERT_EQ(P[0], X);
            ASSERT_EQ(P[1], Y);
            ASSERT_EQ(P[3], 255);
        }
}

TEST(ImageCompositorTest, ShortReadbackIsSkippedAndLeavesTheImageUntouched)
{
    const FCaptureTilePlan Plan = MakeCaptureTilePlan(FIntPoint(8, 8), FIntPoint(2, 2), 0.25);
    FImageCompositor Compositor;
    Compositor.Init(Plan.OutputSize, PF_B8G8R8A8, true);
    const std::vector<uint8> Tile = CoordinateTile(Plan, 0, 0);
    // A single missing byte is enough for the whole tile to be dropped; the rows that would still
    // fit are not copied either.
    BlitTile(Compositor, Tile.data(), int64(Tile.size()) - 1, 0, 0, Plan);
    // Resolving makes the check hold for both blend settings: a feathered blit would leave its
    // traces in the accumulators, and they would not show in Pixels without this step.
    ResolveFeather(Compositor);
    for (uint8 Byte : Compositor.Pixels)
        ASSERT_EQ(Byte, 0);
}

TEST(ImageCompositorTest, FeatherBandIsCentredOnTheSeamAndWeightsSumToOne)
{
    FScopedCVar Blend("r.RenderExport.TileBlend", 1);
    FScopedCVar Percent("r.RenderExport.TileBlend.Percent", 0.5f);
    FScopedCVar Shape("r.RenderExport.TileBlend.Mode", 1);
    // 2 x 1 tiles of 256 px core with a 64 px apron: the half-band is 32 px.
    FCaptureTilePlan Plan = MakeCaptureTilePlan(FIntPoint(512, 1), FIntPoint(2, 1), 0.25);
    ASSERT_EQ(Plan.Apron.X, 64);
    FImageCompositor Compositor;
    Compositor.Init(Plan.OutputSize, PF_FloatRGBA, true);
    // Both tiles have alpha 1 and only the right one has blue, so in the accumulator channel 3
    // reads as the sum of the weights and channel 2 as the right tile's weight alone.
    const float Left[4] = {1, 0, 0, 1}, Right[4] = {0, 0, 1, 1};
    const std::vector<uint8> A = ConstantTile(Plan, PF_FloatRGBA, Left),
                             B = ConstantTile(Plan, PF_FloatRGBA, Right);
    BlitTile(Compositor, A.data(), int64(A.size()), 0, 0, Plan);
    BlitTile(Compositor, B.data(), int64(B.size()), 1, 0, Plan);
    for (int32 X = 0; X < 512; ++X)
    {
        const float* Acc = &Compositor.ColorAccum[size_t(X) * 4];
        ASSERT_NEAR(Acc[3], 1.0f, 1e-5f) << X; // both weights meet to 1 everywhere
        const float RightWeight = Acc[2];
        // The ramp runs from 224 to 288 and is centred on the seam at 256. It is linear in this
        // mode: X = 224 gives 0, X = 256 gives 32 / 64 = 0.5 and X = 287 gives 63 / 64. Outside
        // the band one tile has full weight, hence the exact comparisons.
        if (X < 256 - 32)
            ASSERT_EQ(RightWeight, 0.0f) << X;
        else if (X >= 256 + 32)
            ASSERT_EQ(RightWeight, 1.0f) << X;
        else
            ASSERT_NEAR(RightWeight, (X - 256 + 32 + 0.0f) / 64.0f, 1e-5f) << X;
    }
    ResolveFeather(Compositor);
    uint16 Seam[4];
    // Pixel 256 is the first one right of the seam and takes half of each tile, so red and blue
    // both resolve to 0.5. A half-float pixel occupies 8 bytes.
    std::memcpy(Seam, &Compositor.Pixels[256 * 8], 8);
    EXPECT_NEAR(FFloat16::HalfBitsToFloat(Seam[0]), 0.5f, 1e-3f);
    EXPECT_NEAR(FFloat16::HalfBitsToFloat(Seam[2]), 0.5f, 1e-3f);
}

TEST(ImageCompositorTest, AZeroPercentBandIsRaisedToOnePixel)
{
    FScopedCVar Blend("r.RenderExport.TileBlend", 1);
    FScopedCVar Percent("r.RenderExport.TileBlend.Percent", 0.0f);
    FScopedCVar Shape("r.RenderExport.TileBlend.Mode", 1);
    const FCaptureTilePlan Plan = MakeCaptureTilePlan(FIntPoint(512, 1), FIntPoint(2, 1), 0.25);
    FImageCompositor Compositor;
    Compositor.Init(Plan.OutputSize, PF_FloatRGBA, true);
    const float Right[4] = {0, 0, 1, 1};
    const std::vector<uint8> B = ConstantTile(Plan, PF_FloatRGBA, Right);
    // Only the right tile is blitted, so accumulated alpha is that tile's weight and not a sum
    // that would be 1 everywhere.
    BlitTile(Compositor, B.data(), int64(B.size()), 1, 0, Plan);
    // Half-band max(64 * 0.01, 1) = 1: ramp over [255, 257).
    EXPECT_EQ(Compositor.ColorAccum[254 * 4 + 3], 0.0f);
    EXPECT_NEAR(Compositor.ColorAccum[255 * 4 + 3], 0.0f, 1e-6f);
    EXPECT_NEAR(Compositor.ColorAccum[256 * 4 + 3], 0.5f, 1e-6f);
    EXPECT_EQ(Compositor.ColorAccum[257 * 4 + 3], 1.0f);
}

TEST(ImageCompositorTest, ConstantColourTilesComposeToTheSameColourForRandomPlans)
{
    // The fixed seed makes each run draw the same plans, so a failing trial can be repeated.
    std::mt19937 Random(1234);
    for (int32 Trial = 0; Trial < 60; ++Trial)
    {
        const int32 W = 1 + int32(Random() % 97), H = 1 + int32(Random() % 61);
        const int32 Tx = 1 + int32(Random() % std::min(W, 5)), Ty = 1 + int32(Random() % std::min(H, 5));
        const int32 CoreW = (W + Tx - 1) / Tx, CoreH = (H + Ty - 1) / Ty;
        // Rounding the core up can use up the image before the last tile. For W = 6 and Tx = 4 the
        // core is 9 / 4 = 2, and three tiles already cover 2 * 3 = 6 pixels.
        if (CoreW * (Tx - 1) >= W || CoreH * (Ty - 1) >= H)
            continue; // an empty last row or column is refused by Begin
        const double Apron = double(Random() % 50) / 100.0;
        const bool bHalf = Trial % 2 == 0;
        const int32 BlendMode = int32(Random() % 2);
        FScopedCVar Blend("r.RenderExport.TileBlend", float(BlendMode));
        FScopedCVar Shape("r.RenderExport.TileBlend.Mode", float(1 + Random() % 2));
        FScopedCVar Percent("r.RenderExport.TileBlend.Percent", float(Random() % 100) / 100.0f);
        SCOPED_TRACE(testing::Message() << W << "x" << H << " tiles " << Tx << "x" << Ty << " apron " << Apron
                                        << " half " << bHalf << " blend " << BlendMode);
        const FCaptureTilePlan Plan = MakeCaptureTilePlan(FIntPoint(W, H), FIntPoint(Tx, Ty), Apron);
        const EPixelFormat Format = bHalf ? PF_FloatRGBA : PF_B8G8R8A8;
        // The scale depends on the format, as ConstantTile expects. Blue at 2.0 in the half-float
        // case shows that values above 1 pass through blending without being clamped.
        const float Colour[4] = {bHalf ? 0.25f : 64.0f, bHalf ? 0.75f : 190.0f, bHalf ? 2.0f : 10.0f,
                                 bHalf ? 1.0f : 255.0f};
        FImageCompositor Compositor;
        Compositor.Init(Plan.OutputSize, Format, Plan.IsTiled());
        // One buffer serves all grid positions because the colour does not depend on the tile.
        // Wherever the weights are handled correctly, blending equal colours must return that
        // colour, including at outer edges where no neighbour contributes.
        const std::vector<uint8> Tile = ConstantTile(Plan, Format, Colour);
        for (int32 R = 0; R < Ty; ++R)
            for (int32 C = 0; C < Tx; ++C)
                BlitTile(Compositor, Tile.data(), int64(Tile.size()), C, R, Plan);
        ResolveFeather(Compositor);
        // A 1 x 1 grid without an apron has a padded size equal to the output size, so the tile
        // helper also produces the expected full image.
        const std::vector<uint8> Expected =
            ConstantTile(MakeCaptureTilePlan(FIntPoint(W, H), FIntPoint(1, 1), 0.0), Format, Colour);
        ASSERT_EQ(Compositor.Pixels.size(), Expected.size());
        if (bHalf)
        {
            for (size_t I = 0; I < Expected.size(); I += 2)
            {
                uint16 Got, Want;
                std::memcpy(&Got, &Compositor.Pixels[I], 2);
                std::memcpy(&Want, &Expected[I], 2);
                ASSERT_NEAR(FFloat16::HalfBitsToFloat(Got), FFloat16::HalfBitsToFloat(Want), 2e-3f) << I;
            }
        }
        else
        {
            for (size_t I = 0; I < Expected.size(); ++I)
                ASSERT_NEAR(int32(Compositor.Pixels[I]), int32(Expected[I]), 1) << I;
        }
    }
}

TEST(ImageCompositorTest, APixelNoTileReachedResolvesToZeroIncludingAlpha)
{
    FScopedCVar Blend("r.RenderExport.TileBlend", 1);
    const FCaptureTilePlan Plan = MakeCaptureTilePlan(FIntPoint(8, 8), FIntPoint(2, 2), 0.25);
    FImageCompositor Compositor;
    Compositor.Init(Plan.OutputSize, PF_B8G8R8A8, true);
    const float White[4] = {255, 255, 255, 255};
    const std::vector<uint8> Tile = ConstantTile(Plan, PF_B8G8R8A8, White);
    // The tile with core 4 and apron 1 only holds pixels up to coordinate 4, so nothing can reach
    // (7, 7) and its weight stays zero.
    BlitTile(Compositor, Tile.data(), int64(Tile.size()), 0, 0, Plan);
    ResolveFeather(Compositor);
    const uint8* Far = &Compositor.Pixels[(7 * 8 + 7) * 4];
    // The OR is zero only if all four bytes are, so opaque black would fail here. The check on the
    // first pixel then shows that the tile that was delivered did arrive.
    EXPECT_EQ(Far[0] | Far[1] | Far[2] | Far[3], 0);
    EXPECT_EQ(Compositor.Pixels[0], 255);
}

TEST(ImageCompositorTest, HalfConversionRoundsTiesToEvenAndMatchesTheCompiler)
{
    // The values sit on the edges of the half format: 65504 is its largest finite number, 65520 is
    // the tie that rounds up to infinity, 5.96e-8 is the smallest subnormal, and 2.98e-8 is half
    // of that, a tie that rounds to zero.
    const float Cases[] = {0.0f,
                           -0.0f,
                           1.0f,
                           1.0f + 1.0f / 2048.0f,
                           1.0f + 3.0f / 2048.0f,
                           65504.0f,
                           65520.0f,
                           1e6f,
                           -1e6f,
                           5.9604645e-8f,
                           2.9802322e-8f,
                           1e-9f,
                           0.1f,
                           3.14159f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    for (float Value : Cases)
    {
        const _Float16 Compiler = static_cast<_Float16>(Value);
        uint16 Bits;
        // Comparing bit patterns rather than values also tells -0.0 from 0.0, which compare equal
        // as floats.
        std::memcpy(&Bits, &Compiler, 2);
        EXPECT_EQ(FloatToHalfExport(Value), Bits) << Value;
    }
    // NaN is kept apart from the table because its sign and payload bits are not settled by a
    // plain conversion. The export function maps both signs to one fixed pattern.
    EXPECT_EQ(FloatToHalfExport(std::numeric_limits<float>::quiet_NaN()), 0x7E00);
    EXPECT_EQ(FloatToHalfExport(-std::numeric_limits<float>::quiet_NaN()), 0x7E00);
    EXPECT_EQ(FloatToHalfExport(1.0f + 1.0f / 2048.0f), 0x3C00); // tie goes to the even mantissa
    EXPECT_EQ(FloatToHalfExport(1.0f + 3.0f / 2048.0f), 0x3C02);
}

TEST(ImageCompositorTest, CopiesAndConversionFollowTheAlphaRulesOfEachLayout)
{
    FImageCompositor Ldr;
    Ldr.Init(FIntPoint(2, 1), PF_B8G8R8A8, false);
    // Two pixels in B, G, R, A order, so the first has red 255, green 128 and alpha 51. The second
    // has alpha 0, the extreme case for the forced alpha below.
    const uint8 Bgra[8] = {0, 128, 255, 51, 10, 20, 30, 0};
    std::memcpy(Ldr.Pixels.data(), Bgra, 8);
    std::vector<FLinearColor> Linear;
    FIntPoint Size;
    ASSERT_TRUE(CopyLinear(Ldr, Linear, Size));
    EXPECT_EQ(Size, FIntPoint(2, 1));
    EXPECT_FLOAT_EQ(Linear[0].R, FLinearColor::sRGBToLinearTable[255]);
    EXPECT_FLOAT_EQ(Linear[0].G, FLinearColor::sRGBToLinearTable[128]);
    EXPECT_FLOAT_EQ(Linear[0].A, 51 / 255.0f); // 8-bit keeps its alpha
    std::vector<uint16> Half;
    ASSERT_TRUE(CopyHalf(Ldr, Half, Size));
    EXPECT_EQ(Half[3], FFloat16::FloatToHalfBits(1.0f)); // ... CopyHalf forces it to 1
    EXPECT_EQ(Half[7], FFloat16::FloatToHalfBits(1.0f));

    FImageCompositor Hdr;
    Hdr.Init(FIntPoint(1, 1), PF_FloatRGBA, false);
    const uint16 Pixel[4] = {FFloat16::FloatToHalfBits(0.5f), FFloat16::FloatToHalfBits(2.0f),
                             FFloat16::FloatToHalfBits(0.0f), FFloat16::FloatToHalfBits(0.25f)};
    std::memcpy(Hdr.Pixels.data(), Pixel, 8);
    ASSERT_TRUE(CopyLinear(Hdr, Linear, Size));
    // A half-float image behaves the other way round from an 8-bit one: green passes at 2.0
    // without clamping, while the stored alpha of 0.25 is replaced by 1.
    EXPECT_EQ(Linear[0].G, 2.0f);
    EXPECT_EQ(Linear[0].A, 1.0f);
    // The conversion happens in place, so format, bytes per pixel and buffer size must change
    // together. Here the stored alpha of 0.25 is kept, and green at 2.0 saturates to 255.
    ASSERT_TRUE(ConvertToBGRA8(Hdr));
    EXPECT_EQ(Hdr.PixelFormat, PF_B8G8R8A8);
    EXPECT_EQ(Hdr.BytesPerPixel, 4);
    ASSERT_EQ(Hdr.Pixels.size(), 4u);
    const FColor Expected = FLinearColor(0.5f, 2.0f, 0.0f, 0.25f).ToFColorSRGB();
    EXPECT_EQ(Hdr.Pixels[0], Expected.B);
    EXPECT_EQ(Hdr.Pixels[1], 255);
    EXPECT_EQ(Hdr.Pixels[2], Expected.R);
    EXPECT_EQ(Hdr.Pixels[3], Expected.A);

    FImageCompositor Empty;
    EXPECT_FALSE(CopyLinear(Empty, Linear, Size));
    EXPECT_FALSE(CopyHalf(Empty, Half, Size));
}

TEST(ImageCompositorTest, ReleaseFreesABorrowedBlockOnce)
{
    // Static so that the callback can reach the counter without capturing it; it is reset on the
    // next line because its value outlives one run of the test.
    static int32 Frees = 0;
    Frees = 0;
    std::vector<uint8> Storage(16, 7);
    FImageCompositor Compositor;
    Compositor.Init(FIntPoint(2, 2), PF_B8G8R8A8, false);
    FPageBuffer Block;
    Block.Data = Storage.data();
    Block.Size = Storage.size();
    Block.Free = [](void*, void*) { ++Frees; };
    Compositor.AttachBorrowed(Block);
    // The compositor hands out the borrowed memory itself, not a copy of it.
    EXPECT_EQ(Compositor.GetPixelData(), Storage.data());
    Compositor.ReleaseCompositorImage();
    // The second call must find nothing left to free, which the count of 1 confirms.
    Compositor.ReleaseCompositorImage();
    EXPECT_EQ(Frees, 1);
    EXPECT_EQ(Compositor.Size, FIntPoint(0, 0));
    EXPECT_TRUE(Compositor.Pixels.empty());
}

TEST(ImageCompositorTest, PixelStatsAndSeamSummaryLines)
{
    // One opaque black pixel and one white pixel with alpha 128. This gives a colour mean of
    // 127.5, an alpha mean of (255 + 128) / 2 = 191.5, and a share of 50% each for white, black
    // and not fully opaque.
    const uint8 Bgra[8] = {0, 0, 0, 255, 255, 255, 255, 128};
    EXPECT_EQ(
        FormatPixelStats(Bgra, 2, PF_B8G8R8A8),
        "[PxStats] BGRA8 px=2(抽样 1/1) R[0.0..255.0 均 127.5] G[0.0..255.0 均 127.5] B[0.0..255.0 均 127.5] "
        "A[128.0..255.0 均 191.5] 饱和白=50.0% 纯黑=50.0% 全透明=0.0% Alpha未满=50.0%");
    EXPECT_EQ(FormatPixelStats(nullptr, 0, PF_B8G8R8A8), "[PxStats] 空缓冲");
    EXPECT_EQ(FormatPixelStats(Bgra, 2, PF_R32_FLOAT), "[PxStats] 不支持的格式 fmt=13");

    FSeamSet Seams;
    EXPECT_EQ(FormatSeamSummary(Seams, 4), "(no overlap measured)");
    for (int32 I = 0; I < 12; ++I)
    {
        // The signs alternate, so the entry with the largest magnitude, I = 11, is negative. It
        // joins faces 11 % 6 = 5 and 12 % 6 = 0, and it must be listed first, which shows that
        // ranking uses the absolute value.
        Seams.Entries[size_t(I)] = {
            uint8(I % 6), uint8((I + 1) % 6), 10, float(I) * (I % 2 ? -1.0f : 1.0f), 1.5f, 9.0f};
    }
    const FString Four = FormatSeamSummary(Seams, 4);
    EXPECT_EQ(Four.find("NegZ/PosX dc=-11.00 med=1.5 max=9"), 0u) << Four;
    EXPECT_NE(Four.find("  (+8 more)"), FString::npos);
    // A limit of 0 still prints one entry, so 12 - 1 = 11 are reported as left out.
    const FString One = FormatSeamSummary(Seams, 0);
    EXPECT_EQ(One, "NegZ/PosX dc=-11.00 med=1.5 max=9  (+11 more)");
}
