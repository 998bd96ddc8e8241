// Scene depth of one view: one primary ray per pixel through the pixel's centre, closest hit on
// either side of a triangle, no material tests. Render thread; the rays run on the task workers.
#pragma once
#include "CoreTypes.h"
#include "SceneTypes.h"
#include "SceneView.h"
#include <vector>

class FScene;

// Written for pixels no ray hits: no surface has a depth that large.
inline constexpr float SceneDepthNoHit = 3.402823466e+38f;

// Fills OutDepth (the view rect's size, rows top first) with the distance of the closest visible
// surface along the view's forward axis, in world units. ShowOnly limits the pass to those
// primitives (ids the scene does not know are skipped); null draws every visible primitive.
void RenderSceneDepth(FScene& Scene, const FSceneView& View, const std::vector<FPrimitiveId>* ShowOnly,
                      std::vector<float>& OutDepth);
