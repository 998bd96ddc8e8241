// URTGizmoSubsystem: the run-time transform gizmo of a world. It owns an interactive-tools
// context, one combined transform gizmo, the collision-limited transform proxy and the target
// list; the application core feeds it pointer input and selections and reads back its state.
// It raises no events. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Engine/EngineBaseTypes.h"
#include "Math/Transform.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include "Subsystems/WorldSubsystem.h"
#include "ToolContextInterfaces.h"
#include "UObject/WeakObjectPtr.h"
#include <map>
#include <memory>
#include <set>
#include <vector>

class AActor;
class FRTGizmoContextQueries;
class FRTGizmoContextTransactions;
class FSceneView;
class UCombinedTransformGizmo;
class UInteractiveToolsContext;
class UPrimitiveComponent;
class USceneComponent;
class UStaticMeshComponent;
class UTransformProxy;

// The three custom-depth settings that a component had before it was highlighted. They belong
// together: the outline test expects all three back once the selection moves to another actor.
struct FRTGizmoSavedCustomDepth
{
    bool bRenderCustomDepth = false;
    int32 CustomDepthStencilValue = 0;
    uint8 CustomDepthStencilWriteMask = 0;
};

// Highlight bookkeeping of one component, keyed by its address while it lives; the weak pointer
// tells a live entry from one whose component is gone (and whose address may be reused).
struct FRTGizmoHighlightEntry
{
    TWeakObjectPtr<UPrimitiveComponent> Component;
    // Tells real saved settings from the defaults of Saved, which by themselves read like a
    // component that had custom depth switched off.
    bool bHasSaved = false;
    FRTGizmoSavedCustomDepth Saved;
    // Held weakly, so the entry does not keep the outline component alive; test the pointer before
    // use.
    TWeakObjectPtr<UStaticMeshComponent> OutlineProxy;
    bool bHighlighted = false;
};

// Pointer input enters through HandleMouseInput, and a drag reaches the targets through Proxy,
// which is where collision can hold a translation back. SelectActor and SetTargetActors choose
// what is moved. Proxy and Gizmo can be replaced when the mode or the selection changes, so
// callers should fetch them again through the getters and not keep them.
class URTGizmoSubsystem : public UTickableWorldSubsystem
{
    VELMORA_CLASS(URTGizmoSubsystem, UTickableWorldSubsystem)
    URTGizmoSubsystem();
    ~URTGizmoSubsystem() override;

    void Initialize(FSubsystemCollectionBase& Collection) override;
    void Deinitialize() override;
    void Tick(float DeltaTime) override;
    bool IsTickable() const override;

    // Reflected.
    void ClearTargets();
    bool GetMoveCollisionEnabled() const { return bMoveCollisionEnabled; }
    float GetMoveCollisionPassThroughDistance() const { return MoveCollisionPassThroughDistance; }
    float GetMoveCollisionPullbackDistance() const { return MoveCollisionPullbackDistance; }
    bool GetTransformInputEnabled() const { return bTransformInputEnabled; }
    // Disabling drops the targets and the tools context, after which SelectActor and
    // HandleMouseInput return false until the gizmo is enabled again. ClearTargets differs: it
    // leaves the context in place.
    bool SetEnabled(bool bEnable);
    void SetMoveCollisionEnabled(bool bEnable);
    // The value is limited to 0 or more and reaches a live proxy at once: the tests pass -5 and
    // read back 0, then pass 12.5 and find 12.5 in the current proxy.
    void SetMoveCollisionPassThroughDistance(float Distance);
    void SetMoveCollisionPullbackDistance(float Distance);
    void SetTransformInputEnabled(bool bEnable);
    // Takes an index, while GetTransformMode returns the enum value. The tests get true for 0, 1
    // and 2; -1 and 3 return false and leave the mode as it was. Asking for the current mode keeps
    // the same gizmo, whereas a real change with targets selected makes a new proxy at the same
    // pivot.
    bool SetTransformModeByIndex(int32 ModeIndex);

    // Native.
    bool IsEnabled() const { return bGizmoEnabled; }
    uint8 GetTransformMode() const { return TransformMode; }
    uint8 GetCoordinateSystem() const { return CoordinateSystem; }
    // The tests use 0 for world axes, 1 for local axes (the default) and 2 for screen. The value 2
    // is stored and reported as 2, but its handles lie along the local axes.
    void SetCoordinateSystem(uint8 Value);
    bool HasTargets() const;
    bool IsGizmoInteracting() const;
    void ResetActiveAxis();
    FTransform GetGizmoTransform() const;
    void SetGizmoTransform(const FTransform& Transform);
    void ApplyProxyTransform(const FTransform& Transform);
    bool SyncGizmoAfterBlockedMove();
    // The tests send a press as bPressed with bDown, a drag as bDown alone and a release as
    // bReleased alone. The result tells whether the gizmo took the input; a hover with no button
    // and no capture gives false, so the caller can use it for something else.
    bool HandleMouseInput(const FVector& RayOrigin, const FVector& RayDirection,
                          const FVector2D& ScreenPosition, bool bPressed, bool bDown, bool bReleased,
                          bool bShift, bool bControl, bool bAlt, bool bCommand);
    bool SelectActor(AActor* Actor);
    bool SetTargetActors(const std::vector<AActor*>& Actors);
    void RefreshTargets();
    void UpdateViewFromSceneView(const FSceneView& View);

