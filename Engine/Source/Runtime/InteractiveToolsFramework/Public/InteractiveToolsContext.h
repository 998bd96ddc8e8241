// UInteractiveToolsContext: the tool, target and gizmo managers, the input router and the
// context-object store of one host, with the host's queries and transactions interfaces.
// Game thread.
#pragma once
#include "CoreTypes.h"
#include "Math/IntRect.h"
#include "Math/Matrix.h"
#include "ToolContextInterfaces.h"
#include "UObject/Object.h"
#include <memory>
#include <vector>

class FSceneView;
class UCombinedTransformGizmo;
class UInputRouter;
class UInteractiveGizmo;
class UInteractiveToolsContext;

// Objects shared by tools and gizmos, found by class.
class UContextObjectStore : public UObject
{
    VELMORA_CLASS(UContextObjectStore, UObject)

    // False for null or an object already stored.
    bool AddContextObject(UObject* Object);
    bool RemoveContextObject(UObject* Object);
    UObject* FindContextByClass(const UClass* Class) const;
    template <class T> T* FindContext() const
    {
        return static_cast<T*>(FindContextByClass(T::StaticClass()));
    }
    void Shutdown() { ContextObjects.clear(); }
    void AddReferencedObjects(FReferenceCollector& Collector) override;

private:
    std::vector<UObject*> ContextObjects;
};

// The view gizmos measure their on-screen size and their camera planes against.
class UGizmoViewContext : public UObject
{
    VELMORA_CLASS(UGizmoViewContext, UObject)

    // Takes the view rectangle, view and projection matrices, perspective flag and location.
    void ResetFromSceneView(const FSceneView& SceneView);

    FIntRect UnscaledViewRect;
    // World to view (engine axes to X right, Y up, Z forward) and view to clip.
    FMatrix ViewMatrix = FMatrix::Identity;
    FMatrix ProjectionMatrix = FMatrix::Identity;
    FVector ViewLocation = FVector::ZeroVector;
    FVector ViewDirection = FVector(1, 0, 0);
    bool bIsPerspective = true;
    bool bHasView = false;

    // World length of one pixel at Location; 1 without a view.
    double GetPixelToWorldScale(const FVector& Location) const;
};

class UInteractiveToolManager : public UObject
{
    VELMORA_CLASS(UInteractiveToolManager, UObject)

    void Tick(float DeltaTime);
    int32 GetTickCount() const { return TickCount; }
    UInteractiveToolsContext* GetContext() const;

private:
    int32 TickCount = 0;
};

class UToolTargetManager : public UObject
{
    VELMORA_CLASS(UToolTargetManager, UObject)
};

class UInteractiveGizmoManager : public UObject, public IToolContextTransactionProvider
{
    VELMORA_CLASS(UInteractiveGizmoManager, UObject)

    UInteractiveToolsContext* GetContext() const;
    const IToolsContextQueriesAPI* GetContextQueriesAPI() const;

    // A combined gizmo of Elements, its actor spawned in the host's editing world. Null without
    // a world or for an empty element set.
    UCombinedTransformGizmo* CreateCustomTransformGizmo(ETransformGizmoSubElements Elements, void* Owner,
                                                        const FString& InstanceIdentifier = FString());
    // Registers a gizmo (its behaviours reach the router) and sets it up.
    void AddActiveGizmo(UInteractiveGizmo* Gizmo, void* Owner, const FString& InstanceIdentifier);
    bool DestroyGizmo(UInteractiveGizmo* Gizmo);
    void DestroyAllGizmosByOwner(void* Owner);
    void Shutdown();
    void Tick(float DeltaTime);
    const std::vector<UInteractiveGizmo*>& GetActiveGizmos() const { return ActiveGizmos; }
    void AddReferencedObjects(FReferenceCollector& Collector) override;

    void BeginUndoTransaction(const FString& Description) override;
    void EndUndoTransaction() override;
    void AppendChange(UObject* TargetObject, std::unique_ptr<FToolCommandChange> Change,
                      const FString& Description) override;

private:
    struct FActiveGizmo
    {
        UInteractiveGizmo* Gizmo;
        void* Owner;
        FString InstanceIdentifier;
    };
    std::vector<UInteractiveGizmo*> ActiveGizmos;
    std::vector<FActiveGizmo> Records;
};

class UInteractiveToolsContext : public UObject
{
    VELMORA_CLASS(UInteractiveToolsContext, UObject)

    // Creates the managers, the router and the store (with a gizmo view context in it).
    void Initialize(std::shared_ptr<IToolsContextQueriesAPI> QueriesAPI,
                    std::shared_ptr<IToolsContextTransactionsAPI> TransactionsAPI);
    // Destroys the gizmos, ends every capture and drops the managers.
    void Shutdown();

    const IToolsContextQueriesAPI* GetQueriesAPI() const { return QueriesAPI.get(); }
    IToolsContextTransactionsAPI* GetTransactionsAPI() const { return TransactionsAPI.get(); }

    UInteractiveToolManager* ToolManager = nullptr;
    UToolTargetManager* TargetManager = nullptr;
    UInteractiveGizmoManager* GizmoManager = nullptr;
    UInputRouter* InputRouter = nullptr;
    UContextObjectStore* ContextObjectStore = nullptr;

    void AddReferencedObjects(FReferenceCollector& Collector) override;

private:
    std::shared_ptr<IToolsContextQueriesAPI> QueriesAPI;
    std::shared_ptr<IToolsContextTransactionsAPI> TransactionsAPI;
};
