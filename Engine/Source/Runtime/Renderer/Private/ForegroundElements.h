// The foreground elements of a view, drawn unlit over its finished pixels: vertex colour, no depth
// test, alpha over what is there. Render thread.
#pragma once
#include "Math/IntPoint.h"
#include "RenderImage.h"

class FSceneView;

// View rect pixel (x, y) lands on Target pixel TargetOffset + Rect.Min + (x, y).
void DrawForegroundElements(const FSceneView& View, FRenderImage& Target,
                            FIntPoint TargetOffset = FIntPoint(0, 0));
