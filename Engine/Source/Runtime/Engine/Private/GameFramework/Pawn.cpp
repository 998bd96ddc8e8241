#include "GameFramework/Pawn.h"

#include "GameFramework/PlayerController.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(APawn, "Engine")
{
    Class.Function("GetController", &APawn::GetController, EFunctionFlags::ScriptCallable);
    Class.Function("IsPlayerControlled", &APawn::IsPlayerControlled, EFunctionFlags::ScriptCallable);
}

void APawn::PossessedBy(APlayerController* NewController)
{
    Controller = NewController;
}

void APawn::UnPossessed()
{
    Controller = nullptr;
}

void APawn::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(Controller);
}
