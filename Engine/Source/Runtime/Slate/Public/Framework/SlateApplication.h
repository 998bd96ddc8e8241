// FSlateApplication: the headless user-interface framework. It owns the top-level windows, lays them
// out and records their paint once per frame (Tick), and routes input that arrives as synthetic
// platform messages (OnMouseDown, OnKeyDown, ...) to the widgets: hit testing along the widget path,
// bubbling until a widget handles the event, mouse capture, keyboard focus per user, hover, drag
// detection and drag-and-drop, cursor queries and the navigation keys. Game thread.
#pragma once
#include "Delegates/DelegateCombinations.h"
#include "Framework/NavigationConfig.h"
#include "Widgets/SWindow.h"
#include <map>
#include <memory>
#include <set>
#include <vector>

class FSlateApplication;

// One user of the framework. The headless desktop has a single pointer and keyboard: the cursor
// user, index 0. Game thread.
class FSlateUser
{
public:
    FSlateUser(FSlateApplication& InApplication, int32 InUserIndex)
        : Application(InApplication), UserIndex(InUserIndex)
    {
    }
    int32 GetUserIndex() const { return UserIndex; }
    // The widget capturing this user's cursor, or null.
    std::shared_ptr<SWidget> GetCursorCaptor() const;
    bool HasCursorCapture() const { return static_cast<bool>(GetCursorCaptor()); }
    void ReleaseCursorCapture();
    // The widget with this user's keyboard focus (the end of its focus path), or null.
    std::shared_ptr<SWidget> GetFocusedWidget() const;

private:
    FSlateApplication& Application;
    int32 UserIndex = 0;
};

// What one frame painted: the elements of every window in window order.
struct FSlateFrameRecord
{
    uint64 FrameNumber = 0;
    double Time = 0;
    std::vector<FSlateDrawElement> Elements;
};

class FSlateApplication : public FSlateApplicationBase
{
public:
    DECLARE_MULTICAST_DELEGATE_OneParam(FSlateTickEvent, float);
    DECLARE_MULTICAST_DELEGATE_OneParam(FOnApplicationActivationStateChanged, bool);

    static FSlateApplication& Create();
    static void Shutdown();
    static bool IsInitialized() { return Instance != nullptr; }
    static FSlateApplication& Get() { return *Instance; }

    ~FSlateApplication() override;

    // Windows.
    std::shared_ptr<SWindow> AddWindow(std::shared_ptr<SWindow> Window);
    // Adds Window as a modal window: it is the active modal window until it is destroyed.
    std::shared_ptr<SWindow> AddModalWindow(std::shared_ptr<SWindow> Window);
    // The most recently opened modal window still open, or null.
    std::shared_ptr<SWindow> GetActiveModalWindow() const;
    void RequestDestroyWindow(const std::shared_ptr<SWindow>& Window);
    const std::vector<std::shared_ptr<SWindow>>& GetTopLevelWindows() const { return Windows; }
    // The UI scale from window pixels to widget units (1: none).
    void SetApplicationScale(float InScale) { ApplicationScale = InScale; }
    float GetApplicationScale() const { return ApplicationScale; }

    // One frame: the pre-tick event, active timers, layout and paint of every window, cursor query.
    void Tick(float DeltaTime);
    const FSlateFrameRecord& GetLastFrame() const { return LastFrame; }
    uint64 GetPaintFrameCounter() const override { return PaintFrameCounter; }
    double GetCurrentTime() const { return CurrentTime; }
    // Fired at the start of every Tick with the frame's delta time.
    FSlateTickEvent& OnPreTick() { return PreTickEvent; }

