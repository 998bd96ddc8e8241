/*
 * Runs a transform gizmo on top of an interactive tools context that is created on demand and torn
 * down when the subsystem is disabled or deinitialized. Selecting components builds a proxy that
 * moves them, then a gizmo that drives the proxy; the proxy's transform is the pivot. Mouse input
 * goes to the context's input router, while the queries object hands the tools framework the view,
 * mode and coordinate system stored here. A change of mode or a refresh replaces the proxy first
 * and the gizmo second, because a gizmo is attached to one particular proxy. If a target actor is
 * destroyed or ends play, the whole selection is dropped.
 */
#include "RTGizmoSubsystem.h"

#include "RTGizmoCollisionTransformProxy.h"
#include "RuntimeGizmoTypes.h"

#include "BaseGizmos/TransformGizmo.h"
#include "BaseGizmos/TransformProxy.h"
#include "InputRouter.h"
#include "InteractiveToolsContext.h"
#include "SceneView.h"

#include "Components/PrimitiveComponent.h"
#include "Components/SceneComponent.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Materials/Material.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <cmath>

// The two handler names registered here are the same strings that BindTargetActors and
// UnbindTargetActors pass to the actor delegates, so renaming one means changing all of these
// places. Functions marked Pure are const getters; those marked Bound are private and serve as
// delegate targets.
VELMORA_REGISTER_CLASS(URTGizmoSubsystem, "RuntimeGizmo")
{
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    constexpr EFunctionFlags Pure = Callable | EFunctionFlags::Pure | EFunctionFlags::Const;
    constexpr EFunctionFlags Bound = EFunctionFlags::Private;
    Class.Property("ToolsContext", &URTGizmoSubsystem::ToolsContext, EPropertyFlags::Private)
        .Property("Gizmo", &URTGizmoSubsystem::Gizmo, EPropertyFlags::Private)
        .Property("Proxy", &URTGizmoSubsystem::Proxy, EPropertyFlags::Private)
        .Property("TargetComponents", &URTGizmoSubsystem::TargetComponents, EPropertyFlags::Private)
        .Property("TargetActors", &URTGizmoSubsystem::TargetActors, EPropertyFlags::Private);
    Class.Function("ClearTargets", &URTGizmoSubsystem::ClearTargets, Callable);
    Class.Function("GetMoveCollisionEnabled", &URTGizmoSubsystem::GetMoveCollisionEnabled, Pure);
    Class.Function("GetMoveCollisionPassThroughDistance",
                   &URTGizmoSubsystem::GetMoveCollisionPassThroughDistance, Pure);
    Class.Function("GetMoveCollisionPullbackDistance", &URTGizmoSubsystem::GetMoveCollisionPullbackDistance,
                   Pure);
    Class.Function("GetTransformInputEnabled", &URTGizmoSubsystem::GetTransformInputEnabled, Pure);
    Class.Function("HandleTargetActorDestroyed", &URTGizmoSubsystem::HandleTargetActorDestroyed,
                   {"DestroyedActor"}, Bound);
    Class.Function("HandleTargetActorEndPlay", &URTGizmoSubsystem::HandleTargetActorEndPlay,
                   {"Actor", "EndPlayReason"}, Bound);
    Class.Function("SetEnabled", &URTGizmoSubsystem::SetEnabled, {"bEnable"}, Callable);
    Class.Function("SetMoveCollisionEnabled", &URTGizmoSubsystem::SetMoveCollisionEnabled, {"bEnable"},
                   Callable);
    Class.Function("SetMoveCollisionPassThroughDistance",
                   &URTGizmoSubsystem::SetMoveCollisionPassThroughDistance, {"Distance"}, Callable);
    Class.Function("SetMoveCollisionPullbackDistance", &URTGizmoSubsystem::SetMoveCollisionPullbackDistance,
                   {"Distance"}, Callable);
    Class.Function("SetTransformInputEnabled", &URTGizmoSubsystem::SetTransformInputEnabled, {"bEnable"},
                   Callable);
    Class.Function("SetTransformModeByIndex", &URTGizmoSubsystem::SetTransformModeByIndex, {"ModeIndex"},
                   Callable);
    // The names the game instance and the pawn call.
    Class.Function("ResetTargets", &URTGizmoSubsystem::ResetTargets, Callable);
    Class.Function("IsCollisionProxyActive", &URTGizmoSubsystem::IsCollisionProxyActive, Callable);
    Class.Function("SyncGizmoAfterBlockedMove", &URTGizmoSubsystem::SyncGizmoAfterBlockedMove, Callable);
    Class.Function("GetTargetPivotMode", &URTGizmoSubsystem::GetTargetPivotMode, Pure);
    Class.Function("SetTargetPivotMode", &URTGizmoSubsystem::SetTargetPivotMode, {"Value"}, Callable);
    Class.Function("GetCoordinateSystem", &URTGizmoSubsystem::GetCoordinateSystem, Pure);
    Class.Function("SetCoordinateSystem", &URTGizmoSubsystem::SetCoordinateSystem, {"Value"}, Callable);
    Class.Function("RefreshFromProxy", &URTGizmoSubsystem::RefreshFromProxy, Callable);
    Class.Function("RefreshTargets", &URTGizmoSubsystem::RefreshTargets, Callable);
    Class.Function("HitTestAxis", &URTGizmoSubsystem::HitTestAxis,
                   {"RayOrigin", "RayDirection", "ScreenPosition", "bPressed", "bDown", "bReleased", "bShift",
                    "bControl", "bAlt", "bCommand"},
                   Callable);
    Class.Function("HandleMouseInput", &URTGizmoSubsystem::HandleMouseInput,
                   {"RayOrigin", "RayDirection", "ScreenPosition", "bPressed", "bDown", "bReleased", "bShift",
                    "bControl", "bAlt", "bCommand"},
                   Callable);
    Class.Function("SelectActor", &URTGizmoSubsystem::SelectActor, {"Actor"}, Callable);
    Class.Function("SetTargetActors", &URTGizmoSubsystem::SetTargetActors, {"Actors"}, Callable);
    Class.Function("HasTargets", &URTGizmoSubsystem::HasTargets, Pure);
    Class.Function("IsGizmoInteracting", &URTGizmoSubsystem::IsGizmoInteracting, Pure);
    Class.Function("ResetActiveAxis", &URTGizmoSubsystem::ResetActiveAxis, Callable);
    Class.Function("GetGizmoTransform", &URTGizmoSubsystem::GetGizmoTransform, Pure);
    Class.Function("SetGizmoTransform", &URTGizmoSubsystem::SetGizmoTransform, {"Transform"}, Callable);
    Class.Function("ApplyProxyTransform", &URTGizmoSubsystem::ApplyProxyTransform, {"Transform"}, Callable);
}

