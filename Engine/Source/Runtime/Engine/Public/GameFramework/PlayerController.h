// APlayerController: the local player's controller, possessing at most one pawn. Game thread.
#pragma once
#include "GameFramework/Actor.h"

#include <memory>

class APawn;
class APlayerController;
class SWidget;
class ULocalPlayer;

// The controller's camera: the field of view its view target's camera component shows. Made with the
// controller, owned by it, not an actor of the world's lists.
class APlayerCameraManager : public AActor
{
    VELMORA_CLASS(APlayerCameraManager, AActor)

    // Horizontal degrees: the view target's camera component's field of view when it lies in (0, 180),
    // else DefaultFOV.
    float GetFOVAngle() const;

    APlayerController* PCOwner = nullptr;
    float DefaultFOV = 90.0f;
};

// How the viewport treats the mouse while an input mode is active.
enum class EMouseLockMode : uint8
{
    DoNotLock,
    LockOnCapture,
    LockAlways,
    LockInFullscreen,
};

enum class EMouseCaptureMode : uint8
{
    NoCapture,
    CapturePermanently,
    CapturePermanently_IncludingInitialMouseDown,
    CaptureDuringMouseDown,
    CaptureDuringRightMouseDown,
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

    // Releases the current pawn, then takes InPawn (null just releases).
    virtual void Possess(APawn* InPawn);
    virtual void UnPossess();
    APawn* GetPawn() const { return Pawn; }
    ULocalPlayer* GetLocalPlayer() const { return Player; }
    // Where the player looks from: the pawn's camera component, else the pawn, else the controller.
    virtual void GetPlayerViewPoint(FVector& OutLocation, FRotator& OutRotation) const;
    void SetPlayer(ULocalPlayer* InPlayer) { Player = InPlayer; }
    void AddReferencedObjects(FReferenceCollector& Collector) override;

protected:
    // Joins the world's controller list as soon as it is spawned, before play begins.
    void PostInitializeComponents() override;
    void EndPlay(EEndPlayReason EndPlayReason) override;

public:
    APlayerCameraManager* PlayerCameraManager = nullptr;

    // Whether the viewport shows the mouse cursor over the game.
    bool bShowMouseCursor = false;
    // Records the mode; the headless viewport has no pointer to lock or capture.
    void SetInputMode(const FInputModeGameOnly& InData) { InputMode = InData.ToRecord(); }
    void SetInputMode(const FInputModeGameAndUI& InData) { InputMode = InData.ToRecord(); }
    const FInputModeRecord& GetInputMode() const { return InputMode; }

private:
    FInputModeRecord InputMode;
    APawn* Pawn = nullptr;
    ULocalPlayer* Player = nullptr;
};
