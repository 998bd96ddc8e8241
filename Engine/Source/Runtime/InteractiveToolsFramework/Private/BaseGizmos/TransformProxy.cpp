/*
 * Moves a group of scene components together through one shared pivot transform. Each component is
 * stored with its offset from the pivot, and setting the pivot multiplies that offset by the new
 * value to place the component. In pivot mode the same call moves the pivot alone and recomputes
 * the offsets. The edit-sequence methods only broadcast, so the caller brackets a series of sets
 * with them.
 */
#include "BaseGizmos/TransformProxy.h"

#include "Components/SceneComponent.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UTransformProxy, "InteractiveToolsFramework")
{
    Class.Property("bRotatePerObject", &UTransformProxy::bRotatePerObject);
    Class.Property("bSetPivotMode", &UTransformProxy::bSetPivotMode);
}

void UTransformProxy::AddComponent(USceneComponent* Component, bool bModifyComponentOnTransform)
{
    if (!IsValid(Component))
    {
        return;
    }
    FRelativeObject Object;
    Object.Component = Component;
    Object.bModifyComponentOnTransform = bModifyComponentOnTransform;
    Object.StartTransform = Component->GetComponentTransform();
    Objects.push_back(Object);
    UpdateSharedTransform();
    OnTransformChanged.Broadcast(this, SharedTransform);
}

// Entries follow the order of adding. One is null when its component no longer resolves, so check
// each before use.
std::vector<USceneComponent*> UTransformProxy::GetComponents() const
{
    std::vector<USceneComponent*> Components;
    for (const FRelativeObject& Object : Objects)
    {
        Components.push_back(Object.Component.Get());
    }
    return Components;
}

void UTransformProxy::SetTransform(const FTransform& Transform)
{
    SetTransformNoNotify(Transform);
    OnTransformChanged.Broadcast(this, SharedTransform);
}

void UTransformProxy::SetTransformNoNotify(const FTransform& Transform)
{
    SharedTransform = Transform;
    if (bSetPivotMode)
    {
        // Only the pivot moves: the objects stay and their offsets follow from the new pivot.
        InitialSharedTransform = SharedTransform;
        UpdateObjectTransforms();
    }
    else
    {
        UpdateObjects();
    }
}

void UTransformProxy::BeginTransformEditSequence()
{
    OnBeginTransformEdit.Broadcast(this);
}

void UTransformProxy::EndTransformEditSequence()
{
    OnEndTransformEdit.Broadcast(this);
}

void UTransformProxy::BeginPivotEditSequence()
{
    OnBeginPivotEdit.Broadcast(this);
}

void UTransformProxy::EndPivotEditSequence()
{
    OnEndPivotEdit.Broadcast(this);
}

void UTransformProxy::UpdateObjects()
{
    for (FRelativeObject& Object : Objects)
    {
        // The offset applies first, then the pivot. Objects added at x = 0 and x = 100 give a
        // pivot at 50 and offsets of -50 and 50; setting the pivot to x = 80 puts them at 30 and
        // 130.
        SetObjectTransform(Object, Object.RelativeTransform * SharedTransform);
    }
}

void UTransformProxy::UpdateObjectTransforms()
{
    const FTransform InverseShared = InitialSharedTransform.Inverse();
    for (FRelativeObject& Object : Objects)
    {
        // Without a component the last known StartTransform stays in use for the offset.
        if (USceneComponent* Component = Object.Component.Get())
        {
            Object.StartTransform = Component->GetComponentTransform();
        }
        Object.RelativeTransform = Object.StartTransform * InverseShared;
    }
}

void UTransformProxy::UpdateSharedTransform()
{
    // A single object lends the pivot its rotation and scale too. Several give their mean
    // location, with no rotation and unit scale.
    if (Objects.size() == 1)
    {
        SharedTransform = Objects[0].StartTransform;
    }
    else if (!Objects.empty())
    {
        FVector Sum = FVector::ZeroVector;
        for (const FRelativeObject& Object : Objects)
        {
            Sum += Object.StartTransform.GetLocation();
        }
        SharedTransform = FTransform(Sum / static_cast<double>(Objects.size()));
    }
    InitialSharedTransform = SharedTransform;
    UpdateObjectTransforms();
}

void UTransformProxy::SetObjectTransform(FRelativeObject& Object, const FTransform& Transform)
{
    USceneComponent* Component = Object.Component.Get();
    // An object added with the flag off still counts towards the pivot but is not moved by it.
    if (Component && Object.bModifyComponentOnTransform)
    {
        Component->SetWorldTransform(Transform);
    }
}