    // The names other callers use for the same routines.
    void ResetTargets() { ClearTargets(); }
    bool HitTestAxis(const FVector& RayOrigin, const FVector& RayDirection, const FVector2D& ScreenPosition,
                     bool bPressed, bool bDown, bool bReleased, bool bShift, bool bControl, bool bAlt,
                     bool bCommand)
    {
        return HandleMouseInput(RayOrigin, RayDirection, ScreenPosition, bPressed, bDown, bReleased, bShift,
                                bControl, bAlt, bCommand);
    }
    // More than a query, in spite of its name: each call runs SyncGizmoAfterBlockedMove, which is
    // not const.
    bool IsCollisionProxyActive() { return SyncGizmoAfterBlockedMove(); }
    // There is no separate pivot state. This pair reads and writes CoordinateSystem, so setting
    // one changes the other.
    uint8 GetTargetPivotMode() const { return GetCoordinateSystem(); }
    void SetTargetPivotMode(uint8 Value) { SetCoordinateSystem(Value); }
    void RefreshFromProxy() { RefreshTargets(); }
    // Hands the view to the gizmo; true when it is orthographic.
    static bool ComputeGizmoViewFOVDegrees(URTGizmoSubsystem* Subsystem, const FSceneView& View);

    // Pivot of a target set (identity rotation, unit scale).
    static bool ComputePivotTransform(const std::vector<AActor*>& Targets, FTransform& OutTransform);
    static bool ComputeSingleTargetPivot(const std::vector<AActor*>& Targets, FTransform& OutTransform);

    // Read by the application core after a press: 0 X, 1 Y, 2 Z, -1 none.
    int32 ActiveAxisIndex = -1;

    // State, readable for the application core and tests.
    UInteractiveToolsContext* GetToolsContext() const { return ToolsContext; }
    UCombinedTransformGizmo* GetGizmo() const { return Gizmo; }
    UTransformProxy* GetProxy() const { return Proxy; }
    int32 GetTargetCount() const { return TargetCount; }
    const std::vector<TWeakObjectPtr<USceneComponent>>& GetTargetComponents() const
    {
        return TargetComponents;
    }
    const std::vector<TWeakObjectPtr<AActor>>& GetTargetActors() const { return TargetActors; }
    const FViewCameraState& GetViewState() const { return ViewState; }
    const FToolContextSnappingConfiguration& GetSnappingSettings() const { return SnappingSettings; }
    bool IsGizmoShown() const { return bGizmoShown; }
    bool GetRotatePerObject() const { return bRotatePerObject; }
    const FVector2D& GetLastPointerPosition() const { return LastPointerPosition; }
    bool HasLastPointerPosition() const { return bHasLastPointerPosition; }
    // The subsystem keeps ownership; the pointer is null while no transactions object is held, so
    // check it after the context may have been shut down.
    const FRTGizmoContextTransactions* GetTransactionsAPI() const { return TransactionsAPI.get(); }
    std::vector<UPrimitiveComponent*> GetHighlightedComponents() const;
    UStaticMeshComponent* FindOutlineProxy(UPrimitiveComponent* Source) const;

    void AddReferencedObjects(FReferenceCollector& Collector) override;

private:
    friend class FRTGizmoContextQueries;

    bool EnsureToolsContext();
    void ShutdownToolsContext();
    void ClearTargetsInternal(bool bShutdownContext);
    void DestroyGizmo();
    bool RebuildGizmo();
    void UpdateGizmoVisibility();
    UTransformProxy* CreateTransformProxy();
    void PushMoveCollisionSettings(UTransformProxy* InProxy);
    bool SetTargetComponents(const std::vector<USceneComponent*>& Components);
    bool RebuildProxy(bool bKeepPivot);
    bool SyncGizmoToProxy();
    void BindTargetActors(const std::vector<USceneComponent*>& Components);
    void UnbindTargetActors();
    // Losing one target ends the whole selection: with two targets the tests destroy one and find
    // a target count of 0, while destroying an unrelated actor changes nothing.
    void HandleTargetActorDestroyed(AActor* DestroyedActor);
    void HandleTargetActorEndPlay(AActor* Actor, EEndPlayReason EndPlayReason);
    void EndAllCaptures();
    static bool IsUsableTarget(const USceneComponent* Component);

