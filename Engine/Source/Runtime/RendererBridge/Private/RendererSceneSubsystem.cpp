/*
 * Connects a world's components to the scene the CPU renderer draws. Engine-wide render-state
 * events are filtered to this world and forwarded to an FWorldScene, which comes into being with
 * the first change or the first GetScene. A second store, SceneProxies, is only marked stale by
 * those events; CollectForegroundElements rebuilds the proxies when a view is gathered and copies
 * their foreground meshes into it. The static lookups go from a world or component to its
 * subsystem and answer null or 0 when there is none.
 */
#include "RendererSceneSubsystem.h"

#include "WorldScene.h"

#include "Components/LightComponentBase.h"
#include "Components/PrimitiveComponent.h"
#include "Engine/World.h"
#include "PrimitiveSceneProxy.h"
#include "SceneView.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(URendererSceneSubsystem, "RendererBridge") {}

URendererSceneSubsystem::URendererSceneSubsystem() = default;

URendererSceneSubsystem::~URendererSceneSubsystem() = default;

void URendererSceneSubsystem::Initialize(FSubsystemCollectionBase& Collection)
{
    Super::Initialize(Collection);
    // Components announce themselves through engine-wide events; each world's subsystem takes those
    // of its own world.
    PrimitiveHandle = FPrimitiveRenderStateDelegates::OnRenderStateChanged.AddUObject(
        this, &URendererSceneSubsystem::OnPrimitiveRenderStateChanged);
    LightHandle = FLightRenderStateDelegates::OnRenderStateChanged.AddUObject(
        this, &URendererSceneSubsystem::OnLightRenderStateChanged);
}

void URendererSceneSubsystem::Deinitialize()
{
    Release();
    Super::Deinitialize();
}

void URendererSceneSubsystem::BeginDestroy()
{
    // Worlds deinitialise their subsystems at cleanup; this covers one that is collected without.
    Release();
    Super::BeginDestroy();
}

// Can run twice, from Deinitialize and then from BeginDestroy: the handles are reset and both
// stores emptied, so the second pass finds nothing to release. Unsubscribing comes first, so that
// no later event can fill the stores again.
void URendererSceneSubsystem::Release()
{
    FPrimitiveRenderStateDelegates::OnRenderStateChanged.Remove(PrimitiveHandle);
    FLightRenderStateDelegates::OnRenderStateChanged.Remove(LightHandle);
    PrimitiveHandle = FDelegateHandle();
    LightHandle = FDelegateHandle();
    SceneProxies.clear();
    WorldScene.reset();
}

// Even with bCreate the result can be null, because a scene is made only while the subsystem is
// initialised. Callers therefore test the pointer in both cases.
FWorldScene* URendererSceneSubsystem::GetWorldScene(bool bCreate)
{
    if (!WorldScene && bCreate && IsInitialized())
    {
        WorldScene = std::make_unique<FWorldScene>();
    }
    return WorldScene.get();
}

void URendererSceneSubsystem::OnPrimitiveRenderStateChanged(UPrimitiveComponent* Component,
                                                            ERenderStateChange Change)
{
    if (Component && Component->GetWorld() == GetWorld())
    {
        if (Change == ERenderStateChange::Destroyed)
        {
            SceneProxies.erase(Component);
        }
        else
        {
            // Only marks the proxy stale, so several changes between two views cost one rebuild.
            // Until then FindSceneProxy answers with the old proxy, or null for a component seen
            // for the first time.
            FProxyEntry& Entry = SceneProxies[Component];
            Entry.Component = Component;
            Entry.bStale = true;
        }
        // A destroyed component is no reason to create a scene: without one there is nothing to
        // remove.
        if (FWorldScene* Scene = GetWorldScene(Change != ERenderStateChange::Destroyed))
        {
            Scene->OnPrimitiveChanged(*Component, Change);
        }
    }
}

void URendererSceneSubsystem::OnLightRenderStateChanged(ULightComponentBase* Light, ERenderStateChange Change)
{
    if (Light && Light->GetWorld() == GetWorld())
    {
        if (FWorldScene* Scene = GetWorldScene(Change != ERenderStateChange::Destroyed))
        {
            Scene->OnLightChanged(*Light, Change);
        }
    }
}

URendererSceneSubsystem* URendererSceneSubsystem::FindFor(const UWorld* World)
{
    return World ? World->GetSubsystem<URendererSceneSubsystem>() : nullptr;
}

// Creates the scene if the world has none yet, unlike FindScene. The pointer is not owned by the
// caller; FWorldScene's destructor gives up the scene through a render command, so commands
// enqueued before that may still use it.
FScene* URendererSceneSubsystem::GetScene(UWorld* World)
{
    URendererSceneSubsystem* Subsystem = FindFor(World);
    FWorldScene* Scene = Subsystem ? Subsystem->GetWorldScene(true) : nullptr;
    return Scene ? Scene->GetScene().get() : nullptr;
}

FScene* URendererSceneSubsystem::FindScene(const UWorld* World)
{
    URendererSceneSubsystem* Subsystem = FindFor(World);
    FWorldScene* Scene = Subsystem ? Subsystem->GetWorldScene(false) : nullptr;
    return Scene ? Scene->GetScene().get() : nullptr;
}

