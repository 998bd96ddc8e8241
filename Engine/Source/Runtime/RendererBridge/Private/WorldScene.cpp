/*
 * Mirrors a world's components into an FScene that is changed by render commands. For each
 * primitive the game thread keeps a record of what it last sent, compares it with the component on
 * a change and enqueues just the differences. Primitives and lights share a handle between game
 * thread and commands: a command writes the id, and later ones find it because they run in order.
 * Id 0 means the scene holds nothing for that handle. Sky lights have no handle; they are reduced
 * to one environment.
 */
#include "WorldScene.h"

#include "PrimitiveTranslation.h"
#include "RendererBridgeLog.h"

#include "Components/LightComponentBase.h"
#include "Components/PrimitiveComponent.h"
#include "Components/SkyLightComponent.h"
#include "GameFramework/Actor.h"
#include "RenderingThread.h"
#include "Scene.h"

#include <algorithm>

namespace
{
std::vector<FRenderMaterial> MakeRenderMaterials(const std::vector<FMaterialParameters>& Parameters)
{
    std::vector<FRenderMaterial> Result;
    Result.reserve(Parameters.size());
    for (const FMaterialParameters& Entry : Parameters)
    {
        Result.push_back(MakeRenderMaterial(Entry));
    }
    return Result;
}
} // namespace

FWorldScene::FWorldScene() : Scene(std::make_shared<FScene>()) {}

FWorldScene::~FWorldScene()
{
    // The scene is given up on the render thread, behind the commands already queued, so a frame
    // enqueued earlier with a raw FScene pointer still finds it. The lambda is mutable because it
    // resets its own capture.
    ENQUEUE_RENDER_COMMAND(ReleaseWorldScene)([Released = std::move(Scene)]() mutable { Released.reset(); });
}

// Destroyed drops the record and its primitive. Any other change finds or creates the record and
// brings it up to date through SyncPrimitive.
void FWorldScene::OnPrimitiveChanged(UPrimitiveComponent& Component, ERenderStateChange Change)
{
    if (Change == ERenderStateChange::Destroyed)
    {
        if (auto It = Primitives.find(&Component); It != Primitives.end())
        {
            RemovePrimitive(It->second);
            Primitives.erase(It);
        }
        return;
    }
    FPrimitiveRecord& Record = Primitives[&Component];
    // A record just inserted passes this test too, as its weak pointer is still null;
    // RemovePrimitive then finds no handle and enqueues nothing.
    if (Change == ERenderStateChange::Created && Record.Component.Get() != &Component)
    {
        // A record left by a collected component at the same address describes something else.
        RemovePrimitive(Record);
        Record = FPrimitiveRecord();
    }
    Record.Component = &Component;
    SyncPrimitive(Component, Record);
    // Cleared last, once the record has caught up with the component.
    Component.ClearRenderStateDirty();
}

