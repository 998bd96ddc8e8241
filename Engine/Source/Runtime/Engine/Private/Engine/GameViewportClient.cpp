/*
 * Connects a game instance to its viewport: it routes key input to the first local player's
 * controller, passes widgets to the overlay hooks and runs each redraw. Init must come first,
 * since it supplies the game instance and creates the viewport; before that, queries give null or
 * zero and a redraw does nothing. RedrawViewport draws the world through the installed renderer,
 * then notifies this client's listeners and finally the listeners shared by all clients. The
 * renderer and overlay hooks are optional and are tested before use.
 */
#include "Engine/GameViewportClient.h"

#include "EngineLog.h"

#include "Engine/GameInstance.h"
#include "Engine/GameViewportRenderer.h"
#include "Engine/LocalPlayer.h"
#include "Engine/Viewport.h"
#include "GameFramework/PlayerController.h"
#include "InputCoreTypes.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UGameViewportClient, "Engine") {}

// Shared by all viewport clients. While it is null, Draw still notes the frame on the viewport but
// no world is drawn.
IGameViewportRenderer* FGameViewportRendering::Renderer = nullptr;

bool GUIApplicationMayRender = true;

UGameViewportClient::FOnViewportRendered& UGameViewportClient::OnViewportRendered()
{
    // A function-local event so handlers bound from static initialisers of other modules find it.
    static FOnViewportRendered Event;
    return Event;
}

UGameViewportClient::UGameViewportClient() = default;

UGameViewportClient::~UGameViewportClient() = default;

void UGameViewportClient::Init(UGameInstance* OwningGameInstance, FIntPoint Size)
{
    GameInstance = OwningGameInstance;
    // The client owns the viewport, and the viewport receives a pointer back to it. Calling Init
    // again replaces and destroys the earlier viewport, so pointers obtained from GetViewport must
    // not be kept across it.
    Viewport = std::make_unique<FViewport>(this, Size);
}

UWorld* UGameViewportClient::GetWorld() const
{
    return GameInstance ? GameInstance->GetWorld() : nullptr;
}

void UGameViewportClient::GetViewportSize(FVector2D& OutViewportSize) const
{
    // Without a viewport the size is (0, 0), so callers must be ready for zero before dividing by
    // it.
    const FIntPoint Size = Viewport ? Viewport->GetSizeXY() : FIntPoint(0, 0);
    OutViewportSize = FVector2D(Size.X, Size.Y);
}

void UGameViewportClient::Tick([[maybe_unused]] float DeltaTime) {}

void UGameViewportClient::SetMouseLockMode(EMouseLockMode InMouseLockMode)
{
    // Setting the current mode again returns early, so the log shows only real changes.
    if (InMouseLockMode == MouseLockMode)
    {
        return;
    }
    // Indexed by the enum's numeric value, so the order and number of names must follow
    // EMouseLockMode.
    static constexpr const char* Names[] = {"DoNotLock", "LockOnCapture", "LockAlways", "LockInFullscreen"};
    UE_LOG(LogEngine, Log, "Mouse lock mode: %s -> %s", Names[static_cast<int32>(MouseLockMode)],
           Names[static_cast<int32>(InMouseLockMode)]);
    // Assigned after logging, because the message needs the old mode as well as the new one.
    MouseLockMode = InMouseLockMode;
}

bool UGameViewportClient::InputKey(const FInputKeyEventArgs& EventArgs)
{
    APlayerController* Controller = GameInstance ? GameInstance->GetFirstLocalPlayerController() : nullptr;
    // False means the key was not handled, either because there is no controller yet or because
    // the controller declined it.
    return Controller && Controller->InputKey(EventArgs);
}

void UGameViewportClient::AddViewportWidgetForPlayer(ULocalPlayer* Player,
                                                     const std::shared_ptr<SWidget>& ViewportContent,
                                                     const int32 ZOrder)
{
    // One player fills the viewport, so its widgets go on the overlay as they are.
    if (Player && ViewportContent && FGameViewportOverlay::AddWidget)
    {
        FGameViewportOverlay::AddWidget(ViewportContent, ZOrder);
    }
}

void UGameViewportClient::RemoveViewportWidgetForPlayer(ULocalPlayer* Player,
                                                        const std::shared_ptr<SWidget>& ViewportContent)
{
    // Player only has to be non-null; the overlay is given the content alone, so removal does not
    // depend on which player added it.
    if (Player && ViewportContent && FGameViewportOverlay::RemoveWidget)
    {
        FGameViewportOverlay::RemoveWidget(ViewportContent);
    }
}

void UGameViewportClient::RedrawViewport()
{
    if (!Viewport)
    {
        return;
    }
    // Drawing comes before both events, so handlers run once the frame's draw call has returned.
    // They are broadcast even when world rendering is disabled.
    Draw(Viewport.get());
    EndDrawEvent.Broadcast();
    OnViewportRendered().Broadcast(Viewport.get());
}

void UGameViewportClient::Draw(FViewport* InViewport)
{
    if (!bDisableWorldRendering)
    {
        // Noted before the renderer runs and whether or not one is installed, so a viewport
        // without a renderer still counts as drawn.
        InViewport->NoteDrawn();
        if (FGameViewportRendering::Renderer)
        {
            FGameViewportRendering::Renderer->DrawWorld(*this, *InViewport);
        }
    }
}

void UGameViewportClient::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    Collector.AddReferencedObject(GameInstance);
}

void UGameViewportClient::SetViewModeIndex(EViewModeIndex InViewModeIndex)
{
    // An invalid index leaves both the stored mode and the show flags as they were, which keeps
    // the two in step.
    if (!IsValidViewModeIndex(InViewModeIndex))
    {
        return;
    }
    ViewModeIndex = InViewModeIndex;
    ApplyViewMode(InViewModeIndex, EngineShowFlags);
}
