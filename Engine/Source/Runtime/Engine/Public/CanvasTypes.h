// A canvas over a render target: tiles queued on the game thread are drawn on the rendering thread
// by Flush_GameThread, converting from the texture's pixel format and colour space to the target's.
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"

#include <memory>
#include <vector>

class FTextureResource;
class FTextureRenderTargetResource;
class UTexture;

class FCanvas
{
public:
    explicit FCanvas(FTextureRenderTargetResource* InTarget);

    // Queues Texture drawn into the rectangle at (X, Y) of SizeX × SizeY target pixels, the whole
    // texture stretched over it (nearest texel), each texel multiplied by Tint. An opaque tile
    // writes alpha 1. A texture without a render resource draws nothing.
    void DrawTile(float X, float Y, float SizeX, float SizeY, const UTexture* Texture,
                  const FLinearColor& Tint, bool bOpaque = true);
    // Enqueues the queued tiles for the rendering thread and forgets them.
    void Flush_GameThread();

private:
    struct FTile
    {
        std::shared_ptr<FTextureResource> Source;
        float X, Y, SizeX, SizeY;
        FLinearColor Tint;
        bool bOpaque;
    };
    FTextureRenderTargetResource* Target;
    std::vector<FTile> Tiles;
};
