/*
 * Maintains a tree of components, each storing a transform relative to its parent and a cached
 * world transform. Transform setters write the relative fields, converting from world space first
 * where needed, then call UpdateComponentToWorld, which refreshes the cache and bounds and carries
 * the change down to the children. Attaching and detaching must keep AttachParent and the parent's
 * AttachChildren in step, since one is followed upwards and the other downwards. Visibility and
 * hidden flags are held per component and reach descendants only on request.
 */
#include "Components/SceneComponent.h"
#include "Collision/CollisionBroadphase.h"

#include "GameFramework/Actor.h"
#include "UObject/ReflectionBuilder.h"
#include <algorithm>

VELMORA_REGISTER_CLASS(USceneComponent, "Engine")
{
    Class.Property("Mobility", &USceneComponent::Mobility)
        .Property("bVisible", &USceneComponent::bVisible)
        .Property("bHiddenInGame", &USceneComponent::bHiddenInGame)
        .Property("AttachParent", &USceneComponent::AttachParent,
                  EPropertyFlags::Private | EPropertyFlags::ReadOnly)
        .Property("AttachChildren", &USceneComponent::AttachChildren,
                  EPropertyFlags::Private | EPropertyFlags::ReadOnly);
    Class.Function("GetRelativeTransform", &USceneComponent::GetRelativeTransform,
                   EFunctionFlags::ScriptCallable);
    Class.Function("SetRelativeTransform", &USceneComponent::SetRelativeTransform, {"NewTransform"});
    Class.Function("SetRelativeLocation", &USceneComponent::SetRelativeLocation, {"NewLocation"});
    // The function is overloaded for FRotator and FQuat, so the cast selects the one to register;
    // SetWorldRotation below needs the same.
    Class.Function(
        "SetRelativeRotation",
        static_cast<void (USceneComponent::*)(const FRotator&)>(&USceneComponent::SetRelativeRotation),
        {"NewRotation"});
    Class.Function("SetRelativeScale3D", &USceneComponent::SetRelativeScale3D, {"NewScale3D"});
    Class.Function("GetComponentTransform", &USceneComponent::GetComponentTransform,
                   EFunctionFlags::ScriptCallable);
    Class.Function("GetComponentLocation", &USceneComponent::GetComponentLocation,
                   EFunctionFlags::ScriptCallable);
    Class.Function("GetComponentRotation", &USceneComponent::GetComponentRotation,
                   EFunctionFlags::ScriptCallable);
    Class.Function("GetComponentScale", &USceneComponent::GetComponentScale, EFunctionFlags::ScriptCallable);
    Class.Function("SetWorldTransform", &USceneComponent::SetWorldTransform, {"NewTransform"});
    Class.Function("SetWorldLocation", &USceneComponent::SetWorldLocation, {"NewLocation"});
    Class.Function(
        "SetWorldRotation",
        static_cast<void (USceneComponent::*)(const FRotator&)>(&USceneComponent::SetWorldRotation),
        {"NewRotation"});
    Class.Function("SetWorldScale3D", &USceneComponent::SetWorldScale3D, {"NewScale"});
    Class.Function("GetAttachParent", &USceneComponent::GetAttachParent, EFunctionFlags::ScriptCallable);
    Class.Function("GetNumChildrenComponents", &USceneComponent::GetNumChildrenComponents,
                   EFunctionFlags::ScriptCallable);
    Class.Function("GetChildComponent", &USceneComponent::GetChildComponent, {"ChildIndex"});
    Class.Function("SetMobility", &USceneComponent::SetMobility, {"NewMobility"});
    Class.Function("IsVisible", &USceneComponent::IsVisible, EFunctionFlags::ScriptCallable);
    Class
        .Function("SetVisibility", &USceneComponent::SetVisibility,
                  {"bNewVisibility", "bPropagateToChildren"})
        .Default("bPropagateToChildren", "false");
    Class.Function("ToggleVisibility", &USceneComponent::ToggleVisibility, {"bPropagateToChildren"})
        .Default("bPropagateToChildren", "false");
    Class
        .Function("SetHiddenInGame", &USceneComponent::SetHiddenInGame, {"NewHidden", "bPropagateToChildren"})
        .Default("bPropagateToChildren", "false");
}

