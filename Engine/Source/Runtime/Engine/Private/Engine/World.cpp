/*
 * Runs a world from creation to teardown: it spawns and destroys actors, advances time and drives
 * ticking. CreateWorld sets up the level and subsystems, BeginPlay starts play, Tick advances a
 * frame, and CleanupWorld ends play and empties the world. The persistent level's actor list is
 * the shared state behind spawning, ticking and destruction, and it is walked through copies
 * because handlers may change it. The bIsTearingDown flag makes BeginPlay, Tick and SpawnActor
 * refuse to work once cleanup has begun.
 */
#include "Engine/World.h"

#include "Components/ActorComponent.h"
#include "Components/SceneComponent.h"
#include "Engine/Level.h"
#include "Engine/WorldDelegates.h"
#include "EngineLog.h"
#include "GameFramework/Actor.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/PlayerController.h"
#include "Misc/AssertionMacros.h"
#include "Subsystems/WorldSubsystem.h"
#include "ThreadingBase.h"
#include "TimerManager.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"
#include "UObject/ReflectionBuilder.h"
#include "UObject/WeakObjectPtr.h"
#include <algorithm>

namespace
{
// Copies raw pointers into weak ones, so an object freed during the walk reads as null instead of
// dangling.
template <class T> std::vector<TWeakObjectPtr<T>> WeakSnapshot(const std::vector<T*>& Objects)
{
    return std::vector<TWeakObjectPtr<T>>(Objects.begin(), Objects.end());
}
} // namespace

VELMORA_REGISTER_CLASS(UWorld, "Engine")
{
    Class.Property("PersistentLevel", &UWorld::PersistentLevel, EPropertyFlags::ReadOnly);
    Class.Function("GetFirstPlayerController", &UWorld::GetFirstPlayerController,
                   EFunctionFlags::ScriptCallable);
    Class.Function("GetAuthGameMode", &UWorld::GetAuthGameMode, EFunctionFlags::ScriptCallable);
    Class.Function("GetTimeSeconds", &UWorld::GetTimeSeconds, EFunctionFlags::ScriptCallable);
    Class.Function("GetDeltaSeconds", &UWorld::GetDeltaSeconds, EFunctionFlags::ScriptCallable);
}

// The timer manager exists from construction, so it is used without a null check; Subsystems is
// filled later by InitializeSubsystems and is therefore tested before use.
UWorld::UWorld() : TimerManager(std::make_unique<FTimerManager>()) {}

UWorld::~UWorld() = default;

UWorld* UWorld::CreateWorld(EWorldType InWorldType, const FString& WorldName, UGameInstance* InGameInstance)
{
    UWorld* World = NewObject<UWorld>(GetTransientPackage(), WorldName, RF_Transient);
    World->WorldType = InWorldType;
    World->OwningGameInstance = InGameInstance;
    World->PersistentLevel = NewObject<ULevel>(World, "PersistentLevel", RF_Transient);
    World->PersistentLevel->OwningWorld = World;
    // Comes last so that subsystems find the level and game instance already set while they
    // initialize.
    World->InitializeSubsystems();
    return World;
}

void UWorld::InitializeSubsystems()
{
    Subsystems = std::make_unique<FSubsystemCollectionBase>(this, UWorldSubsystem::StaticClass());
    Subsystems->Initialize();
}

void UWorld::BeginPlay()
{
    if (bBegunPlay || bIsTearingDown)
    {
        return;
    }
    // Set before the handlers run, so a nested BeginPlay call returns at once.
    bBegunPlay = true;
    if (Subsystems)
    {
        for (USubsystem* Subsystem : Subsystems->GetSubsystems())
        {
            static_cast<UWorldSubsystem*>(Subsystem)->OnWorldBeginPlay(*this);
        }
    }
    // Actors spawned by BeginPlay handlers begin on their own at spawn.
    for (AActor* Actor : GetActors())
    {
        Actor->DispatchBeginPlay();
    }
}

