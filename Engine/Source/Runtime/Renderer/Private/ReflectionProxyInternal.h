// The reflection proxy's state and its two steps inside the renderer's indirect-light compose.
// Rendering thread.
#pragma once
#include "CoreTypes.h"
#include "Math/IntRect.h"
#include "Math/Vector2D.h"
#include "RenderGraphBuilder.h"
#include "RHIResources.h"

struct FReflectionProxyState
{
    bool bCaptureArmed = false;
    // Keeps the description of the reflection layer it was taken from.
    FTextureRHIRef ProxyTexture;
    bool bInjectArmed = false;
    // The injected view's window inside CapturedViewRect, in units of that rect.
    FVector2f UVOffset = FVector2f(0.0f, 0.0f);
    FVector2f UVScale = FVector2f(1.0f, 1.0f);
    FIntRect CapturedViewRect;
};

FReflectionProxyState& GetReflectionProxyState();

// Parameters of FReflectionProxyResampleCS, the CPU kernel that resamples the proxy onto a view: the
// output area maps linearly onto the window [ProxyUVBias, ProxyUVBias + ProxyUVScale] of the proxy,
// sampled bilinearly at texel centres with clamped addressing.
struct FReflectionProxyResampleParameters
{
    FRDGTextureRef ProxyReflection = nullptr;
    FRDGTextureRef OutReflection = nullptr;
    FVector2f ProxyUVScale = FVector2f(1.0f, 1.0f);
    FVector2f ProxyUVBias = FVector2f(0.0f, 0.0f);
    FIntPoint OutputExtent = FIntPoint(0, 0);
};

// When capture is armed and the texture exists: the texture is extracted into the proxy when the graph
// executes, and ViewRect becomes the captured rect. The last view captured wins.
void CaptureReflectionProxy(FRDGBuilder& GraphBuilder, FRDGTextureRef ReflectionTexture,
                            const FIntRect& ViewRect);
// The proxy's crop for this view resampled to OutputExtent ("RenderExport.ReflProxyResampled"), or null
// when injection is off, there is no proxy, or the extent or rect is empty.
FRDGTextureRef AddReflectionProxyResamplePass(FRDGBuilder& GraphBuilder, const FIntPoint& OutputExtent,
                                              const FIntRect& ViewRect);
