/*
 * Builds and tears down the object set behind interactive gizmos: input router, managers and a
 * store of shared context objects. The managers are created inside the context and find it again
 * through their outer, which leads them to the router, the host's queries and its transactions.
 * Creating a gizmo sets it up in the current editing world, lists it and registers its input
 * behaviors; destroying it undoes this in an order that lets a running drag finish. The view
 * context turns the current scene view into a world size per pixel.
 */
#include "InteractiveToolsContext.h"

#include "BaseGizmos/GizmoMaterials.h"
#include "BaseGizmos/TransformGizmo.h"
#include "InputRouter.h"
#include "SceneView.h"

#include "Engine/World.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <cmath>

VELMORA_REGISTER_CLASS(UContextObjectStore, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(UGizmoViewContext, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(UInteractiveToolManager, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(UToolTargetManager, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(UInteractiveGizmoManager, "InteractiveToolsFramework") {}
VELMORA_REGISTER_CLASS(UInteractiveToolsContext, "InteractiveToolsFramework")
{
    Class.Property("ToolManager", &UInteractiveToolsContext::ToolManager);
    Class.Property("TargetManager", &UInteractiveToolsContext::TargetManager);
    Class.Property("GizmoManager", &UInteractiveToolsContext::GizmoManager);
    Class.Property("InputRouter", &UInteractiveToolsContext::InputRouter);
    Class.Property("ContextObjectStore", &UInteractiveToolsContext::ContextObjectStore);
}

bool UContextObjectStore::AddContextObject(UObject* Object)
{
    // Null and duplicates are refused with false, so one removal is enough to take an object out.
    if (!Object || std::find(ContextObjects.begin(), ContextObjects.end(), Object) != ContextObjects.end())
    {
        return false;
    }
    ContextObjects.push_back(Object);
    return true;
}

bool UContextObjectStore::RemoveContextObject(UObject* Object)
{
    const size_t Before = ContextObjects.size();
    std::erase(ContextObjects, Object);
    return ContextObjects.size() != Before;
}

UObject* UContextObjectStore::FindContextByClass(const UClass* Class) const
{
    for (UObject* Object : ContextObjects)
    {
        // The first match in order of adding wins, and an object of a derived class matches too.
        // An earlier object therefore hides later ones of the same class.
        if (IsValid(Object) && Object->IsA(Class))
        {
            return Object;
        }
    }
    return nullptr;
}

void UContextObjectStore::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObjects(ContextObjects);
    std::erase(ContextObjects, nullptr);
}

void UGizmoViewContext::ResetFromSceneView(const FSceneView& SceneView)
{
    UnscaledViewRect = SceneView.UnscaledViewRect;
    ViewLocation = SceneView.ViewLocation;
    const FQuat Rotation(SceneView.ViewRotation);
    const FVector Right = Rotation.GetAxisY();
    const FVector Up = Rotation.GetAxisZ();
    ViewDirection = Rotation.GetAxisX();
    // World to view: X right, Y up, Z forward, as the renderer's matrices.
    ViewMatrix = FMatrix::Identity;
    for (int32 I = 0; I < 3; ++I)
    {
        ViewMatrix.M[I][0] = Right[I];
        ViewMatrix.M[I][1] = Up[I];
        ViewMatrix.M[I][2] = ViewDirection[I];
    }
    // Row 3 holds the translation for row vectors, so the view location itself maps to the origin.
    // With the view at (100, 0, 0) looking along X, the point (300, 0, 0) gets a view Z of 300 -
    // 100 = 200.
    ViewMatrix.M[3][0] = -(ViewLocation | Right);
    ViewMatrix.M[3][1] = -(ViewLocation | Up);
    ViewMatrix.M[3][2] = -(ViewLocation | ViewDirection);
    ProjectionMatrix = SceneView.ProjectionMatrix;
    // A perspective projection has 0 in this element and an orthographic one has 1.
    bIsPerspective = ProjectionMatrix.M[3][3] < 1.0;
    bHasView = true;
}

double UGizmoViewContext::GetPixelToWorldScale(const FVector& Location) const
{
    const double Width = UnscaledViewRect.Width();
    // Without a usable view the scale falls back to one world unit per pixel. The checks also keep
    // both divisions below away from zero.
    if (!bHasView || Width < 1.0 || std::abs(ProjectionMatrix.M[0][0]) < 1e-12)
    {
        return 1.0;
    }
    // The projection's first element is 1 / tan(half angle) (perspective) or 1 / half width.
    const double HalfWidthAtUnitDepth = 1.0 / ProjectionMatrix.M[0][0];
    if (!bIsPerspective)
    {
        // Depth plays no part here: a half width of 500 units on a 1000 pixel view gives 2 * 500 /
        // 1000 = 1 unit per pixel.
        return 2.0 * HalfWidthAtUnitDepth / Width;
    }
    // Depth is measured along the view direction, not as straight distance, so points on a plane
    // facing the view share one scale. The floor of 1 keeps the result positive at or behind the
    // camera. With a 90 degree view 1920 pixels wide, depth 960 gives 2 * 960 * 1 / 1920 = 1 unit
    // per pixel.
    const double Depth = std::max((Location - ViewLocation) | ViewDirection, 1.0);
    return 2.0 * Depth * HalfWidthAtUnitDepth / Width;
}

UInteractiveToolsContext* UInteractiveToolManager::GetContext() const
{
    // Null unless the manager was created with a context as its outer, as Initialize does; the
    // callers here check for it.
    return Cast<UInteractiveToolsContext>(GetOuter());
}

void UInteractiveToolManager::Tick(float)
{
    ++TickCount;
}

UInteractiveToolsContext* UInteractiveGizmoManager::GetContext() const
{
    return Cast<UInteractiveToolsContext>(GetOuter());
}

const IToolsContextQueriesAPI* UInteractiveGizmoManager::GetContextQueriesAPI() const
{
    const UInteractiveToolsContext* Context = GetContext();
    return Context ? Context->GetQueriesAPI() : nullptr;
}

UCombinedTransformGizmo*
UInteractiveGizmoManager::CreateCustomTransformGizmo(ETransformGizmoSubElements Elements, void* Owner,
                                                     const FString& InstanceIdentifier)
{
    const IToolsContextQueriesAPI* Queries = GetContextQueriesAPI();
    UWorld* World = Queries ? Queries->GetCurrentEditingWorld() : nullptr;
    // Returns null without queries, an editing world or any element to build, before an object is
    // made.
    if (!World || Elements == ETransformGizmoSubElements::None)
    {
        return nullptr;
    }
    UCombinedTransformGizmo* Gizmo = NewObject<UCombinedTransformGizmo>(this);
    // Set ahead of SetupGizmo, since AddActiveGizmo would set it only after setup has run.
    Gizmo->SetGizmoManager(this);
    if (!Gizmo->SetupGizmo(World, Elements))
    {
        // The failed gizmo was never listed or registered with the router, so marking it for
        // collection is all the cleanup done here.
        Gizmo->MarkAsGarbage();
        return nullptr;
    }
    AddActiveGizmo(Gizmo, Owner, InstanceIdentifier);
    return Gizmo;
}

void UInteractiveGizmoManager::AddActiveGizmo(UInteractiveGizmo* Gizmo, void* Owner,
                                              const FString& InstanceIdentifier)
{
    if (!Gizmo)
    {
        return;
    }
    Gizmo->SetGizmoManager(this);
    ActiveGizmos.push_back(Gizmo);
    // ActiveGizmos and Records describe the same gizmos, the second adding owner and identifier.
    // Change them together.
    Records.push_back({Gizmo, Owner, InstanceIdentifier});
    if (UInteractiveToolsContext* Context = GetContext(); Context && Context->InputRouter)
    {
        // Only behaviors present at this moment are registered, so a gizmo must have built them
        // before it is added. Without a context or router it is active but receives no input.
        for (UInputBehavior* Behavior : Gizmo->GetInputBehaviors())
        {
            Context->InputRouter->RegisterBehavior(Behavior);
        }
    }
}

bool UInteractiveGizmoManager::DestroyGizmo(UInteractiveGizmo* Gizmo)
{
    auto Found = std::find(ActiveGizmos.begin(), ActiveGizmos.end(), Gizmo);
    if (!Gizmo || Found == ActiveGizmos.end())
    {
        return false;
    }
    // Unlisted before any callback runs, so a nested call for the same gizmo returns false instead
    // of shutting it down twice.
    ActiveGizmos.erase(Found);
    std::erase_if(Records, [Gizmo](const FActiveGizmo& Record) { return Record.Gizmo == Gizmo; });
    if (UInteractiveToolsContext* Context = GetContext(); Context && Context->InputRouter)
    {
        // Comes before the gizmo's Shutdown: deregistering a captured behavior forces its drag to
        // end, and the gizmo must still be intact to handle that.
        for (UInputBehavior* Behavior : Gizmo->GetInputBehaviors())
        {
            Context->InputRouter->DeregisterBehavior(Behavior);
        }
    }
    Gizmo->Shutdown();
    return true;
}

void UInteractiveGizmoManager::DestroyAllGizmosByOwner(void* Owner)
{
    // Matches are gathered first because DestroyGizmo erases from Records, which would break a
    // loop over it. A null Owner selects the gizmos added with a null owner.
    std::vector<UInteractiveGizmo*> Owned;
    for (const FActiveGizmo& Record : Records)
    {
        if (Record.Owner == Owner)
        {
            Owned.push_back(Record.Gizmo);
        }
    }
    for (UInteractiveGizmo* Gizmo : Owned)
    {
        DestroyGizmo(Gizmo);
    }
}

void UInteractiveGizmoManager::Shutdown()
{
    // Works on a copy, as each DestroyGizmo shortens the member list. A gizmo already removed by
    // an earlier callback is just refused.
    for (UInteractiveGizmo* Gizmo : std::vector<UInteractiveGizmo*>(ActiveGizmos))
    {
        DestroyGizmo(Gizmo);
    }
}

void UInteractiveGizmoManager::Tick(float DeltaTime)
{
    // The copy lets a tick add or destroy gizmos; one added now gets its first tick in the next
    // round.
    for (UInteractiveGizmo* Gizmo : std::vector<UInteractiveGizmo*>(ActiveGizmos))
    {
        if (IsValid(Gizmo))
        {
            Gizmo->Tick(DeltaTime);
        }
    }
}

void UInteractiveGizmoManager::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObjects(ActiveGizmos);
    std::erase(ActiveGizmos, nullptr);
    // Runs after the nulls are gone. Record pointers are not reported to the collector, so they
    // are only compared by address here, and a record goes once its gizmo has left ActiveGizmos.
    std::erase_if(
        Records, [this](const FActiveGizmo& Record)
        { return std::find(ActiveGizmos.begin(), ActiveGizmos.end(), Record.Gizmo) == ActiveGizmos.end(); });
}

void UInteractiveGizmoManager::BeginUndoTransaction(const FString& Description)
{
    // Without a context or transactions API the undo calls do nothing, so gizmos work in a host
    // that has no undo.
    if (UInteractiveToolsContext* Context = GetContext(); Context && Context->GetTransactionsAPI())
    {
        Context->GetTransactionsAPI()->BeginUndoTransaction(Description);
    }
}

void UInteractiveGizmoManager::EndUndoTransaction()
{
    if (UInteractiveToolsContext* Context = GetContext(); Context && Context->GetTransactionsAPI())
    {
        Context->GetTransactionsAPI()->EndUndoTransaction();
    }
}

void UInteractiveGizmoManager::AppendChange(UObject* TargetObject, std::unique_ptr<FToolCommandChange> Change,
                                            const FString& Description)
{
    if (UInteractiveToolsContext* Context = GetContext(); Context && Context->GetTransactionsAPI())
    {
        // Ownership of the change passes to the API. When there is none, the change is destroyed
        // as this function returns.
        Context->GetTransactionsAPI()->AppendChange(TargetObject, std::move(Change), Description);
    }
}

void UInteractiveToolsContext::Initialize(std::shared_ptr<IToolsContextQueriesAPI> InQueriesAPI,
                                          std::shared_ptr<IToolsContextTransactionsAPI> InTransactionsAPI)
{
    GizmoMaterials::RegisterGizmoMaterials();
    QueriesAPI = std::move(InQueriesAPI);
    TransactionsAPI = std::move(InTransactionsAPI);
    // Each object takes this context as its outer, which is what makes the managers' GetContext
    // work.
    InputRouter = NewObject<UInputRouter>(this, "InputRouter");
    ToolManager = NewObject<UInteractiveToolManager>(this, "ToolManager");
    TargetManager = NewObject<UToolTargetManager>(this, "TargetManager");
    GizmoManager = NewObject<UInteractiveGizmoManager>(this, "GizmoManager");
    ContextObjectStore = NewObject<UContextObjectStore>(this, "ContextObjectStore");
    // Stored here so that it can be looked up by class with FindContextByClass.
    ContextObjectStore->AddContextObject(
        NewObject<UGizmoViewContext>(ContextObjectStore, "GizmoViewContext"));
}

void UInteractiveToolsContext::Shutdown()
{
    // Input ends first, while the gizmos, their targets' edit callbacks and the transactions API
    // can still complete a running drag.
    if (InputRouter)
    {
        InputRouter->ForceTerminateAll();
    }
    if (GizmoManager)
    {
        // Needs the router and this context still in place, because DestroyGizmo deregisters
        // behaviors through them.
        GizmoManager->Shutdown();
    }
    if (ContextObjectStore)
    {
        ContextObjectStore->Shutdown();
    }
    ToolManager = nullptr;
    TargetManager = nullptr;
    GizmoManager = nullptr;
    InputRouter = nullptr;
    ContextObjectStore = nullptr;
    // Released last, since ending drags and shutting down gizmos may still use the host's
    // interfaces. A repeated Shutdown finds null pointers and has nothing left to do.
    QueriesAPI.reset();
    TransactionsAPI.reset();
}

void UInteractiveToolsContext::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
}
