// USceneComponent: a component with a transform relative to its attach parent, a cached world
// transform, children, mobility and visibility. Game thread.
#pragma once
#include "Components/ActorComponent.h"
#include "Components/AttachmentRules.h"
#include "Math/BoxSphereBounds.h"
#include "Math/Quat.h"
#include "Math/Rotator.h"
#include "Math/Transform.h"
#include "Math/Vector.h"
#include <vector>

class USceneComponent : public UActorComponent
{
    VELMORA_CLASS(USceneComponent, UActorComponent)
    USceneComponent();

    // Relative transform: to the attach parent, or to the world without one.
    const FVector& GetRelativeLocation() const { return RelativeLocation; }
    const FRotator& GetRelativeRotation() const { return RelativeRotation; }
    const FVector& GetRelativeScale3D() const { return RelativeScale3D; }
    FTransform GetRelativeTransform() const;
    void SetRelativeLocation(const FVector& NewLocation);
    void SetRelativeRotation(const FRotator& NewRotation);
    void SetRelativeRotation(const FQuat& NewRotation);
    void SetRelativeScale3D(const FVector& NewScale3D);
    void SetRelativeLocationAndRotation(const FVector& NewLocation, const FRotator& NewRotation);
    void SetRelativeTransform(const FTransform& NewTransform);

    // World transform, kept up to date whenever this component or a parent moves.
    const FTransform& GetComponentTransform() const { return ComponentToWorld; }
    FVector GetComponentLocation() const { return ComponentToWorld.GetLocation(); }
    FRotator GetComponentRotation() const { return ComponentToWorld.Rotator(); }
    FQuat GetComponentQuat() const { return ComponentToWorld.GetRotation(); }
    FVector GetComponentScale() const { return ComponentToWorld.GetScale3D(); }
    FVector GetForwardVector() const;
    FVector GetRightVector() const;
    FVector GetUpVector() const;
    void SetWorldLocation(const FVector& NewLocation);
    void SetWorldRotation(const FRotator& NewRotation);
    void SetWorldRotation(const FQuat& NewRotation);
    void SetWorldScale3D(const FVector& NewScale);
    void SetWorldLocationAndRotation(const FVector& NewLocation, const FRotator& NewRotation);
    void SetWorldTransform(const FTransform& NewTransform);

    // Before registration: names the parent to attach to when the component registers, keeping
    // the relative transform. An attachment that would form a cycle is refused.
    void SetupAttachment(USceneComponent* InParent);
    // Attaches now; false (nothing changed) for a null parent, itself or a descendant.
    bool AttachToComponent(USceneComponent* Parent, const FAttachmentTransformRules& AttachmentRules);
    void DetachFromComponent(const FDetachmentTransformRules& DetachmentRules);
    USceneComponent* GetAttachParent() const { return AttachParent; }
    const std::vector<USceneComponent*>& GetAttachChildren() const { return AttachChildren; }
    int32 GetNumChildrenComponents() const { return static_cast<int32>(AttachChildren.size()); }
    USceneComponent* GetChildComponent(int32 ChildIndex) const;
    // Direct children, or every descendant depth first; appended to Children.
    void GetChildrenComponents(bool bIncludeAllDescendants, std::vector<USceneComponent*>& Children) const;
    bool IsAttachedTo(const USceneComponent* TestComp) const;

    EComponentMobility Mobility = EComponentMobility::Movable;
    void SetMobility(EComponentMobility NewMobility);

    // Visible means the visible flag is set and the component is not hidden in game.
    bool IsVisible() const { return bVisible && !bHiddenInGame; }
    bool GetVisibleFlag() const { return bVisible; }
    void SetVisibility(bool bNewVisibility, bool bPropagateToChildren = false);
    void ToggleVisibility(bool bPropagateToChildren = false);
    void SetHiddenInGame(bool bNewHidden, bool bPropagateToChildren = false);

    // World-space bounds, recomputed with every world-transform change.
    const FBoxSphereBounds& GetBounds() const { return Bounds; }
    // Bounds of this component's content under LocalToWorld; a bare scene component is a point.
    virtual FBoxSphereBounds CalcBounds(const FTransform& LocalToWorld) const;
    void UpdateBounds();

    bool bVisible = true;
    bool bHiddenInGame = false;

protected:
    void OnRegister() override;
    void OnUnregister() override;
    void OnComponentDestroyed(bool bDestroyingHierarchy) override;
    // Hooks for components with a render or collision state; call Super's versions.
    virtual void OnUpdateTransform();
    virtual void OnVisibilityChanged();
    virtual void OnHiddenInGameChanged();
    virtual void OnAttachmentChanged() {}

private:
    void UpdateComponentToWorld();
    void DetachChild(USceneComponent* Child);
    void SetRelativeTransformInternal(const FTransform& NewTransform);

    FVector RelativeLocation = FVector::ZeroVector;
    FRotator RelativeRotation = FRotator::ZeroRotator;
    FVector RelativeScale3D = FVector::OneVector;
    FTransform ComponentToWorld;
    FBoxSphereBounds Bounds;
    USceneComponent* AttachParent = nullptr;
    std::vector<USceneComponent*> AttachChildren;
};
