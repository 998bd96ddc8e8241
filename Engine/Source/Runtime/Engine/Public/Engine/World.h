// UWorld: one map in play. Owns its persistent level and actors, its world subsystems and the
// per-frame actor tick. Game thread.
#pragma once
#include "CollisionQueryParams.h"
#include "CollisionShape.h"
#include "CoreTypes.h"
#include "Engine/EngineBaseTypes.h"
#include "Math/Transform.h"
#include "UObject/Class.h"
#include "UObject/Object.h"
#include <memory>
#include <vector>

class AActor;
class AGameModeBase;
class APawn;
class APlayerController;
class FReferenceCollector;
class FSubsystemCollectionBase;
class FTimerManager;
class UGameInstance;
class ULevel;
class UWorldSubsystem;
struct FHitResult;

enum class EWorldType : uint8
{
    None,
    Game,
    Editor,
    PIE,
    Inactive,
};

struct FActorSpawnParameters
{
    // Unique within the level; taken or empty names get a number suffix.
    FString Name;
    AActor* Owner = nullptr;
    APawn* Instigator = nullptr;
    ESpawnActorCollisionHandlingMethod SpawnCollisionHandlingOverride =
        ESpawnActorCollisionHandlingMethod::Undefined;
    EObjectFlags ObjectFlags = RF_Transactional;
    // Stop after construction and placement; AActor::FinishSpawning completes the spawn.
    bool bDeferConstruction = false;
};

class UWorld : public UObject
{
    VELMORA_CLASS(UWorld, UObject)
    UWorld();
    ~UWorld() override;

    // A world in the transient package with its persistent level and subsystems; not yet in play.
    static UWorld* CreateWorld(EWorldType InWorldType, const FString& WorldName,
                               UGameInstance* InGameInstance = nullptr);
    UWorld* GetWorld() const override { return const_cast<UWorld*>(this); }

    // Begins play for every actor of the level; later spawns begin at once. Once only.
    void BeginPlay();
    bool HasBegunPlay() const { return bBegunPlay; }
    // Ticks actors (then their components) that can tick, in level order, then the timers, then
    // the tickable world subsystems. Actors spawned during the pass first tick in the next one.
    // While paused, actors and components do not tick and game time stands still.
    void Tick(ELevelTick TickType, float DeltaSeconds);
    // Game pause (UGameplayStatics::SetGamePaused); the engine also holds off tickable objects
    // that do not tick when paused.
    bool IsPaused() const { return bIsPaused; }
    void SetPaused(bool bInPaused) { bIsPaused = bInPaused; }
    // Ends play for every actor (EndPlay with Reason), each once; the engine calls it on exit
    // before the game instance shuts down, and CleanupWorld calls it for the rest.
    void EndPlay(EEndPlayReason Reason);
    // Ends play for every actor (EndPlay with Reason), fires the world-cleanup event and
    // deinitialises the world subsystems. Once only; the world is torn down afterwards.
    void CleanupWorld(EEndPlayReason Reason = EEndPlayReason::Quit, bool bSessionEnded = true);
    bool IsTearingDown() const { return bIsTearingDown; }

    // Spawns an actor of Class (AActor or a subclass) at Transform into the persistent level:
    // construction, PostActorCreated, transform, component registration, PostInitializeComponents,
    // then BeginPlay when the world is in play. Null (with a log line) for a missing or abstract
    // class, or once the world is torn down.
    AActor* SpawnActor(UClass* Class, const FTransform* Transform = nullptr,
                       const FActorSpawnParameters& SpawnParameters = FActorSpawnParameters());
    template <class T>
    T* SpawnActor(UClass* Class, const FTransform& Transform,
                  const FActorSpawnParameters& Params = FActorSpawnParameters())
    {
        return Cast<T>(SpawnActor(Class ? Class : T::StaticClass(), &Transform, Params));
    }
    template <class T> T* SpawnActor(const FActorSpawnParameters& Params = FActorSpawnParameters())
    {
        return Cast<T>(SpawnActor(T::StaticClass(), nullptr, Params));
    }
    // Ends play (Destroyed), fires OnDestroyed, removes the actor from the level and marks it and
    // its components as garbage. True when the actor is gone or already going; false for null
    // or an actor of another world.
    bool DestroyActor(AActor* Actor, bool bNetForce = false, bool bShouldModifyLevel = true);

