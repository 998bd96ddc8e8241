// The gizmo's handles (draw order, materials, which handle a press hits) and the highlight of
// the selected objects.
#include "RTGizmoSubsystem.h"
#include "RuntimeGizmoTypes.h"

#include "BaseGizmos/GizmoComponents.h"
#include "BaseGizmos/GizmoMaterials.h"
#include "BaseGizmos/TransformGizmo.h"
#include "InteractiveToolsContext.h"

#include "CollisionQueryParams.h"
#include "Components/PrimitiveComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/HitResult.h"
#include "Engine/StaticMesh.h"
#include "GameFramework/Actor.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "UObject/Class.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Property.h"
#include "UObject/ReflectedValue.h"
#include "UObject/UObjectIterator.h"

#include <algorithm>

namespace
{
// Line trace of one handle along the ray, 2^42 cm long.
bool TraceHandle(UPrimitiveComponent* Handle, const FVector& Origin, const FVector& Direction,
                 const char* Tag)
{
    // Null handles are accepted and simply miss, so callers can pass handles the gizmo was built
    // without. The owner's hidden flag is checked separately because a component can count as
    // visible while its actor is hidden.
    if (!IsValid(Handle) || !Handle->IsVisible())
    {
        return false;
    }
    if (const AActor* Owner = Handle->GetOwner(); Owner && Owner->IsHidden())
    {
        return false;
    }
    FHitResult Hit;
    // Only this component is tested, so scene geometry in front of the handle cannot block the
    // hit. The stated length assumes Direction is a unit vector. The `true` asks for complex
    // collision, meaning the handle's real triangles where it has them.
    return Handle->LineTraceComponent(Hit, Origin, Origin + Direction * 4398046511104.0,
                                      FCollisionQueryParams(Tag, true));
}

// The primitive a reflected object property of the gizmo actor holds, when it exists.
UPrimitiveComponent* FindHandleProperty(AActor* Actor, const char* Name)
{
    // Looking the property up by name lets this compile and run against actor classes that lack
    // it. A missing property, a non-object property or a value that is not a primitive all give
    // null, which TraceHandle treats as a miss.
    const FProperty* Property = Actor->GetClass()->FindPropertyByName(Name);
    if (!Property || !dynamic_cast<const FObjectProperty*>(Property))
    {
        return nullptr;
    }
    UObject* Value = nullptr;
    if (!Property->GetValueInContainer(static_cast<const UObject*>(Actor)).TryGetObject(Value))
    {
        return nullptr;
    }
    return Cast<UPrimitiveComponent>(Value);
}

// Additive, modulate and every other blend mode besides opaque and masked count as translucent
// here. An empty material slot does not.
bool IsTranslucent(const UMaterialInterface* Material)
{
    if (!Material)
    {
        return false;
    }
    const EBlendMode Mode = Material->GetBlendMode();
    return Mode != BLEND_Opaque && Mode != BLEND_Masked;
}
} // namespace

// Sets the draw order and input priority of the two centre handles. ApplyGizmoHandleMaterials also
// writes sort priorities, counting up from 5000, so the 6000 and 6001 given here last only if this
// runs after it.
void URTGizmoSubsystem::ConfigureGizmoHandles()
{
    ACombinedTransformGizmoActor* Actor = Gizmo ? Gizmo->GetGizmoActor() : nullptr;
    if (!IsValid(Actor))
    {
        return;
    }
    if (UGizmoBaseComponent* Free = Actor->FreeTranslateHandle; IsValid(Free))
    {
        Free->SetRelativeScale3D(FVector(static_cast<double>(0.65f)));
        Free->SetTranslucentSortPriority(6000);
        // The free-translate drag wins over every handle it overlaps.
        for (TObjectIterator<UPlanePositionGizmo> It; It; ++It)
        {
            // The iterator visits every live plane gizmo in the process, including those of other
            // tools contexts. Matching both the gizmo manager and the hit target's component
            // limits the change to this gizmo's free-translate drag. A lower capture priority
            // number wins in the tools framework.
            UPlanePositionGizmo* PlaneGizmo = *It;
            if (ToolsContext && PlaneGizmo->GetGizmoManager() == ToolsContext->GizmoManager &&
                PlaneGizmo->HitTarget && PlaneGizmo->HitTarget->Component == Free &&
                PlaneGizmo->MouseBehavior)
            {
                PlaneGizmo->MouseBehavior->SetDefaultPriority(45);
            }
        }
    }
    if (UGizmoBaseComponent* Uniform = Actor->UniformScale; IsValid(Uniform))
    {
        Uniform->SetTranslucentSortPriority(6001);
    }
}

