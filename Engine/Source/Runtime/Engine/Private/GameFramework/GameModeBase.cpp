/*
 * Gives a player a new pawn: RestartPlayer spawns one of DefaultPawnClass and has the controller
 * possess it. Any failure returns null before possession, so the player keeps the pawn it had.
 */
#include "GameFramework/GameModeBase.h"

#include "Engine/World.h"
#include "EngineLog.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(AGameModeBase, "Engine") {}

AGameModeBase::AGameModeBase()
    : DefaultPawnClass(APawn::StaticClass()), PlayerControllerClass(APlayerController::StaticClass())
{
}

APawn* AGameModeBase::RestartPlayer(APlayerController* NewPlayer)
{
    UWorld* World = GetWorld();
    if (!IsValid(NewPlayer) || !World || !DefaultPawnClass ||
        !DefaultPawnClass->IsChildOf(APawn::StaticClass()))
    {
        return nullptr;
    }
    FActorSpawnParameters Params;
    Params.ObjectFlags = RF_Transient;
    APawn* Pawn = Cast<APawn>(World->SpawnActor(DefaultPawnClass, nullptr, Params));
    if (!Pawn)
    {
        UE_LOG(LogEngine, Warning, "Game mode %s could not spawn a pawn of class %s", GetName(),
               DefaultPawnClass->GetName());
        return nullptr;
    }
    // Possess lets go of the player's former pawn but does not destroy it, so that pawn stays in
    // the world.
    NewPlayer->Possess(Pawn);
    return Pawn;
}
