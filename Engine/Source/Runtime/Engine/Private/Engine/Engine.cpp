/*
 * Runs the engine object's life: Init makes the game instance, its local player and the viewport
 * client, Start enters the first map once, Tick drives each frame, and PreExit takes things down.
 * LoadMap replaces PlayWorld, the world that Tick, Exec and PreExit share, and connects it with
 * the game mode and the local player. Exec sends typed commands to the console manager first and
 * then, through reflection, to Exec functions on gameplay objects. Init must come before Start,
 * which does nothing without a game instance.
 */
#include "Engine/Engine.h"

#include "Engine/GameInstance.h"
#include "Engine/GameViewportClient.h"
#include "Engine/LocalPlayer.h"
#include "Engine/Viewport.h"
#include "Engine/World.h"
#include "Engine/WorldDelegates.h"
#include "EngineLog.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/GameUserSettings.h"
#include "GameFramework/PlayerController.h"
#include "HAL/ConsoleAutoObjects.h"
#include "HAL/ConsoleExecCmds.h"
#include "HAL/IConsoleManager.h"
#include "HAL/PlatformMisc.h"
#include "Misc/OutputDevice.h"
#include "Misc/Paths.h"
#include "ShaderCodeLibrary.h"
#include "String/StringUtils.h"
#include "Tickable.h"
#include "UObject/Class.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"
#include "UObject/Property.h"
#include "UObject/ReflectedValue.h"
#include "UObject/ReflectionBuilder.h"
#include <memory>
#include <vector>

UEngine* GEngine = nullptr;

namespace
{
FAutoConsoleCommand
    GQuitCommand("quit", "Ends the program after the current frame.",
                 FConsoleCommandDelegate::CreateStatic([] { RequestEngineExit("Quit command"); }));
FAutoConsoleCommand
    GExitCommand("exit", "Ends the program after the current frame.",
                 FConsoleCommandDelegate::CreateStatic([] { RequestEngineExit("Exit command"); }));

// Target's Exec-flagged function of that name, ignoring case; a subclass's own functions first.
const UFunction* FindExecFunction(const UObject& Target, const FString& Name)
{
    for (const UClass* Class = Target.GetClass(); Class; Class = Class->GetSuperClass())
    {
        for (const std::unique_ptr<UFunction>& Function : Class->GetOwnFunctions())
        {
            if (Function->HasAnyFunctionFlags(EFunctionFlags::Exec) &&
                StringUtils::Equals(Function->GetName(), Name, ESearchCase::IgnoreCase))
            {
                return Function.get();
            }
        }
    }
    return nullptr;
}

// Words after the first are the arguments, parsed by the parameter types in order; out parameters
// take none. Missing trailing arguments take their defaults. False (with the reason on Ar) when
// the arguments do not fit.
bool CallExecFunction(UObject& Target, const UFunction& Function, const std::vector<FString>& Words,
                      FOutputDevice& Ar)
{
    std::vector<FReflectedValue> Args;
    size_t NextWord = 1;
    FString Error;
    // Stops at whichever runs out first, parameters or words. Too few words leave Args shorter
    // than the parameter list, and Invoke deals with the rest.
    for (int32 Index = 0; Index < Function.NumParms() && NextWord < Words.size(); ++Index)
    {
        const FProperty* Param = Function.GetParam(Index);
        // An out parameter also gets an entry, left empty, so that positions in Args keep matching
        // the parameter positions.
        FReflectedValue& Arg = Args.emplace_back();
        if (!Param->HasAnyPropertyFlags(EPropertyFlags::OutParam) &&
            !Param->ImportTextAsValue(Words[NextWord++], Arg, Error))
        {
            Ar.Logf(ELogVerbosity::Warning, "%s: parameter '%s': %s", Function.GetName(), Param->GetName(),
                    Error);
            return false;
        }
    }
    // Words are left over only when the parameters ran out first: for a function with one
    // parameter, "Name 5 6" ends with NextWord at 2 of 3 words.
    if (NextWord < Words.size())
    {
        Ar.Logf(ELogVerbosity::Warning, "%s: too many arguments", Function.GetName());
        return false;
    }
    if (!Function.Invoke(&Target, Args, nullptr, &Error))
    {
        Ar.Logf(ELogVerbosity::Warning, "%s: %s", Function.GetName(), Error);
        return false;
    }
    return true;
}
} // namespace

// The strings are the names reflection knows these members by. The default for bFullPurge lets a
// caller leave that argument out.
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