// The queries object reaches the subsystem through a pointer it tests on each call, so a query
// made after the subsystem is gone gets a neutral answer instead of touching a dead object.
UWorld* FRTGizmoContextQueries::GetCurrentEditingWorld() const
{
    const URTGizmoSubsystem* Owner = Subsystem.Get();
    return Owner ? Owner->GetWorld() : nullptr;
}

// Without a subsystem StateOut is left as the caller passed it. With a subsystem but no context,
// the world is filled in and the managers are left alone.
void FRTGizmoContextQueries::GetCurrentSelectionState(FToolBuilderState& StateOut) const
{
    const URTGizmoSubsystem* Owner = Subsystem.Get();
    if (!Owner)
    {
        return;
    }
    StateOut.World = Owner->GetWorld();
    if (const UInteractiveToolsContext* Context = Owner->ToolsContext)
    {
        StateOut.ToolManager = Context->ToolManager;
        StateOut.TargetManager = Context->TargetManager;
        StateOut.GizmoManager = Context->GizmoManager;
    }
}

void FRTGizmoContextQueries::GetCurrentViewState(FViewCameraState& StateOut) const
{
    if (const URTGizmoSubsystem* Owner = Subsystem.Get())
    {
        StateOut = Owner->ViewState;
        return;
    }
    // The fallback view is deliberately empty: zero field of view, zero aspect ratio and an
    // all-zero quaternion, which is not a valid rotation.
    StateOut = FViewCameraState();
    StateOut.Orientation = FQuat(0, 0, 0, 0);
    StateOut.HorizontalFOVDegrees = 0.0f;
    StateOut.OrthoWorldCoordinateWidth = 0.0f;
    StateOut.AspectRatio = 0.0f;
}

EToolContextCoordinateSystem FRTGizmoContextQueries::GetCurrentCoordinateSystem() const
{
    const URTGizmoSubsystem* Owner = Subsystem.Get();
    if (!Owner)
    {
        return EToolContextCoordinateSystem::Local;
    }
    // The gizmo knows no screen axes: Screen works as Local.
    const auto System = static_cast<EToolContextCoordinateSystem>(Owner->CoordinateSystem);
    // The stored value is a raw byte that SetCoordinateSystem accepts unchecked, so testing for
    // World alone also sends unknown values to Local.
    return System == EToolContextCoordinateSystem::World ? System : EToolContextCoordinateSystem::Local;
}

EToolContextTransformGizmoMode FRTGizmoContextQueries::GetCurrentTransformGizmoMode() const
{
    const URTGizmoSubsystem* Owner = Subsystem.Get();
    return Owner ? static_cast<EToolContextTransformGizmoMode>(Owner->TransformMode)
                 : EToolContextTransformGizmoMode::NoGizmo;
}

FToolContextSnappingConfiguration FRTGizmoContextQueries::GetCurrentSnappingSettings() const
{
    const URTGizmoSubsystem* Owner = Subsystem.Get();
    return Owner ? Owner->SnappingSettings : FToolContextSnappingConfiguration();
}

// The requested material kind is ignored; each kind gets the default surface material.
UMaterialInterface* FRTGizmoContextQueries::GetStandardMaterial(EStandardToolContextMaterials) const
{
    return UMaterial::GetDefaultMaterial(MD_Surface);
}

URTGizmoSubsystem::URTGizmoSubsystem() = default;
URTGizmoSubsystem::~URTGizmoSubsystem() = default;

// The result is not checked, since a missing world is no final failure: selecting targets or
// handling mouse input tries to create the context again.
void URTGizmoSubsystem::Initialize(FSubsystemCollectionBase& Collection)
{
    Super::Initialize(Collection);
    EnsureToolsContext();
}

void URTGizmoSubsystem::Deinitialize()
{
    // Targets, gizmo and context go before the base class shuts down, while this subsystem is
    // still whole.
    ShutdownToolsContext();
    Super::Deinitialize();
}

void URTGizmoSubsystem::Tick(float DeltaTime)
{
    if (!ToolsContext)
    {
        return;
    }
    if (ToolsContext->ToolManager)
    {
        ToolsContext->ToolManager->Tick(DeltaTime);
    }
    if (ToolsContext->GizmoManager)
    {
        ToolsContext->GizmoManager->Tick(DeltaTime);
    }
}

