// The combined transform gizmo: an actor with one handle per element, and one sub-gizmo per
// handle that turns a drag into a new transform for the active target (a UTransformProxy).
// Drag math: README.md beside this module. Game thread.
#pragma once
#include "CoreTypes.h"
#include "GameFramework/Actor.h"
#include "InputRouter.h"
#include "Math/Transform.h"
#include "ToolContextInterfaces.h"
#include "UObject/Object.h"
#include <vector>

class UCombinedTransformGizmo;
class UGizmoBaseComponent;
class UGizmoViewContext;
class UInteractiveGizmoManager;
class UPrimitiveComponent;
class UTransformProxy;

class UInteractiveGizmo : public UObject
{
    VELMORA_CLASS(UInteractiveGizmo, UObject)

    virtual void Setup() {}
    virtual void Shutdown() {}
    virtual void Tick(float) {}
    UInteractiveGizmoManager* GetGizmoManager() const { return Manager; }
    void SetGizmoManager(UInteractiveGizmoManager* InManager) { Manager = InManager; }
    const std::vector<UInputBehavior*>& GetInputBehaviors() const { return Behaviors; }
    void AddReferencedObjects(FReferenceCollector& Collector) override;

protected:
    UInteractiveGizmoManager* Manager = nullptr;
    std::vector<UInputBehavior*> Behaviors;
};

// A handle component as a click target: a press hits it when its line trace does.
class UGizmoComponentHitTarget : public UObject
{
    VELMORA_CLASS(UGizmoComponentHitTarget, UObject)

    FInputRayHit IsHit(const FRay& Ray) const;
    void AddReferencedObjects(FReferenceCollector& Collector) override;

    UPrimitiveComponent* Component = nullptr;
};

// Shared part of the sub-gizmos: the click-drag behaviour on one handle, and the frame the drag
// is measured in (taken at the press).
class USubTransformGizmo : public UInteractiveGizmo, public IClickDragBehaviorTarget
{
    VELMORA_CLASS(USubTransformGizmo, UInteractiveGizmo)

    void Initialize(UCombinedTransformGizmo* InParent, UPrimitiveComponent* Handle, int32 InAxis);
    FInputRayHit CanBeginClickDragSequence(const FRay& PressPos) override;
    void OnClickPress(const FRay& PressPos) override;
    void OnClickDrag(const FRay& DragPos) override;
    void OnClickRelease(const FRay& ReleasePos) override;
    void OnTerminateDragSequence() override;
    void AddReferencedObjects(FReferenceCollector& Collector) override;

    UGizmoComponentHitTarget* HitTarget = nullptr;
    UClickDragInputBehavior* MouseBehavior = nullptr;
    // 0 X, 1 Y, 2 Z: the axis (or the plane's normal) in the gizmo's frame; -1 for camera-plane drags.
    int32 Axis = -1;

protected:
    // The new target transform for a drag ray, from the transform at the press.
    virtual bool ComputeTransform(const FRay& Ray, FTransform& OutTransform) = 0;
    virtual bool BeginDrag(const FRay& Ray) = 0;
    // The world line a drag would measure along for a press on Frame; zero for plane and ring drags.
    virtual FVector DragLineDirection(const FTransform& Frame) const;
    FVector AxisDirection(int32 AxisIndex) const;
    FVector CameraForward() const;

    UCombinedTransformGizmo* Parent = nullptr;
    FTransform StartTransform;
    bool bDragging = false;
};

// Translation along one axis: the ray's closest point on the axis line.
class UAxisPositionGizmo : public USubTransformGizmo
{
    VELMORA_CLASS(UAxisPositionGizmo, USubTransformGizmo)

protected:
    bool BeginDrag(const FRay& Ray) override;
    bool ComputeTransform(const FRay& Ray, FTransform& OutTransform) override;
    FVector DragLineDirection(const FTransform& Frame) const override;

private:
    double StartParameter = 0.0;
};

// Translation in a plane (normal Axis) or, for Axis -1, in the camera plane: ray-plane hits.
class UPlanePositionGizmo : public USubTransformGizmo
{
    VELMORA_CLASS(UPlanePositionGizmo, USubTransformGizmo)

protected:
    bool BeginDrag(const FRay& Ray) override;
    bool ComputeTransform(const FRay& Ray, FTransform& OutTransform) override;

private:
    FVector PlaneNormal = FVector(0, 0, 1);
    FVector StartHit = FVector::ZeroVector;
};

// Rotation about one axis: the signed angle between the press and drag points on its plane.
class UAxisAngleGizmo : public USubTransformGizmo
{
    VELMORA_CLASS(UAxisAngleGizmo, USubTransformGizmo)

protected:
    bool BeginDrag(const FRay& Ray) override;
    bool ComputeTransform(const FRay& Ray, FTransform& OutTransform) override;

private:
    FVector StartVector = FVector::ZeroVector;
    FVector RotationAxis = FVector(0, 0, 1);
};

enum class EScaleGizmoKind : uint8
{
    Axis,
    Plane,
    Uniform,
};

// Scaling: the ratio of the drag point's distance from the pivot to the press point's, along
// the axis (Axis), in the plane (Plane) or in the camera plane (Uniform).
class UScaleGizmo : public USubTransformGizmo
{
    VELMORA_CLASS(UScaleGizmo, USubTransformGizmo)