// Either replaces the whole primitive, when the geometry differs, or sends transform, visibility,
// custom depth and materials separately, each only if it differs from the record.
void FWorldScene::SyncPrimitive(UPrimitiveComponent& Component, FPrimitiveRecord& Record)
{
    const FDrawnGeometry Geometry = FindDrawnGeometry(Component);
    // A record without a handle has nothing to update, so it takes this path as well; if the
    // component draws nothing, the path ends without a new primitive. One that the scene refused
    // keeps its handle with id 0 and is not offered again while its geometry stays the same.
    if (!(Geometry == Record.Geometry) || !Record.Handle)
    {
        // A new mesh (or the first one, or new procedural sections) is a new primitive; the old geometry
        // goes.
        RemovePrimitive(Record);
        if (Geometry.Key)
        {
            Record.Geometry = Geometry;
            AddPrimitive(Component, Record);
        }
        return;
    }
    const std::shared_ptr<FRenderId> Handle = Record.Handle;
    const FTransform& LocalToWorld = Component.GetComponentTransform();
    // Tolerance 0, so that even the smallest move is sent. The record takes the new value at once,
    // so a transform the scene refuses is not repeated until the component moves again.
    if (!LocalToWorld.Equals(Record.LocalToWorld, 0.0))
    {
        Record.LocalToWorld = LocalToWorld;
        ENQUEUE_RENDER_COMMAND(UpdatePrimitiveTransform)
        (
            [Scene = Scene, Handle, LocalToWorld, Name = Component.GetName()]
            {
                if (!Handle->Id)
                    return;
                const FSceneResult Result = Scene->UpdatePrimitiveTransform(Handle->Id, LocalToWorld);
                if (!Result.bOk)
                {
                    UE_LOG(LogRendererBridge, Warning, "Component %s stays where it was drawn: %s",
                           Name.c_str(), Result.Message.c_str());
                }
            });
    }
    const bool bVisible = IsPrimitiveShown(Component);
    if (bVisible != Record.bVisible || Component.CastShadow != Record.bCastShadow)
    {
        Record.bVisible = bVisible;
        Record.bCastShadow = Component.CastShadow;
        // The command gets copies of the values and shares the handle. It must not refer to
        // Record, which the game thread may change or erase before the command runs.
        ENQUEUE_RENDER_COMMAND(SetPrimitiveVisibility)
        (
            [Scene = Scene, Handle, bVisible, bCastShadow = Record.bCastShadow]
            {
                if (Handle->Id)
                    Scene->SetPrimitiveVisibility(Handle->Id, bVisible, bCastShadow);
            });
    }
    if (Component.bRenderCustomDepth != Record.bRenderCustomDepth ||
        Component.CustomDepthStencilValue != Record.CustomDepthStencilValue)
    {
        Record.bRenderCustomDepth = Component.bRenderCustomDepth;
        Record.CustomDepthStencilValue = Component.CustomDepthStencilValue;
        ENQUEUE_RENDER_COMMAND(SetPrimitiveCustomDepth)
        (
            [Scene = Scene, Handle, bRender = Record.bRenderCustomDepth,
             Stencil = Record.CustomDepthStencilValue]
            {
                if (Handle->Id)
                    Scene->SetPrimitiveCustomDepth(Handle->Id, bRender, Stencil);
            });
    }
    std::vector<FMaterialParameters> Materials = ReadDrawnMaterials(Component);
    // Compared by value, so an edited parameter counts as a change even when the material itself
    // is the same.
    if (Materials != Record.Materials)
    {
        Record.Materials = std::move(Materials);
        SendMaterials(Record);
    }
}

// Expects a record without a handle and a component that draws something, which SyncPrimitive
// ensures. The record and Desc receive the same values, so the next sync finds no difference and
// sends nothing.
void FWorldScene::AddPrimitive(UPrimitiveComponent& Component, FPrimitiveRecord& Record)
{
    FMeshPrimitiveDesc Desc;
    FillComponentGeometry(Component, Desc);
    Record.LocalToWorld = Component.GetComponentTransform();
    Record.bVisible = IsPrimitiveShown(Component);
    Record.bCastShadow = Component.CastShadow;
    Record.bRenderCustomDepth = Component.bRenderCustomDepth;
    Record.CustomDepthStencilValue = Component.CustomDepthStencilValue;
    Record.Materials = ReadDrawnMaterials(Component);
    // A new handle for each primitive: commands still queued for the previous one hold the old
    // handle and cannot touch the new id.
    Record.Handle = std::make_shared<FRenderId>();
    Desc.LocalToWorld = Record.LocalToWorld;
    Desc.bVisible = Record.bVisible;
    Desc.bCastShadow = Record.bCastShadow;
    Desc.bRenderCustomDepth = Record.bRenderCustomDepth;
    Desc.CustomDepthStencilValue = Record.CustomDepthStencilValue;
    Desc.Materials = MakeRenderMaterials(Record.Materials);
    ENQUEUE_RENDER_COMMAND(AddPrimitive)
    (
        [Scene = Scene, Handle = Record.Handle, Desc = std::move(Desc), Name = Component.GetName()]
        {
            FString Error;
            // FindPrimitiveId answers 0 until this has run, and goes on doing so if the scene
            // refuses the primitive.
            Handle->Id = Scene->AddPrimitive(Desc, &Error);
            if (!Handle->Id)
            {
                UE_LOG(LogRendererBridge, Warning, "Component %s is not drawn: %s", Name.c_str(),
                       Error.c_str());
            }
        });
}