// Gives every primitive of the gizmo actor foreground depth, a sort priority of its own and a
// fresh material instance that keeps its colour. Does nothing while no valid gizmo actor exists.
void URTGizmoSubsystem::ApplyGizmoHandleMaterials()
{
    ACombinedTransformGizmoActor* Actor = Gizmo ? Gizmo->GetGizmoActor() : nullptr;
    if (!IsValid(Actor))
    {
        return;
    }
    GizmoMaterials::RegisterGizmoMaterials();
    UMaterialInterface* NotDimmed =
        LoadObject<UMaterialInterface>(nullptr, GizmoMaterials::NotDimmedMaterialPath);
    std::vector<UPrimitiveComponent*> Components;
    Actor->GetComponents(Components);
    const UPrimitiveComponent* Planes[] = {Actor->TranslateYZ,  Actor->TranslateXZ,  Actor->TranslateXY,
                                           Actor->PlaneScaleYZ, Actor->PlaneScaleXZ, Actor->PlaneScaleXY};
    const UPrimitiveComponent* Rotations[] = {Actor->RotateX, Actor->RotateY, Actor->RotateZ,
                                              Actor->RotationSphere, Actor->FreeRotateHandle};
    auto Key = [&](const UPrimitiveComponent* Component)
    {
        if (std::find(std::begin(Planes), std::end(Planes), Component) != std::end(Planes))
        {
            return 0;
        }
        if (std::find(std::begin(Rotations), std::end(Rotations), Component) != std::end(Rotations))
        {
            return 1;
        }
        return 2;
    };
    // Planes sort first, rotation handles second and the rest last. Higher translucent priorities
    // draw later, so arrows end up over rings and rings over planes. With all six planes and five
    // rotation handles present, planes get 5000 to 5005, rotations 5006 to 5010 and the others
    // start at 5011. Stability keeps the actor's own order within each group.
    std::stable_sort(Components.begin(), Components.end(),
                     [&](const UPrimitiveComponent* A, const UPrimitiveComponent* B)
                     { return Key(A) < Key(B); });
    int32 Priority = 5000;
    for (UPrimitiveComponent* Component : Components)
    {
        if (!IsValid(Component))
        {
            continue;
        }
        Component->SetDepthPriorityGroup(SDPG_Foreground);
        Component->SetRenderCustomDepth(true);
        Component->SetTranslucentSortPriority(Priority++);
        for (int32 Slot = 0; Slot < Component->GetNumMaterials(); ++Slot)
        {
            // The colour must be read before SetMaterial replaces the slot's material. White
            // remains when the slot is empty or its material has no GizmoColor parameter.
            FLinearColor Color(1, 1, 1, 1);
            if (UMaterialInterface* Current = Component->GetMaterial(Slot))
            {
                Current->GetVectorParameterValue("GizmoColor", Color);
            }
            UMaterialInterface* Instance = nullptr;
            if (NotDimmed)
            {
                if (UMaterialInstanceDynamic* Dynamic =
                        UMaterialInstanceDynamic::Create(NotDimmed, Component))
                {
                    Dynamic->SetVectorParameterValue("GizmoColor", Color);
                    Instance = Dynamic;
                }
            }
            if (!Instance)
            {
                // Fallback for when the material failed to load or no dynamic instance could be
                // made. If this gives null too, the slot keeps its current material.
                Instance = GizmoMaterials::MakeGizmoMaterialInstance(Color, Component);
            }
            if (Instance)
            {
                Component->SetMaterial(Slot, Instance);
            }
        }
    }
}