bool URTGizmoSubsystem::IsTickable() const
{
    // Disabling the gizmo stops the managers' ticks as well as its input.
    return bGizmoEnabled && ToolsContext != nullptr;
}

// A component qualifies only if it is registered and both it and its owning actor are alive and
// not being destroyed. A component without an owner fails, which lets BindTargetActors use the
// owner without a null check.
bool URTGizmoSubsystem::IsUsableTarget(const USceneComponent* Component)
{
    if (!IsValid(Component) || Component->IsBeingDestroyed() || !Component->IsRegistered())
    {
        return false;
    }
    const AActor* Owner = Component->GetOwner();
    return IsValid(Owner) && !Owner->IsActorBeingDestroyed();
}

// Ends a drag in progress. Code that is about to destroy the gizmo or switch input off calls this
// first, so that no capture outlives the handles it belongs to.
void URTGizmoSubsystem::EndAllCaptures()
{
    if (ToolsContext && ToolsContext->InputRouter)
    {
        ToolsContext->InputRouter->ForceTerminateAll();
    }
}

// Safe to call repeatedly: a complete context is reused, and true means all three managers exist.
// It refuses while the gizmo is disabled, which is why SetEnabled sets its flag before calling it.
bool URTGizmoSubsystem::EnsureToolsContext()
{
    if (!bGizmoEnabled)
    {
        return false;
    }
    if (ToolsContext)
    {
        if (ToolsContext->GizmoManager && ToolsContext->ToolManager && ToolsContext->TargetManager)
        {
            return true;
        }
        // A context that lacks a manager is thrown away and built anew. This goes through the full
        // shutdown, so current targets and the gizmo are lost with it.
        ShutdownToolsContext();
    }
    if (!GetWorld())
    {
        return false;
    }
    ToolsContext = NewObject<UInteractiveToolsContext>(this, "ToolsContext");
    QueriesAPI = std::make_shared<FRTGizmoContextQueries>(this);
    TransactionsAPI = std::make_shared<FRTGizmoContextTransactions>();
    // Both API objects must exist before the context is initialized with them. The subsystem keeps
    // shared ownership and releases its references after the context has shut down.
    ToolsContext->Initialize(QueriesAPI, TransactionsAPI);
    return ToolsContext->GizmoManager && ToolsContext->ToolManager && ToolsContext->TargetManager;
}

// Shared teardown for clearing a selection and for closing the context. The order matters:
// captures end while the gizmo still exists, delegates are unbound while TargetActors still lists
// their actors, and the gizmo is destroyed while its manager is still there to do it.
void URTGizmoSubsystem::ClearTargetsInternal(bool bShutdownContext)
{
    EndAllCaptures();
    ActiveAxisIndex = -1;
    UnbindTargetActors();
    RestoreAllHighlights();
    DestroyGizmo();
    Proxy = nullptr;
    TargetComponents.clear();
    TargetActors.clear();
    TargetCount = 0;
    bGizmoShown = false;
    // Forgetting the pointer position makes the next mouse event report a zero delta instead of a
    // jump from where the last selection ended.
    bHasLastPointerPosition = false;
    LastPointerPosition = FVector2D(0, 0);
    if (bShutdownContext)
    {
        if (ToolsContext)
        {
            ToolsContext->Shutdown();
        }
        ToolsContext = nullptr;
        QueriesAPI.reset();
        TransactionsAPI.reset();
    }
}

void URTGizmoSubsystem::ShutdownToolsContext()
{
    ClearTargetsInternal(true);
}

// The flag stops re-entry: clearing can set off callbacks that ask for another clear, and the
// end-play handler checks the same flag.
void URTGizmoSubsystem::ClearTargets()
{
    if (bClearingTargets)
    {
        return;
    }
    bClearingTargets = true;
    ClearTargetsInternal(false);
    bClearingTargets = false;
}

void URTGizmoSubsystem::DestroyGizmo()
{
    if (!Gizmo)
    {
        return;
    }
    if (ACombinedTransformGizmoActor* Actor = Gizmo->GetGizmoActor(); IsValid(Actor))
    {
        // The actor loses collision and visibility before the manager receives the gizmo, so no
        // handle can be drawn or hit even if the actor itself lingers for a while.
        Actor->SetActorEnableCollision(false);
        Actor->SetActorHiddenInGame(true);
        std::vector<UPrimitiveComponent*> Components;
        Actor->GetComponents(Components);
        for (UPrimitiveComponent* Component : Components)
        {
            Component->SetVisibility(false, true);
            Component->SetHiddenInGame(true, true);
            Component->MarkRenderStateDirty();
        }
    }
    if (ToolsContext && ToolsContext->GizmoManager)
    {
        ToolsContext->GizmoManager->DestroyGizmo(Gizmo);
    }
    Gizmo = nullptr;
}

namespace
{
// Keeps those requested elements that belong to the mode. The three masks share no bits:
// translation takes bits 1 to 6 and 17, rotation 7 to 9, scale 10 to 16. A request of 0x3ff in
// rotation mode therefore leaves 0x380. A mode not named here keeps the full request.
int32 ModeMask(uint8 Mode, int32 Elements)
{
    switch (static_cast<EToolContextTransformGizmoMode>(Mode))
    {
    case EToolContextTransformGizmoMode::NoGizmo:
        return 0;
    case EToolContextTransformGizmoMode::Translation:
        return Elements & 0x2007e;
    case EToolContextTransformGizmoMode::Rotation:
        return Elements & 0x380;
    case EToolContextTransformGizmoMode::Scale:
        return Elements & 0x1fc00;
    default:
        return Elements;
    }
}
} // namespace

