/*
 * Manages a texture that the renderer draws into. The Init methods and ResizeTarget check the
 * requested size and format, store them and call UpdateResource, which replaces the resource
 * through CreateResource. Storage is then allocated and cleared by a render command, so it is not
 * ready when these methods return; UpdateResourceImmediate waits for it. OverrideFormat wins over
 * RenderTargetFormat unless it is PF_Unknown.
 */
#include "Engine/TextureRenderTarget2D.h"

#include "Engine/Texture2D.h"
#include "EngineLog.h"
#include "TextureResource.h"

#include "RenderingThread.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_ENUM(ETextureRenderTargetFormat, "Engine")
{
    Enum.Value("RTF_RGBA8", RTF_RGBA8)
        .Value("RTF_RGBA8_SRGB", RTF_RGBA8_SRGB)
        .Value("RTF_RGBA16f", RTF_RGBA16f)
        .Value("RTF_R32f", RTF_R32f)
        .Value("RTF_RGBA32f", RTF_RGBA32f);
}

VELMORA_REGISTER_CLASS(UTextureRenderTarget2D, "Engine")
{
    Class.Property("SizeX", &UTextureRenderTarget2D::SizeX, EPropertyFlags::ReadOnly);
    Class.Property("SizeY", &UTextureRenderTarget2D::SizeY, EPropertyFlags::ReadOnly);
    Class.Property("ClearColor", &UTextureRenderTarget2D::ClearColor);
    Class.Property("RenderTargetFormat", &UTextureRenderTarget2D::RenderTargetFormat);
    Class.Property("bForceLinearGamma", &UTextureRenderTarget2D::bForceLinearGamma);
    Class.Property("bAutoGenerateMips", &UTextureRenderTarget2D::bAutoGenerateMips);
    Class.Property("AddressX", &UTextureRenderTarget2D::AddressX);
    Class.Property("AddressY", &UTextureRenderTarget2D::AddressY);
}

namespace
{
// Both 8-bit formats share one pixel layout; IsSRGB tells them apart. A value outside the listed
// ones gives PF_Unknown.
EPixelFormat FormatOf(ETextureRenderTargetFormat Format)
{
    switch (Format)
    {
    case RTF_RGBA8:
    case RTF_RGBA8_SRGB:
        return PF_B8G8R8A8;
    case RTF_RGBA16f:
        return PF_FloatRGBA;
    case RTF_R32f:
        return PF_R32_FLOAT;
    case RTF_RGBA32f:
        return PF_A32B32G32R32F;
    }
    return PF_Unknown;
}
} // namespace

UTextureRenderTarget2D::~UTextureRenderTarget2D() = default;

bool UTextureRenderTarget2D::AcceptSize(int32 InSizeX, int32 InSizeY, EPixelFormat Format) const
{
    const int32 MaxSide = UTexture2D::GetMaxTextureDimension();
    if (InSizeX >= 1 && InSizeY >= 1 && InSizeX <= MaxSide && InSizeY <= MaxSide &&
        GetPixelFormatBytes(Format) > 0)
    {
        return true;
    }
    UE_LOG(LogEngine, Warning,
           "%s: render target of %dx%d in %s refused (sides 1..%d, a format with a CPU layout).", GetName(),
           InSizeX, InSizeY, GetPixelFormatString(Format), MaxSide);
    return false;
}

void UTextureRenderTarget2D::InitCustomFormat(int32 InSizeX, int32 InSizeY, EPixelFormat InOverrideFormat,
                                              bool bInForceLinearGamma)
{
    // The check comes before any member changes, so a refused request leaves the old size, format
    // and resource in use.
    if (!AcceptSize(InSizeX, InSizeY, InOverrideFormat))
    {
        return;
    }
    SizeX = InSizeX;
    SizeY = InSizeY;
    OverrideFormat = InOverrideFormat;
    bForceLinearGamma = bInForceLinearGamma;
    UpdateResource();
}

void UTextureRenderTarget2D::InitAutoFormat(int32 InSizeX, int32 InSizeY)
{
    if (!AcceptSize(InSizeX, InSizeY, FormatOf(RenderTargetFormat)))
    {
        return;
    }
    SizeX = InSizeX;
    SizeY = InSizeY;
    // Dropping the override makes GetFormat fall back to RenderTargetFormat, even after an earlier
    // InitCustomFormat.
    OverrideFormat = PF_Unknown;
    UpdateResource();
}

void UTextureRenderTarget2D::ResizeTarget(int32 InSizeX, int32 InSizeY)
{
    // An unchanged size returns early and so keeps the current contents; a real resize builds a
    // new, cleared resource.
    if ((InSizeX == SizeX && InSizeY == SizeY) || !AcceptSize(InSizeX, InSizeY, GetFormat()))
    {
        return;
    }
    SizeX = InSizeX;
    SizeY = InSizeY;
    UpdateResource();
}

void UTextureRenderTarget2D::UpdateResourceImmediate(bool bClearRenderTarget)
{
    if (!Resource)
    {
        UpdateResource();
    }
    if (!Resource)
    {
        return;
    }
    if (bClearRenderTarget)
    {
        // The downcast holds because CreateResource makes no other resource type. The color is
        // copied so that a later change to ClearColor cannot race with the command.
        auto Target = std::static_pointer_cast<FTextureRenderTargetResource>(Resource);
        const FLinearColor Color = ClearColor;
        ENQUEUE_RENDER_COMMAND(ClearRenderTarget)([Target, Color]() { Target->ClearToColor(Color); });
    }
    // Blocks until the queued initialization and clear have run, so the caller can use the target
    // straight away.
    FlushRenderingCommands();
}

FTextureRenderTargetResource* UTextureRenderTarget2D::GameThread_GetRenderTargetResource() const
{
    return static_cast<FTextureRenderTargetResource*>(Resource.get());
}

EPixelFormat UTextureRenderTarget2D::GetFormat() const
{
    return OverrideFormat != PF_Unknown ? OverrideFormat : FormatOf(RenderTargetFormat);
}

// Float formats are linear. Otherwise RTF_RGBA8 follows bForceLinearGamma: false gives sRGB, true
// gives linear. RTF_RGBA8_SRGB stays sRGB even with the flag set, but an override format takes
// that exception away and leaves the flag to decide.
bool UTextureRenderTarget2D::IsSRGB() const
{
    if (IsFloatPixelFormat(GetFormat()))
    {
        return false;
    }
    return (OverrideFormat == PF_Unknown && RenderTargetFormat == RTF_RGBA8_SRGB) || !bForceLinearGamma;
}

std::shared_ptr<FTextureResource> UTextureRenderTarget2D::CreateResource()
{
    const EPixelFormat Format = GetFormat();
    // UpdateResource can be called before an Init method has set a size; the target then simply
    // has no resource.
    if (SizeX < 1 || SizeY < 1 || GetPixelFormatBytes(Format) == 0)
    {
        return nullptr;
    }
    auto NewResource = std::make_shared<FTextureRenderTargetResource>(SizeX, SizeY, Format, IsSRGB());
    const FLinearColor Color = ClearColor;
    const TextureAddress InitX = AddressX;
    const TextureAddress InitY = AddressY;
    // Storage is allocated on the rendering thread, like a GPU target, and starts cleared.
    ENQUEUE_RENDER_COMMAND(InitRenderTargetResource)
    (
        [NewResource, Color, InitX, InitY]()
        {
            NewResource->SetSamplerAddress(InitX, InitY);
            NewResource->InitCleared(Color);
        });
    return NewResource;
}
