// The reflection proxy's state and its two steps inside the renderer's indirect-light compose.
// Rendering thread.
#pragma once
#include "CoreTypes.h"
#include "Math/IntRect.h"
#include "Math/Vector2D.h"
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