// Prepares what outlives a single map; no world is made here. The game instance comes first
// because the viewport client's Init takes it.
void UEngine::Init()
{
    // The shader library runs for the engine's lifetime; archives are opened into it on request.
    FShaderCodeLibrary::InitForRuntime();
    UClass* InstanceClass = GameInstanceClass ? GameInstanceClass : UGameInstance::StaticClass();
    GameInstance = NewObject<UGameInstance>(this, InstanceClass, "GameInstance", RF_Transient);
    // A configured class that cannot be instantiated yields null, so the base class stands in and
    // the engine still starts.
    if (!GameInstance)
    {
        UE_LOG(LogEngine, Warning, "Game instance class %s cannot be made; using the base class",
               InstanceClass->GetName());
        GameInstance = NewObject<UGameInstance>(this, "GameInstance", RF_Transient);
    }
    GameInstance->Init();
    // The player must exist before the first LoadMap, which looks for it to spawn a controller.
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

// Later calls return at once. The flag is set before the map loads, so code run by that load
// cannot start the game a second time.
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

// Leaves the current world and enters a new one; an empty name gives a world called "Untitled".
// The game mode is set up before the player is spawned, since it supplies the controller class and
// the pawn, and play begins after both.
UWorld* UEngine::LoadMap(const FString& MapName)
{
    const FString WorldName = MapName.empty() ? FString("Untitled") : MapName;
    FWorldDelegates::PreLoadMap.Broadcast(WorldName);
    if (PlayWorld)
    {
        UWorld* OldWorld = PlayWorld;
        // Cleared before the cleanup, so code that runs during it no longer finds the dying world
        // through GetCurrentPlayWorld.
        PlayWorld = nullptr;
        OldWorld->CleanupWorld(EEndPlayReason::LevelTransition, true);
    }
    // A map path ("/Game/Maps/Showroom") names its world by its last part.
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, FPaths::GetBaseFilename(WorldName), GameInstance);
    // Set before any actor is spawned, so code run by the spawning already finds the new world as
    // the current one.
    PlayWorld = World;
    AGameModeBase* GameMode = nullptr;
    if (GameModeClass)
    {
        FActorSpawnParameters Params;
        Params.ObjectFlags = RF_Transient;
        GameMode = Cast<AGameModeBase>(World->SpawnActor(GameModeClass, nullptr, Params));
        if (!GameMode)
        {
            UE_LOG(LogEngine, Warning, "Game mode class %s cannot be spawned; the map has no game mode",
                   GameModeClass->GetName());
        }
        // The engine's pawn class has to be in place before RestartPlayer is called below. A null
        // setting keeps the game mode's own choice.
        if (GameMode && DefaultPawnClass)
        {
            GameMode->DefaultPawnClass = DefaultPawnClass;
        }
        World->SetGameMode(GameMode);
    }
    if (GameInstance)
    {
        GameInstance->SetWorld(World);
        if (ULocalPlayer* Player = GameInstance->GetFirstGamePlayer())
        {
            APlayerController* Controller =
                Player->SpawnPlayActor(World, GameMode ? GameMode->PlayerControllerClass : nullptr);
            // A controller that already has a pawn is left alone, so it is not restarted on top of
            // it.
            if (GameMode && Controller && !Controller->GetPawn())
            {
                GameMode->RestartPlayer(Controller);
            }
        }
    }
    World->BeginPlay();
    UE_LOG(LogEngine, Log, "Entered map %s", WorldName);
    FWorldDelegates::PostLoadMapWithWorld.Broadcast(World);
    return World;
}

// Advances one frame in a fixed order: world, tickable objects, viewport, then garbage collection.
// Idle mode skips just the world.
void UEngine::Tick(float DeltaSeconds, bool bIdleMode)
{
    const float FrameMs = DeltaSeconds * 1000.f;
    // A running average that gives the new frame a quarter of the weight: an average of 16 ms
    // followed by a 32 ms frame gives 12 + 8 = 20 ms. The first frame is taken whole, so the
    // average does not have to climb from zero.
    AverageFrameTimeMs = bHasFrameTime ? AverageFrameTimeMs * 0.75f + FrameMs * 0.25f : FrameMs;
    bHasFrameTime = true;
    if (PlayWorld && !bIdleMode)
    {
        PlayWorld->Tick(LEVELTICK_All, DeltaSeconds);
    }
    // Tickable objects are called even while the world is paused or idle, and are told about the
    // pause.
    FTickableGameObject::TickObjects(DeltaSeconds, PlayWorld && PlayWorld->IsPaused());
    if (GameViewport)
    {
        GameViewport->Tick(DeltaSeconds);
        GameViewport->RedrawViewport();
    }
    ConditionalCollectGarbage();
}

// Runs once; the flag is set before any teardown, so a repeated or nested call returns at once.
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
    // Ends what Init began first, after the world and the game instance are gone.
    FShaderCodeLibrary::Shutdown();
}

// Tries the console, then the game instance, the first player controller and the game mode, in
// that order. Without InWorld, the current play world is used. True means that a command was
// carried out.
bool UEngine::Exec(UWorld* InWorld, const FString& Cmd, FOutputDevice& Ar)
{
    UWorld* World = InWorld ? InWorld : PlayWorld;
    if (IConsoleManager::Get().Exec(World, Cmd, Ar))
    {
        return true;
    }
    const std::vector<FString> Words = SplitConsoleArguments(Cmd);
    if (Words.empty())
    {
        return false;
    }
    UObject* const Targets[] = {GameInstance, World ? World->GetFirstPlayerController() : nullptr,
                                World ? World->GetAuthGameMode() : nullptr};
    for (UObject* Target : Targets)
    {
        // Covers targets that are null, as the last two are without a world, and objects already
        // marked for collection.
        if (!IsValid(Target))
        {
            continue;
        }
        if (const UFunction* Function = FindExecFunction(*Target, Words[0]))
        {
            // The first target with a function of that name decides the result. If the arguments
            // do not fit, the reason goes to Ar and no later target is tried.
            return CallExecFunction(*Target, *Function, Words, Ar);
        }
    }
    return false;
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

// Counts 1 at most, and only for the engine's own viewport client; a null or foreign client gives
// 0.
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

// PlayWorld and GameUserSettings are not registered as properties above, so they are reported by
// hand; otherwise the collector would not learn of these references.
void UEngine::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(PlayWorld);
    Collector.AddReferencedObject(GameUserSettings);
}

// Made on first use and kept. The resolution starts from the live viewport if there is one,
// otherwise from the configured ViewportSize, and later calls do not refresh it.
UGameUserSettings* UEngine::GetGameUserSettings()
{
    if (!GameUserSettings)
    {
        GameUserSettings = NewObject<UGameUserSettings>(this, "GameUserSettings");
        FIntPoint Size = ViewportSize;
        if (GameViewport && GameViewport->GetViewport())
        {
            Size = GameViewport->GetViewport()->GetSizeXY();
        }
        GameUserSettings->SetScreenResolution(Size);
    }
    return GameUserSettings;
}