    // Synthetic platform input; true when a widget handled the event.
    bool OnMouseDown(const FKey& Button, FVector2D ScreenPosition);
    bool OnMouseUp(const FKey& Button, FVector2D ScreenPosition);
    bool OnMouseMove(FVector2D ScreenPosition);
    bool OnMouseWheel(float Delta, FVector2D ScreenPosition);
    bool OnKeyDown(const FKey& Key, bool bIsRepeat = false);
    bool OnKeyUp(const FKey& Key);
    bool OnKeyChar(char32_t Character);
    // Types every code point of Utf8Text.
    void TypeText(const FString& Utf8Text);
    void SetModifierKeys(const FModifierKeysState& InModifiers) { Modifiers = InModifiers; }
    FModifierKeysState GetModifierKeys() const { return Modifiers; }
    // The platform's activation message; the event fires only when the state changes.
    void SetApplicationActive(bool bInActive);
    bool IsActive() const { return bIsActive; }
    // Whether a mouse button is held, as the platform's messages last said.
    bool IsMouseButtonPressed(const FKey& Button) const { return PressedButtons.count(Button.KeyName) != 0; }
    // The names of the mouse buttons held.
    const std::set<FString>& GetPressedMouseButtons() const { return PressedButtons; }

    // Users: the cursor user (index 0) always exists; other indices have none.
    std::shared_ptr<FSlateUser> GetCursorUser() const { return CursorUser; }
    std::shared_ptr<FSlateUser> GetUser(int32 UserIndex) const
    {
        return UserIndex == 0 ? CursorUser : nullptr;
    }
    FOnApplicationActivationStateChanged& OnApplicationActivationStateChanged() { return ActivationEvent; }

    // The cursor.
    FVector2D GetCursorPos() const;
    void SetCursorPos(FVector2D ScreenPosition);
    void QueryCursor();
    EMouseCursor::Type GetCurrentCursor() const;

    // The widget drawn in place of the system cursor for a cursor shape, or null for none.
    using FSoftwareCursorProvider = TFunction<std::shared_ptr<SWidget>(EMouseCursor::Type)>;
    void SetSoftwareCursorProvider(FSoftwareCursorProvider InProvider)
    {
        SoftwareCursorProvider = std::move(InProvider);
    }

    // Mouse capture.
    std::shared_ptr<SWidget> GetMouseCaptor() const { return MouseCaptor.lock(); }
    bool HasAnyMouseCaptor() const { return !MouseCaptor.expired(); }
    void ReleaseAllPointerCapture();

    // The game viewport's widget. Registering it gives it the cursor user's focus; from then on focus
    // that would go to no widget (a click on nothing focusable, a cleared or removed focus) goes to it.
    void RegisterGameViewport(const std::shared_ptr<SWidget>& Viewport);
    void UnregisterGameViewport() { GameViewport.reset(); }
    std::shared_ptr<SWidget> GetGameViewport() const { return GameViewport.lock(); }
    // Moves the user's focus to the game viewport; false without one or when it already has it.
    bool SetUserFocusToGameViewport(uint32 UserIndex, EFocusCause Cause = EFocusCause::SetDirectly);

    // Keyboard focus, one per user (user 0 is the keyboard).
    bool SetKeyboardFocus(const std::shared_ptr<SWidget>& Widget,
                          EFocusCause Cause = EFocusCause::SetDirectly);
    bool SetUserFocus(uint32 UserIndex, const std::shared_ptr<SWidget>& Widget,
                      EFocusCause Cause = EFocusCause::SetDirectly);
    void ClearKeyboardFocus(EFocusCause Cause = EFocusCause::SetDirectly);
    std::shared_ptr<SWidget> GetKeyboardFocusedWidget() const { return GetUserFocusedWidget(0); }
    std::shared_ptr<SWidget> GetUserFocusedWidget(uint32 UserIndex) const;

    // Drag and drop.
    bool IsDragDropping() const { return static_cast<bool>(DragDropContent); }
    std::shared_ptr<FDragDropOperation> GetDragDroppingContent() const { return DragDropContent; }
    float GetDragTriggerDistance() const { return 5.0f; }

    // Menus: popups painted above their window's content, dismissed by a click outside them.
    void PushMenu(const std::shared_ptr<SWidget>& Parent, const std::shared_ptr<SWidget>& Content,
                  FVector2D ScreenPosition);
    void DismissAllMenus();
    void DismissMenu(const std::shared_ptr<SWidget>& Content);
    int32 GetNumOpenMenus() const { return static_cast<int32>(Menus.size()); }
    std::shared_ptr<SWidget> GetOpenMenu(int32 Index) const { return Menus[Index].Content; }

