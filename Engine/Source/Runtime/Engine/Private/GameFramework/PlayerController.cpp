/*
 * Connects one player's input to a pawn and to the view. Possess and UnPossess keep both ends of
 * the pawn link and the input stack in step. Key events walk that stack from the top as they
 * arrive, while axis bindings are run from the tick. Look input gathers in RotationInput, and
 * UpdateRotation limits it and folds it into ControlRotation later in the same tick. The view
 * comes from a camera on the pawn, or on the controller when there is no pawn, and the mouse and
 * projection methods work in viewport pixels.
 */
#include "GameFramework/PlayerController.h"

#include "Camera/CameraComponent.h"
#include "Components/InputComponent.h"
#include "Engine/GameInstance.h"
#include "Engine/GameViewportClient.h"
#include "Engine/LocalPlayer.h"
#include "Engine/Viewport.h"
#include "Engine/World.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerInput.h"
#include "GameFramework/SpringArmComponent.h"
#include "HAL/PlatformApplicationMisc.h"
#include "SceneView.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>
#include <cmath>

VELMORA_REGISTER_CLASS(APlayerController, "Engine")
{
    Class.Function("Possess", &APlayerController::Possess, {"InPawn"});
    Class.Function("UnPossess", &APlayerController::UnPossess, EFunctionFlags::ScriptCallable);
    Class.Function("GetPawn", &APlayerController::GetPawn, EFunctionFlags::ScriptCallable);
    Class.Property("bShowMouseCursor", &APlayerController::bShowMouseCursor);
    Class.Function("GetControlRotation", &APlayerController::GetControlRotation,
                   EFunctionFlags::ScriptCallable);
    Class.Function("SetControlRotation", &APlayerController::SetControlRotation, {"NewRotation"});
    Class.Function("IsInputKeyDown", &APlayerController::IsInputKeyDown, {"Key"});
    Class.Function("SetMouseLocation", &APlayerController::SetMouseLocation, {"X", "Y"});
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
    // Only whether a widget was given is recorded, not which one.
    Record.bHasWidgetToFocus = static_cast<bool>(WidgetToFocus);
    return Record;
}

VELMORA_REGISTER_CLASS(APlayerCameraManager, "Engine")
{
    Class.Function("GetFOVAngle", &APlayerCameraManager::GetFOVAngle, EFunctionFlags::ScriptCallable);
    Class.Function("GetCameraRotation", &APlayerCameraManager::GetCameraRotation,
                   EFunctionFlags::ScriptCallable);
}

namespace
{
// Searches the pawn, or the controller itself when it has no pawn. OutViewActor is set even if no
// camera is found, and GetPlayerViewPoint relies on that for its fallback.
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
    // Angles of 0, 180 or beyond cannot form a perspective view, so the default is used for them
    // as well as for a missing camera.
    if (Camera && Camera->FieldOfView > 0.0f && Camera->FieldOfView < 180.0f)
    {
        return Camera->FieldOfView;
    }
    return DefaultFOV;
}

FRotator APlayerCameraManager::GetCameraRotation() const
{
    FVector Location;
    FRotator Rotation;
    if (PCOwner)
    {
        PCOwner->GetPlayerViewPoint(Location, Rotation);
    }
    return Rotation;
}

void APlayerCameraManager::LimitViewPitch(FRotator& ViewRotation) const
{
    // The angle is normalised first because the clamp compares plain numbers. With limits of -90
    // and 90, a pitch of 350 becomes -10 and is kept; clamped directly it would turn into 90.
    ViewRotation.Pitch = std::clamp(FRotator::NormalizeAxis(ViewRotation.Pitch),
                                    static_cast<double>(ViewPitchMin), static_cast<double>(ViewPitchMax));
}

APlayerController::APlayerController()
{
    PrimaryActorTick.bCanEverTick = true;
}

