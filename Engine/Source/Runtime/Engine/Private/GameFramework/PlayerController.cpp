#include "GameFramework/PlayerController.h"

#include "Engine/LocalPlayer.h"
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(APlayerController, "Engine")
{
    Class.Function("Possess", &APlayerController::Possess, {"InPawn"});
    Class.Function("UnPossess", &APlayerController::UnPossess, EFunctionFlags::ScriptCallable);
    Class.Function("GetPawn", &APlayerController::GetPawn, EFunctionFlags::ScriptCallable);
}

void APlayerController::Possess(APawn* InPawn)
{
    if (InPawn == Pawn)
    {
        return;
    }
    UnPossess();
    if (!IsValid(InPawn))
    {
        return;
    }
    if (APlayerController* Previous = InPawn->GetController())
    {
        Previous->UnPossess();
    }
    Pawn = InPawn;
    Pawn->PossessedBy(this);
}

void APlayerController::UnPossess()
{
    if (APawn* Old = Pawn)
    {
        Pawn = nullptr;
        Old->UnPossessed();
    }
}

void APlayerController::PostInitializeComponents()
{
    Super::PostInitializeComponents();
    if (UWorld* World = GetWorld())
    {
        World->AddController(this);
    }
}

void APlayerController::EndPlay(EEndPlayReason EndPlayReason)
{
    UnPossess();
    if (UWorld* World = GetWorld())
    {
        World->RemoveController(this);
    }
    Super::EndPlay(EndPlayReason);
}

void APlayerController::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(Pawn);
    Collector.AddReferencedObject(Player);
}
