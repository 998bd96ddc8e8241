/*
 * Holds the pawn's side of the link to its controller and passes view input on to it. PossessedBy
 * and UnPossessed only set the pointer; APlayerController's Possess and UnPossess call them while
 * keeping their own side and the input stack in step, so possession should start there.
 */
#include "GameFramework/Pawn.h"

#include "Components/InputComponent.h"
#include "GameFramework/PlayerController.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(APawn, "Engine")
{
    Class.Function("GetController", &APawn::GetController, EFunctionFlags::ScriptCallable);
    Class.Function("IsPlayerControlled", &APawn::IsPlayerControlled, EFunctionFlags::ScriptCallable);
    Class.Function("GetControlRotation", &APawn::GetControlRotation, EFunctionFlags::ScriptCallable);
    Class.Function("AddControllerYawInput", &APawn::AddControllerYawInput, {"Val"});
    Class.Function("AddControllerPitchInput", &APawn::AddControllerPitchInput, {"Val"});
    Class.Property("bBlockInput", &APawn::bBlockInput);
}

void APawn::PossessedBy(APlayerController* NewController)
{
    Controller = NewController;
}

void APawn::UnPossessed()
{
    Controller = nullptr;
}

FRotator APawn::GetControlRotation() const
{
    return Controller ? Controller->GetControlRotation() : FRotator::ZeroRotator;
}

void APawn::AddControllerYawInput(float Val)
{
    if (Controller && Val != 0.0f)
    {
        Controller->AddYawInput(Val);
    }
}

void APawn::AddControllerPitchInput(float Val)
{
    if (Controller && Val != 0.0f)
    {
        Controller->AddPitchInput(Val);
    }
}

// Empty by default. Possess calls it when it makes a new input component, so overrides add their
// bindings here.
void APawn::SetupPlayerInputComponent(UInputComponent* /*PlayerInputComponent*/) {}

void APawn::EndPlay(EEndPlayReason EndPlayReason)
{
    if (Controller)
    {
        // Done before the base EndPlay, so the controller drops this pawn and its input component
        // while the pawn's components are still in play. The call comes back through UnPossessed,
        // which clears Controller.
        Controller->UnPossess();
    }
    Super::EndPlay(EndPlayReason);
}

void APawn::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(Controller);
    Collector.AddReferencedObject(InputComponent);
}
