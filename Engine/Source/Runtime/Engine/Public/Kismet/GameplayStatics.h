// UGameplayStatics: static helpers scripts and game code use to reach the world of a context
// object: spawning actors, finding them by class, the local player's controller. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Engine/EngineBaseTypes.h"
#include "Math/Transform.h"
#include "UObject/Class.h"
#include "UObject/Object.h"
#include <vector>

class AActor;
class APlayerController;
class UGameInstance;

class UGameplayStatics : public UObject
{
    VELMORA_CLASS(UGameplayStatics, UObject)

    // Spawns ActorClass in the context object's world without registering its components or
    // beginning play; FinishSpawningActor completes it. Null without a world or a usable class.
    static AActor*
    BeginDeferredActorSpawnFromClass(const UObject* WorldContextObject, TSubclassOf<AActor> ActorClass,
                                     const FTransform& SpawnTransform,
                                     ESpawnActorCollisionHandlingMethod CollisionHandlingOverride =
                                         ESpawnActorCollisionHandlingMethod::Undefined,
                                     AActor* Owner = nullptr);
    // Places the actor at SpawnTransform, registers its components and begins play; returns it.
    static AActor* FinishSpawningActor(AActor* Actor, const FTransform& SpawnTransform);

    // Every live actor of ActorClass (or a subclass) in the context object's world, in level
    // order; empty without a world or class.
    static void GetAllActorsOfClass(const UObject* WorldContextObject, TSubclassOf<AActor> ActorClass,
                                    std::vector<AActor*>& OutActors);
    // The controller of the local player with that index (only 0 exists), or null.
    static APlayerController* GetPlayerController(const UObject* WorldContextObject, int32 PlayerIndex);
    static UGameInstance* GetGameInstance(const UObject* WorldContextObject);
    // Pauses or resumes the context object's world; false without a world.
    static bool SetGamePaused(const UObject* WorldContextObject, bool bPaused);
    // Whether the context object's world is paused; false without a world.
    static bool IsGamePaused(const UObject* WorldContextObject);
};
