// APlayerController: the local player's controller, possessing at most one pawn. Game thread.
#pragma once
#include "GameFramework/Actor.h"

class APawn;
class ULocalPlayer;

class APlayerController : public AActor
{
    VELMORA_CLASS(APlayerController, AActor)

    // Releases the current pawn, then takes InPawn (null just releases).
    virtual void Possess(APawn* InPawn);
    virtual void UnPossess();
    APawn* GetPawn() const { return Pawn; }
    ULocalPlayer* GetLocalPlayer() const { return Player; }
    void SetPlayer(ULocalPlayer* InPlayer) { Player = InPlayer; }
    void AddReferencedObjects(FReferenceCollector& Collector) override;

protected:
    // Joins the world's controller list as soon as it is spawned, before play begins.
    void PostInitializeComponents() override;
    void EndPlay(EEndPlayReason EndPlayReason) override;

private:
    APawn* Pawn = nullptr;
    ULocalPlayer* Player = nullptr;
};
