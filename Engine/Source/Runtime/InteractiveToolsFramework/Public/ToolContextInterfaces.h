// What an interactive-tools context asks of its host: the queries and transactions interfaces,
// the camera view state, snapping and the gizmo mode and coordinate-system enums. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Quat.h"
#include "Math/Vector.h"
#include "UObject/ObjectMacros.h"
#include <memory>
#include <vector>

class AActor;
class UActorComponent;
class UInteractiveGizmoManager;
class UInteractiveToolManager;
class UMaterialInterface;
class UToolTargetManager;
class UWorld;

// The values are plain choices, not bit flags: Translation | Rotation would give 3, which is
// Scale.
enum class EToolContextTransformGizmoMode : uint8
{
    NoGizmo = 0,
    Translation = 1,
    Rotation = 2,
    Scale = 3,
    Combined = 8,
};

enum class EToolContextCoordinateSystem : uint8
{
    World = 0,
    Local = 1,
    Screen = 2,
};

// The parts a combined transform gizmo is built from.
enum class ETransformGizmoSubElements : uint32
{
    None = 0,
    // Each single part owns one bit, from 1 << 1 up to 1 << 18, and bit 0 belongs to no part. The
    // groups are ORs of those bits: TranslateAllAxes is 2 | 4 | 8 = 14.
    TranslateAxisX = 1 << 1,
    TranslateAxisY = 1 << 2,
    TranslateAxisZ = 1 << 3,
    TranslateAllAxes = TranslateAxisX | TranslateAxisY | TranslateAxisZ,
    TranslatePlaneXY = 1 << 4,
    TranslatePlaneXZ = 1 << 5,
    TranslatePlaneYZ = 1 << 6,
    TranslateAllPlanes = TranslatePlaneXY | TranslatePlaneXZ | TranslatePlaneYZ,
    RotateAxisX = 1 << 7,
    RotateAxisY = 1 << 8,
    RotateAxisZ = 1 << 9,
    RotateAllAxes = RotateAxisX | RotateAxisY | RotateAxisZ,
    ScaleAxisX = 1 << 10,
    ScaleAxisY = 1 << 11,
    ScaleAxisZ = 1 << 12,
    ScaleAllAxes = ScaleAxisX | ScaleAxisY | ScaleAxisZ,
    // The scale planes run YZ, XZ, XY, the reverse of the translate planes, so a scale plane bit
    // can't be had by shifting a translate plane bit by a fixed amount.
    ScalePlaneYZ = 1 << 13,
    ScalePlaneXZ = 1 << 14,
    ScalePlaneXY = 1 << 15,
    ScaleAllPlanes = ScalePlaneYZ | ScalePlaneXZ | ScalePlaneXY,
    ScaleUniform = 1 << 16,
    FreeTranslate = 1 << 17,
    FreeRotate = 1 << 18,
    StandardTranslateRotate = TranslateAllAxes | TranslateAllPlanes | RotateAllAxes,
    TranslateRotateUniformScale = TranslateAllAxes | TranslateAllPlanes | RotateAllAxes | ScaleUniform,
    // FreeTranslate and FreeRotate are left out in spite of the name. A caller who wants them has
    // to OR them in, as the gizmo tests do with FreeTranslate.
    FullTranslateRotateScale =
        TranslateAllAxes | TranslateAllPlanes | RotateAllAxes | ScaleAllAxes | ScaleAllPlanes | ScaleUniform,
};
// A scoped enum has no | of its own, so callers need these operators to combine elements outside
// the enum body.
VELMORA_ENUM_FLAG_OPERATORS(ETransformGizmoSubElements)

enum class EStandardToolContextMaterials : uint8
{
    VertexColorMaterial = 1,
};

enum class EViewInteractionState : uint8
{
    None = 0,
    Hovered = 1,
    Focused = 2,
};

// With the default orientation the camera looks along +X, with +Y to its right and +Z up. A pitch
// of -90 degrees makes Forward() point down -Z.
struct FViewCameraState
{
    FVector Position = FVector::ZeroVector;
    FQuat Orientation = FQuat::Identity;
    // Degrees.
    float HorizontalFOVDegrees = 90.0f;
    float OrthoWorldCoordinateWidth = 1.0f;
    float AspectRatio = 1.0f;
    bool bIsOrthographic = false;
    bool bIsVR = false;

