// APlayerController: the local player's controller, possessing at most one pawn. Game thread.
#pragma once
#include "GameFramework/Actor.h"

class APawn;
class APlayerController;
class ULocalPlayer;

// The controller's camera: the field of view its view target's camera component shows. Made with the
// controller, owned by it, not an actor of the world's lists.
class APlayerCameraManager : public AActor
{
    VELMORA_CLASS(APlayerCameraManager, AActor)

    // Horizontal degrees: the view target's camera component's field of view when it lies in (0, 180),
    // else DefaultFOV.
    float GetFOVAngle() const;

    APlayerController* PCOwner = nullptr;
    float DefaultFOV = 90.0f;
};

class APlayerController : public AActor
{
    VELMORA_CLASS(APlayerController, AActor)

    // Releases the current pawn, then takes InPawn (null just releases).
    virtual void Possess(APawn* InPawn);
    virtual void UnPossess();
    APawn* GetPawn() const { return Pawn; }
    ULocalPlayer* GetLocalPlayer() const { return Player; }
    // Where the player looks from: the pawn's camera component, else the pawn, else the controller.
    virtual void GetPlayerViewPoint(FVector& OutLocation, FRotator& OutRotation) const;
    void SetPlayer(ULocalPlayer* InPlayer) { Player = InPlayer; }
    void AddReferencedObjects(FReferenceCollector& Collector) override;

protected:
    // Joins the world's controller list as soon as it is spawned, before play begins.
    void PostInitializeComponents() override;
    void EndPlay(EEndPlayReason EndPlayReason) override;

public:
    APlayerCameraManager* PlayerCameraManager = nullptr;

private:
    APawn* Pawn = nullptr;
    ULocalPlayer* Player = nullptr;
};
