// The selection outline of an export: the export's own post-process material instance, loaded from
// r.RenderExport.PostProcess.SelectionOutlineMaterial once per capture and blended into every capture
// view. The scene's own outline blendables are neither read nor changed. Game thread.
#pragma once
#include "CoreTypes.h"

class FSceneView;
class UMaterialInstanceDynamic;
struct FCaptureViewSettings;

// The cached instance, made on first use; null (reported once per capture) when the material cannot
// be loaded, is not a post-process material or cannot be instanced.
UMaterialInstanceDynamic* GetCaptureOutlineMaterial(bool bLog);
// Adds the outline instance with weight 1 to the view's blendables when the outline is on.
void ApplyCaptureOutline(const FSceneView& View, FCaptureViewSettings& Settings, bool bLog);
// Leaves the root set, forgets the instance and the failure.
void ReleaseCaptureOutlineMaterial();
