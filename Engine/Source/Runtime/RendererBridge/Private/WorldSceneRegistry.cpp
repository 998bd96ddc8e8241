/*
 * Keeps one FWorldScene per world in a process-wide table and routes engine events and lookups to
 * it. Static initialisation binds the delegates; from then on render-state events and queries
 * alike go through FindWorldScene, which drops a stale entry and makes a scene only when the
 * caller permits it. World cleanup erases the entry and destroys its scene. The table has no lock,
 * so all of this stays on the game thread.
 */
#include "WorldSceneRegistry.h"

#include "WorldScene.h"

#include "Components/LightComponentBase.h"
#include "Components/PrimitiveComponent.h"
#include "Engine/World.h"
#include "Engine/WorldDelegates.h"

#include <map>
#include <memory>

namespace
{
// The map key is a bare address and cannot tell whether its world still lives; the weak pointer
// can, and FindWorldScene compares the two.
struct FWorldSceneEntry
{
    TWeakObjectPtr<UWorld> World;
    std::unique_ptr<FWorldScene> Scene;
};

// The one process-wide table of the module: worlds and components announce themselves through
// engine-wide events, so the table cannot belong to any one object.
struct FWorldSceneTable
{
    std::map<const UWorld*, FWorldSceneEntry> Entries;
};

// A function-local static is built on first use, so the table exists whichever static initialiser
// asks first.
FWorldSceneTable& GetTable()
{
    static FWorldSceneTable Table;
    return Table;
}

// Returns null for a null world, or for an unknown one when bCreate is false. The entry keeps
// ownership, so the pointer lasts only until that entry is erased.
FWorldScene* FindWorldScene(const UWorld* World, bool bCreate)
{
    if (!World)
    {
        return nullptr;
    }
    auto& Entries = GetTable().Entries;
    auto It = Entries.find(World);
    // A world collected without a cleanup leaves its entry behind; a new world may reuse the address.
    if (It != Entries.end() && It->second.World.Get() != World)
    {
        Entries.erase(It);
        It = Entries.end();
    }
    if (It == Entries.end())
    {
        if (!bCreate)
        {
            return nullptr;
        }
        It = Entries.emplace(World, FWorldSceneEntry{World, std::make_unique<FWorldScene>()}).first;
    }
    return It->second.Scene.get();
}

void OnPrimitiveRenderStateChanged(UPrimitiveComponent* Component, ERenderStateChange Change)
{
    if (Component)
    {
        // A Destroyed event does not create: with no scene there is nothing to remove, and a late
        // teardown would otherwise make an empty one.
        if (FWorldScene* Scene =
                FindWorldScene(Component->GetWorld(), Change != ERenderStateChange::Destroyed))
        {
            Scene->OnPrimitiveChanged(*Component, Change);
        }
    }
}

void OnLightRenderStateChanged(ULightComponentBase* Light, ERenderStateChange Change)
{
    if (Light)
    {
        if (FWorldScene* Scene = FindWorldScene(Light->GetWorld(), Change != ERenderStateChange::Destroyed))
        {
            Scene->OnLightChanged(*Light, Change);
        }
    }
}

// The engine's delegates are constant-initialised, so binding during static initialisation is safe.
const bool bBoundToEngineEvents = []
{
    FPrimitiveRenderStateDelegates::OnRenderStateChanged.AddStatic(&OnPrimitiveRenderStateChanged);
    FLightRenderStateDelegates::OnRenderStateChanged.AddStatic(&OnLightRenderStateChanged);
    FWorldDelegates::OnWorldCleanup.AddLambda([](UWorld* World, bool, bool)
                                              { GetTable().Entries.erase(World); });
    return true;
}();
} // namespace

FScene* FWorldSceneRegistry::GetScene(UWorld* World)
{
    FWorldScene* Scene = FindWorldScene(World, true);
    return Scene ? Scene->GetScene().get() : nullptr;
}

FScene* FWorldSceneRegistry::FindScene(const UWorld* World)
{
    FWorldScene* Scene = FindWorldScene(World, false);
    return Scene ? Scene->GetScene().get() : nullptr;
}

FPrimitiveId FWorldSceneRegistry::FindPrimitiveId(const UPrimitiveComponent* Component)
{
    // A null component, a null world and a world without a scene all end in id 0, and asking never
    // makes a scene.
    const FWorldScene* Scene = Component ? FindWorldScene(Component->GetWorld(), false) : nullptr;
    return Scene ? Scene->FindPrimitiveId(Component) : 0;
}

FLightId FWorldSceneRegistry::FindLightId(const ULightComponentBase* Light)
{
    const FWorldScene* Scene = Light ? FindWorldScene(Light->GetWorld(), false) : nullptr;
    return Scene ? Scene->FindLightId(Light) : 0;
}

void FWorldSceneRegistry::SyncMaterialParameters(const UWorld* World)
{
    if (FWorldScene* Scene = FindWorldScene(World, false))
    {
        Scene->SyncMaterialParameters();
    }
}