// Builds a gizmo for the current proxy and mode, replacing the old one. It needs a proxy, so
// callers create that first. True does not promise a gizmo: a mode or element set that leaves no
// handles counts as success with Gizmo null.
bool URTGizmoSubsystem::RebuildGizmo()
{
    if (!EnsureToolsContext() || !Proxy || !ToolsContext->GizmoManager)
    {
        return false;
    }
    DestroyGizmo();
    const int32 Elements = ModeMask(TransformMode, GizmoElements);
    if (TransformMode == static_cast<uint8>(EToolContextTransformGizmoMode::NoGizmo) || Elements == 0)
    {
        return true;
    }
    Gizmo = ToolsContext->GizmoManager->CreateCustomTransformGizmo(
        static_cast<ETransformGizmoSubElements>(Elements), this, FString());
    if (!Gizmo)
    {
        return false;
    }
    Gizmo->SetActiveTarget(Proxy, ToolsContext->GizmoManager);
    // With the context flags on, the gizmo takes its coordinate system and mode from the queries
    // object, so changes to the stored values reach it without being set on the gizmo itself.
    Gizmo->SetUseContextCoordinateSystem(true);
    Gizmo->SetUseContextGizmoMode(true);
    // On a first selection bGizmoShown is still false here, so the gizmo starts hidden;
    // SetTargetComponents sets the flag and then calls UpdateGizmoVisibility to show it.
    Gizmo->SetVisibility(bGizmoShown && bTransformInputEnabled &&
                         TransformMode != static_cast<uint8>(EToolContextTransformGizmoMode::NoGizmo));
    ConfigureGizmoHandles();
    ApplyGizmoHandleMaterials();
    ConfigureGizmoHandles();
    return true;
}

// Reapplies the stored state to an existing gizmo. Setters call it after changing a value, and
// without a gizmo it does nothing, since RebuildGizmo reads the same values later.
void URTGizmoSubsystem::UpdateGizmoVisibility()
{
    if (!Gizmo)
    {
        return;
    }
    Gizmo->SetUseContextCoordinateSystem(true);
    Gizmo->SetUseContextGizmoMode(true);
    Gizmo->SetVisibility(bGizmoShown && bTransformInputEnabled &&
                         TransformMode != static_cast<uint8>(EToolContextTransformGizmoMode::NoGizmo));
    // The handles' frame follows the coordinate system at once.
    if (Proxy)
    {
        // Rotation comes from the proxy, but location is the gizmo's own, so this call turns the
        // handles without shifting them. The scale is left at one.
        Gizmo->ReinitializeGizmoTransform(
            FTransform(Proxy->GetTransform().GetRotation(), Gizmo->GetGizmoTransform().GetLocation()));
    }
    ConfigureGizmoHandles();
}

// Proxies are replaced on a new selection, a mode change and a refresh, so the collision settings
// live in the subsystem and are copied into each new proxy here.
UTransformProxy* URTGizmoSubsystem::CreateTransformProxy()
{
    URTGizmoCollisionTransformProxy* NewProxy = NewObject<URTGizmoCollisionTransformProxy>(this);
    PushMoveCollisionSettings(NewProxy);
    return NewProxy;
}

// A null proxy or one of another class is skipped, which lets the setters call this with nothing
// selected. Distances that are not above zero, NaN included, are passed on as zero.
void URTGizmoSubsystem::PushMoveCollisionSettings(UTransformProxy* InProxy)
{
    if (URTGizmoCollisionTransformProxy* Collision = Cast<URTGizmoCollisionTransformProxy>(InProxy))
    {
        Collision->PushSettings(bMoveCollisionEnabled,
                                MoveCollisionPassThroughDistance > 0.0f ? MoveCollisionPassThroughDistance
                                                                        : 0.0f,
                                MoveCollisionPullbackDistance > 0.0f ? MoveCollisionPullbackDistance : 0.0f);
    }
}

// Central entry for a new selection; the actor-based calls end here. It filters the input, builds
// proxy and bindings, then the gizmo, then the highlight. While disabled it returns false and
// changes nothing, but when no component is usable or the gizmo cannot be built, the previous
// selection is cleared too.
bool URTGizmoSubsystem::SetTargetComponents(const std::vector<USceneComponent*>& Components)
{
    if (!bGizmoEnabled)
    {
        return false;
    }
    bool bBuilt = false;
    if (EnsureToolsContext())
    {
        std::vector<USceneComponent*> Usable;
        for (USceneComponent* Component : Components)
        {
            // A duplicate must not reach the proxy, or one component would be moved twice by the
            // same drag.
            if (IsUsableTarget(Component) &&
                std::find(Usable.begin(), Usable.end(), Component) == Usable.end())
            {
                Usable.push_back(Component);
            }
        }
        if (!Usable.empty())
        {
            // A new selection replaces the old one: its highlight and bindings are redone below.
            EndAllCaptures();
            DestroyGizmo();
            Proxy = CreateTransformProxy();
            Proxy->bRotatePerObject = bRotatePerObject;
            // With pivot mode off, changing the proxy's transform moves the components; with it
            // on, only the pivot would move.
            Proxy->bSetPivotMode = false;
            TargetComponents.clear();
            for (USceneComponent* Component : Usable)
            {
                // Static and stationary components cannot be moved at run time, so they are
                // switched to movable. Nothing in this file switches them back.
                if (Component->Mobility != EComponentMobility::Movable)
                {
                    Component->SetMobility(EComponentMobility::Movable);
                }
                Proxy->AddComponent(Component, true);
                TargetComponents.push_back(Component);
            }
            TargetCount = static_cast<int32>(Usable.size());
            // Binding also rebuilds TargetActors, dropping the delegates of the previous selection
            // first.
            BindTargetActors(Usable);
            bBuilt = true;
        }
    }
    if (!bBuilt || !RebuildGizmo())
    {
        ClearTargets();
        return false;
    }
    bGizmoShown = true;
    UpdateGizmoVisibility();
    // Owners are collected without repeats, so two selected components of one actor give it a
    // single entry in the highlight list.
    std::vector<AActor*> Owners;
    for (USceneComponent* Component : Components)
    {
        AActor* Owner = IsValid(Component) ? Component->GetOwner() : nullptr;
        if (Owner && std::find(Owners.begin(), Owners.end(), Owner) == Owners.end())
        {
            Owners.push_back(Owner);
        }
    }
    ApplySelectionHighlight(Owners);
    return true;
}

