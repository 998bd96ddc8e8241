// UTextureRenderTarget2D: a 2D target the renderer draws into, with its pixels held by its render
// resource on the CPU. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Engine/Texture.h"
#include "Engine/TextureDefines.h"
#include "Math/Color.h"
#include "PixelConversion.h"

class FTextureRenderTargetResource;

class UTextureRenderTarget2D : public UTexture
{
    VELMORA_CLASS(UTextureRenderTarget2D, UTexture)
    ~UTextureRenderTarget2D() override;

    // Sets size and an explicit pixel format, then remakes the resource cleared to ClearColor.
    // Refused (with a log line, nothing changed) for a side below 1 or above
    // UTexture2D::GetMaxTextureDimension(), or a format without a CPU layout.
    void InitCustomFormat(int32 InSizeX, int32 InSizeY, EPixelFormat InOverrideFormat,
                          bool bInForceLinearGamma);
    // The same with the format taken from RenderTargetFormat.
    void InitAutoFormat(int32 InSizeX, int32 InSizeY);
    // Keeps the format; remakes the resource when the size changes.
    void ResizeTarget(int32 InSizeX, int32 InSizeY);
    // Makes the resource when there is none; with bClearRenderTarget, clears it to ClearColor.
    // Returns once the rendering thread has done so.
    void UpdateResourceImmediate(bool bClearRenderTarget = true);

    FTextureRenderTargetResource* GameThread_GetRenderTargetResource() const;
    // OverrideFormat when set, else the pixel format of RenderTargetFormat.
    EPixelFormat GetFormat() const;
    // 8-bit targets hold sRGB values unless bForceLinearGamma; float targets are always linear.
    bool IsSRGB() const;
    int32 GetSurfaceWidth() const override { return SizeX; }
    int32 GetSurfaceHeight() const override { return SizeY; }

    int32 SizeX = 0;
    int32 SizeY = 0;
    FLinearColor ClearColor{0.f, 1.f, 0.f, 1.f};
    ETextureRenderTargetFormat RenderTargetFormat = RTF_RGBA16f;
    EPixelFormat OverrideFormat = PF_Unknown;
    bool bForceLinearGamma = true;
    bool bAutoGenerateMips = false;
    bool bCanCreateUAV = false;
    TextureAddress AddressX = TA_Wrap;
    TextureAddress AddressY = TA_Wrap;

protected:
    std::shared_ptr<FTextureResource> CreateResource() override;

private:
    bool AcceptSize(int32 InSizeX, int32 InSizeY, EPixelFormat Format) const;
};
