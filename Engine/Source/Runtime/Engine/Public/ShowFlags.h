// View modes of the game view and what each one does to the engine show flags. Game thread.
#pragma once
#include "CoreTypes.h"
#include "SceneView.h"

enum EViewModeIndex : int32
{
    VMI_Unlit = 2,
    VMI_Lit = 3,
    VMI_LightingOnly = 5,
    VMI_Lit_DetailLighting = 16,
};

// True for the view modes the game view can show.
bool IsValidViewModeIndex(int32 ViewModeIndex);

// Sets the flags a view mode decides (Lighting, Materials) and leaves the others alone.
void ApplyViewMode(EViewModeIndex ViewModeIndex, FEngineShowFlags& EngineShowFlags);