void UWorld::Tick(ELevelTick TickType, float DeltaSeconds)
{
    checkf(IsInGameThread(), "%s", "UWorld::Tick runs on the game thread");
    if (bIsTearingDown)
    {
        return;
    }
    DeltaTimeSeconds = DeltaSeconds;
    RealTimeSeconds += DeltaSeconds;
    // Pausing stops TimeSeconds but not RealTimeSeconds: after three ticks of 0.5 s with the
    // middle one paused, they read 1.0 and 1.5.
    if (!bIsPaused)
    {
        TimeSeconds += DeltaSeconds;
    }
    if (bBegunPlay && !bIsPaused)
    {
        // Weak snapshots: a tick may destroy other actors and even run a collection (scripts can),
        // which frees them before the pass reaches them.
        for (const TWeakObjectPtr<AActor>& WeakActor : WeakSnapshot(GetActors()))
        {
            AActor* Actor = WeakActor.Get();
            if (!IsValid(Actor) || Actor->IsActorBeingDestroyed() || !Actor->HasActorBegunPlay())
            {
                continue;
            }
            if (Actor->IsActorTickEnabled())
            {
                Actor->Tick(DeltaSeconds);
            }
            // Taken after the actor's own tick, so components it has just added are included.
            // Components tick even when the actor's tick is disabled, and actors spawned during
            // this pass wait for the next frame.
            for (const TWeakObjectPtr<UActorComponent>& WeakComponent : WeakSnapshot(Actor->GetComponents()))
            {
                UActorComponent* Component = WeakComponent.Get();
                if (IsValid(Component) && Component->IsRegistered() && Component->HasBegunPlay() &&
                    Component->IsComponentTickEnabled())
                {
                    Component->TickComponent(DeltaSeconds, TickType, &Component->PrimaryComponentTick);
                }
            }
        }
    }
    TimerManager->Tick(DeltaSeconds);
    if (Subsystems)
    {
        // A copy, because a subsystem's Tick may change the collection's list. Subsystems run
        // after actors and timers and so see the results of both.
        const std::vector<USubsystem*> Current = Subsystems->GetSubsystems();
        for (USubsystem* Subsystem : Current)
        {
            auto* Tickable = Cast<UTickableWorldSubsystem>(Subsystem);
            if (Tickable && Tickable->IsInitialized() && Tickable->IsTickable())
            {
                Tickable->Tick(DeltaSeconds);
            }
        }
    }
}

void UWorld::EndPlay(EEndPlayReason Reason)
{
    for (const TWeakObjectPtr<AActor>& WeakActor : WeakSnapshot(GetActors()))
    {
        if (AActor* Actor = WeakActor.Get())
        {
            Actor->RouteEndPlay(Reason);
        }
    }
}

void UWorld::CleanupWorld(EEndPlayReason Reason, bool bSessionEnded)
{
    if (bIsTearingDown)
    {
        return;
    }
    // Set first, so that handlers called below can neither spawn actors nor start a second
    // cleanup. It stays set afterwards, which makes the later call from BeginDestroy do nothing.
    bIsTearingDown = true;
    EndPlay(Reason);
    bBegunPlay = false;
    // Follows EndPlay so that timers started by EndPlay handlers are cleared too.
    TimerManager->ClearAllTimers();
    // Listeners are told while the subsystems are still initialized and the level still holds its
    // actors.
    FWorldDelegates::OnWorldCleanup.Broadcast(this, bSessionEnded, true);
    if (Subsystems)
    {
        Subsystems->Deinitialize();
    }
    // The actors go with the world: nothing references them any more once the level forgets them.
    if (PersistentLevel)
    {
        // Destroy handlers may destroy other actors, which edits the level's list: walk a copy.
        for (const TWeakObjectPtr<AActor>& WeakActor : WeakSnapshot(PersistentLevel->Actors))
        {
            AActor* Actor = WeakActor.Get();
            if (Actor && !Actor->IsActorBeingDestroyed())
            {
                Actor->DestroyFromWorld();
            }
        }
        PersistentLevel->Actors.clear();
    }
    PlayerControllers.clear();
}

