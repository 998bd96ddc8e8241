// AGameModeBase: the rules of one map in play, spawned by the engine when it enters the map. It names
// the classes of the local player's controller and pawn, and gives the player a pawn. Game thread.
#pragma once
#include "GameFramework/Actor.h"

class APawn;
class APlayerController;

class AGameModeBase : public AActor
{
    VELMORA_CLASS(AGameModeBase, AActor)
    AGameModeBase();

    // Spawns a pawn of DefaultPawnClass at the world origin and has NewPlayer possess it. Null, and
    // nothing spawned, for a null or pawnless controller class, or a pawn that cannot be spawned.
    APawn* RestartPlayer(APlayerController* NewPlayer);

    // The project's configuration may replace both; APawn and APlayerController by default.
    UClass* DefaultPawnClass = nullptr;
    UClass* PlayerControllerClass = nullptr;
};
