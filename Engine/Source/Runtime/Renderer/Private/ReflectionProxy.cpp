#include "ReflectionProxy.h"

#include "ReflectionProxyInternal.h"

#include <utility>

namespace
{
// Touched only on the rendering thread, so no lock.
FReflectionProxyState GReflectionProxy;
} // namespace

FReflectionProxyState& GetReflectionProxyState()
{
    return GReflectionProxy;
}

void ArmReflectionProxyCapture()
{
    GReflectionProxy.bCaptureArmed = true;
}

void DisarmReflectionProxyCapture()
{
    GReflectionProxy.bCaptureArmed = false;
}

FTextureRHIRef GetReflectionProxyTexture()
{
    return GReflectionProxy.ProxyTexture;
}

void ArmReflectionProxyInject(const FVector2f& UVScale, const FVector2f& UVOffset)
{
    GReflectionProxy.UVScale = UVScale;
    GReflectionProxy.UVOffset = UVOffset;
    GReflectionProxy.bInjectArmed = true;
}

void DisarmReflectionProxyInject()
{
    GReflectionProxy.bInjectArmed = false;
}

void ResetReflectionProxy()
{
    GReflectionProxy.bCaptureArmed = false;
    GReflectionProxy.bInjectArmed = false;
    // Clear the slot before the last reference goes, so nothing sees a texture being destroyed.
    FTextureRHIRef Released = std::move(GReflectionProxy.ProxyTexture);
    GReflectionProxy.ProxyTexture.reset();
    Released.reset();
    GReflectionProxy.UVScale = FVector2f(1.0f, 1.0f);
    GReflectionProxy.UVOffset = FVector2f(0.0f, 0.0f);
    GReflectionProxy.CapturedViewRect = FIntRect();
}