bool APlayerController::GetFirstPlayerCamera(UWorld* World, FVector& OutLocation, FRotator& OutRotation,
                                             float& OutFOV)
{
    APlayerController* Controller = World ? World->GetFirstPlayerController() : nullptr;
    if (!Controller)
        return false;
    Controller->GetPlayerViewPoint(OutLocation, OutRotation);
    // The manager is made in PostInitializeComponents, so 90 degrees stands in until then. When
    // there is no controller, the outputs are left untouched.
    OutFOV = Controller->PlayerCameraManager ? Controller->PlayerCameraManager->GetFOVAngle() : 90.0f;
    return true;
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
    // Look input changes ControlRotation and not the controller's actor rotation, so a controller
    // viewing from itself has to use the former.
    OutRotation = ViewActor == this ? ControlRotation : ViewActor->GetActorRotation();
}

// Possessing the current pawn again does nothing, so its bindings are kept. A null or invalid pawn
// only releases the current one.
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
    // The former controller must let go first. Its UnPossess also takes the pawn's input component
    // off its own stack and drops it, so a new one is built below.
    if (APlayerController* Previous = InPawn->GetController())
    {
        Previous->UnPossess();
    }
    Pawn = InPawn;
    Pawn->PossessedBy(this);
    // The pawn's bindings join the stack on top of the controller's own.
    if (!Pawn->InputComponent)
    {
        Pawn->InputComponent = NewObject<UInputComponent>(Pawn, "PawnInputComponent");
        Pawn->SetupPlayerInputComponent(Pawn->InputComponent);
    }
    PushInputComponent(Pawn->InputComponent);
}

void APlayerController::UnPossess()
{
    if (APawn* Old = Pawn)
    {
        // Cleared before the calls below, so a nested UnPossess finds no pawn and returns.
        Pawn = nullptr;
        if (Old->InputComponent)
        {
            PopInputComponent(Old->InputComponent);
            // Dropped so that the next Possess makes a new component and runs
            // SetupPlayerInputComponent again, without old bindings left in it.
            Old->InputComponent = nullptr;
        }
        Old->UnPossessed();
    }
}

void APlayerController::PushInputComponent(UInputComponent* Input)
{
    if (!Input)
    {
        return;
    }
    // Taking it out first means that pushing a component already on the stack moves it to the top
    // instead of listing it twice.
    PopInputComponent(Input);
    CurrentInputStack.push_back(Input);
}

bool APlayerController::PopInputComponent(UInputComponent* Input)
{
    const auto Before = CurrentInputStack.size();
    // Entries whose component is gone are cleared out in the same pass. The result tells whether
    // the stack became shorter.
    std::erase_if(CurrentInputStack, [Input](const TWeakObjectPtr<UInputComponent>& Entry)
                  { return !Entry.IsValid() || Entry.Get() == Input; });
    return CurrentInputStack.size() != Before;
}

std::vector<UInputComponent*> APlayerController::LiveInputStack() const
{
    // Top first; a blocking component hides the ones below it.
    std::vector<UInputComponent*> Stack;
    for (auto It = CurrentInputStack.rbegin(); It != CurrentInputStack.rend(); ++It)
    {
        if (UInputComponent* Input = It->Get())
        {
            // Added before the blocking test, so the blocker itself still receives input. With A
            // below B below C and B blocking, the result is C, B.
            Stack.push_back(Input);
            if (Input->bBlockInput)
            {
                break;
            }
        }
    }
    return Stack;
}

// Offers the key to each live input component from the top down. True means some binding consumed
// it; a handler that ran without consuming still gives false.
bool APlayerController::InputKey(const FInputKeyEventArgs& Params)
{
    if (!PlayerInput || !PlayerInput->InputKey(Params))
    {
        // Keys the input settings do not know reach no binding.
        return false;
    }
    const UWorld* World = GetWorld();
    const bool bPaused = World && World->IsPaused();
    for (UInputComponent* Input : LiveInputStack())
    {
        // Copied: a handler may change the bindings.
        const std::vector<FInputKeyBinding> Bindings = Input->KeyBindings;
        bool bConsumed = false;
        for (const FInputKeyBinding& Binding : Bindings)
        {
            if (Binding.Key == Params.Key && Binding.KeyEvent == Params.Event && Binding.Owner.IsValid() &&
                (!bPaused || Binding.bExecuteWhenPaused))
            {
                Binding.Handler();
                bConsumed |= Binding.bConsumeInput;
            }
        }
        // Tested after the inner loop, so all matching bindings of one component run and only the
        // components below it are cut off.
        if (bConsumed)
        {
            return true;
        }
    }
    return false;
}

