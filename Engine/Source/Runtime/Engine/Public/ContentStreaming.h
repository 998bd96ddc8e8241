// The render-asset streaming manager: brings the missing mips of streamed textures in on the
// rendering thread. Game thread, except where noted.
#pragma once
#include "CoreTypes.h"

class UTexture2D;

class FRenderAssetStreamingManager
{
public:
    // Asks for Texture's missing mips now: each request brings one mip in on the rendering thread,
    // so a texture two mips short is streamed in after two requests have run. The texture counts
    // as pending for streaming until they have. Null or fully streamed textures are ignored.
    void UpdateIndividualRenderAsset(UTexture2D* Texture);
    // One streaming update over every streamed texture: one request each, or with bProcessEverything
    // as many as each texture is short of its wanted mips.
    void UpdateResourceStreaming(float DeltaTime, bool bProcessEverything = false);
    // Waits until every request made so far has run on the rendering thread.
    void BlockTillAllRequestsFinished();
    int32 GetNumRequests() const { return NumRequests; }

private:
    int32 NumRequests = 0;
};

struct IStreamingManager
{
    static IStreamingManager& Get();
    FRenderAssetStreamingManager& GetRenderAssetStreamingManager() { return RenderAssets; }

private:
    FRenderAssetStreamingManager RenderAssets;
};
