// UTexture: the common part of textures and render targets: colour space flags and the render
// resource the renderer samples. Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/Object.h"
#include <memory>

class FTextureResource;

class UTexture : public UObject
{
    VELMORA_CLASS(UTexture, UObject)
    ~UTexture() override;

    // Replaces the render resource with one made from the current CPU data; commands queued for the
    // old resource still see it. A texture without CPU data ends with no resource.
    virtual void UpdateResource();
    // Drops the render resource; the rendering thread frees it once queued commands have run.
    void ReleaseResource();
    // The current resource, or null before UpdateResource or after ReleaseResource.
    FTextureResource* GetResource() const { return Resource.get(); }
    // True while the resource waits for the rendering thread to initialise it, or while the
    // streaming manager is bringing mips in.
    bool HasPendingInitOrStreaming() const;
    // For render commands that must keep the resource alive.
    std::shared_ptr<FTextureResource> GetResourceShared() const { return Resource; }
    // Width and height of the top mip, 0 without data.
    virtual int32 GetSurfaceWidth() const = 0;
    virtual int32 GetSurfaceHeight() const = 0;

    // 8-bit colour data holds sRGB-encoded values.
    bool SRGB = true;
    // Kept whole in memory; this layer never streams, the flag is kept for callers that set it.
    bool NeverStream = false;
    // Virtual-texture streaming is not offered; the flag stays false and callers that refuse such
    // textures can test it.
    bool VirtualTextureStreaming = false;

protected:
    // Builds the resource for UpdateResource, or null when there is nothing to show.
    virtual std::shared_ptr<FTextureResource> CreateResource() = 0;
    virtual bool HasPendingStreaming() const { return false; }
    void BeginDestroy() override;

    std::shared_ptr<FTextureResource> Resource;
};
