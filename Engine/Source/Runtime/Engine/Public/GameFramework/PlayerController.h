// APlayerController: the local player's controller, possessing at most one pawn. It takes the
// viewport's unconsumed key events through its input stack, runs axis handlers every frame, turns
// the control rotation with the pawn's yaw and pitch input, and projects between the world and the
// player's screen through the local player's view. Game thread.
#pragma once
#include "Engine/EngineBaseTypes.h"
#include "GameFramework/Actor.h"
#include "InputCoreTypes.h"
#include "Math/Rotator.h"
#include "Math/Vector2D.h"
#include "UObject/WeakObjectPtr.h"
#include <vector>

#include <memory>

class APawn;
class APlayerController;
class SWidget;
class ULocalPlayer;
class UInputComponent;
class UPlayerInput;

// The controller's camera: the field of view its view target's camera component shows, and the view
// pitch limits. Made with the controller, owned by it, not an actor of the world's lists.
class APlayerCameraManager : public AActor
{
    VELMORA_CLASS(APlayerCameraManager, AActor)

    // Horizontal degrees: the view target's camera component's field of view when it lies in (0, 180),
    // else DefaultFOV.
    float GetFOVAngle() const;
    // The view point's rotation.
    FRotator GetCameraRotation() const;
    // Keeps the pitch within [ViewPitchMin, ViewPitchMax].
    void LimitViewPitch(FRotator& ViewRotation) const;

    APlayerController* PCOwner = nullptr;
    float DefaultFOV = 90.0f;
    float ViewPitchMin = -89.9f;
    float ViewPitchMax = 89.9f;
};

// The input mode a controller last set, as the viewport would apply it; recorded for the headless
// viewport.
struct FInputModeRecord
{
    bool bGameInput = true;
    bool bUIInput = false;
    EMouseLockMode MouseLockMode = EMouseLockMode::LockOnCapture;
    EMouseCaptureMode MouseCaptureMode = EMouseCaptureMode::CapturePermanently_IncludingInitialMouseDown;
    bool bHideCursorDuringCapture = true;
    bool bConsumeCaptureMouseDown = false;
    bool bHasWidgetToFocus = false;
};

// Input only reaches the game; the mouse is captured on the first press.
struct FInputModeGameOnly
{
    FInputModeGameOnly& SetConsumeCaptureMouseDown(bool bInConsume)
    {
        bConsumeCaptureMouseDown = bInConsume;
        return *this;
    }
    FInputModeRecord ToRecord() const;
    bool bConsumeCaptureMouseDown = true;
};

// Input reaches the user interface first, then the game.
struct FInputModeGameAndUI
{
    FInputModeGameAndUI& SetWidgetToFocus(std::shared_ptr<SWidget> InWidget)
    {
        WidgetToFocus = std::move(InWidget);
        return *this;
    }
    FInputModeGameAndUI& SetLockMouseToViewportBehavior(EMouseLockMode InMode)
    {
        MouseLockMode = InMode;
        return *this;
    }
    FInputModeGameAndUI& SetHideCursorDuringCapture(bool bInHide)
    {
        bHideCursorDuringCapture = bInHide;
        return *this;
    }
    FInputModeRecord ToRecord() const;
    std::shared_ptr<SWidget> WidgetToFocus;
    EMouseLockMode MouseLockMode = EMouseLockMode::DoNotLock;
    bool bHideCursorDuringCapture = true;
};

class APlayerController : public AActor
{
    VELMORA_CLASS(APlayerController, AActor)
    APlayerController();

    // Releases the current pawn, then takes InPawn (null just releases).
    virtual void Possess(APawn* InPawn);
    virtual void UnPossess();
    APawn* GetPawn() const { return Pawn; }
    ULocalPlayer* GetLocalPlayer() const { return Player; }
    // Where the player looks from: the pawn's camera component, else the pawn, else the controller.
    virtual void GetPlayerViewPoint(FVector& OutLocation, FRotator& OutRotation) const;
    // The camera of World's first player controller: its view point and its camera manager's field
    // of view (90 without a manager). False, the outputs untouched, when there is no controller.
    static bool GetFirstPlayerCamera(UWorld* World, FVector& OutLocation, FRotator& OutRotation,
                                     float& OutFOV);
    void SetPlayer(ULocalPlayer* InPlayer) { Player = InPlayer; }

    // Input. The viewport client hands over the events nothing above the game consumed; the stack's
    // top component sees them first. True when a binding consumed the event.
    virtual bool InputKey(const FInputKeyEventArgs& Params);
    void PushInputComponent(UInputComponent* Input);
    bool PopInputComponent(UInputComponent* Input);
    bool IsInputKeyDown(const FKey& Key) const;
    UPlayerInput* PlayerInput = nullptr;
    std::vector<TWeakObjectPtr<UInputComponent>> CurrentInputStack;

    // The view rotation the pawn's input turns.
    FRotator GetControlRotation() const { return ControlRotation; }
    virtual void SetControlRotation(const FRotator& NewRotation);
    // Scaled by InputYawScale / InputPitchScale and applied at the next tick.
    void AddYawInput(float Val);
    void AddPitchInput(float Val);
    const FRotator& GetRotationInput() const { return RotationInput; }
    float InputYawScale = 2.5f;
    // Negative, so that moving the mouse down looks down.
    float InputPitchScale = -2.5f;

    // The cursor. While hidden the pawn's mouse look is active.
    bool bShowMouseCursor = false;
    // The framework's cursor over the game viewport in viewport pixels; false while unknown or
    // outside the viewport.
    bool GetMousePosition(float& LocationX, float& LocationY) const;
    bool GetMousePosition(double& LocationX, double& LocationY) const;
    // Moves the cursor to a viewport pixel (a synthetic cursor move).
    void SetMouseLocation(const int32 X, const int32 Y);

    // Between the world and the player's screen (viewport pixels), through the local player's view.
    bool ProjectWorldLocationToScreen(const FVector& WorldLocation, FVector2D& ScreenLocation,
                                      bool bPlayerViewportRelative = false) const;
    bool DeprojectScreenPositionToWorld(float ScreenX, float ScreenY, FVector& WorldLocation,
                                        FVector& WorldDirection) const;
    bool DeprojectMousePositionToWorld(FVector& WorldLocation, FVector& WorldDirection) const;

    void Tick(float DeltaSeconds) override;
    void AddReferencedObjects(FReferenceCollector& Collector) override;

protected:
    // Axis handlers of the stack, then the rotation input into the control rotation.
    void PlayerTick(float DeltaTime);
    void ProcessPlayerInput(float DeltaTime, bool bGamePaused);
    void UpdateRotation(float DeltaTime);
    // Joins the world's controller list as soon as it is spawned, before play begins.
    void PostInitializeComponents() override;
    void EndPlay(EEndPlayReason EndPlayReason) override;

public:
    APlayerCameraManager* PlayerCameraManager = nullptr;

    // Records the mode; the headless viewport has no pointer to lock or capture.
    void SetInputMode(const FInputModeGameOnly& InData) { InputMode = InData.ToRecord(); }
    void SetInputMode(const FInputModeGameAndUI& InData) { InputMode = InData.ToRecord(); }
    const FInputModeRecord& GetInputMode() const { return InputMode; }

private:
    FInputModeRecord InputMode;
    std::vector<UInputComponent*> LiveInputStack() const;

    APawn* Pawn = nullptr;
    ULocalPlayer* Player = nullptr;
    FRotator ControlRotation = FRotator::ZeroRotator;
    FRotator RotationInput = FRotator::ZeroRotator;
};
