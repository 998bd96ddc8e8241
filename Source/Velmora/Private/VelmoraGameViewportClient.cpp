/*
 * Passes viewport input and focus changes on to script handlers and gives keyboard focus back to
 * the game view after a light is placed. A key event goes from InputKey through ReportKeyToScript
 * to the handlers, and reaches the base class only if none of them consumed it. PressedKeys links
 * this path to LostFocus, which releases whatever is still held. The focus return takes two steps:
 * QueueFocusAfterLightPlacement records the user's state, and RestoreViewportFocus acts on the
 * next tick if that state still holds.
 */
#include "VelmoraGameViewportClient.h"

#include "VelmoraGameInstance.h"

#include "PlatformHelper.h"

#include "Engine/World.h"
#include "Framework/SlateApplication.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerInput.h"
#include "TimerManager.h"
#include "UObject/ReflectionBuilder.h"
#include "UObject/WeakObjectPtr.h"
#include <algorithm>

// Snapshot carried from the queueing call to the next tick. The references are weak, so a pending
// request keeps neither the client nor a closed widget alive.
struct UVelmoraGameViewportClient::FFocusRequest
{
    TWeakObjectPtr<UVelmoraGameViewportClient> Client;
    std::weak_ptr<SWidget> Captor;
    std::weak_ptr<SWidget> Focused;
    int32 UserIndex = 0;
    int32 Serial = 0;
};

VELMORA_REGISTER_CLASS(UVelmoraGameViewportClient, "Velmora")
{
    Class.Property("OnInputKeyEvent", &UVelmoraGameViewportClient::OnInputKeyEvent)
        .Property("OnViewportFocusLostEvent", &UVelmoraGameViewportClient::OnViewportFocusLostEvent)
        .Property("OnAnimationTick", &UVelmoraGameViewportClient::OnAnimationTick);
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    Class.Function("ConsumeCurrentInputEvent", &UVelmoraGameViewportClient::ConsumeCurrentInputEvent,
                   Callable);
    Class.Function("QueueFocusAfterLightPlacement",
                   &UVelmoraGameViewportClient::QueueFocusAfterLightPlacement, Callable);
    // Registered without ScriptCallable, unlike the two functions above.
    Class.Function("unMouseLock", &UVelmoraGameViewportClient::unMouseLock, EFunctionFlags::Public);
}

void UVelmoraGameViewportClient::Tick(float DeltaTime)
{
    UPlatformHelper::TickFPSState(DeltaTime);
    OnAnimationTick.Broadcast(DeltaTime);
}

bool UVelmoraGameViewportClient::InputKey(const FInputKeyEventArgs& EventArgs)
{
    // Cleared before each event; otherwise one consumed key would also swallow the keys after it.
    // Handlers run inside the broadcast below, so the flag is settled when it is read again.
    bConsumeCurrentInputEvent = false;
    if (Cast<UVelmoraGameInstance>(GetGameInstance()))
    {
        ReportKeyToScript(EventArgs.Key, EventArgs.Event);
    }
    if (bConsumeCurrentInputEvent)
    {
        return true;
    }
    return Super::InputKey(EventArgs);
}

// Tracks held keys and forwards presses and releases; other event types pass unreported. A second
// press without a release is broadcast again but stored once, so one release clears it.
void UVelmoraGameViewportClient::ReportKeyToScript(const FKey& Key, EInputEvent EventType)
{
    if (EventType == IE_Pressed)
    {
        if (std::find(PressedKeys.begin(), PressedKeys.end(), Key) == PressedKeys.end())
        {
            PressedKeys.push_back(Key);
        }
        OnInputKeyEvent.Broadcast(Key, IE_Pressed);
    }
    else if (EventType == IE_Released)
    {
        const auto Removed = std::remove(PressedKeys.begin(), PressedKeys.end(), Key);
        // A key that is not tracked gets no release broadcast. This covers a physical release that
        // comes after LostFocus has already reported the key as up.
        if (Removed == PressedKeys.end())
        {
            return;
        }
        PressedKeys.erase(Removed, PressedKeys.end());
        OnInputKeyEvent.Broadcast(Key, IE_Released);
    }
}

