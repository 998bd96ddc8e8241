/*
 * Keeps the components attached to this arm at a set distance behind it, and can turn the arm with
 * the owning pawn's control rotation. OnRegister places them once and TickComponent repeats the
 * placement, both through UpdateDesiredArmLocation.
 */
#include "GameFramework/SpringArmComponent.h"

#include "GameFramework/Pawn.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(USpringArmComponent, "Engine")
{
    Class.Property("TargetArmLength", &USpringArmComponent::TargetArmLength);
    Class.Property("bUsePawnControlRotation", &USpringArmComponent::bUsePawnControlRotation);
    Class.Property("bDoCollisionTest", &USpringArmComponent::bDoCollisionTest);
}

USpringArmComponent::USpringArmComponent()
{
    PrimaryComponentTick.bCanEverTick = true;
}

void USpringArmComponent::OnRegister()
{
    Super::OnRegister();
    UpdateDesiredArmLocation();
}

void USpringArmComponent::TickComponent(float DeltaTime, ELevelTick TickType,
                                        FActorComponentTickFunction* ThisTickFunction)
{
    Super::TickComponent(DeltaTime, TickType, ThisTickFunction);
    UpdateDesiredArmLocation();
}

void USpringArmComponent::UpdateDesiredArmLocation()
{
    if (bUsePawnControlRotation)
    {
        if (const APawn* Pawn = GetOwner<APawn>())
        {
            const FRotator Control = Pawn->GetControlRotation();
            // A NaN rotation is not applied, and the tolerance avoids a transform update when
            // nothing has turned.
            if (!Control.ContainsNaN() && !GetComponentRotation().Equals(Control, 1e-9))
            {
                SetWorldRotation(Control);
            }
        }
    }
    // This is relative to the arm, so a length of 300 puts children at (-300, 0, 0).
    const FVector End(-TargetArmLength, 0.0, 0.0);
    // Loops over a copy, so a change to the attachment list during the moves cannot invalidate the
    // iteration.
    for (USceneComponent* Child : std::vector<USceneComponent*>(GetAttachChildren()))
    {
        if (Child && Child->GetRelativeLocation() != End)
        {
            Child->SetRelativeLocation(End);
        }
    }
}
