// USpringArmComponent: holds its children at TargetArmLength behind it (along -X of the arm's
// frame); with bUsePawnControlRotation the arm turns with the owning pawn's control rotation.
// Game thread.
#pragma once
#include "Components/SceneComponent.h"

class USpringArmComponent : public USceneComponent
{
    VELMORA_CLASS(USpringArmComponent, USceneComponent)
    USpringArmComponent();

    // Turns the arm to the control rotation (when it follows it) and puts the children at the arm's
    // end. The arm ticks it every frame; the controller runs it when the control rotation changes.
    void UpdateDesiredArmLocation();
    void TickComponent(float DeltaTime, ELevelTick TickType,
                       FActorComponentTickFunction* ThisTickFunction) override;

    float TargetArmLength = 300.0f;
    bool bUsePawnControlRotation = false;
    // There is no probe against the world; kept for the settings a pawn makes.
    bool bDoCollisionTest = true;

protected:
    void OnRegister() override;
};