// Leaves ActiveAxisIndex at 0, 1 or 2 for X, Y or Z, and at -1 when there is no gizmo or no single
// axis applies. Resetting first stops a miss from keeping the axis of an earlier press.
void URTGizmoSubsystem::HitTestActiveAxis(const FVector& RayOrigin, const FVector& RayDirection)
{
    ActiveAxisIndex = -1;
    ACombinedTransformGizmoActor* Actor = Gizmo ? Gizmo->GetGizmoActor() : nullptr;
    if (!IsValid(Actor))
    {
        return;
    }
    const char* Tag = RTGizmoNames::AxisDetectTraceTag;
    auto AnyHit = [&](std::initializer_list<UPrimitiveComponent*> Handles)
    {
        return std::any_of(Handles.begin(), Handles.end(),
                           [&](UPrimitiveComponent* Handle)
                           { return TraceHandle(Handle, RayOrigin, RayDirection, Tag); });
    };
    // These handles are not tied to one axis, so a hit on any of them ends the test at -1, even if
    // an axis handle also lies under the ray.
    if (AnyHit({Actor->FreeTranslateHandle, Actor->RotationSphere, Actor->FreeRotateHandle}))
    {
        return;
    }
    // Axes are tried in fixed order and hit distances are not compared: a ray crossing both the X
    // and Z arrows yields 0, whichever is nearer. Plane handles are not tested, so a press on a
    // plane alone leaves -1.
    if (AnyHit({Actor->TranslateX, Actor->RotateX, Actor->AxisScaleX,
                FindHandleProperty(Actor, "FullAxisScaleX")}))
    {
        ActiveAxisIndex = 0;
    }
    else if (AnyHit({Actor->TranslateY, Actor->RotateY, Actor->AxisScaleY,
                     FindHandleProperty(Actor, "FullAxisScaleY")}))
    {
        ActiveAxisIndex = 1;
    }
    else if (AnyHit({Actor->TranslateZ, Actor->RotateZ, Actor->AxisScaleZ,
                     FindHandleProperty(Actor, "FullAxisScaleZ")}))
    {
        ActiveAxisIndex = 2;
    }
}

// Answers for the free-translate handle alone and leaves ActiveAxisIndex untouched.
bool URTGizmoSubsystem::HitTestFreeTranslateHandle(const FVector& RayOrigin, const FVector& RayDirection)
{
    ACombinedTransformGizmoActor* Actor = Gizmo ? Gizmo->GetGizmoActor() : nullptr;
    return IsValid(Actor) && TraceHandle(Actor->FreeTranslateHandle, RayOrigin, RayDirection,
                                         RTGizmoNames::FreeTranslateTraceTag);
}

// Lookup that can also erase, so it must not be called while iterating Highlights. The returned
// pointer is good only until that entry is erased.
FRTGizmoHighlightEntry* URTGizmoSubsystem::FindHighlight(const UPrimitiveComponent* Component)
{
    auto Found = Highlights.find(Component);
    if (Found == Highlights.end())
    {
        return nullptr;
    }
    // An entry whose component died belongs to nobody, even if the address was reused.
    if (Found->second.Component.Get() != Component)
    {
        Highlights.erase(Found);
        return nullptr;
    }
    return &Found->second;
}

// Lists components flagged by ApplySelectionHighlight that are still alive; entries that merely
// exist in the map are left out.
std::vector<UPrimitiveComponent*> URTGizmoSubsystem::GetHighlightedComponents() const
{
    std::vector<UPrimitiveComponent*> Result;
    for (const auto& [Key, Entry] : Highlights)
    {
        if (Entry.bHighlighted && Entry.Component.Get())
        {
            Result.push_back(Entry.Component.Get());
        }
    }
    return Result;
}

// Repeats FindHighlight's identity check without its erase, because this method is const. Gives
// null when the source is unknown, has died or has no proxy.
UStaticMeshComponent* URTGizmoSubsystem::FindOutlineProxy(UPrimitiveComponent* Source) const
{
    auto Found = Highlights.find(Source);
    return Found != Highlights.end() && Found->second.Component.Get() == Source
               ? Found->second.OutlineProxy.Get()
               : nullptr;
}