// Targets the actor's root component. An invalid actor leaves the current selection alone, whereas
// a valid actor without a root passes on an empty list, which clears it. Unlike SetTargetActors,
// it does not compute a pivot afterwards.
bool URTGizmoSubsystem::SelectActor(AActor* Actor)
{
    if (!IsValid(Actor))
    {
        return false;
    }
    std::vector<USceneComponent*> Components;
    if (USceneComponent* Root = Actor->GetRootComponent())
    {
        Components.push_back(Root);
    }
    return SetTargetComponents(Components);
}

// Selects the root components, then places the pivot by the actors' bounds or meshes. An empty
// list, or one without usable roots, clears the selection.
bool URTGizmoSubsystem::SetTargetActors(const std::vector<AActor*>& Actors)
{
    std::vector<USceneComponent*> Components;
    for (AActor* Actor : Actors)
    {
        if (IsValid(Actor) && Actor->GetRootComponent())
        {
            Components.push_back(Actor->GetRootComponent());
        }
    }
    const bool bResult = SetTargetComponents(Components);
    if (bResult)
    {
        bRotatePerObject = Actors.size() > 1;
        if (Proxy)
        {
            // SetTargetComponents has already built the proxy with the previous flag value, so the
            // new one has to be copied over.
            Proxy->bRotatePerObject = bRotatePerObject;
        }
        FTransform Pivot;
        // In scale mode the pivot stays where the proxy put it when the components were added.
        if (TransformMode != static_cast<uint8>(EToolContextTransformGizmoMode::Scale) &&
            ComputePivotTransform(Actors, Pivot))
        {
            ApplyProxyTransform(Pivot);
        }
    }
    return bResult;
}

// Rebuilds proxy and gizmo from where the targets are now, for use after they were moved by
// something other than the gizmo. If RebuildProxy refuses, nothing changes.
void URTGizmoSubsystem::RefreshTargets()
{
    if (!Proxy)
    {
        return;
    }
    const bool bScaleMode = TransformMode == static_cast<uint8>(EToolContextTransformGizmoMode::Scale);
    // Read before the rebuild, because the new proxy does not carry the old scale over when the
    // pivot is not kept.
    const FVector RememberedScale = bScaleMode ? Proxy->GetTransform().GetScale3D() : FVector::OneVector;
    if (!RebuildProxy(false))
    {
        return;
    }
    RebuildGizmo();
    std::vector<AActor*> Alive;
    for (const TWeakObjectPtr<AActor>& Actor : TargetActors)
    {
        if (AActor* Live = Actor.Get())
        {
            Alive.push_back(Live);
        }
    }
    // The flag is raised for several live actors but not lowered for one; RebuildProxy has copied
    // the earlier value.
    if (Alive.size() > 1)
    {
        bRotatePerObject = true;
        Proxy->bRotatePerObject = true;
    }
    FTransform Pivot;
    // A single target in scale mode keeps the rebuilt proxy's own transform. Several targets in
    // scale mode do get a new pivot, and since a computed pivot has unit scale, a remembered scale
    // of (2,2,2) is put back before it is applied.
    if (!Alive.empty() && ComputePivotTransform(Alive, Pivot) && (Alive.size() > 1 || !bScaleMode))
    {
        if (bScaleMode)
        {
            Pivot.SetScale3D(RememberedScale);
        }
        ApplyProxyTransform(Pivot);
    }
}

// Replaces the proxy with one holding the targets that are still usable. It returns false and
// keeps the old proxy during a pivot edit or when no target is left. An existing gizmo stays
// attached to the old proxy, so the callers run RebuildGizmo next.
bool URTGizmoSubsystem::RebuildProxy(bool bKeepPivot)
{
    if (!Proxy || Proxy->bSetPivotMode || TargetComponents.empty())
    {
        return false;
    }
    std::vector<USceneComponent*> Usable;
    for (const TWeakObjectPtr<USceneComponent>& Weak : TargetComponents)
    {
        if (USceneComponent* Component = Weak.Get(); IsUsableTarget(Component))
        {
            Usable.push_back(Component);
        }
    }
    if (Usable.empty())
    {
        return false;
    }
    const FTransform OldTransform = Proxy->GetTransform();
    UTransformProxy* NewProxy = CreateTransformProxy();
    NewProxy->bRotatePerObject = Proxy->bRotatePerObject;
    NewProxy->bSetPivotMode = false;
    for (USceneComponent* Component : Usable)
    {
        NewProxy->AddComponent(Component, true);
    }
    if (bKeepPivot)
    {
        // Pivot mode is on just for this assignment, so the new proxy takes the old pivot without
        // dragging the components along. It must be off again before the gizmo uses the proxy, or
        // drags would move nothing but the pivot.
        NewProxy->bSetPivotMode = true;
        NewProxy->SetTransform(OldTransform);
        NewProxy->bSetPivotMode = false;
    }
    Proxy = NewProxy;
    return true;
}

