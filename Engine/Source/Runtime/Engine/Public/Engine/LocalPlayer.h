// ULocalPlayer: the one player on this machine, owned by the game instance, with the controller
// it plays through in the current world. Game thread.
#pragma once
#include "UObject/Object.h"

class APlayerController;
class FReferenceCollector;
class UGameInstance;
class UWorld;

class ULocalPlayer : public UObject
{
    VELMORA_CLASS(ULocalPlayer, UObject)

    UGameInstance* GetGameInstance() const;
    // Spawns this player's controller, of ControllerClass (APlayerController for null or a class that is no controller), in InWorld;
    // replaces (destroys) one held for another world.
    APlayerController* SpawnPlayActor(UWorld* InWorld, UClass* ControllerClass = nullptr);
    APlayerController* GetPlayerController() const { return PlayerController; }
    UWorld* GetWorld() const override;
    void AddReferencedObjects(FReferenceCollector& Collector) override;

private:
    APlayerController* PlayerController = nullptr;
};