AActor* UWorld::SpawnActor(UClass* Class, const FTransform* Transform,
                           const FActorSpawnParameters& SpawnParameters)
{
    if (!Class || !Class->IsChildOf(AActor::StaticClass()))
    {
        UE_LOG(LogEngine, Warning,
               "SpawnActor failed because no class was specified or it is not an actor class");
        return nullptr;
    }
    if (Class->IsAbstract())
    {
        UE_LOG(LogEngine, Warning, "SpawnActor failed because class %s is abstract", Class->GetName());
        return nullptr;
    }
    if (bIsTearingDown || !PersistentLevel)
    {
        UE_LOG(LogEngine, Warning, "SpawnActor failed because the world is being torn down");
        return nullptr;
    }
    // The level holds the actor from construction on, so GetWorld works in constructors'
    // callees and the collector sees it while its components are made.
    AActor* Actor =
        NewObject<AActor>(PersistentLevel, Class, SpawnParameters.Name, SpawnParameters.ObjectFlags);
    if (!Actor)
    {
        return nullptr;
    }
    // From here on GetActors can return the actor, even though its spawn is not complete.
    PersistentLevel->Actors.push_back(Actor);
    ++ActorSpawnCount;
    Actor->SetOwner(SpawnParameters.Owner);
    Actor->SetInstigator(SpawnParameters.Instigator);
    Actor->PostActorCreated();
    if (Transform)
    {
        // The transform is applied before CompleteSpawn, so the steps that finish the spawn see
        // the final position. Without a root component it has no effect.
        if (USceneComponent* Root = Actor->GetRootComponent())
        {
            Root->SetWorldTransform(*Transform);
        }
    }
    if (SpawnParameters.bDeferConstruction)
    {
        // A deferred actor is returned already listed in the level but without CompleteSpawn,
        // leaving time to set it up first.
        Actor->bDeferredSpawnPending = true;
        return Actor;
    }
    Actor->CompleteSpawn();
    return Actor;
}

bool UWorld::DestroyActor(AActor* Actor, [[maybe_unused]] bool bNetForce,
                          [[maybe_unused]] bool bShouldModifyLevel)
{
    if (!Actor)
    {
        return false;
    }
    // Makes repeated calls harmless, including one from a destroy handler: the actor is already on
    // its way out, so the answer is true. This test comes before the world check, so it also holds
    // for another world's actor.
    if (Actor->IsActorBeingDestroyed())
    {
        return true;
    }
    if (Actor->GetWorld() != this)
    {
        return false;
    }
    Actor->DestroyFromWorld();
    if (PersistentLevel)
    {
        std::erase(PersistentLevel->Actors, Actor);
    }
    return true;
}

// Returns a separate list without null, invalid or dying actors, so callers may spawn or destroy
// while walking it. The pointers are raw, so Tick and EndPlay wrap them in weak ones.
std::vector<AActor*> UWorld::GetActors() const
{
    std::vector<AActor*> Result;
    if (!PersistentLevel)
    {
        return Result;
    }
    for (AActor* Actor : PersistentLevel->Actors)
    {
        if (IsValid(Actor) && !Actor->IsActorBeingDestroyed())
        {
            Result.push_back(Actor);
        }
    }
    return Result;
}

// The list keeps the order of registration, so this is the earliest added controller that is still
// valid.
APlayerController* UWorld::GetFirstPlayerController() const
{
    for (APlayerController* Controller : PlayerControllers)
    {
        if (IsValid(Controller))
        {
            return Controller;
        }
    }
    return nullptr;
}

void UWorld::AddController(APlayerController* Controller)
{
    // Null and duplicates are kept out, so a controller appears at most once.
    if (Controller &&
        std::find(PlayerControllers.begin(), PlayerControllers.end(), Controller) == PlayerControllers.end())
    {
        PlayerControllers.push_back(Controller);
    }
}

void UWorld::RemoveController(APlayerController* Controller)
{
    std::erase(PlayerControllers, Controller);
}

UWorldSubsystem* UWorld::GetSubsystemBase(const UClass* SubsystemClass) const
{
    return Subsystems ? static_cast<UWorldSubsystem*>(Subsystems->GetSubsystemInternal(SubsystemClass))
                      : nullptr;
}

void UWorld::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObjects(PlayerControllers);
    Collector.AddReferencedObject(AuthorityGameMode);
    // Removes entries that are null once the collector has gone through the list, so it does not
    // fill up with dead slots.
    std::erase(PlayerControllers, nullptr);
    if (Subsystems)
    {
        Subsystems->AddReferencedObjects(Collector);
    }
}

void UWorld::BeginDestroy()
{
    // A world collected without an explicit cleanup still ends play and tells its listeners.
    CleanupWorld(EEndPlayReason::Quit, true);
    Super::BeginDestroy();
}