    // Navigation keys (accept, back).
    void SetNavigationConfig(std::shared_ptr<FNavigationConfig> InConfig);
    const std::shared_ptr<FNavigationConfig>& GetNavigationConfig() const { return NavigationConfig; }
    EUINavigationAction GetNavigationActionFromKey(const FKeyEvent& InKeyEvent) const;

    // The widget path under a screen position, root first; empty when nothing hit-testable is there.
    std::vector<std::shared_ptr<SWidget>> LocateWidgetPath(FVector2D ScreenPosition) const;
    std::shared_ptr<SWidget> LocateWidget(FVector2D ScreenPosition) const;

    bool IsWidgetFocused(const SWidget& Widget) const override;
    bool IsWidgetCapturing(const SWidget& Widget) const override;
    bool IsWidgetHovered(const SWidget& Widget) const override;
    int32 AddHitTestWidget(const SWidget& Widget) override;
    void ForgetHitTestWidget(int32 Slot) override;

private:
    FSlateApplication();

    struct FMenu
    {
        std::weak_ptr<SWidget> Parent;
        std::shared_ptr<SWidget> Content;
        FVector2D Position;
        std::weak_ptr<SWindow> Window;
    };

    FPointerEvent MakePointerEvent(const FKey& Button, FVector2D Position, float Wheel = 0) const;
    void ProcessReply(const FReply& Reply, const std::shared_ptr<SWidget>& Replier,
                      const FPointerEvent* Pointer);
    void SetCaptor(const std::shared_ptr<SWidget>& NewCaptor);
    void UpdateHover(const std::vector<std::shared_ptr<SWidget>>& Path, const FPointerEvent& Event);
    void UpdateDragHover(const std::vector<std::shared_ptr<SWidget>>& Path, const FDragDropEvent& Event);
    std::vector<std::shared_ptr<SWidget>> GetFocusPath(uint32 UserIndex) const;
    bool IsInAnyMenu(const std::vector<std::shared_ptr<SWidget>>& Path) const;
    // The registered game viewport while it is shown in a window, else null.
    std::shared_ptr<SWidget> GetShownGameViewport() const;
    // Focus on a widget no longer shown in any window moves to the game viewport.
    void RefocusRemovedWidgets();

    static FSlateApplication* Instance;

    std::vector<std::shared_ptr<SWindow>> Windows;
    // The widgets that can be hit, in paint order of the last frame.
    std::vector<const SWidget*> HitTestWidgets;
    std::vector<FMenu> Menus;
    float ApplicationScale = 1.0f;
    uint64 PaintFrameCounter = 0;
    double CurrentTime = 0;
    FSlateFrameRecord LastFrame;
    FSlateTickEvent PreTickEvent;
    FOnApplicationActivationStateChanged ActivationEvent;
    bool bIsActive = true;

    FVector2D LastCursorPos{0, 0};
    std::set<FString> PressedButtons;
    FModifierKeysState Modifiers;
    std::weak_ptr<SWidget> MouseCaptor;
    std::map<uint32, std::weak_ptr<SWidget>> UserFocus;
    std::vector<std::weak_ptr<SWidget>> HoverPath;

    std::weak_ptr<SWidget> DragDetector;
    FKey DragDetectButton;
    FVector2D DragDetectStart{0, 0};
    std::shared_ptr<FDragDropOperation> DragDropContent;
    std::vector<std::weak_ptr<SWidget>> DragHoverPath;

    std::shared_ptr<FNavigationConfig> NavigationConfig;
    FSoftwareCursorProvider SoftwareCursorProvider;
    std::shared_ptr<FSlateUser> CursorUser;
    std::vector<std::weak_ptr<SWindow>> ModalWindows;
    std::weak_ptr<SWidget> GameViewport;
};
