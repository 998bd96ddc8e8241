// UTexture2D: a 2D texture whose pixels live on the CPU in its platform data, one mip per level.
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "Engine/Texture.h"
#include "Engine/TextureDefines.h"
#include "Engine/TexturePlatformData.h"
#include "PixelConversion.h"
#include <memory>

class UTexture2D : public UTexture
{
    VELMORA_CLASS(UTexture2D, UTexture)
    ~UTexture2D() override;

    // A transient texture in the transient package with one zeroed mip of the given size. Null
    // (with a log line) when a side is below 1 or above GetMaxTextureDimension(), or the format
    // has no CPU layout. An empty name lets the engine choose a unique one.
    static UTexture2D* CreateTransient(int32 InSizeX, int32 InSizeY, EPixelFormat InFormat = PF_B8G8R8A8,
                                       const FString& InName = FString());
    static int32 GetMaxTextureDimension() { return 16384; }

    int32 GetSizeX() const;
    int32 GetSizeY() const;
    EPixelFormat GetPixelFormat() const;
    int32 GetNumMips() const;
    int32 GetSurfaceWidth() const override { return GetSizeX(); }
    int32 GetSurfaceHeight() const override { return GetSizeY(); }

    // The CPU pixels, or null when the texture has none.
    FTexturePlatformData* GetPlatformData() { return PlatformData.get(); }
    const FTexturePlatformData* GetPlatformData() const { return PlatformData.get(); }
    void SetPlatformData(std::unique_ptr<FTexturePlatformData> InPlatformData);

    // Hands the current address modes to the render resource.
    void RefreshSamplerStates();

    // Streaming requests. Every mip is always resident here, so these return at once; the last
    // request is recorded for callers and tests.
    void SetForceMipLevelsToBeResident(float Seconds);
    void WaitForStreaming();
    float GetForceMipLevelsResidentSeconds() const { return ForceResidentSeconds; }
    int32 GetNumStreamingWaits() const { return NumStreamingWaits; }

    TextureAddress AddressX = TA_Wrap;
    TextureAddress AddressY = TA_Wrap;

protected:
    std::shared_ptr<FTextureResource> CreateResource() override;

private:
    std::unique_ptr<FTexturePlatformData> PlatformData;
    float ForceResidentSeconds = 0.f;
    int32 NumStreamingWaits = 0;
};