    ULevel* PersistentLevel = nullptr;
    ULevel* GetCurrentLevel() const { return PersistentLevel; }
    // Actors of the level that are not being destroyed, in level order.
    std::vector<AActor*> GetActors() const;
    // Counts the actors spawned into the world so far, so that callers can tell when a search over
    // its actors could find something new.
    uint64 GetActorSpawnCount() const { return ActorSpawnCount; }

    EWorldType WorldType = EWorldType::None;
    UGameInstance* GetGameInstance() const { return OwningGameInstance; }
    void SetGameInstance(UGameInstance* InGameInstance) { OwningGameInstance = InGameInstance; }

    // The game mode the engine spawned when it entered this map; null in a world made without one.
    AGameModeBase* GetAuthGameMode() const { return AuthorityGameMode; }
    void SetGameMode(AGameModeBase* InGameMode) { AuthorityGameMode = InGameMode; }

    // Player controllers in the order they joined the world.
    APlayerController* GetFirstPlayerController() const;
    const std::vector<APlayerController*>& GetPlayerControllers() const { return PlayerControllers; }
    void AddController(APlayerController* Controller);
    void RemoveController(APlayerController* Controller);

    // World subsystem of Class's exact class or a subclass, or null when none was created.
    UWorldSubsystem* GetSubsystemBase(const UClass* SubsystemClass) const;
    template <class T> T* GetSubsystem() const { return static_cast<T*>(GetSubsystemBase(T::StaticClass())); }

    FTimerManager& GetTimerManager() const { return *TimerManager; }

    // Collision queries against the registered, query-enabled primitives of the world whose actor
    // has collision on. Single queries report the closest blocking hit; multi queries the
    // touches before it in time order, then that blocking hit last. True with a blocking hit.
    // Collision/CollisionQueries.cpp.
    bool LineTraceSingleByChannel(
        FHitResult& OutHit, const FVector& Start, const FVector& End, ECollisionChannel TraceChannel,
        const FCollisionQueryParams& Params = FCollisionQueryParams::DefaultQueryParam,
        const FCollisionResponseParams& ResponseParam = FCollisionResponseParams::DefaultResponseParam) const;
    bool LineTraceMultiByChannel(
        std::vector<FHitResult>& OutHits, const FVector& Start, const FVector& End,
        ECollisionChannel TraceChannel,
        const FCollisionQueryParams& Params = FCollisionQueryParams::DefaultQueryParam,
        const FCollisionResponseParams& ResponseParam = FCollisionResponseParams::DefaultResponseParam) const;
    bool SweepSingleByChannel(
        FHitResult& OutHit, const FVector& Start, const FVector& End, const FQuat& Rot,
        ECollisionChannel TraceChannel, const FCollisionShape& CollisionShape,
        const FCollisionQueryParams& Params = FCollisionQueryParams::DefaultQueryParam,
        const FCollisionResponseParams& ResponseParam = FCollisionResponseParams::DefaultResponseParam) const;
    bool SweepMultiByChannel(
        std::vector<FHitResult>& OutHits, const FVector& Start, const FVector& End, const FQuat& Rot,
        ECollisionChannel TraceChannel, const FCollisionShape& CollisionShape,
        const FCollisionQueryParams& Params = FCollisionQueryParams::DefaultQueryParam,
        const FCollisionResponseParams& ResponseParam = FCollisionResponseParams::DefaultResponseParam) const;

    double GetTimeSeconds() const { return TimeSeconds; }
    float GetDeltaSeconds() const { return DeltaTimeSeconds; }
    // Seconds of frames this world ticked, pause or not.
    double GetRealTimeSeconds() const { return RealTimeSeconds; }

    void AddReferencedObjects(FReferenceCollector& Collector) override;

protected:
    void BeginDestroy() override;

private:
    void InitializeSubsystems();

    UGameInstance* OwningGameInstance = nullptr;
    AGameModeBase* AuthorityGameMode = nullptr;
    std::vector<APlayerController*> PlayerControllers;
    std::unique_ptr<FSubsystemCollectionBase> Subsystems;
    std::unique_ptr<FTimerManager> TimerManager;
    double TimeSeconds = 0.0;
    double RealTimeSeconds = 0.0;
    float DeltaTimeSeconds = 0.f;
    bool bBegunPlay = false;
    bool bIsTearingDown = false;
    bool bIsPaused = false;
    uint64 ActorSpawnCount = 0;
};