// Moves the pivot and leaves the targets in place; SetGizmoTransform is the call that moves them.
// Without a proxy it does nothing.
void URTGizmoSubsystem::ApplyProxyTransform(const FTransform& Transform)
{
    if (!Proxy)
    {
        return;
    }
    if (Transform.ContainsNaN())
    {
        UE_LOG(LogRTGizmo, Warning, "ApplyProxyTransform: ignored a non-finite transform %s",
               Transform.ToString());
        return;
    }
    // The earlier pivot mode is saved and restored, so a call in the middle of a pivot edit does
    // not end that edit.
    const bool bWasPivotMode = Proxy->bSetPivotMode;
    Proxy->bSetPivotMode = true;
    Proxy->SetTransformNoNotify(Transform);
    Proxy->bSetPivotMode = bWasPivotMode;
    if (Gizmo)
    {
        if (ACombinedTransformGizmoActor* Actor = Gizmo->GetGizmoActor();
            IsValid(Actor) && Actor->GetRootComponent())
        {
            // The gizmo gets rotation and location but not scale, which stays in the proxy.
            Gizmo->ReinitializeGizmoTransform(FTransform(Transform.GetRotation(), Transform.GetLocation()));
        }
    }
    ConfigureGizmoHandles();
}

void URTGizmoSubsystem::SetGizmoTransform(const FTransform& Transform)
{
    // One non-finite component would poison the targets and every later move.
    if (Transform.ContainsNaN())
    {
        UE_LOG(LogRTGizmo, Warning, "SetGizmoTransform: ignored a non-finite transform %s",
               Transform.ToString());
        return;
    }
    // With a gizmo the change goes through it, so handles and targets move together. In a mode
    // that has no gizmo, the proxy is set directly and still moves its components.
    if (Gizmo && Proxy)
    {
        Gizmo->SetNewGizmoTransform(Transform, true);
    }
    else if (Proxy)
    {
        Proxy->SetTransform(Transform);
    }
}

// Puts the gizmo back on the proxy when they have drifted apart, and returns whether it had to.
// Only the distance is compared, so a pure difference in rotation does not trigger it.
bool URTGizmoSubsystem::SyncGizmoToProxy()
{
    if (!Gizmo || !Proxy || Proxy->bSetPivotMode)
    {
        return false;
    }
    const FTransform ProxyTransform = Proxy->GetTransform();
    const FVector GizmoLocation = Gizmo->GetGizmoTransform().GetLocation();
    // The limit is squared, so it stands for 0.1 units: a gap of 0.05 gives 0.0025 and is ignored,
    // while 0.2 gives 0.04 and is corrected.
    if (FVector::DistSquared(ProxyTransform.GetLocation(), GizmoLocation) <= 0.01)
    {
        return false;
    }
    Gizmo->ReinitializeGizmoTransform(FTransform(ProxyTransform.GetRotation(), ProxyTransform.GetLocation()));
    return true;
}

// Acts only if the proxy is a collision proxy that reports a blocked move; in that case the gizmo
// may have followed the pointer further than the targets could go.
bool URTGizmoSubsystem::SyncGizmoAfterBlockedMove()
{
    const URTGizmoCollisionTransformProxy* Collision = Cast<URTGizmoCollisionTransformProxy>(Proxy);
    return Collision && Collision->bHadBlockedMove && ToolsContext && SyncGizmoToProxy();
}

// A gizmo is required as well as targets, so this is false in a mode without handles even though
// the components are still held.
bool URTGizmoSubsystem::HasTargets() const
{
    return Gizmo && Proxy && TargetCount > 0;
}

bool URTGizmoSubsystem::IsGizmoInteracting() const
{
    return ToolsContext && ToolsContext->InputRouter && ToolsContext->InputRouter->HasActiveMouseCapture();
}

void URTGizmoSubsystem::ResetActiveAxis()
{
    EndAllCaptures();
    ActiveAxisIndex = -1;
}

// Reads the proxy rather than the gizmo, so the scale is included; identity stands for no
// selection.
FTransform URTGizmoSubsystem::GetGizmoTransform() const
{
    return Proxy ? Proxy->GetTransform() : FTransform::Identity;
}

void URTGizmoSubsystem::SetCoordinateSystem(uint8 Value)
{
    CoordinateSystem = Value;
    UpdateGizmoVisibility();
}

