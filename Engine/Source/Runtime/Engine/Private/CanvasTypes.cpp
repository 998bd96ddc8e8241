/*
 * Collects textured rectangles on the game thread and later writes them, pixel by pixel, into the
 * render target's memory. DrawTile just queues a tile; Flush_GameThread hands the whole queue to
 * one render command, which picks the nearest texel, multiplies it by the tint and overwrites the
 * target pixel. Nothing is blended, so a later tile covers an earlier one.
 */
#include "CanvasTypes.h"

#include "Engine/Texture.h"
#include "PixelConversion.h"
#include "RenderingThread.h"
#include "TextureResource.h"

#include <algorithm>
#include <cmath>

FCanvas::FCanvas(FTextureRenderTargetResource* InTarget) : Target(InTarget) {}

void FCanvas::DrawTile(float X, float Y, float SizeX, float SizeY, const UTexture* Texture,
                       const FLinearColor& Tint, bool bOpaque)
{
    if (!Texture || !Texture->GetResource() || SizeX <= 0.f || SizeY <= 0.f)
        return;
    // The shared pointer keeps the texture's resource alive until the render command has run.
    Tiles.push_back({Texture->GetResourceShared(), X, Y, SizeX, SizeY, Tint, bOpaque});
}

void FCanvas::Flush_GameThread()
{
    if (!Target || Tiles.empty())
    {
        // Without a target the queued tiles are dropped, not kept for a later flush.
        Tiles.clear();
        return;
    }
    ENQUEUE_RENDER_COMMAND(FlushCanvas)
    (
        [Target = Target, Tiles = std::move(Tiles)](FRHICommandListImmediate&)
        {
            std::vector<uint8>& Out = Target->GetRenderTargetData();
            const int32 OutBytes = GetPixelFormatBytes(Target->GetFormat());
            for (const FTile& Tile : Tiles)
            {
                const FTextureResource& Source = *Tile.Source;
                const std::vector<uint8>& In = Source.GetPixelData();
                const int32 InBytes = GetPixelFormatBytes(Source.GetFormat());
                const int32 SourceX = Source.GetSizeX(), SourceY = Source.GetSizeY();
                // Guards the indexing below against formats without a byte size and pixel data
                // shorter than the texture's size implies.
                if (InBytes == 0 || OutBytes == 0 || In.size() < size_t(SourceX) * SourceY * InBytes)
                    continue;
                // The pixel range is half open: a tile at 10.5 with width 4 covers pixels 10 to
                // 13, so tiles that share an edge do not overlap.
                const int32 X0 = std::max(0, int32(std::floor(Tile.X)));
                const int32 Y0 = std::max(0, int32(std::floor(Tile.Y)));
                const int32 X1 = std::min(Target->GetSizeX(), int32(std::floor(Tile.X + Tile.SizeX)));
                const int32 Y1 = std::min(Target->GetSizeY(), int32(std::floor(Tile.Y + Tile.SizeY)));
                for (int32 Y = Y0; Y < Y1; ++Y)
                {
                    // The texel under the pixel centre.
                    const int32 V =
                        std::clamp(int32((Y + 0.5f - Tile.Y) / Tile.SizeY * SourceY), 0, SourceY - 1);
                    for (int32 X = X0; X < X1; ++X)
                    {
                        const int32 U =
                            std::clamp(int32((X + 0.5f - Tile.X) / Tile.SizeX * SourceX), 0, SourceX - 1);
                        FLinearColor Color = DecodePixelToLinear(&In[(size_t(V) * SourceX + U) * InBytes],
                                                                 Source.GetFormat(), Source.IsSRGB());
                        Color = Color * Tile.Tint;
                        if (Tile.bOpaque)
                            Color.A = 1.f;
                        EncodeLinearToPixel(Color, Target->GetFormat(), Target->IsSRGB(),
                                            &Out[(size_t(Y) * Target->GetSizeX() + X) * OutBytes]);
                    }
                }
            }
        });
    Tiles.clear();
}
