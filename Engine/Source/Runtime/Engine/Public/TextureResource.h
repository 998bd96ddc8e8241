// Render-thread sides of textures and render targets. A resource is made on the game thread by
// UpdateResource, initialised by a render command, and owned by shared pointer so that commands
// already queued keep it alive after the texture let it go.
#pragma once
#include "CoreTypes.h"
#include "Engine/TextureDefines.h"
#include "Math/Color.h"
#include "Math/Float16Color.h"
#include "PixelConversion.h"
#include <atomic>
#include <vector>

class FTextureResource
{
public:
    FTextureResource(int32 InSizeX, int32 InSizeY, EPixelFormat InFormat, bool bInSRGB);
    virtual ~FTextureResource() = default;
    FTextureResource(const FTextureResource&) = delete;
    FTextureResource& operator=(const FTextureResource&) = delete;

    // Any thread; fixed at creation.
    int32 GetSizeX() const { return SizeX; }
    int32 GetSizeY() const { return SizeY; }
    EPixelFormat GetFormat() const { return Format; }
    bool IsSRGB() const { return bSRGB; }
    // Any thread: true once the render thread has run the initialising command.
    bool IsInitialized() const { return bInitialized.load(std::memory_order_acquire); }

    // Render thread.
    const std::vector<uint8>& GetPixelData() const { return Pixels; }
    TextureAddress GetAddressX() const { return AddressX; }
    TextureAddress GetAddressY() const { return AddressY; }
    void SetSamplerAddress(TextureAddress InAddressX, TextureAddress InAddressY);
    // Takes the top mip's bytes and marks the resource initialised.
    void InitResource(std::vector<uint8> InPixels);

protected:
    std::vector<uint8> Pixels;

private:
    const int32 SizeX;
    const int32 SizeY;
    const EPixelFormat Format;
    const bool bSRGB;
    TextureAddress AddressX = TA_Wrap;
    TextureAddress AddressY = TA_Wrap;
    std::atomic<bool> bInitialized{false};
};

// The pixels a renderer draws into. The read functions are for the game thread: they wait for the
// render commands queued so far and copy on the rendering thread, so they see every finished draw.
class FTextureRenderTargetResource : public FTextureResource
{
public:
    FTextureRenderTargetResource(int32 InSizeX, int32 InSizeY, EPixelFormat InFormat, bool bInSRGB);

    // Render thread: the pixel rows, top row first, GetPixelFormatBytes(GetFormat()) bytes each.
    std::vector<uint8>& GetRenderTargetData() { return Pixels; }
    void ClearToColor(const FLinearColor& Color);
    // Allocates the pixels filled with Color and marks the resource initialised.
    void InitCleared(const FLinearColor& Color);

    // Game thread. 8-bit targets copy their bytes as B, G, R, A; float targets are encoded with
    // FLinearColor::ToFColor(true). False when the resource is not initialised.
    bool ReadPixels(std::vector<FColor>& OutPixels) const;
    // Game thread. Floats as stored; 8-bit channels decoded from sRGB when the target is sRGB.
    bool ReadLinearColorPixels(std::vector<FLinearColor>& OutPixels) const;
    // Game thread. Only PF_FloatRGBA targets; false for every other format.
    bool ReadFloat16Pixels(std::vector<FFloat16Color>& OutPixels) const;

private:
    template <typename TPixel, typename TConvert>
    bool ReadConverted(std::vector<TPixel>& OutPixels, TConvert Convert) const;
};
