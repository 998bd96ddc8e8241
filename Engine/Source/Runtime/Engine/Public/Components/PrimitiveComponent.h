// UPrimitiveComponent: a scene component with geometry: collision settings, the rendering flags
// the renderer reads, material slots, and the render-state events the renderer's scene listens to.
// Game thread.
#pragma once
#include "Components/RenderStateEvents.h"
#include "Components/SceneComponent.h"
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"
#include "Engine/EngineTypes.h"
#include <vector>

class FPrimitiveSceneProxy;
class UMaterialInterface;
class UPrimitiveComponent;
struct FCollisionQueryParams;
struct FCollisionShape;
struct FHitResult;
struct FQuat;

// Dirty covers flags, materials, mesh, transform and visibility.
DECLARE_MULTICAST_DELEGATE_TwoParams(FOnPrimitiveRenderStateChanged, UPrimitiveComponent*,
                                     ERenderStateChange);

// The renderer's scene subscribes here. Game thread.
struct FPrimitiveRenderStateDelegates
{
    static FOnPrimitiveRenderStateChanged OnRenderStateChanged;
};

class UPrimitiveComponent : public USceneComponent
{
    VELMORA_CLASS(UPrimitiveComponent, USceneComponent)
    UPrimitiveComponent();

    // Collision. Individual changes turn the profile name into "Custom".
    void SetCollisionEnabled(ECollisionEnabled NewType);
    ECollisionEnabled GetCollisionEnabled() const { return CollisionEnabled; }
    bool IsCollisionEnabled() const { return CollisionEnabled != ECollisionEnabled::NoCollision; }
    bool IsQueryCollisionEnabled() const { return CollisionEnabledHasQuery(CollisionEnabled); }
    void SetCollisionObjectType(ECollisionChannel Channel);
    ECollisionChannel GetCollisionObjectType() const { return ObjectType; }
    void SetCollisionResponseToChannel(ECollisionChannel Channel, ECollisionResponse NewResponse);
    void SetCollisionResponseToAllChannels(ECollisionResponse NewResponse);
    ECollisionResponse GetCollisionResponseToChannel(ECollisionChannel Channel) const;
    const FCollisionResponseContainer& GetCollisionResponseToChannels() const { return Responses; }
    // Applies a built-in profile ("NoCollision", "BlockAll", "BlockAllDynamic"). An unknown name
    // is logged and changes nothing. Overlaps are not tracked here, so bUpdateOverlaps has no effect.
    void SetCollisionProfileName(const FString& InCollisionProfileName, bool bUpdateOverlaps = true);
    const FString& GetCollisionProfileName() const { return CollisionProfileName; }
    void SetGenerateOverlapEvents(bool bInGenerateOverlapEvents)
    {
        bGenerateOverlapEvents = bInGenerateOverlapEvents;
    }
    bool GetGenerateOverlapEvents() const { return bGenerateOverlapEvents; }
    void SetCanEverAffectNavigation(bool bRelevant) { bCanEverAffectNavigation = bRelevant; }
    bool CanEverAffectNavigation() const { return bCanEverAffectNavigation; }
    // The physics state exists while the component is registered; queries see only such
    // components. Recreating takes up the current collision settings.
    void RecreatePhysicsState();
    bool IsPhysicsStateCreated() const { return bPhysicsStateCreated; }
    // Counts physics-state creations, so callers can tell that a recreate happened.
    int32 GetPhysicsStateGeneration() const { return PhysicsStateGeneration; }

    // Queries against this component alone; channels and responses are not consulted, but the
    // component must be registered and query-enabled. Collision/CollisionQueries.cpp.
    virtual bool LineTraceComponent(FHitResult& OutHit, const FVector Start, const FVector End,
                                    const FCollisionQueryParams& Params);
    // The shape a swept move of this component uses; the base sweeps as a line.
    virtual FCollisionShape GetCollisionShape() const;
    virtual bool SweepComponent(FHitResult& OutHit, const FVector Start, const FVector End,
                                const FQuat& ShapeWorldRotation, const FCollisionShape& CollisionShape,
                                bool bTraceComplex = false);

    // Rendering flags; each setter marks the render state dirty when the value changes.
    void SetCastShadow(bool bNewCastShadow);
    void SetRenderCustomDepth(bool bValue);
    void SetCustomDepthStencilValue(int32 Value);
    void SetCustomDepthStencilWriteMask(ERendererStencilMask WriteMaskBit);
    void SetRenderInMainPass(bool bValue);
    void SetRenderInDepthPass(bool bValue);
    void SetVisibleInRayTracing(bool bNewVisibleInRayTracing);
    void SetReceivesDecals(bool bNewReceivesDecals);
    void SetTranslucentSortPriority(int32 NewTranslucentSortPriority);
    void SetDepthPriorityGroup(ESceneDepthPriorityGroup NewDepthPriorityGroup);

    // Material slots; the base has none.
    virtual int32 GetNumMaterials() const { return 0; }
    virtual UMaterialInterface* GetMaterial(int32 ElementIndex) const;
    virtual void SetMaterial(int32 ElementIndex, UMaterialInterface* Material);
    // Every non-null material the component renders with, each once.
    virtual void GetUsedMaterials(std::vector<UMaterialInterface*>& OutMaterials) const;

    // Render state: created at registration, marked dirty by changes, dropped at unregistration.
    // Each change is announced through FPrimitiveRenderStateDelegates.
    void MarkRenderStateDirty() override;
    bool IsRenderStateCreated() const { return RenderState.IsCreated(); }
    bool IsRenderStateDirty() const { return RenderState.IsDirty(); }
    // Called by the renderer once it has rebuilt what it shows of the component.
    void ClearRenderStateDirty() { RenderState.ClearDirty(); }
    // What the renderer draws for the component; the renderer owns the result. Null draws nothing.
    virtual FPrimitiveSceneProxy* CreateSceneProxy() { return nullptr; }

    bool CastShadow = true;
    bool bRenderCustomDepth = false;
    int32 CustomDepthStencilValue = 0;
    ERendererStencilMask CustomDepthStencilWriteMask = ERendererStencilMask::ERSM_Default;
    bool bRenderInMainPass = true;
    bool bRenderInDepthPass = true;
    bool bVisibleInRayTracing = true;
    bool bVisibleInReflectionCaptures = true;
    bool bVisibleInRealTimeSkyCaptures = true;
    bool bReceivesDecals = true;
    bool bAffectDynamicIndirectLighting = true;
    bool bAffectIndirectLightingWhileHidden = false;
    bool bAffectDistanceFieldLighting = true;
    int32 TranslucencySortPriority = 0;
    ESceneDepthPriorityGroup DepthPriorityGroup = SDPG_World;

protected:
    void OnRegister() override;
    void OnUnregister() override;
    void OnUpdateTransform() override;

private:
    template <typename T> void SetRenderFlag(T& Field, T NewValue);
    void InvalidateCollisionProfileName();

    ECollisionEnabled CollisionEnabled = ECollisionEnabled::QueryAndPhysics;
    ECollisionChannel ObjectType = ECC_WorldStatic;
    FCollisionResponseContainer Responses;
    FString CollisionProfileName = "Custom";
    bool bGenerateOverlapEvents = true;
    bool bCanEverAffectNavigation = true;
    bool bPhysicsStateCreated = false;
    int32 PhysicsStateGeneration = 0;
    FComponentRenderState RenderState;
};
