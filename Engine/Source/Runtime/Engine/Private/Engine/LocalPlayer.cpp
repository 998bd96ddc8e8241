#include "Engine/LocalPlayer.h"

#include "Engine/GameInstance.h"
#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(ULocalPlayer, "Engine")
{
    Class.Function("GetPlayerController", &ULocalPlayer::GetPlayerController, EFunctionFlags::ScriptCallable);
}

UGameInstance* ULocalPlayer::GetGameInstance() const
{
    return GetTypedOuter<UGameInstance>();
}

APlayerController* ULocalPlayer::SpawnPlayActor(UWorld* InWorld, UClass* ControllerClass)
{
    if (!InWorld)
    {
        return nullptr;
    }
    if (PlayerController && PlayerController->GetWorld() != InWorld)
    {
        PlayerController->Destroy();
        PlayerController = nullptr;
    }
    if (!IsValid(PlayerController))
    {
        FActorSpawnParameters Params;
        Params.ObjectFlags = RF_Transient;
        // A class that is no controller would spawn an actor nobody owns.
        UClass* Class = ControllerClass && ControllerClass->IsChildOf(APlayerController::StaticClass())
                            ? ControllerClass
                            : APlayerController::StaticClass();
        PlayerController = InWorld->SpawnActor<APlayerController>(Class, FTransform(), Params);
        if (PlayerController)
        {
            PlayerController->SetPlayer(this);
        }
    }
    return PlayerController;
}

UWorld* ULocalPlayer::GetWorld() const
{
    return PlayerController ? PlayerController->GetWorld() : nullptr;
}

void ULocalPlayer::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(PlayerController);
}