// Turns on custom depth with stencil value 1 and adds a proxy for translucent static meshes. It
// does not set bHighlighted; ApplySelectionHighlight does that once its whole pass is done.
void URTGizmoSubsystem::HighlightComponent(UPrimitiveComponent* Component)
{
    if (!IsValid(Component))
    {
        return;
    }
    FRTGizmoHighlightEntry* Entry = FindHighlight(Component);
    if (!Entry)
    {
        Entry = &Highlights[Component];
        Entry->Component = Component;
    }
    // The original state is saved only once. If a component starts with stencil 7, the first call
    // saves 7 and writes 1; a repeated call would otherwise save that 1 and the 7 could never be
    // restored.
    if (!Entry->bHasSaved)
    {
        Entry->bHasSaved = true;
        Entry->Saved.bRenderCustomDepth = Component->bRenderCustomDepth;
        Entry->Saved.CustomDepthStencilValue = Component->CustomDepthStencilValue;
        Entry->Saved.CustomDepthStencilWriteMask = static_cast<uint8>(Component->CustomDepthStencilWriteMask);
    }
    Component->SetRenderCustomDepth(true);
    Component->SetCustomDepthStencilWriteMask(ERendererStencilMask::ERSM_Default);
    Component->SetCustomDepthStencilValue(1);
    if (UStaticMeshComponent* Mesh = Cast<UStaticMeshComponent>(Component))
    {
        for (int32 Slot = 0; Slot < Mesh->GetNumMaterials(); ++Slot)
        {
            if (IsTranslucent(Mesh->GetMaterial(Slot)))
            {
                CreateOutlineProxy(Mesh);
                break;
            }
        }
    }
}

// Builds a copy of the mesh that writes only custom depth and stencil. Calling it again while the
// proxy lives changes nothing.
void URTGizmoSubsystem::CreateOutlineProxy(UPrimitiveComponent* Component)
{
    UStaticMeshComponent* Source = Cast<UStaticMeshComponent>(Component);
    AActor* Owner = Source ? Source->GetOwner() : nullptr;
    if (!IsValid(Source) || !Source->GetStaticMesh() || !IsValid(Owner))
    {
        return;
    }
    FRTGizmoHighlightEntry* Entry = FindHighlight(Source);
    if (Entry && Entry->OutlineProxy.Get())
    {
        return;
    }
    UStaticMeshComponent* Outline = NewObject<UStaticMeshComponent>(Owner, FString());
    // The proxy belongs to the same actor as its source, so GetComponents returns it as well. The
    // tag is how ApplySelectionHighlight avoids highlighting it.
    Outline->ComponentTags.push_back(RTGizmoNames::OutlineProxyTag);
    Outline->SetStaticMesh(Source->GetStaticMesh());
    // Mobility has to match before attaching, because the engine refuses to attach a static
    // component to a movable parent.
    Outline->Mobility = Source->Mobility;
    Outline->AttachToComponent(Source, FAttachmentTransformRules::KeepRelativeTransform);
    Outline->SetRelativeTransform(FTransform::Identity);
    Outline->SetCollisionEnabled(ECollisionEnabled::NoCollision);
    Outline->SetCollisionResponseToAllChannels(ECR_Ignore);
    Outline->SetGenerateOverlapEvents(false);
    Outline->SetCanEverAffectNavigation(false);
    Outline->SetCastShadow(false);
    Outline->SetReceivesDecals(false);
    Outline->SetRenderInMainPass(false);
    Outline->SetRenderInDepthPass(false);
    Outline->SetVisibleInRayTracing(false);
    Outline->SetRenderCustomDepth(true);
    Outline->SetCustomDepthStencilWriteMask(ERendererStencilMask::ERSM_Default);
    Outline->SetCustomDepthStencilValue(1);
    // Every slot gets the opaque default surface material, so the sections that were translucent
    // on the source write custom depth too. At least one slot is set even if the source reports
    // none.
    const int32 Slots = std::max(Source->GetNumMaterials(), 1);
    for (int32 Slot = 0; Slot < Slots; ++Slot)
    {
        Outline->SetMaterial(Slot, UMaterial::GetDefaultMaterial(MD_Surface));
    }
    Owner->AddInstanceComponent(Outline);
    // Registration comes after the setup so that the render and physics state is first created
    // with these settings.
    Outline->RegisterComponent();
    if (!Entry)
    {
        Entry = &Highlights[Source];
        Entry->Component = Source;
    }
    Entry->OutlineProxy = Outline;
}