namespace
{
// Turns a world scale into a parent-relative one, axis by axis: a wanted 6 under a parent scale of
// 2 gives 3. Multiplying by the reciprocal leaves the treatment of a zero parent axis to
// GetSafeScaleReciprocal.
FVector DivideScale(const FVector& Scale, const FVector& ParentScale)
{
    return Scale * FTransform::GetSafeScaleReciprocal(ParentScale);
}
} // namespace

USceneComponent::USceneComponent()
{
    // Only a component created directly inside an actor announces itself, and class default
    // objects are left out because they act as templates rather than live components.
    if (AActor* Owner = Cast<AActor>(GetOuter()); Owner && !HasAnyFlags(RF_ClassDefaultObject))
    {
        Owner->OnSceneComponentCreated(this);
    }
}

// Rebuilt from the three relative fields on each call; those fields are the stored truth, and the
// world transform is derived from them.
FTransform USceneComponent::GetRelativeTransform() const
{
    return FTransform(FQuat(RelativeRotation), RelativeLocation, RelativeScale3D);
}

void USceneComponent::SetRelativeLocation(const FVector& NewLocation)
{
    RelativeLocation = NewLocation;
    UpdateComponentToWorld();
}

void USceneComponent::SetRelativeRotation(const FRotator& NewRotation)
{
    RelativeRotation = NewRotation;
    UpdateComponentToWorld();
}

// Rotation is stored as angles, so the quaternion is converted and may read back as a different
// set of angles for the same orientation.
void USceneComponent::SetRelativeRotation(const FQuat& NewRotation)
{
    SetRelativeRotation(NewRotation.Rotator());
}

void USceneComponent::SetRelativeScale3D(const FVector& NewScale3D)
{
    RelativeScale3D = NewScale3D;
    UpdateComponentToWorld();
}

// Both fields are written before the update, so the subtree is recomputed once instead of twice.
void USceneComponent::SetRelativeLocationAndRotation(const FVector& NewLocation, const FRotator& NewRotation)
{
    RelativeLocation = NewLocation;
    RelativeRotation = NewRotation;
    UpdateComponentToWorld();
}

void USceneComponent::SetRelativeTransform(const FTransform& NewTransform)
{
    SetRelativeTransformInternal(NewTransform);
    UpdateComponentToWorld();
}

// Writes the fields only. The caller must follow with UpdateComponentToWorld, or the cached world
// transform, the bounds and the children stay stale.
void USceneComponent::SetRelativeTransformInternal(const FTransform& NewTransform)
{
    RelativeLocation = NewTransform.GetLocation();
    RelativeRotation = NewTransform.Rotator();
    RelativeScale3D = NewTransform.GetScale3D();
}

// The axis vectors come from the cached world rotation, so they include the rotation of the
// parents.
FVector USceneComponent::GetForwardVector() const
{
    return ComponentToWorld.GetRotation().GetForwardVector();
}

FVector USceneComponent::GetRightVector() const
{
    return ComponentToWorld.GetRotation().GetRightVector();
}

FVector USceneComponent::GetUpVector() const
{
    return ComponentToWorld.GetRotation().GetUpVector();
}

// Stores the point in the parent's space. Under an unrotated, unscaled parent at X 100, a world X
// of 130 becomes a relative X of 30.
void USceneComponent::SetWorldLocation(const FVector& NewLocation)
{
    RelativeLocation = AttachParent
                           ? AttachParent->GetComponentTransform().InverseTransformPosition(NewLocation)
                           : NewLocation;
    UpdateComponentToWorld();
}

void USceneComponent::SetWorldRotation(const FRotator& NewRotation)
{
    SetWorldRotation(FQuat(NewRotation));
}

