// The gizmo materials: translucent, unlit, tinted by their vector parameter "GizmoColor".
// Registered as assets under /Engine/InteractiveToolsFramework/Materials. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"

class UMaterialInterface;
class UObject;

namespace GizmoMaterials
{
inline constexpr const char* GizmoMaterialPath =
    "/Engine/InteractiveToolsFramework/Materials/GizmoComponentMaterial";
inline constexpr const char* NotDimmedMaterialPath =
    "/Engine/InteractiveToolsFramework/Materials/GizmoComponentMaterial_NotDimmed";

// Registers both materials once; later calls do nothing.
void RegisterGizmoMaterials();
// The standard gizmo material instance of Color (an instance of the gizmo material), inside Outer.
UMaterialInterface* MakeGizmoMaterialInstance(const FLinearColor& Color, UObject* Outer);
} // namespace GizmoMaterials