// Makes the highlighted set equal to the primitives of Owners. With A and B highlighted and only B
// and C passed, B and C are applied, A is restored, then B and C are flagged. An empty list
// restores everything flagged.
void URTGizmoSubsystem::ApplySelectionHighlight(const std::vector<AActor*>& Owners)
{
    std::vector<UPrimitiveComponent*> NewSet;
    for (AActor* Owner : Owners)
    {
        if (!IsValid(Owner))
        {
            continue;
        }
        std::vector<UPrimitiveComponent*> Components;
        Owner->GetComponents(Components);
        for (UPrimitiveComponent* Component : Components)
        {
            // The search of NewSet drops repeats, as when the same actor is listed twice.
            if (IsValid(Component) && !Component->ComponentHasTag(RTGizmoNames::OutlineProxyTag) &&
                std::find(NewSet.begin(), NewSet.end(), Component) == NewSet.end())
            {
                NewSet.push_back(Component);
                HighlightComponent(Component);
            }
        }
    }
    // Keys are collected first because RestoreComponentHighlight erases from the map being walked.
    // A key may point to a destroyed component, so it is only compared and looked up, never
    // dereferenced.
    std::vector<const UPrimitiveComponent*> Stale;
    for (const auto& [Key, Entry] : Highlights)
    {
        if (Entry.bHighlighted && std::find(NewSet.begin(), NewSet.end(), Key) == NewSet.end())
        {
            Stale.push_back(Key);
        }
    }
    for (const UPrimitiveComponent* Key : Stale)
    {
        RestoreComponentHighlight(Key);
    }
    for (UPrimitiveComponent* Component : NewSet)
    {
        if (FRTGizmoHighlightEntry* Entry = FindHighlight(Component))
        {
            Entry->bHighlighted = true;
        }
    }
}

// Undoes HighlightComponent and CreateOutlineProxy for one key and forgets the entry. An unknown
// key is ignored.
void URTGizmoSubsystem::RestoreComponentHighlight(const UPrimitiveComponent* Key)
{
    auto Found = Highlights.find(Key);
    if (Found == Highlights.end())
    {
        return;
    }
    // Copied because the erase destroys the stored entry, while its proxy and saved values are
    // still needed below.
    FRTGizmoHighlightEntry Entry = Found->second;
    Highlights.erase(Found);
    if (UStaticMeshComponent* Outline = Entry.OutlineProxy.Get())
    {
        if (AActor* Owner = Outline->GetOwner())
        {
            Owner->RemoveInstanceComponent(Outline);
        }
        Outline->DestroyComponent();
    }
    UPrimitiveComponent* Component = Entry.Component.Get();
    // A dead component has nothing to restore, but its proxy has already been handled above.
    // Without saved values the component's settings are left alone.
    if (Entry.bHasSaved && Component)
    {
        Component->SetRenderCustomDepth(Entry.Saved.bRenderCustomDepth);
        Component->SetCustomDepthStencilWriteMask(
            static_cast<ERendererStencilMask>(Entry.Saved.CustomDepthStencilWriteMask));
        Component->SetCustomDepthStencilValue(Entry.Saved.CustomDepthStencilValue);
    }
}

// Covers every entry, including those never flagged as highlighted. The keys are copied out first
// because each restore erases its own entry.
void URTGizmoSubsystem::RestoreAllHighlights()
{
    std::vector<const UPrimitiveComponent*> Keys;
    for (const auto& [Key, Entry] : Highlights)
    {
        Keys.push_back(Key);
    }
    for (const UPrimitiveComponent* Key : Keys)
    {
        RestoreComponentHighlight(Key);
    }
    Highlights.clear();
}
