/*
 * Holds the state that outlives a single controller: the subsystem collection, the local players
 * and the current world. Init creates the subsystems, StartGameInstance passes control to OnStart,
 * and Shutdown tears everything down once. Lookups go outward to the engine through the outer
 * chain and inward to the first local player. Garbage collection sees the held objects through
 * AddReferencedObjects.
 */
#include "Engine/GameInstance.h"

#include "Engine/Engine.h"
#include "Engine/LocalPlayer.h"
#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "Subsystems/GameInstanceSubsystem.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UGameInstance, "Engine")
{
    Class.Function("GetFirstLocalPlayerController", &UGameInstance::GetFirstLocalPlayerController,
                   EFunctionFlags::ScriptCallable);
}

UGameInstance::UGameInstance() = default;

UGameInstance::~UGameInstance() = default;

void UGameInstance::InitializeSubsystems()
{
    // Makes repeated calls harmless. Shutdown leaves the collection object in place, so a later
    // Init does not start the subsystems again.
    if (Subsystems)
    {
        return;
    }
    Subsystems = std::make_unique<FSubsystemCollectionBase>(this, UGameInstanceSubsystem::StaticClass());
    Subsystems->Initialize();
}

void UGameInstance::Init()
{
    InitializeSubsystems();
}

void UGameInstance::StartGameInstance()
{
    OnStart();
}

void UGameInstance::Shutdown()
{
    if (bShutDown)
    {
        return;
    }
    // Set before the teardown, so a subsystem that calls Shutdown while it deinitializes returns
    // at the check above.
    bShutDown = true;
    if (Subsystems)
    {
        // Runs before the players and world are dropped, so subsystems can still reach them while
        // they shut down.
        Subsystems->Deinitialize();
    }
    LocalPlayers.clear();
    World = nullptr;
}

UGameInstanceSubsystem* UGameInstance::GetSubsystemBase(const UClass* SubsystemClass) const
{
    return Subsystems ? static_cast<UGameInstanceSubsystem*>(Subsystems->GetSubsystemInternal(SubsystemClass))
                      : nullptr;
}

UEngine* UGameInstance::GetEngine() const
{
    // Depends on this object having been created with the engine somewhere in its outer chain;
    // otherwise the result is null, and so is the viewport client below.
    return GetTypedOuter<UEngine>();
}

UGameViewportClient* UGameInstance::GetGameViewportClient() const
{
    UEngine* Engine = GetEngine();
    return Engine ? Engine->GameViewport : nullptr;
}

ULocalPlayer* UGameInstance::GetFirstGamePlayer() const
{
    return LocalPlayers.empty() ? nullptr : LocalPlayers.front();
}

ULocalPlayer* UGameInstance::CreateLocalPlayer()
{
    // At most one player is created: a second call returns the first one instead of adding
    // another.
    if (ULocalPlayer* Existing = GetFirstGamePlayer())
    {
        return Existing;
    }
    // The instance is passed as outer, which is how ULocalPlayer::GetGameInstance finds its way
    // back here.
    ULocalPlayer* Player = NewObject<ULocalPlayer>(this, "LocalPlayer");
    LocalPlayers.push_back(Player);
    return Player;
}

APlayerController* UGameInstance::GetFirstLocalPlayerController() const
{
    ULocalPlayer* Player = GetFirstGamePlayer();
    return Player ? Player->GetPlayerController() : nullptr;
}

void UGameInstance::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(World);
    Collector.AddReferencedObjects(LocalPlayers);
    // Must follow the collector's visit, so that entries which are null by then leave the list and
    // GetFirstGamePlayer does not return an empty slot in front of a live player.
    std::erase(LocalPlayers, nullptr);
    if (Subsystems)
    {
        Subsystems->AddReferencedObjects(Collector);
    }
}
