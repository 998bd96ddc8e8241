// APawn: an actor a controller can possess. A possessed pawn adds its input component to the player
// controller's input stack and turns the controller's view with yaw and pitch input. Game thread.
#pragma once
#include "GameFramework/Actor.h"
#include "Math/Rotator.h"

class AController;
class APlayerController;
class UInputComponent;

class APawn : public AActor
{
    VELMORA_CLASS(APawn, AActor)

    APlayerController* GetController() const { return Controller; }
    bool IsPlayerControlled() const { return Controller != nullptr; }

    // Called by the controller's Possess / UnPossess; call Super's versions.
    virtual void PossessedBy(APlayerController* NewController);
    virtual void UnPossessed();

    // The controller's view rotation; zero without a controller.
    FRotator GetControlRotation() const;
    // Yaw and pitch input for the player controller, scaled and applied at its next tick.
    void AddControllerYawInput(float Val);
    void AddControllerPitchInput(float Val);

    // Made by the controller when it possesses the pawn; binds the pawn's input.
    virtual void SetupPlayerInputComponent(UInputComponent* PlayerInputComponent);
    UInputComponent* InputComponent = nullptr;
    // While set, the pawn's own input handlers ignore the mouse.
    bool bBlockInput = false;

    void AddReferencedObjects(FReferenceCollector& Collector) override;

protected:
    void EndPlay(EEndPlayReason EndPlayReason) override;

private:
    APlayerController* Controller = nullptr;
};
