// Steps every technique runs after it has produced a view's scene colour. Render thread.
#pragma once
#include "RenderImage.h"
#include "SceneView.h"

// Updates View.State's eye adaptation from the settings and the new scene colour; no-op without a state.
void UpdateEyeAdaptation(const FSceneView& View, const FRenderImage& SceneColor);