void USceneComponent::SetWorldRotation(const FQuat& NewRotation)
{
    // World rotation is the parent's times the relative one, so the parent's inverse goes on the
    // left. A wanted yaw of 120 under a parent yaw of 90 leaves 30.
    const FQuat Relative = AttachParent
                               ? AttachParent->GetComponentTransform().GetRotation().Inverse() * NewRotation
                               : NewRotation;
    RelativeRotation = Relative.Rotator();
    UpdateComponentToWorld();
}

void USceneComponent::SetWorldScale3D(const FVector& NewScale)
{
    RelativeScale3D =
        AttachParent ? DivideScale(NewScale, AttachParent->GetComponentTransform().GetScale3D()) : NewScale;
    UpdateComponentToWorld();
}

void USceneComponent::SetWorldLocationAndRotation(const FVector& NewLocation, const FRotator& NewRotation)
{
    // Passing the current world scale keeps the component's size, while its relative scale is
    // derived again from that value.
    SetWorldTransform(FTransform(FQuat(NewRotation), NewLocation, ComponentToWorld.GetScale3D()));
}

void USceneComponent::SetWorldTransform(const FTransform& NewTransform)
{
    // Without a parent, relative and world space are the same, so the transform can be stored as
    // it is.
    if (!AttachParent)
    {
        SetRelativeTransform(NewTransform);
        return;
    }
    // Location, rotation and scale are taken apart rather than through the inverse parent
    // transform, which is exact only for uniform parent scale.
    const FTransform& ParentToWorld = AttachParent->GetComponentTransform();
    RelativeLocation = ParentToWorld.InverseTransformPosition(NewTransform.GetLocation());
    RelativeRotation = (ParentToWorld.GetRotation().Inverse() * NewTransform.GetRotation()).Rotator();
    RelativeScale3D = DivideScale(NewTransform.GetScale3D(), ParentToWorld.GetScale3D());
    UpdateComponentToWorld();
}

// Keeps the current relative values, which from then on are measured from InParent. The result of
// the attachment is not returned, so callers who need it should use AttachToComponent.
void USceneComponent::SetupAttachment(USceneComponent* InParent)
{
    AttachToComponent(InParent, FAttachmentTransformRules::KeepRelativeTransform);
}

// Returns true when the component ends up under Parent, including when it was there already, and
// false when the parent is refused. A move from one parent to another needs no separate detach.
bool USceneComponent::AttachToComponent(USceneComponent* Parent,
                                        const FAttachmentTransformRules& AttachmentRules)
{
    // Refusing itself and its own descendants keeps the tree free of cycles. IsAttachedTo and
    // UpdateComponentToWorld follow the links until they run out, so a cycle would never let them
    // finish.
    if (!Parent || Parent == this || Parent->IsAttachedTo(this))
    {
        return false;
    }
    // Returns before the rules are looked at, so attaching again to the same parent with other
    // rules does not move the component.
    if (Parent == AttachParent)
    {
        return true;
    }
    const FTransform OldWorld = ComponentToWorld;
    // The old parent must drop this component first, or it would go on updating a child that now
    // belongs to another parent.
    if (AttachParent)
    {
        AttachParent->DetachChild(this);
    }
    AttachParent = Parent;
    Parent->AttachChildren.push_back(this);

    const FTransform& ParentToWorld = Parent->GetComponentTransform();
    // Chooses separately for location, rotation and scale. All candidates are computed before the
    // call, and they must share one type because the return type is deduced from them.
    auto Pick = [](EAttachmentRule Rule, const auto& Keep, const auto& World, const auto& Snap)
    {
        switch (Rule)
        {
        case EAttachmentRule::KeepWorld:
            return World;
        case EAttachmentRule::SnapToTarget:
            return Snap;
        case EAttachmentRule::KeepRelative:
        default:
            return Keep;
        }
    };
    // Take a component at relative and world X 50 and a new unrotated, unscaled parent at X 20.
    // KeepWorld stores 30 and stays at 50, KeepRelative keeps 50 and moves to 70, and SnapToTarget
    // stores 0 and lands at 20.
    RelativeLocation =
        Pick(AttachmentRules.LocationRule, RelativeLocation,
             ParentToWorld.InverseTransformPosition(OldWorld.GetLocation()), FVector::ZeroVector);
    RelativeRotation = Pick(AttachmentRules.RotationRule, RelativeRotation,
                            (ParentToWorld.GetRotation().Inverse() * OldWorld.GetRotation()).Rotator(),
                            FRotator::ZeroRotator);
    RelativeScale3D =
        Pick(AttachmentRules.ScaleRule, RelativeScale3D,
             DivideScale(OldWorld.GetScale3D(), ParentToWorld.GetScale3D()), FVector::OneVector);
    UpdateComponentToWorld();
    // Called after the transforms are refreshed, so an override sees the new parent and the final
    // position.
    OnAttachmentChanged();
    return true;
}