// Feeds one mouse sample to the input router. The return value tells the caller whether the router
// took the event; plain hovering returns false.
bool URTGizmoSubsystem::HandleMouseInput(const FVector& RayOrigin, const FVector& RayDirection,
                                         const FVector2D& ScreenPosition, bool bPressed, bool bDown,
                                         bool bReleased, bool bShift, bool bControl, bool bAlt, bool bCommand)
{
    if (!bGizmoEnabled || !bTransformInputEnabled || !EnsureToolsContext() || !ToolsContext->InputRouter)
    {
        return false;
    }
    FInputDeviceState Input;
    Input.InputDevice = EInputDevices::Mouse;
    // The modifier order here is shift, alt, control, command, which differs from this method's
    // own parameter order. All four are bools, so a swap would compile unnoticed.
    Input.SetModifierKeyStates(bShift, bAlt, bControl, bCommand);
    Input.Mouse.Left.bPressed = bPressed;
    Input.Mouse.Left.bDown = bDown;
    Input.Mouse.Left.bReleased = bReleased;
    Input.Mouse.Position2D = ScreenPosition;
    // The delta must be taken before the stored position is overwritten. Going from (100,50) to
    // (110,45) gives (10,-5), and the first sample after a clear gives zero.
    Input.Mouse.Delta2D = bHasLastPointerPosition ? ScreenPosition - LastPointerPosition : FVector2D(0, 0);
    Input.Mouse.WorldRay = FRay(RayOrigin, RayDirection);
    LastPointerPosition = ScreenPosition;
    bHasLastPointerPosition = true;

    // This runs before the router sees the press, so the collision setting is already decided when
    // the drag begins.
    if (bPressed)
    {
        if (URTGizmoCollisionTransformProxy* Collision = Cast<URTGizmoCollisionTransformProxy>(Proxy))
        {
            // Drags of the free-translate handle are never collision-limited.
            Collision->SetSuppressed(HitTestFreeTranslateHandle(RayOrigin, RayDirection));
        }
        HitTestActiveAxis(RayOrigin, RayDirection);
    }
    UInputRouter* Router = ToolsContext->InputRouter;
    // Hovering requires that no button state is set and no capture is active. A capture without
    // button flags still goes to PostInputEvent, so a running drag keeps getting its samples.
    if (!bPressed && !bDown && !bReleased && !Router->HasActiveMouseCapture())
    {
        Router->PostHoverUpdate(Input);
        return false;
    }
    const bool bTaken = Router->PostInputEvent(Input);
    // Done after the router has processed the release, so the last move of the drag still runs
    // under the drag's own collision setting. The gizmo is then placed on the proxy in case the
    // two ended apart.
    if (bReleased)
    {
        if (URTGizmoCollisionTransformProxy* Collision = Cast<URTGizmoCollisionTransformProxy>(Proxy))
        {
            Collision->bSuppressed = false;
        }
        SyncGizmoToProxy();
    }
    return bTaken;
}

// Starts from an empty list and binds each owner once, however many of its components are
// selected. TargetActors doubles as the record of which actors carry these delegates.
void URTGizmoSubsystem::BindTargetActors(const std::vector<USceneComponent*>& Components)
{
    UnbindTargetActors();
    for (USceneComponent* Component : Components)
    {
        if (!IsUsableTarget(Component))
        {
            continue;
        }
        AActor* Owner = Component->GetOwner();
        const bool bKnown =
            std::any_of(TargetActors.begin(), TargetActors.end(),
                        [Owner](const TWeakObjectPtr<AActor>& Weak) { return Weak.Get() == Owner; });
        if (bKnown)
        {
            continue;
        }
        Owner->OnDestroyed.AddUFunction(this, "HandleTargetActorDestroyed");
        Owner->OnEndPlay.AddUFunction(this, "HandleTargetActorEndPlay");
        TargetActors.push_back(Owner);
    }
}

void URTGizmoSubsystem::UnbindTargetActors()
{
    for (const TWeakObjectPtr<AActor>& Weak : TargetActors)
    {
        // Actors that are already gone are skipped; their delegates went with them.
        if (AActor* Actor = Weak.Get())
        {
            Actor->OnDestroyed.Remove(this, "HandleTargetActorDestroyed");
            Actor->OnEndPlay.Remove(this, "HandleTargetActorEndPlay");
        }
    }
    TargetActors.clear();
}

// Destruction is handled as one kind of end of play. If both events arrive for the same actor, the
// first clears the selection and the second no longer finds the actor in TargetActors.
void URTGizmoSubsystem::HandleTargetActorDestroyed(AActor* DestroyedActor)
{
    HandleTargetActorEndPlay(DestroyedActor, EEndPlayReason::Destroyed);
}

// Losing one target clears the whole selection, not just that actor's part. Events that arrive
// during a clear are ignored, because the lists are being taken apart at that moment.
void URTGizmoSubsystem::HandleTargetActorEndPlay(AActor* Actor, EEndPlayReason)
{
    if (bClearingTargets || !Actor)
    {
        return;
    }
    const bool bTarget =
        std::any_of(TargetActors.begin(), TargetActors.end(),
                    [Actor](const TWeakObjectPtr<AActor>& Weak) { return Weak.Get() == Actor; });
    if (bTarget)
    {
        ClearTargets();
    }
}

// Returns whether the gizmo is ready for use, so disabling gives false even when it succeeds.
// Disabling twice does the teardown once.
bool URTGizmoSubsystem::SetEnabled(bool bEnable)
{
    const bool bWas = bGizmoEnabled;
    bGizmoEnabled = bEnable;
    if (!bEnable)
    {
        if (bWas)
        {
            EndAllCaptures();
            ActiveAxisIndex = -1;
            ShutdownToolsContext();
        }
        return false;
    }
    const bool bResult = EnsureToolsContext();
    // A failed start, for example without a world, falls back to the disabled state, so the flag
    // does not claim a context that is missing.
    if (!bResult)
    {
        bGizmoEnabled = false;
        ShutdownToolsContext();
    }
    return bResult;
}

