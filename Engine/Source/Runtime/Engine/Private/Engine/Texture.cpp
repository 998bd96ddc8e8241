#include "Engine/Texture.h"

#include "TextureResource.h"

#include "Misc/AssertionMacros.h"
#include "RenderingThread.h"
#include "ThreadingBase.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UTexture, "Engine")
{
    Class.Property("SRGB", &UTexture::SRGB);
    Class.Property("NeverStream", &UTexture::NeverStream);
    Class.Function("UpdateResource", &UTexture::UpdateResource);
}

UTexture::~UTexture() = default;

void UTexture::UpdateResource()
{
    checkf(IsInGameThread(), "%s", "UpdateResource runs on the game thread");
    ReleaseResource();
    Resource = CreateResource();
}

bool UTexture::HasPendingInitOrStreaming() const
{
    return (Resource && !Resource->IsInitialized()) || HasPendingStreaming();
}

void UTexture::ReleaseResource()
{
    if (!Resource)
    {
        return;
    }
    // The command holds the texture's reference, so the resource is freed on the rendering thread
    // after everything queued before it (or later, by whoever else still holds it).
    std::shared_ptr<FTextureResource> Released = std::move(Resource);
    ENQUEUE_RENDER_COMMAND(ReleaseTextureResource)([Released]() mutable { Released.reset(); });
}

void UTexture::BeginDestroy()
{
    ReleaseResource();
    Super::BeginDestroy();
}