// Does nothing without a parent. A part whose rule is not KeepWorld keeps its relative value,
// which is then read as a world value: relative X 30 under a plain parent at X 100 becomes world
// 30, whereas KeepWorld stores 130.
void USceneComponent::DetachFromComponent(const FDetachmentTransformRules& DetachmentRules)
{
    if (!AttachParent)
    {
        return;
    }
    const FTransform OldWorld = ComponentToWorld;
    // Both sides of the link are cut before UpdateComponentToWorld runs, which would otherwise
    // still apply the parent's transform.
    AttachParent->DetachChild(this);
    AttachParent = nullptr;
    if (DetachmentRules.LocationRule == EDetachmentRule::KeepWorld)
    {
        RelativeLocation = OldWorld.GetLocation();
    }
    if (DetachmentRules.RotationRule == EDetachmentRule::KeepWorld)
    {
        RelativeRotation = OldWorld.Rotator();
    }
    if (DetachmentRules.ScaleRule == EDetachmentRule::KeepWorld)
    {
        RelativeScale3D = OldWorld.GetScale3D();
    }
    UpdateComponentToWorld();
    OnAttachmentChanged();
}

// Edits only the parent's list; the caller has to reset or replace the child's AttachParent. The
// remaining children keep their order, but those after the removed one move down an index.
void USceneComponent::DetachChild(USceneComponent* Child)
{
    AttachChildren.erase(std::remove(AttachChildren.begin(), AttachChildren.end(), Child),
                         AttachChildren.end());
}

USceneComponent* USceneComponent::GetChildComponent(int32 ChildIndex) const
{
    if (ChildIndex < 0 || ChildIndex >= GetNumChildrenComponents())
    {
        return nullptr;
    }
    return AttachChildren[static_cast<size_t>(ChildIndex)];
}

// Appends to Children without clearing it. With descendants included, the order is depth first,
// each child coming before its own children.
void USceneComponent::GetChildrenComponents(bool bIncludeAllDescendants,
                                            std::vector<USceneComponent*>& Children) const
{
    for (USceneComponent* Child : AttachChildren)
    {
        if (!Child)
        {
            continue;
        }
        Children.push_back(Child);
        if (bIncludeAllDescendants)
        {
            Child->GetChildrenComponents(true, Children);
        }
    }
}

// Walks upwards from the parent, so a component does not count as attached to itself;
// AttachToComponent tests that case separately.
bool USceneComponent::IsAttachedTo(const USceneComponent* TestComp) const
{
    for (const USceneComponent* Parent = AttachParent; Parent; Parent = Parent->AttachParent)
    {
        if (Parent == TestComp)
        {
            return true;
        }
    }
    return false;
}

void USceneComponent::SetMobility(EComponentMobility NewMobility)
{
    if (Mobility != NewMobility)
    {
        Mobility = NewMobility;
        MarkRenderStateDirty();
    }
}

