// Names, log categories and the wall-actor test of the run-time gizmo. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Logging/LogMacros.h"

class UObject;

DECLARE_LOG_CATEGORY_EXTERN(LogRTGizmo, Log, All);
DECLARE_LOG_CATEGORY_EXTERN(LogRTGizmoMoveCollision, Log, All);

namespace RTGizmoNames
{
// Component tags.
inline constexpr const char* MoveCollisionProxyTag = "RTGizmoMoveCollisionProxy";
inline constexpr const char* OutlineProxyTag = "RTGizmoOutlineProxy";
inline constexpr const char* LightEditorHelperTag = "LightEditorHelper";
// Actor tags of the light kinds.
inline constexpr const char* PointLightTag = "PointLight";
inline constexpr const char* SpotLightTag = "SpotLight";
inline constexpr const char* RectAreaLightTag = "RectAreaLight";
// Trace tags.
inline constexpr const char* MoveCollisionTraceTag = "RTGizmoMoveCollision";
inline constexpr const char* AxisDetectTraceTag = "RTGizmoAxisDetect";
inline constexpr const char* FreeTranslateTraceTag = "RTGizmoFreeTranslateHit";
} // namespace RTGizmoNames

// True when the object's class or a super class has a name containing "DynamicStaticActor"
// (case ignored): the walls and cover panels of the model import. False for null.
bool IsDynamicStaticActorClass(const UObject* Object);
// The same test for any fragment of a class name.
bool ClassNameChainContains(const UObject* Object, const char* Fragment);
