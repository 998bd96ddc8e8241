// Steps every technique runs after it has produced a view's scene colour. Render thread.
#pragma once
#include "RenderImage.h"
#include "SceneView.h"

// False, with a warning, when the view cannot be rendered: an empty rect or non-finite camera values.
bool CheckViewIsRenderable(const FSceneView& View);

// Updates View.State's eye adaptation from the settings and the new scene colour; no-op without a state.
void UpdateEyeAdaptation(const FSceneView& View, const FRenderImage& SceneColor);
// The exposure scale applied to a view's scene colour when its family's EyeAdaptation flag is on.
float GetViewExposure(const FSceneView& View);