// The notification fires only if this component's own flag changes, but propagation runs
// regardless, which brings children that differ back into line.
void USceneComponent::SetVisibility(bool bNewVisibility, bool bPropagateToChildren)
{
    if (bVisible != bNewVisibility)
    {
        bVisible = bNewVisibility;
        OnVisibilityChanged();
    }
    if (bPropagateToChildren)
    {
        // The full list of descendants is gathered first and each is set without propagation, so
        // no subtree is walked twice.
        std::vector<USceneComponent*> Descendants;
        GetChildrenComponents(true, Descendants);
        for (USceneComponent* Child : Descendants)
        {
            Child->SetVisibility(bNewVisibility, false);
        }
    }
}

// Descendants receive this component's new value; their own flags are not flipped one by one.
void USceneComponent::ToggleVisibility(bool bPropagateToChildren)
{
    SetVisibility(!bVisible, bPropagateToChildren);
}

// Works like SetVisibility on a separate flag, so showing a component with one does not undo the
// other.
void USceneComponent::SetHiddenInGame(bool bNewHidden, bool bPropagateToChildren)
{
    if (bHiddenInGame != bNewHidden)
    {
        bHiddenInGame = bNewHidden;
        OnHiddenInGameChanged();
    }
    if (bPropagateToChildren)
    {
        std::vector<USceneComponent*> Descendants;
        GetChildrenComponents(true, Descendants);
        for (USceneComponent* Child : Descendants)
        {
            Child->SetHiddenInGame(bNewHidden, false);
        }
    }
}

// The base component has no extent, so its bounds are a single point at its location. Classes with
// geometry override this.
FBoxSphereBounds USceneComponent::CalcBounds(const FTransform& LocalToWorld) const
{
    return FBoxSphereBounds(LocalToWorld.GetLocation(), FVector::ZeroVector, 0.0);
}

// Depends on ComponentToWorld being current. The broadphase is notified even if the new bounds
// equal the old ones.
void USceneComponent::UpdateBounds()
{
    Bounds = CalcBounds(ComponentToWorld);
    CollisionBroadphase::NotifyBoundsChanged();
}

void USceneComponent::OnRegister()
{
    Super::OnRegister();
    // Brings the cached transform up to date with relative values that were set without going
    // through a setter.
    UpdateComponentToWorld();
}

void USceneComponent::OnUnregister()
{
    Super::OnUnregister();
}

void USceneComponent::OnComponentDestroyed(bool bDestroyingHierarchy)
{
    Super::OnComponentDestroyed(bDestroyingHierarchy);
    // Children of other actors stay where they are in the world rather than keep a dead parent.
    const std::vector<USceneComponent*> Children = AttachChildren;
    // Loops over a copy because each detach erases an entry from AttachChildren, which would
    // invalidate iteration over the original.
    for (USceneComponent* Child : Children)
    {
        Child->DetachFromComponent(FDetachmentTransformRules::KeepWorldTransform);
    }
    DetachFromComponent(FDetachmentTransformRules::KeepWorldTransform);
}

void USceneComponent::OnUpdateTransform() {}

void USceneComponent::OnVisibilityChanged()
{
    MarkRenderStateDirty();
}

void USceneComponent::OnHiddenInGameChanged()
{
    MarkRenderStateDirty();
}

// Recomputes this component and then its whole subtree. The order matters: bounds are derived from
// the new world transform, and children read it as their parent transform. The parent's own cache
// must already be current.
void USceneComponent::UpdateComponentToWorld()
{
    const FTransform Relative = GetRelativeTransform();
    // The relative transform applies first, then the parent's. Relative X 10 under an unrotated
    // parent at X 100 with scale 2 gives world X 120.
    ComponentToWorld = AttachParent ? Relative * AttachParent->GetComponentTransform() : Relative;
    UpdateBounds();
    OnUpdateTransform();
    // Iterates the live list, so an OnUpdateTransform override on a child must not attach or
    // detach children of this component.
    for (USceneComponent* Child : AttachChildren)
    {
        Child->UpdateComponentToWorld();
    }
}
