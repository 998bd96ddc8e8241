/*
 * Validates raw view mode numbers and turns a view mode into show flags: only unlit disables
 * lighting, and the two lighting-only modes disable materials.
 */
#include "ShowFlags.h"

bool IsValidViewModeIndex(int32 ViewModeIndex)
{
    switch (ViewModeIndex)
    {
    case VMI_Unlit:
    case VMI_Lit:
    case VMI_LightingOnly:
    case VMI_Lit_DetailLighting:
        return true;
    default:
        return false;
    }
}

void ApplyViewMode(EViewModeIndex ViewModeIndex, FEngineShowFlags& EngineShowFlags)
{
    EngineShowFlags.Lighting = ViewModeIndex != VMI_Unlit;
    EngineShowFlags.Materials = ViewModeIndex != VMI_LightingOnly && ViewModeIndex != VMI_Lit_DetailLighting;
}