    // Handles and highlight.
    void ConfigureGizmoHandles();
    void ApplyGizmoHandleMaterials();
    void HitTestActiveAxis(const FVector& RayOrigin, const FVector& RayDirection);
    bool HitTestFreeTranslateHandle(const FVector& RayOrigin, const FVector& RayDirection);
    void ApplySelectionHighlight(const std::vector<AActor*>& Owners);
    void HighlightComponent(UPrimitiveComponent* Component);
    void CreateOutlineProxy(UPrimitiveComponent* Component);
    void RestoreComponentHighlight(const UPrimitiveComponent* Key);
    void RestoreAllHighlights();

    UInteractiveToolsContext* ToolsContext = nullptr;
    UCombinedTransformGizmo* Gizmo = nullptr;
    UTransformProxy* Proxy = nullptr;
    std::vector<TWeakObjectPtr<USceneComponent>> TargetComponents;
    std::vector<TWeakObjectPtr<AActor>> TargetActors;
    // A shared_ptr takes its deleter where the object is created, so both API classes can stay
    // forward-declared here and be defined below the subsystem.
    std::shared_ptr<FRTGizmoContextQueries> QueriesAPI;
    std::shared_ptr<FRTGizmoContextTransactions> TransactionsAPI;
    uint8 TransformMode = static_cast<uint8>(EToolContextTransformGizmoMode::Combined);
    uint8 CoordinateSystem = static_cast<uint8>(EToolContextCoordinateSystem::Local);
    FToolContextSnappingConfiguration SnappingSettings;
    FViewCameraState ViewState;
    int32 GizmoElements = 0x3fffe;
    bool bGizmoEnabled = true;
    bool bTransformInputEnabled = true;
    bool bGizmoShown = false;
    bool bRotatePerObject = false;
    bool bMoveCollisionEnabled = true;
    bool bClearingTargets = false;
    // The position (0, 0) is also a real one, so this flag and not the value of
    // LastPointerPosition tells whether a position has been stored.
    bool bHasLastPointerPosition = false;
    float MoveCollisionPassThroughDistance = 50.0f;
    float MoveCollisionPullbackDistance = 0.5f;
    FVector2D LastPointerPosition = FVector2D(0, 0);
    int32 TargetCount = 0;
    // SavedCustomDepth, OutlineProxies and HighlightedComponents in one table.
    std::map<const UPrimitiveComponent*, FRTGizmoHighlightEntry> Highlights;
    FRTGizmoHighlightEntry* FindHighlight(const UPrimitiveComponent* Component);
};

// Answers the tools context's queries from the subsystem (weakly held).
class FRTGizmoContextQueries : public IToolsContextQueriesAPI
{
public:
    explicit FRTGizmoContextQueries(URTGizmoSubsystem* InSubsystem) : Subsystem(InSubsystem) {}
    UWorld* GetCurrentEditingWorld() const override;
    void GetCurrentSelectionState(FToolBuilderState& StateOut) const override;
    void GetCurrentViewState(FViewCameraState& StateOut) const override;
    EToolContextCoordinateSystem GetCurrentCoordinateSystem() const override;
    EToolContextTransformGizmoMode GetCurrentTransformGizmoMode() const override;
    FToolContextSnappingConfiguration GetCurrentSnappingSettings() const override;
    UMaterialInterface* GetStandardMaterial(EStandardToolContextMaterials MaterialType) const override;
    // Both viewport queries answer null, so code that asks for a viewport has to manage without
    // one.
    void* GetHoveredViewport() const override { return nullptr; }
    void* GetFocusedViewport() const override { return nullptr; }

private:
    TWeakObjectPtr<URTGizmoSubsystem> Subsystem;
};

// Counts what the tools context records; there is no undo.
class FRTGizmoContextTransactions : public IToolsContextTransactionsAPI
{
public:
    void DisplayMessage(const FString&, EToolMessageLevel) override {}
    void PostInvalidation() override { ++InvalidationCount; }
    void BeginUndoTransaction(const FString&) override { ++TransactionDepth; }
    void EndUndoTransaction() override
    {
        // An end without a matching begin is dropped, which keeps the depth from going negative:
        // begin, end, end gives 1, 0, 0.
        if (TransactionDepth > 0)
        {
            --TransactionDepth;
        }
    }
    // Takes ownership of the change and destroys it at once. Only the count remains, so nothing is
    // left that could be reverted later.
    void AppendChange(UObject*, std::unique_ptr<FToolCommandChange> Change, const FString&) override
    {
        ++ChangeCount;
        Change.reset();
    }
    // Refuses the request: tools cannot change the selection through this interface, which leaves
    // the target list to the subsystem's own calls.
    bool RequestSelectionChange(const FSelectedObjectsChangeList&) override { return false; }

    int32 InvalidationCount = 0;
    int32 ChangeCount = 0;
    int32 TransactionDepth = 0;
};