// The id is written by a render command, so 0 can also mean that the add is still queued. A caller
// that needs a settled answer flushes the rendering commands first, as CaptureScene does.
FPrimitiveId URendererSceneSubsystem::FindPrimitiveId(const UPrimitiveComponent* Component)
{
    URendererSceneSubsystem* Subsystem = Component ? FindFor(Component->GetWorld()) : nullptr;
    const FWorldScene* Scene = Subsystem ? Subsystem->GetWorldScene(false) : nullptr;
    return Scene ? Scene->FindPrimitiveId(Component) : 0;
}

FLightId URendererSceneSubsystem::FindLightId(const ULightComponentBase* Light)
{
    URendererSceneSubsystem* Subsystem = Light ? FindFor(Light->GetWorld()) : nullptr;
    const FWorldScene* Scene = Subsystem ? Subsystem->GetWorldScene(false) : nullptr;
    return Scene ? Scene->FindLightId(Light) : 0;
}

void URendererSceneSubsystem::SyncMaterialParameters(const UWorld* World)
{
    URendererSceneSubsystem* Subsystem = FindFor(World);
    if (FWorldScene* Scene = Subsystem ? Subsystem->GetWorldScene(false) : nullptr)
    {
        Scene->SyncMaterialParameters();
    }
}

// Walks the proxies of the world, drops dead entries, rebuilds stale ones and appends the
// foreground batches of the dynamic ones to View.ForegroundElements. The meshes are copied, so the
// view does not depend on the proxies afterwards.
void URendererSceneSubsystem::CollectForegroundElements(UWorld* World, FSceneView& View)
{
    URendererSceneSubsystem* Subsystem = FindFor(World);
    if (!Subsystem)
    {
        return;
    }
    // Stands in when the view belongs to no family yet, because the proxies take the family by
    // reference. DrawWorld sets the family before it calls here.
    static const FSceneViewFamily NoFamily;
    const FSceneViewFamily& Family = View.Family ? *View.Family : NoFamily;
    const std::vector<const FSceneView*> Views{&View};
    for (auto It = Subsystem->SceneProxies.begin(); It != Subsystem->SceneProxies.end();)
    {
        FProxyEntry& Entry = It->second;
        UPrimitiveComponent* Component = Entry.Component.Get();
        // The weak pointer catches a component that was collected without a Destroyed event.
        // Erasing yields the next iterator, hence the continue without an increment.
        if (!Component || !Component->IsRegistered())
        {
            It = Subsystem->SceneProxies.erase(It);
            continue;
        }
        // CreateSceneProxy may give null. The entry then stays with bStale false, so the component
        // is not asked again for every view, only after its next change.
        if (Entry.bStale)
        {
            Entry.Proxy.reset(Component->CreateSceneProxy());
            Entry.bStale = false;
        }
        // Advanced here, before the continues below, so that each of them moves on to the next
        // entry.
        ++It;
        if (!Entry.Proxy)
        {
            continue;
        }
        // Set on every pass, not just after a rebuild, so that a reused proxy follows its
        // component.
        Entry.Proxy->SetTransform(Component->GetComponentTransform().ToMatrixWithScale(),
                                  Component->GetBounds());
        const FPrimitiveViewRelevance Relevance = Entry.Proxy->GetViewRelevance(&View);
        if (!Relevance.bDrawRelevance || !Relevance.bDynamicRelevance)
        {
            continue;
        }
        // One collector for one view: the mask 1u has just bit 0 set, which stands for Views[0],
        // and the batches are read back under the same index 0.
        FMeshElementCollector Collector(1);
        Entry.Proxy->GetDynamicMeshElements(Views, Family, 1u, Collector);
        for (const FMeshBatch& Mesh : Collector.GetMeshBatches(0))
        {
            if (Mesh.DepthPriorityGroup != SDPG_Foreground || Mesh.Indices.empty())
            {
                continue;
            }
            FForegroundMeshElement Element;
            Element.Vertices.reserve(Mesh.Vertices.size());
            for (const FDynamicMeshVertex& Vertex : Mesh.Vertices)
            {
                // Elements carry no matrix of their own, so the vertices are stored in world
                // space. One vertex goes out for each that comes in, in the same order, which lets
                // the indices be copied unchanged.
                const FVector4 World = Mesh.LocalToWorld.TransformPosition(FVector(Vertex.Position));
                Element.Vertices.push_back(
                    FForegroundVertex{FVector(World.X, World.Y, World.Z), Vertex.Color});
            }
            Element.Indices = Mesh.Indices;
            View.ForegroundElements.push_back(std::move(Element));
        }
    }
}

// The map keeps ownership. The pointer lasts until the proxy is rebuilt after a change or its
// entry is removed, so it should not be stored.
const FPrimitiveSceneProxy* URendererSceneSubsystem::FindSceneProxy(const UPrimitiveComponent* Component)
{
    URendererSceneSubsystem* Subsystem = Component ? FindFor(Component->GetWorld()) : nullptr;
    if (!Subsystem)
    {
        return nullptr;
    }
    const auto Found = Subsystem->SceneProxies.find(Component);
    return Found != Subsystem->SceneProxies.end() ? Found->second.Proxy.get() : nullptr;
}