// Does nothing to the scene when there is no handle, so it can be called on a fresh record. When
// mesh A gives way to mesh B, the removal with A's handle is enqueued before the add with B's.
void FWorldScene::RemovePrimitive(FPrimitiveRecord& Record)
{
    if (Record.Handle)
    {
        ENQUEUE_RENDER_COMMAND(RemovePrimitive)
        (
            [Scene = Scene, Handle = Record.Handle]
            {
                if (Handle->Id)
                    Scene->RemovePrimitive(Handle->Id);
                Handle->Id = 0;
            });
        Record.Handle.reset();
    }
    // A null key differs from any drawn geometry, so the next sync that finds something to draw
    // adds it anew.
    Record.Geometry = FDrawnGeometry();
}

// Record must have a handle. The render materials are built while the lambda is created, on the
// calling thread, so the command does not read the record.
void FWorldScene::SendMaterials(const FPrimitiveRecord& Record)
{
    ENQUEUE_RENDER_COMMAND(UpdatePrimitiveMaterials)
    (
        [Scene = Scene, Handle = Record.Handle, Materials = MakeRenderMaterials(Record.Materials)]
        {
            if (Handle->Id)
                Scene->UpdatePrimitiveMaterials(Handle->Id, Materials);
        });
}

// DrawWorld calls this for each frame, which picks up parameter values that changed without a
// render-state event. The cost without changes is reading and comparing; a command is enqueued
// only for a primitive whose values differ.
void FWorldScene::SyncMaterialParameters()
{
    for (auto& [Key, Record] : Primitives)
    {
        UPrimitiveComponent* Component = Record.Component.Get();
        if (!Component || !Record.Handle)
        {
            continue;
        }
        std::vector<FMaterialParameters> Materials = ReadDrawnMaterials(*Component);
        if (Materials != Record.Materials)
        {
            Record.Materials = std::move(Materials);
            SendMaterials(Record);
        }
    }
}

// Sky lights feed the environment. Other lights are added or updated while shown and removed when
// destroyed or hidden, so a hidden light has no entry in the scene, whereas a hidden primitive
// stays there with its flag off.
void FWorldScene::OnLightChanged(ULightComponentBase& Light, ERenderStateChange Change)
{
    const bool bDestroyed = Change == ERenderStateChange::Destroyed;
    if (USkyLightComponent* Sky = Cast<USkyLightComponent>(&Light))
    {
        // Entries of collected sky lights are swept out along with the destroyed one, whichever
        // sky light caused the event.
        std::erase_if(SkyLights, [Sky, bDestroyed](const TWeakObjectPtr<USkyLightComponent>& Entry)
                      { return !Entry.IsValid() || (bDestroyed && Entry.Get() == Sky); });
        const bool bKnown = std::any_of(SkyLights.begin(), SkyLights.end(),
                                        [Sky](const auto& Entry) { return Entry.Get() == Sky; });
        // Listed once, in order of arrival; SyncEnvironment relies on that order to choose.
        if (!bDestroyed && !bKnown)
        {
            SkyLights.emplace_back(Sky);
        }
        SyncEnvironment();
    }
    else if (bDestroyed || !IsLightShown(Light))
    {
        RemoveLight(Light);
    }
    else
    {
        SyncLight(Light);
    }
    if (!bDestroyed)
    {
        Light.ClearRenderStateDirty();
    }
}

