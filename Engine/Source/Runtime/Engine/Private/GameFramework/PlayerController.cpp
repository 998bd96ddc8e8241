#include "GameFramework/PlayerController.h"

#include "Camera/CameraComponent.h"
#include "Engine/LocalPlayer.h"
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(APlayerController, "Engine")
{
    Class.Function("Possess", &APlayerController::Possess, {"InPawn"});
    Class.Function("UnPossess", &APlayerController::UnPossess, EFunctionFlags::ScriptCallable);
    Class.Function("GetPawn", &APlayerController::GetPawn, EFunctionFlags::ScriptCallable);
    Class.Property("bShowMouseCursor", &APlayerController::bShowMouseCursor);
}

FInputModeRecord FInputModeGameOnly::ToRecord() const
{
    FInputModeRecord Record;
    Record.bGameInput = true;
    Record.bUIInput = false;
    Record.MouseLockMode = EMouseLockMode::LockOnCapture;
    Record.MouseCaptureMode = EMouseCaptureMode::CapturePermanently_IncludingInitialMouseDown;
    Record.bConsumeCaptureMouseDown = bConsumeCaptureMouseDown;
    Record.bHideCursorDuringCapture = true;
    return Record;
}

FInputModeRecord FInputModeGameAndUI::ToRecord() const
{
    FInputModeRecord Record;
    Record.bGameInput = true;
    Record.bUIInput = true;
    Record.MouseLockMode = MouseLockMode;
    Record.MouseCaptureMode = EMouseCaptureMode::CaptureDuringMouseDown;
    Record.bHideCursorDuringCapture = bHideCursorDuringCapture;
    Record.bHasWidgetToFocus = static_cast<bool>(WidgetToFocus);
    return Record;
}

VELMORA_REGISTER_CLASS(APlayerCameraManager, "Engine")
{
    Class.Function("GetFOVAngle", &APlayerCameraManager::GetFOVAngle, EFunctionFlags::ScriptCallable);
}

namespace
{
const UCameraComponent* FindViewCamera(const APlayerController& Controller, const AActor*& OutViewActor)
{
    const APawn* Pawn = Controller.GetPawn();
    OutViewActor = Pawn ? static_cast<const AActor*>(Pawn) : &Controller;
    return OutViewActor->FindComponentByClass<UCameraComponent>();
}
} // namespace

float APlayerCameraManager::GetFOVAngle() const
{
    const AActor* ViewActor = nullptr;
    const UCameraComponent* Camera = PCOwner ? FindViewCamera(*PCOwner, ViewActor) : nullptr;
    if (Camera && Camera->FieldOfView > 0.0f && Camera->FieldOfView < 180.0f)
    {
        return Camera->FieldOfView;
    }
    return DefaultFOV;
}

void APlayerController::GetPlayerViewPoint(FVector& OutLocation, FRotator& OutRotation) const
{
    const AActor* ViewActor = nullptr;
    if (const UCameraComponent* Camera = FindViewCamera(*this, ViewActor))
    {
        OutLocation = Camera->GetComponentLocation();
        OutRotation = Camera->GetComponentRotation();
        return;
    }
    OutLocation = ViewActor->GetActorLocation();
    OutRotation = ViewActor->GetActorRotation();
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
    if (!PlayerCameraManager)
    {
        PlayerCameraManager = NewObject<APlayerCameraManager>(this);
        PlayerCameraManager->PCOwner = this;
    }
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
    Collector.AddReferencedObject(PlayerCameraManager);
}