void UVelmoraGameViewportClient::LostFocus(FViewport* InViewport)
{
    OnViewportFocusLostEvent.Broadcast();
    Super::LostFocus(InViewport);
    ReleaseTrackedKeys();
    // The controller would otherwise keep seeing the held keys and the pawn fly on.
    UWorld* World = GetWorld();
    if (IsValid(World) && !World->IsTearingDown())
    {
        APlayerController* Controller = World->GetFirstPlayerController();
        if (IsValid(Controller) && IsValid(Controller->PlayerInput))
        {
            Controller->PlayerInput->FlushPressedKeys();
        }
    }
}

void UVelmoraGameViewportClient::unMouseLock()
{
    SetMouseLockMode(EMouseLockMode::DoNotLock);
}

void UVelmoraGameViewportClient::QueueFocusAfterLightPlacement()
{
    UWorld* World = GetWorld();
    if (!World || !FSlateApplication::IsInitialized())
    {
        return;
    }
    const std::shared_ptr<FSlateUser> User = FSlateApplication::Get().GetCursorUser();
    FFocusRequest Request;
    Request.Client = this;
    Request.Captor = User->GetCursorCaptor();
    Request.Focused = User->GetFocusedWidget();
    Request.UserIndex = User->GetUserIndex();
    // Each call takes a new serial, so only the latest request acts. If two calls in one frame get
    // 4 and 5, the first callback finds 5 on the client and returns.
    Request.Serial = ++FocusRequestSerial;
    World->GetTimerManager().SetTimerForNextTick([Request] { RestoreViewportFocus(Request); });
}

void UVelmoraGameViewportClient::RestoreViewportFocus(const FFocusRequest& Request)
{
    UVelmoraGameViewportClient* Client = Request.Client.Get();
    if (!Client || Client->FocusRequestSerial != Request.Serial || !FSlateApplication::IsInitialized())
    {
        return;
    }
    FSlateApplication& App = FSlateApplication::Get();
    const std::shared_ptr<FSlateUser> User = App.GetUser(Request.UserIndex);
    // Focus is left alone while the application is inactive, a mouse button is down or a modal
    // window is open, since moving it would interrupt that work.
    if (!User || !App.IsActive() || !App.GetPressedMouseButtons().empty() || App.GetActiveModalWindow() ||
        !Client->GetGameViewportWidget())
    {
        return;
    }
    // The user moved on in the meantime: their choice stands. No capture or focus then or now counts as
    // unchanged.
    const std::shared_ptr<SWidget> Captor = User->GetCursorCaptor();
    const std::shared_ptr<SWidget> Focused = User->GetFocusedWidget();
    // A widget that gained capture or focus since the snapshot ends the request, even if there was
    // none before. If the recorded widget is gone, lock() gives null and a current one counts as
    // different.
    if ((Captor && Captor != Request.Captor.lock()) || (Focused && Focused != Request.Focused.lock()))
    {
        return;
    }
    if (Captor)
    {
        User->ReleaseCursorCapture();
    }
    // Changing focus can run other code that destroys the client, so it is looked up again before
    // the capture mode is put back.
    const TWeakObjectPtr<UVelmoraGameViewportClient> Weak = Client;
    const EMouseCaptureMode Remembered = Client->GetMouseCaptureMode();
    // The mode is switched off only around the focus change, so that taking focus does not capture
    // the mouse as well.
    Client->SetMouseCaptureMode(EMouseCaptureMode::NoCapture);
    App.SetUserFocusToGameViewport(static_cast<uint32>(Request.UserIndex), EFocusCause::SetDirectly);
    if (UVelmoraGameViewportClient* Still = Weak.Get())
    {
        Still->SetMouseCaptureMode(Remembered);
    }
}

void UVelmoraGameViewportClient::ReleaseTrackedKeys()
{
    // Moved out first: a handler may press keys again while the releases go out.
    const std::vector<FKey> Released = std::move(PressedKeys);
    PressedKeys.clear();
    for (const FKey& Key : Released)
    {
        OnInputKeyEvent.Broadcast(Key, IE_Released);
    }
}