// Sends the full description each time, without comparing. Whether it becomes an update or an add
// is decided in the command, since only there is the id settled.
void FWorldScene::SyncLight(ULightComponentBase& Light)
{
    // A reference into the map, but the capture below copies the shared pointer, so the command
    // keeps the handle alive after RemoveLight erases the entry.
    std::shared_ptr<FRenderId>& Handle = Lights[&Light];
    if (!Handle)
    {
        Handle = std::make_shared<FRenderId>();
    }
    // A light the scene refused is offered again with the next change, which may have mended it.
    ENQUEUE_RENDER_COMMAND(SyncLight)
    (
        [Scene = Scene, Handle = Handle, Desc = MakeLightDesc(Light), Name = Light.GetName()]
        {
            if (Handle->Id)
            {
                const FSceneResult Result = Scene->UpdateLight(Handle->Id, Desc);
                if (Result.bOk)
                    return;
                // The old light no longer matches the component; none is better than a stale one.
                Scene->RemoveLight(Handle->Id);
                // Sends the next change down the AddLight path: a light with id 7 whose update is
                // refused is removed, and its following change adds it under a new id.
                Handle->Id = 0;
                UE_LOG(LogRendererBridge, Warning, "Light %s is not drawn: %s", Name.c_str(),
                       Result.Message.c_str());
                return;
            }
            FString Error;
            Handle->Id = Scene->AddLight(Desc, &Error);
            if (!Handle->Id)
                UE_LOG(LogRendererBridge, Warning, "Light %s is not drawn: %s", Name.c_str(), Error.c_str());
        });
}

void FWorldScene::RemoveLight(const ULightComponentBase& Light)
{
    // A light that was hidden from the start was never entered, so a miss is normal here.
    const auto It = Lights.find(&Light);
    if (It == Lights.end())
    {
        return;
    }
    ENQUEUE_RENDER_COMMAND(RemoveLight)
    (
        [Scene = Scene, Handle = It->second]
        {
            if (Handle->Id)
                Scene->RemoveLight(Handle->Id);
            Handle->Id = 0;
        });
    // Erased after the command has copied the handle. If the light is shown again, SyncLight
    // starts with a new one.
    Lights.erase(It);
}

// The first sky light in the list that is visible, affects the world and has no hidden owner wins:
// with a hidden one followed by A and B, A is used. If none qualifies, a default environment is
// sent, which replaces the one set before.
void FWorldScene::SyncEnvironment()
{
    FSceneEnvironment Environment;
    for (const TWeakObjectPtr<USkyLightComponent>& Entry : SkyLights)
    {
        const USkyLightComponent* Sky = Entry.Get();
        const AActor* Owner = Sky ? Sky->GetOwner() : nullptr;
        if (Sky && Sky->bAffectsWorld && Sky->IsVisible() && !(Owner && Owner->IsHidden()))
        {
            Environment = MakeSkyEnvironment(*Sky);
            break;
        }
    }
    ENQUEUE_RENDER_COMMAND(SetEnvironment)
    ([Scene = Scene, Environment = std::move(Environment)] { Scene->SetEnvironment(Environment); });
}

// Gives 0 for an unknown component, for one that draws nothing and for one whose add has not run
// or was refused.
FPrimitiveId FWorldScene::FindPrimitiveId(const UPrimitiveComponent* Component) const
{
    const auto It = Primitives.find(Component);
    return It == Primitives.end() || !It->second.Handle ? 0 : It->second.Handle->Id;
}

FLightId FWorldScene::FindLightId(const ULightComponentBase* Light) const
{
    const auto It = Lights.find(Light);
    // The handle needs no null check, because SyncLight fills it as soon as it inserts the entry.
    return It == Lights.end() ? 0 : It->second->Id;
}