bool APlayerController::IsInputKeyDown(const FKey& Key) const
{
    return PlayerInput && PlayerInput->IsPressed(Key);
}

// Refuses NaN, which would otherwise stay in every later sum. The pitch is stored as given; its
// limits are applied in UpdateRotation, so direct callers bypass them.
void APlayerController::SetControlRotation(const FRotator& NewRotation)
{
    if (NewRotation.ContainsNaN())
    {
        return;
    }
    ControlRotation = NewRotation;
    // The view follows at once, so that this frame's picks and draws see the same camera.
    if (Pawn)
    {
        std::vector<USpringArmComponent*> Arms;
        Pawn->GetComponents(Arms);
        for (USpringArmComponent* Arm : Arms)
        {
            Arm->UpdateDesiredArmLocation();
        }
    }
}

// Adds to the turn waiting for UpdateRotation, so several calls before it build up: with
// InputYawScale at 2.5, calls of 1 and 3 leave a yaw of 10. A value that is not finite would spoil
// the whole sum and is dropped.
void APlayerController::AddYawInput(float Val)
{
    if (std::isfinite(Val))
    {
        RotationInput.Yaw += Val * InputYawScale;
    }
}

void APlayerController::AddPitchInput(float Val)
{
    if (std::isfinite(Val))
    {
        RotationInput.Pitch += Val * InputPitchScale;
    }
}

void APlayerController::Tick(float DeltaSeconds)
{
    Super::Tick(DeltaSeconds);
    PlayerTick(DeltaSeconds);
}

void APlayerController::PlayerTick(float DeltaTime)
{
    const UWorld* World = GetWorld();
    // Input runs first, so a turn added by an axis handler takes effect in this same tick.
    ProcessPlayerInput(DeltaTime, World && World->IsPaused());
    UpdateRotation(DeltaTime);
}

void APlayerController::ProcessPlayerInput(float /*DeltaTime*/, bool bGamePaused)
{
    if (!PlayerInput)
    {
        return;
    }
    for (UInputComponent* Input : LiveInputStack())
    {
        for (FInputAxisBinding& Binding : Input->AxisBindings)
        {
            // A skipped binding keeps its last AxisValue and its handler is not called. Bindings
            // that do run are called with zero values too, so handlers also learn that an axis is
            // at rest.
            if (!Binding.Owner.IsValid() || (bGamePaused && !Binding.bExecuteWhenPaused))
            {
                continue;
            }
            Binding.AxisValue = PlayerInput->GetAxisValue(Binding.AxisName);
            Binding.Handler(Binding.AxisValue);
        }
    }
}

void APlayerController::UpdateRotation(float /*DeltaTime*/)
{
    if (RotationInput.IsNearlyZero(0.0))
    {
        return;
    }
    FRotator ViewRotation = ControlRotation + RotationInput;
    // Emptied once taken, so the same input is not applied again next tick.
    RotationInput = FRotator::ZeroRotator;
    if (PlayerCameraManager)
    {
        PlayerCameraManager->LimitViewPitch(ViewRotation);
    }
    SetControlRotation(ViewRotation);
}

// Turns the desktop cursor position into viewport pixels by subtracting the window position: a
// cursor at (500, 400) with the window at (100, 50) gives (400, 350). On failure the outputs are
// not written.
bool APlayerController::GetMousePosition(double& LocationX, double& LocationY) const
{
    const FHeadlessDesktop& Desktop = FHeadlessDesktop::Get();
    const UGameInstance* GameInstance = Player ? Player->GetGameInstance() : nullptr;
    const UGameViewportClient* Client = GameInstance ? GameInstance->GetGameViewportClient() : nullptr;
    const FViewport* Viewport = Client ? Client->GetViewport() : nullptr;
    if (!Viewport || !Desktop.HasWindow() || !Desktop.IsCursorPositionKnown())
    {
        return false;
    }
    const FVector2D Cursor = Desktop.GetCursorPosition();
    const FIntPoint Origin = Desktop.GetWindowPosition();
    const FIntPoint Size = Viewport->GetSizeXY();
    const double X = Cursor.X - Origin.X, Y = Cursor.Y - Origin.Y;
    // The right and bottom edges are outside: in a viewport 1280 wide, X may reach just below
    // 1280. Testing for inside and negating the result also rejects NaN.
    if (!(X >= 0.0 && Y >= 0.0 && X < Size.X && Y < Size.Y))
    {
        return false;
    }
    LocationX = X;
    LocationY = Y;
    return true;
}

