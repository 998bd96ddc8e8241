// UGameViewportClient: the engine object between the game's viewport and the game instance.
// Ticked once per frame after the tickable objects, then drawn. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"
#include "Engine/EngineBaseTypes.h"
#include "GenericPlatform/ICursor.h"
#include "Math/IntPoint.h"
#include "Math/Vector2D.h"
#include "ShowFlags.h"
#include "UObject/Object.h"
#include <map>
#include <memory>

class FReferenceCollector;
class SWidget;
class FViewport;
struct FInputKeyEventArgs;
class UGameInstance;
class ULocalPlayer;
class UWorld;

// Whether the user-interface application is initialised and its platform application lets the game
// viewport render: the conditions, beside world rendering and a local player, under which the world is
// drawn into the game viewport. The headless application always may; tests switch it off.
extern bool GUIApplicationMayRender;
// The user interface's viewport overlay, installed by the module that hosts it.
struct FGameViewportOverlay
{
    static inline void (*AddWidget)(const std::shared_ptr<SWidget>& Content, int32 ZOrder) = nullptr;
    static inline void (*RemoveWidget)(const std::shared_ptr<SWidget>& Content) = nullptr;
};

class UGameViewportClient : public UObject
{
    VELMORA_CLASS(UGameViewportClient, UObject)
    UGameViewportClient();
    ~UGameViewportClient() override;

    DECLARE_MULTICAST_DELEGATE(FOnEndDraw);
    DECLARE_MULTICAST_DELEGATE_OneParam(FOnViewportRendered, FViewport*);

    // Binds the client to its game instance and makes its headless viewport of Size.
    virtual void Init(UGameInstance* OwningGameInstance, FIntPoint Size);
    UGameInstance* GetGameInstance() const { return GameInstance; }
    UWorld* GetWorld() const override;
    FViewport* GetViewport() const { return Viewport.get(); }
    void GetViewportSize(FVector2D& OutViewportSize) const;

    // Per frame; the base does nothing.
    virtual void Tick(float DeltaTime);
    // A key or mouse-button event of the viewport; true when handled. The base hands it to the first
    // local player's controller (its input stack).
    virtual bool InputKey(const FInputKeyEventArgs& EventArgs);
    // The viewport lost keyboard focus; the base does nothing.
    virtual void LostFocus([[maybe_unused]] FViewport* InViewport) {}
    // Draws the world into the viewport through the registered IGameViewportRenderer (the draw is
    // counted either way), then fires OnEndDraw.
    void RedrawViewport();
    // Fired after each draw of this client's viewport.
    FOnEndDraw& OnEndDraw() { return EndDrawEvent; }
    // Fired after each draw of any game viewport, with the drawn viewport (after OnEndDraw).
    static FOnViewportRendered& OnViewportRendered();

    // When set, the world is not drawn; the end-of-draw event still fires.
    bool bDisableWorldRendering = false;

    // Software cursors: while set, the user interface draws the widget registered for the current
    // cursor shape in place of the system cursor.
    bool bUseSoftwareCursorWidgets = false;
    // Registers Widget as the software cursor for Cursor; an empty widget removes it.
    void AddSoftwareCursorFromSlateWidget(EMouseCursor::Type Cursor, std::shared_ptr<SWidget> Widget)
    {
        if (Widget)
        {
            SoftwareCursorWidgets[Cursor] = std::move(Widget);
        }
        else
        {
            SoftwareCursorWidgets.erase(Cursor);
        }
    }
    std::shared_ptr<SWidget> GetSoftwareCursorWidget(EMouseCursor::Type Cursor) const
    {
        auto It = SoftwareCursorWidgets.find(Cursor);
        return It != SoftwareCursorWidgets.end() ? It->second : nullptr;
    }

    // The game view's view mode (an EViewModeIndex) and show flags. Writing ViewModeIndex directly
    // leaves the flags as they are; the viewport renderer applies the mode to a copy of the flags
    // every frame.
    int32 ViewModeIndex = VMI_Lit;
    FEngineShowFlags EngineShowFlags;
    // Sets a mode the game view can show and applies it to EngineShowFlags; other values are
    // ignored.
    void SetViewModeIndex(EViewModeIndex InViewModeIndex);
    int32 GetViewModeIndex() const { return ViewModeIndex; }
    // Widgets of one player on the user interface's viewport overlay (higher ZOrder on top). Without
    // the user interface they are not shown; removing one that is not there does nothing.
    void AddViewportWidgetForPlayer(ULocalPlayer* Player, const std::shared_ptr<SWidget>& ViewportContent,
                                    const int32 ZOrder);
    void RemoveViewportWidgetForPlayer(ULocalPlayer* Player, const std::shared_ptr<SWidget>& ViewportContent);

    // How the viewport confines and captures the mouse. Recorded (the headless desktop has no cursor to
    // confine); a change of the lock mode is logged.
    void SetMouseLockMode(EMouseLockMode InMouseLockMode);
    EMouseLockMode GetMouseLockMode() const { return MouseLockMode; }
    void SetMouseCaptureMode(EMouseCaptureMode Mode) { MouseCaptureMode = Mode; }
    EMouseCaptureMode GetMouseCaptureMode() const { return MouseCaptureMode; }

    // The viewport's widget in the user interface, set by the module that hosts it; null without one.
    std::shared_ptr<SWidget> GetGameViewportWidget() const { return GameViewportWidget.lock(); }
    void SetGameViewportWidget(const std::shared_ptr<SWidget>& Widget) { GameViewportWidget = Widget; }

    void AddReferencedObjects(FReferenceCollector& Collector) override;

protected:
    // The draw of one frame; call Super's version.
    virtual void Draw(FViewport* InViewport);

private:
    UGameInstance* GameInstance = nullptr;
    std::unique_ptr<FViewport> Viewport;
    FOnEndDraw EndDrawEvent;
    std::map<EMouseCursor::Type, std::shared_ptr<SWidget>> SoftwareCursorWidgets;
    EMouseLockMode MouseLockMode = EMouseLockMode::LockOnCapture;
    EMouseCaptureMode MouseCaptureMode = EMouseCaptureMode::CapturePermanently_IncludingInitialMouseDown;
    std::weak_ptr<SWidget> GameViewportWidget;
};
