// UTexture2D: a 2D texture whose pixels live on the CPU in its platform data, one mip per level.
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "Engine/Texture.h"
#include "Engine/TextureDefines.h"
#include "Engine/TexturePlatformData.h"
#include "PixelConversion.h"
#include <atomic>
#include <memory>

// Which mips are resident. Textures are held whole on the CPU, so by default every mip is
// resident and none streams; ConfigureStreaming marks a texture as streamed so that the streaming
// manager brings its missing mips in (render thread), as a streamed asset would.
struct FTextureStreamingState
{
    bool bStreamable = false;
    int32 NumNonStreamingMips = 0;
    int32 NumNonOptionalMips = 0;
    int32 CachedCombinedLODBias = 0;
    std::atomic<int32> NumResidentMips{0};
    std::atomic<int32> PendingRequests{0};
    double ForceResidentUntil = 0.0; // platform seconds
    int32 ForceResidentCinematicGroups = 0;
};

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

    // Streaming state, game thread. Without ConfigureStreaming every mip is resident.
    int32 GetNumResidentMips() const;
    int32 GetNumNonStreamingMips() const;
    int32 GetNumNonOptionalMips() const;
    int32 GetCachedLODBias() const { return Streaming->CachedCombinedLODBias; }
    bool IsStreamable() const { return Streaming->bStreamable; }
    // Supports streaming, has streaming mips, and fewer are resident than it should show.
    bool IsFullyStreamedIn() const;
    // Keeps every mip resident for Seconds from now; recorded for the streaming manager.
    void SetForceMipLevelsToBeResident(float Seconds, int32 CinematicTextureGroups = 0);
    double GetForceMipLevelsToBeResidentUntil() const { return Streaming->ForceResidentUntil; }
    float GetForceMipLevelsResidentSeconds() const { return ForceResidentSeconds; }
    // Returns once no streaming request of this texture is pending; counted for callers and tests.
    void WaitForStreaming();
    int32 GetNumStreamingWaits() const { return NumStreamingWaits; }
    // Marks the texture as streamed with only NumResident mips in memory.
    void ConfigureStreaming(int32 NumNonStreaming, int32 NumResident, int32 LODBias = 0);
    FTextureStreamingState& GetStreamingState() { return *Streaming; }
    // For render commands that must outlive the texture.
    std::shared_ptr<FTextureStreamingState> GetStreamingStateShared() const { return Streaming; }

    TextureAddress AddressX = TA_Wrap;
    TextureAddress AddressY = TA_Wrap;

protected:
    std::shared_ptr<FTextureResource> CreateResource() override;
    bool HasPendingStreaming() const override { return Streaming->PendingRequests.load() > 0; }

private:
    std::unique_ptr<FTexturePlatformData> PlatformData;
    float ForceResidentSeconds = 0.f;
    int32 NumStreamingWaits = 0;
    std::shared_ptr<FTextureStreamingState> Streaming = std::make_shared<FTextureStreamingState>();
};
