/*
 * Offers reflected helpers for spawning and finding actors, reaching player controllers and the
 * game instance, and pausing. Those that take a context object turn it into a world through
 * WorldOf and return null, false or an empty list when there is none. Spawning takes two steps in
 * order: BeginDeferredActorSpawnFromClass creates the actor, the caller sets it up, and
 * FinishSpawningActor completes it.
 */
#include "Kismet/GameplayStatics.h"

#include "Engine/GameInstance.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "GameFramework/PlayerController.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UGameplayStatics, "Engine")
{
    // The names follow the parameter order of the C++ function, so the two lists must change
    // together.
    Class
        .Function(
            "BeginDeferredActorSpawnFromClass", &UGameplayStatics::BeginDeferredActorSpawnFromClass,
            {"WorldContextObject", "ActorClass", "SpawnTransform", "CollisionHandlingOverride", "Owner"})
        .Default("CollisionHandlingOverride", "Undefined")
        .Default("Owner", "None");
    Class.Function("FinishSpawningActor", &UGameplayStatics::FinishSpawningActor,
                   {"Actor", "SpawnTransform"});
    Class.Function("GetAllActorsOfClass", &UGameplayStatics::GetAllActorsOfClass,
                   {"WorldContextObject", "ActorClass", "OutActors"});
    Class.Function("GetPlayerController", &UGameplayStatics::GetPlayerController,
                   {"WorldContextObject", "PlayerIndex"});
    Class.Function("GetGameInstance", &UGameplayStatics::GetGameInstance, {"WorldContextObject"});
    Class.Function("SetGamePaused", &UGameplayStatics::SetGamePaused, {"WorldContextObject", "bPaused"});
    Class.Function("IsGamePaused", &UGameplayStatics::IsGamePaused, {"WorldContextObject"});
}

namespace
{
UWorld* WorldOf(const UObject* WorldContextObject)
{
    // A null context gives a null world, so callers need only the one check on the result.
    return WorldContextObject ? WorldContextObject->GetWorld() : nullptr;
}
} // namespace

AActor* UGameplayStatics::BeginDeferredActorSpawnFromClass(
    const UObject* WorldContextObject, TSubclassOf<AActor> ActorClass, const FTransform& SpawnTransform,
    ESpawnActorCollisionHandlingMethod CollisionHandlingOverride, AActor* Owner)
{
    UWorld* World = WorldOf(WorldContextObject);
    if (!World || !ActorClass)
    {
        return nullptr;
    }
    FActorSpawnParameters Params;
    Params.Owner = Owner;
    Params.SpawnCollisionHandlingOverride = CollisionHandlingOverride;
    // Holds back construction, so the caller can set the actor's properties before
    // FinishSpawningActor.
    Params.bDeferConstruction = true;
    return World->SpawnActor(ActorClass, &SpawnTransform, Params);
}

AActor* UGameplayStatics::FinishSpawningActor(AActor* Actor, const FTransform& SpawnTransform)
{
    // The actor may have become invalid since it was spawned; the null result tells the caller
    // that spawning was not finished.
    if (!IsValid(Actor))
    {
        return nullptr;
    }
    Actor->FinishSpawning(SpawnTransform);
    return Actor;
}

void UGameplayStatics::GetAllActorsOfClass(const UObject* WorldContextObject, TSubclassOf<AActor> ActorClass,
                                           std::vector<AActor*>& OutActors)
{
    // Cleared before the checks, so a call that stops early leaves an empty list and not the
    // results of an earlier one.
    OutActors.clear();
    UWorld* World = WorldOf(WorldContextObject);
    if (!World || !ActorClass)
    {
        return;
    }
    for (AActor* Actor : World->GetActors())
    {
        if (Actor->IsA(ActorClass))
        {
            OutActors.push_back(Actor);
        }
    }
}

APlayerController* UGameplayStatics::GetPlayerController(const UObject* WorldContextObject, int32 PlayerIndex)
{
    UWorld* World = WorldOf(WorldContextObject);
    // A negative index has to be stopped here: -1 would pass the signed comparison below and then
    // become a huge size_t.
    if (!World || PlayerIndex < 0)
    {
        return nullptr;
    }
    const std::vector<APlayerController*>& Controllers = World->GetPlayerControllers();
    return PlayerIndex < static_cast<int32>(Controllers.size())
               ? Controllers[static_cast<size_t>(PlayerIndex)]
               : nullptr;
}

UGameInstance* UGameplayStatics::GetGameInstance(const UObject* WorldContextObject)
{
    UWorld* World = WorldOf(WorldContextObject);
    return World ? World->GetGameInstance() : nullptr;
}

// True means only that a world was found and given the request.
bool UGameplayStatics::SetGamePaused(const UObject* WorldContextObject, bool bPaused)
{
    UWorld* World = WorldOf(WorldContextObject);
    if (!World)
    {
        return false;
    }
    World->SetPaused(bPaused);
    return true;
}

bool UGameplayStatics::IsGamePaused(const UObject* WorldContextObject)
{
    const UWorld* World = WorldOf(WorldContextObject);
    // False covers both a world that is running and no world at all.
    return World && World->IsPaused();
}