bool APlayerController::GetMousePosition(float& LocationX, float& LocationY) const
{
    double X = 0, Y = 0;
    if (!GetMousePosition(X, Y))
    {
        return false;
    }
    LocationX = static_cast<float>(X);
    LocationY = static_cast<float>(Y);
    return true;
}

// The reverse of GetMousePosition: the window position is added back. The point is not held to the
// viewport, so it may land outside it.
void APlayerController::SetMouseLocation(const int32 X, const int32 Y)
{
    FHeadlessDesktop& Desktop = FHeadlessDesktop::Get();
    const FIntPoint Origin = Desktop.GetWindowPosition();
    Desktop.SetCursorPosition(FVector2D(Origin.X + X, Origin.Y + Y));
}

bool APlayerController::ProjectWorldLocationToScreen(const FVector& WorldLocation, FVector2D& ScreenLocation,
                                                     bool /*bPlayerViewportRelative*/) const
{
    // One player covers the whole viewport, so viewport-relative and absolute positions agree.
    FSceneView View;
    // The view must be computed first, so without a local player or a usable view this returns
    // false.
    return Player && Player->CalcSceneView(View) && View.ProjectWorldToScreen(WorldLocation, ScreenLocation);
}

// Turns a viewport point into a world position and a direction. Failure zeroes both outputs,
// whereas DeprojectMousePositionToWorld leaves them alone when the cursor is not over the
// viewport.
bool APlayerController::DeprojectScreenPositionToWorld(float ScreenX, float ScreenY, FVector& WorldLocation,
                                                       FVector& WorldDirection) const
{
    FSceneView View;
    if (!Player || !Player->CalcSceneView(View) || !std::isfinite(ScreenX) || !std::isfinite(ScreenY))
    {
        WorldLocation = FVector::ZeroVector;
        WorldDirection = FVector::ZeroVector;
        return false;
    }
    View.DeprojectScreenToWorld(FVector2D(ScreenX, ScreenY), WorldLocation, WorldDirection);
    return true;
}

bool APlayerController::DeprojectMousePositionToWorld(FVector& WorldLocation, FVector& WorldDirection) const
{
    double X = 0, Y = 0;
    if (!GetMousePosition(X, Y))
    {
        return false;
    }
    return DeprojectScreenPositionToWorld(static_cast<float>(X), static_cast<float>(Y), WorldLocation,
                                          WorldDirection);
}

// Makes the helper objects only when they are missing, so ones set earlier are kept. The
// controller joins the world's list last, when its camera manager and input already exist.
void APlayerController::PostInitializeComponents()
{
    Super::PostInitializeComponents();
    if (!PlayerCameraManager)
    {
        PlayerCameraManager = NewObject<APlayerCameraManager>(this);
        // The manager finds the pawn and camera through this pointer; without it, it would report
        // only default values.
        PlayerCameraManager->PCOwner = this;
    }
    if (!PlayerInput)
    {
        PlayerInput = NewObject<UPlayerInput>(this, "PlayerInput");
        PlayerInput->AxisMappings = UPlayerInput::LoadProjectAxisMappings();
    }
    if (UWorld* World = GetWorld())
    {
        World->AddController(this);
    }
}

void APlayerController::EndPlay(EEndPlayReason EndPlayReason)
{
    // The pawn is released first, so it does not keep a controller that has left play. The
    // controller then leaves the world's list before the base class ends its components.
    UnPossess();
    if (UWorld* World = GetWorld())
    {
        World->RemoveController(this);
    }
    Super::EndPlay(EndPlayReason);
}

// CurrentInputStack is not reported, since it holds weak pointers and keeps no component alive.
// The possessed pawn reports its own input component.
void APlayerController::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(Pawn);
    Collector.AddReferencedObject(Player);
    Collector.AddReferencedObject(PlayerCameraManager);
    Collector.AddReferencedObject(PlayerInput);
}