    FVector Forward() const { return Orientation.GetAxisX(); }
    FVector Right() const { return Orientation.GetAxisY(); }
    FVector Up() const { return Orientation.GetAxisZ(); }
};

// Each grid has its own switch, all off by default. The position and angle grids start at zero, so
// a reader must check the switch before dividing by a grid size.
struct FToolContextSnappingConfiguration
{
    bool bEnablePositionGridSnapping = false;
    FVector PositionGridDimensions = FVector::ZeroVector;
    bool bEnableRotationGridSnapping = false;
    FVector RotationGridAngles = FVector::ZeroVector;
    bool bEnableScaleGridSnapping = false;
    float ScaleGridSize = 1.0f;
    bool bEnableAbsoluteWorldSnapping = false;
};

// Holds plain pointers and owns nothing. A host may fill in just part of it, so a reader must
// expect null managers and empty selections.
struct FToolBuilderState
{
    UWorld* World = nullptr;
    UInteractiveToolManager* ToolManager = nullptr;
    UToolTargetManager* TargetManager = nullptr;
    UInteractiveGizmoManager* GizmoManager = nullptr;
    std::vector<AActor*> SelectedActors;
    std::vector<UActorComponent*> SelectedComponents;
};

// Answers of the host, in this order.
class IToolsContextQueriesAPI
{
public:
    virtual ~IToolsContextQueriesAPI() = default;
    virtual UWorld* GetCurrentEditingWorld() const = 0;
    virtual void GetCurrentSelectionState(FToolBuilderState& StateOut) const = 0;
    virtual void GetCurrentViewState(FViewCameraState& StateOut) const = 0;
    virtual EToolContextCoordinateSystem GetCurrentCoordinateSystem() const = 0;
    virtual EToolContextTransformGizmoMode GetCurrentTransformGizmoMode() const = 0;
    virtual FToolContextSnappingConfiguration GetCurrentSnappingSettings() const = 0;
    // The result can be null when the host has no such material.
    virtual UMaterialInterface* GetStandardMaterial(EStandardToolContextMaterials MaterialType) const = 0;
    // An opaque handle, which keeps the host's viewport type out of this interface; it may be
    // null.
    virtual void* GetHoveredViewport() const = 0;
    virtual void* GetFocusedViewport() const = 0;
};

// A recorded change; the host owns it once appended.
class FToolCommandChange
{
public:
    // Changes are held and deleted through unique_ptr to this base, so the destructor has to be
    // virtual.
    virtual ~FToolCommandChange() = default;
    virtual FString ToString() const = 0;
};

enum class EToolMessageLevel : uint8
{
    Internal,
    UserMessage,
    UserNotification,
    UserWarning,
    UserError,
};

struct FSelectedObjectsChangeList
{
    std::vector<AActor*> Actors;
};

class IToolsContextTransactionsAPI
{
public:
    // A context can be initialized with a null transactions interface, as the gizmo tests do, so
    // code that gets it from the context must check it first.
    virtual ~IToolsContextTransactionsAPI() = default;
    virtual void DisplayMessage(const FString& Message, EToolMessageLevel Level) = 0;
    virtual void PostInvalidation() = 0;
    virtual void BeginUndoTransaction(const FString& Description) = 0;
    virtual void EndUndoTransaction() = 0;
    // Change is moved in, so the caller's pointer is empty afterwards and must not be used.
    virtual void AppendChange(UObject* TargetObject, std::unique_ptr<FToolCommandChange> Change,
                              const FString& Description) = 0;
    virtual bool RequestSelectionChange(const FSelectedObjectsChangeList& SelectionChange) = 0;
};

// What gizmos call to record their edits; the gizmo manager forwards to the host.
class IToolContextTransactionProvider
{
public:
    // Has the same three undo calls as the host's interface but no messages, invalidation or
    // selection changes, so a gizmo that records edits needs no more than this.
    virtual ~IToolContextTransactionProvider() = default;
    virtual void BeginUndoTransaction(const FString& Description) = 0;
    virtual void EndUndoTransaction() = 0;
    virtual void AppendChange(UObject* TargetObject, std::unique_ptr<FToolCommandChange> Change,
                              const FString& Description) = 0;
};