// The value is stored for proxies made later and pushed into the current one, so it also takes
// effect on an existing selection.
void URTGizmoSubsystem::SetMoveCollisionEnabled(bool bEnable)
{
    bMoveCollisionEnabled = bEnable;
    PushMoveCollisionSettings(Proxy);
}

void URTGizmoSubsystem::SetMoveCollisionPassThroughDistance(float Distance)
{
    // Negative and NaN input is stored as zero, so the getter reports the value in use rather than
    // the one passed in.
    MoveCollisionPassThroughDistance = Distance > 0.0f ? Distance : 0.0f;
    PushMoveCollisionSettings(Proxy);
}

void URTGizmoSubsystem::SetMoveCollisionPullbackDistance(float Distance)
{
    MoveCollisionPullbackDistance = Distance > 0.0f ? Distance : 0.0f;
    PushMoveCollisionSettings(Proxy);
}

// An unchanged value returns early, which avoids rebuilding the gizmo on repeated calls.
void URTGizmoSubsystem::SetTransformInputEnabled(bool bEnable)
{
    if (bEnable == bTransformInputEnabled)
    {
        return;
    }
    bTransformInputEnabled = bEnable;
    if (!bEnable)
    {
        EndAllCaptures();
        ActiveAxisIndex = -1;
    }
    else if (Gizmo && Proxy && TargetCount > 0)
    {
        // Targets may have moved while input was off, so proxy and gizmo are rebuilt around their
        // present positions before the gizmo is shown again.
        RefreshTargets();
    }
    UpdateGizmoVisibility();
}

// Maps 0, 1 and 2 to translation, rotation and scale. Another index returns false and changes
// nothing; choosing the current mode returns true without a rebuild.
bool URTGizmoSubsystem::SetTransformModeByIndex(int32 ModeIndex)
{
    EToolContextTransformGizmoMode Mode;
    switch (ModeIndex)
    {
    case 0:
        Mode = EToolContextTransformGizmoMode::Translation;
        break;
    case 1:
        Mode = EToolContextTransformGizmoMode::Rotation;
        break;
    case 2:
        Mode = EToolContextTransformGizmoMode::Scale;
        break;
    default:
        return false;
    }
    if (static_cast<uint8>(Mode) != TransformMode)
    {
        TransformMode = static_cast<uint8>(Mode);
        if (Proxy)
        {
            // The pivot is kept, so switching modes does not make the gizmo jump. The gizmo is
            // rebuilt even if RebuildProxy refuses, because the set of handles depends on the
            // mode; it then attaches to the old proxy.
            RebuildProxy(true);
            RebuildGizmo();
        }
        else
        {
            UpdateGizmoVisibility();
        }
    }
    return true;
}

// Copies the camera into ViewState, which the queries object returns to the tools, so it has to
// run whenever the view changes for the gizmo to work with the right camera.
void URTGizmoSubsystem::UpdateViewFromSceneView(const FSceneView& View)
{
    ViewState.Position = View.ViewLocation;
    ViewState.Orientation = FQuat(View.ViewRotation);
    // In a perspective matrix this entry is the inverse tangent ratio of the half angle, that is
    // 1/tan. A value of 1 gives a half angle of 45 degrees, and the factor 114.59, twice 180
    // divided by pi, turns it into a full 90. An entry near zero would divide by zero, so it
    // yields 0.
    const double HalfFovX = std::abs(View.ProjectionMatrix.M[0][0]) > 1e-12
                                ? std::atan(1.0 / View.ProjectionMatrix.M[0][0])
                                : 0.0;
    ViewState.HorizontalFOVDegrees = static_cast<float>(HalfFovX * 114.59155902616465);
    // The last matrix element is 1 for an orthographic projection and 0 for a perspective one.
    const bool bOrthographic = View.ProjectionMatrix.M[3][3] >= 1.0;
    // The inverse matrix maps the clip-space edge back to half the view width, hence the factor 2:
    // an entry of 0.002 inverts to 500 and gives a width of 1000.
    ViewState.OrthoWorldCoordinateWidth =
        bOrthographic ? static_cast<float>(2.0 * View.ProjectionMatrix.Inverse().M[0][0]) : 0.0f;
    const double Height = View.UnscaledViewRect.Height();
    // A view less than one pixel high gets a ratio of 1 instead of a division by zero; 1920 by
    // 1080 gives about 1.78.
    ViewState.AspectRatio = Height < 1.0 ? 1.0f : static_cast<float>(View.UnscaledViewRect.Width() / Height);
    ViewState.bIsOrthographic = bOrthographic;
    ViewState.bIsVR = false;
    if (ToolsContext && ToolsContext->ContextObjectStore)
    {
        // The gizmo view context in the object store is a second copy of the camera and is updated
        // here too, if one is registered.
        if (UGizmoViewContext* ViewContext =
                ToolsContext->ContextObjectStore->FindContext<UGizmoViewContext>())
        {
            ViewContext->ResetFromSceneView(View);
        }
    }
}

// Returns whether the view is orthographic, not an angle. Its other effect is to store the view in
// the subsystem; a null subsystem skips that step and still gets an answer.
bool URTGizmoSubsystem::ComputeGizmoViewFOVDegrees(URTGizmoSubsystem* Subsystem, const FSceneView& View)
{
    if (Subsystem)
    {
        Subsystem->UpdateViewFromSceneView(View);
    }
    return View.ProjectionMatrix.M[3][3] >= 1.0;
}

// Adds no references of its own; the context, gizmo and proxy members are registered as properties
// at the top.
void URTGizmoSubsystem::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
}
