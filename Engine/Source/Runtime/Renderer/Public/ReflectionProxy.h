// Reflection proxy for tiled exports with the Lumen technique: a full-frame warm-up render keeps its
// reflection layer, and the tiles then take their crop of it instead of tracing their own reflections,
// so tile borders show no seams. The export drives it through these switches; rendering thread only.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector2D.h"
#include "RHIResources.h"

// The next views rendered with Lumen reflections store their reflection layer as the proxy (the last one
// wins) with the view rect it covers.
void ArmReflectionProxyCapture();
// Stops capturing; a proxy already taken stays.
void DisarmReflectionProxyCapture();
// The captured proxy, or null. Filled once the capturing frame's graph has executed.
FTextureRHIRef GetReflectionProxyTexture();
// Views rendered while armed use the proxy's window [Offset, Offset + Scale] (units of the captured view
// rect) resampled to their own rect, instead of their own reflections.
void ArmReflectionProxyInject(const FVector2f& UVScale, const FVector2f& UVOffset);
// Stops injecting; scale and offset stay.
void DisarmReflectionProxyInject();
// Both switches off, the proxy released, scale (1, 1), offset (0, 0), captured rect zero.
void ResetReflectionProxy();
