#include "Engine/Engine.h"

#include "Engine/GameInstance.h"
#include "Engine/GameViewportClient.h"
#include "Engine/LocalPlayer.h"
#include "Engine/World.h"
#include "Engine/WorldDelegates.h"
#include "EngineLog.h"
#include "HAL/ConsoleAutoObjects.h"
#include "HAL/IConsoleManager.h"
#include "HAL/PlatformMisc.h"
#include "Misc/Paths.h"
#include "Tickable.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"
#include "UObject/ReflectionBuilder.h"

UEngine* GEngine = nullptr;

namespace
{
FAutoConsoleCommand
    GQuitCommand("quit", "Ends the program after the current frame.",
                 FConsoleCommandDelegate::CreateStatic([] { RequestEngineExit("Quit command"); }));
FAutoConsoleCommand
    GExitCommand("exit", "Ends the program after the current frame.",
                 FConsoleCommandDelegate::CreateStatic([] { RequestEngineExit("Exit command"); }));
} // namespace

VELMORA_REGISTER_CLASS(UEngine, "Engine")
{
    Class.Property("GameInstance", &UEngine::GameInstance, EPropertyFlags::ReadOnly)
        .Property("GameViewport", &UEngine::GameViewport, EPropertyFlags::ReadOnly);
    Class.Function("ForceGarbageCollection", &UEngine::ForceGarbageCollection, {"bFullPurge"})
        .Default("bFullPurge", "false");
    Class.Function("ConditionalCollectGarbage", &UEngine::ConditionalCollectGarbage,
                   EFunctionFlags::ScriptCallable);
    Class.Function("GetCurrentPlayWorld", &UEngine::GetCurrentPlayWorld, EFunctionFlags::ScriptCallable);
}

void UEngine::Init()
{
    UClass* InstanceClass = GameInstanceClass ? GameInstanceClass : UGameInstance::StaticClass();
    GameInstance = NewObject<UGameInstance>(this, InstanceClass, "GameInstance", RF_Transient);
    if (!GameInstance)
    {
        UE_LOG(LogEngine, Warning, "Game instance class %s cannot be made; using the base class",
               InstanceClass->GetName());
        GameInstance = NewObject<UGameInstance>(this, "GameInstance", RF_Transient);
    }
    GameInstance->Init();
    GameInstance->CreateLocalPlayer();

    UClass* ViewportClass =
        GameViewportClientClass ? GameViewportClientClass : UGameViewportClient::StaticClass();
    GameViewport = NewObject<UGameViewportClient>(this, ViewportClass, "GameViewportClient", RF_Transient);
    if (!GameViewport)
    {
        UE_LOG(LogEngine, Warning, "Viewport client class %s cannot be made; using the base class",
               ViewportClass->GetName());
        GameViewport = NewObject<UGameViewportClient>(this, "GameViewportClient", RF_Transient);
    }
    GameViewport->Init(GameInstance, ViewportSize);
}

void UEngine::Start(const FString& MapName)
{
    if (bStarted || !GameInstance)
    {
        return;
    }
    bStarted = true;
    LoadMap(MapName);
    GameInstance->StartGameInstance();
}

UWorld* UEngine::LoadMap(const FString& MapName)
{
    const FString WorldName = MapName.empty() ? FString("Untitled") : MapName;
    FWorldDelegates::PreLoadMap.Broadcast(WorldName);
    if (PlayWorld)
    {
        UWorld* OldWorld = PlayWorld;
        PlayWorld = nullptr;
        OldWorld->CleanupWorld(EEndPlayReason::LevelTransition, true);
    }
    // A map path ("/Game/Maps/Showroom") names its world by its last part.
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, FPaths::GetBaseFilename(WorldName), GameInstance);
    PlayWorld = World;
    if (GameInstance)
    {
        GameInstance->SetWorld(World);
        if (ULocalPlayer* Player = GameInstance->GetFirstGamePlayer())
        {
            Player->SpawnPlayActor(World);
        }
    }
    World->BeginPlay();
    UE_LOG(LogEngine, Log, "Entered map %s", WorldName);
    FWorldDelegates::PostLoadMapWithWorld.Broadcast(World);
    return World;
}

void UEngine::Tick(float DeltaSeconds, bool bIdleMode)
{
    if (PlayWorld && !bIdleMode)
    {
        PlayWorld->Tick(LEVELTICK_All, DeltaSeconds);
    }
    FTickableGameObject::TickObjects(DeltaSeconds, false);
    if (GameViewport)
    {
        GameViewport->Tick(DeltaSeconds);
        GameViewport->RedrawViewport();
    }
    ConditionalCollectGarbage();
}

void UEngine::PreExit()
{
    if (bPreExited)
    {
        return;
    }
    bPreExited = true;
    // Actors end play before the game instance shuts down: their EndPlay handlers may still need
    // what the game instance owns (script environments). Cleanup then skips the ended actors.
    if (PlayWorld)
    {
        PlayWorld->EndPlay(EEndPlayReason::Quit);
    }
    if (GameInstance)
    {
        GameInstance->Shutdown();
    }
    if (PlayWorld)
    {
        UWorld* World = PlayWorld;
        PlayWorld = nullptr;
        World->CleanupWorld(EEndPlayReason::Quit, true);
    }
}

bool UEngine::Exec(UWorld* InWorld, const FString& Cmd, FOutputDevice& Ar)
{
    return IConsoleManager::Get().Exec(InWorld ? InWorld : PlayWorld, Cmd, Ar);
}

void UEngine::ForceGarbageCollection(bool bFullPurge)
{
    ::ForceGarbageCollection(bFullPurge);
}

void UEngine::ConditionalCollectGarbage()
{
    ::ConditionalCollectGarbage();
}

UWorld* UEngine::GetCurrentPlayWorld() const
{
    return PlayWorld;
}

int32 UEngine::GetNumGamePlayers(const UGameViewportClient* InViewportClient) const
{
    if (!InViewportClient || InViewportClient != GameViewport || !GameInstance)
    {
        return 0;
    }
    return GameInstance->GetFirstGamePlayer() ? 1 : 0;
}

UWorld* UEngine::GetWorldFromContextObject(const UObject* Object) const
{
    return Object ? Object->GetWorld() : nullptr;
}

void UEngine::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(PlayWorld);
}