    EScaleGizmoKind Kind = EScaleGizmoKind::Axis;

protected:
    bool BeginDrag(const FRay& Ray) override;
    bool ComputeTransform(const FRay& Ray, FTransform& OutTransform) override;
    FVector DragLineDirection(const FTransform& Frame) const override;

private:
    double StartMeasure = 0.0;
    FVector PlaneNormal = FVector(0, 0, 1);
    double Measure(const FRay& Ray, bool& bOk) const;
};

// The gizmo's actor: one handle per element (null for elements it was not built with).
class ACombinedTransformGizmoActor : public AActor
{
    VELMORA_CLASS(ACombinedTransformGizmoActor, AActor)
    ACombinedTransformGizmoActor();

    // Makes the handles of Elements, attached to the root, with the view context for their size.
    void CreateHandles(ETransformGizmoSubElements Elements, UGizmoViewContext* ViewContext);

    UGizmoBaseComponent* TranslateX = nullptr;
    UGizmoBaseComponent* TranslateY = nullptr;
    UGizmoBaseComponent* TranslateZ = nullptr;
    UGizmoBaseComponent* TranslateYZ = nullptr;
    UGizmoBaseComponent* TranslateXZ = nullptr;
    UGizmoBaseComponent* TranslateXY = nullptr;
    UGizmoBaseComponent* RotateX = nullptr;
    UGizmoBaseComponent* RotateY = nullptr;
    UGizmoBaseComponent* RotateZ = nullptr;
    UGizmoBaseComponent* RotationSphere = nullptr;
    UGizmoBaseComponent* FreeRotateHandle = nullptr;
    UGizmoBaseComponent* FreeTranslateHandle = nullptr;
    UGizmoBaseComponent* UniformScale = nullptr;
    UGizmoBaseComponent* AxisScaleX = nullptr;
    UGizmoBaseComponent* AxisScaleY = nullptr;
    UGizmoBaseComponent* AxisScaleZ = nullptr;
    UGizmoBaseComponent* PlaneScaleYZ = nullptr;
    UGizmoBaseComponent* PlaneScaleXZ = nullptr;
    UGizmoBaseComponent* PlaneScaleXY = nullptr;
};

class UCombinedTransformGizmo : public UInteractiveGizmo
{
    VELMORA_CLASS(UCombinedTransformGizmo, UInteractiveGizmo)

    // Spawns the actor in World and builds one sub-gizmo per handle. False without a world.
    bool SetupGizmo(UWorld* World, ETransformGizmoSubElements InElements);
    void Shutdown() override;
    void Tick(float DeltaTime) override;

    // The target the drags move; the gizmo jumps to its transform.
    void SetActiveTarget(UTransformProxy* Target,
                         IToolContextTransactionProvider* TransactionProvider = nullptr);
    void ClearActiveTarget();
    UTransformProxy* GetActiveTarget() const { return ActiveTarget; }
    // Take the coordinate system and the shown handles from the host's queries.
    void SetUseContextCoordinateSystem(bool bUse) { bUseContextCoordinateSystem = bUse; }
    void SetUseContextGizmoMode(bool bUse) { bUseContextGizmoMode = bUse; }
    bool GetUseContextCoordinateSystem() const { return bUseContextCoordinateSystem; }
    bool GetUseContextGizmoMode() const { return bUseContextGizmoMode; }
    void SetVisibility(bool bVisible);
    bool IsVisible() const { return bVisible; }
    // Moves the gizmo and the target through the drag path: begin edit, set, end edit.
    void SetNewGizmoTransform(const FTransform& NewTransform, bool bKeepGizmoUnscaled = true);
    // Places the gizmo without touching the target.
    void ReinitializeGizmoTransform(const FTransform& NewTransform, bool bKeepGizmoUnscaled = true);
    FTransform GetGizmoTransform() const;
    ACombinedTransformGizmoActor* GetGizmoActor() const { return GizmoActor; }
    const std::vector<USubTransformGizmo*>& GetSubGizmos() const { return SubGizmos; }
    ETransformGizmoSubElements GetElements() const { return Elements; }
    // World axes, or the gizmo's own under the local coordinate system (scaling is always local).
    bool IsLocalCoordinateSystem() const;
    const IToolsContextQueriesAPI* GetQueries() const;

    // Called by the sub-gizmos during a drag.
    void BeginDragEdit();
    void ApplyDragTransform(const FTransform& NewTransform);
    void EndDragEdit();

    void AddReferencedObjects(FReferenceCollector& Collector) override;

private:
    void UpdateHandleVisibility();
    template <class T> T* AddSubGizmo(UPrimitiveComponent* Handle, int32 Axis);

    ACombinedTransformGizmoActor* GizmoActor = nullptr;
    UTransformProxy* ActiveTarget = nullptr;
    IToolContextTransactionProvider* TransactionProvider = nullptr;
    std::vector<USubTransformGizmo*> SubGizmos;
    ETransformGizmoSubElements Elements = ETransformGizmoSubElements::None;
    FTransform CurrentTransform;
    bool bUseContextCoordinateSystem = true;
    bool bUseContextGizmoMode = true;
    bool bVisible = true;
    bool bInDrag = false;
};
