// SWindow: a top-level window of the headless desktop. It has a position and a size, a mode and the
// maximised and top-most flags; closing it (RequestDestroyWindow) tells its close callback first.
#pragma once
#include "GenericPlatform/GenericWindowDefinition.h"
#include "Widgets/SCompoundWidget.h"

class SWindow;
DECLARE_DELEGATE_OneParam(FOnWindowClosed, const std::shared_ptr<SWindow>&);

class SWindow : public SCompoundWidget
{
    SLATE_DECLARE_WIDGET(SWindow, SCompoundWidget)
    struct FArguments
    {
        FString Title{};
        FVector2D ClientSize{1280, 720};
        FVector2D ScreenPosition{0, 0};
        std::shared_ptr<SWidget> Content{};
        bool IsTopmostWindow = false;
    };
    void Construct(const FArguments& Args);

    FString GetTitle() const { return Title; }
    FVector2D GetSizeInScreen() const { return Size; }
    FVector2D GetClientSizeInScreen() const { return Size; }
    FVector2D GetPositionInScreen() const { return Position; }
    void Resize(FVector2D NewSize);
    void MoveWindowTo(FVector2D NewPosition) { Position = NewPosition; }
    EWindowMode::Type GetWindowMode() const { return WindowMode; }
    void SetWindowMode(EWindowMode::Type InMode) { WindowMode = InMode; }
    bool IsWindowMaximized() const { return bMaximized; }
    void Maximize() { bMaximized = true; }
    void Restore() { bMaximized = false; }
    bool IsTopmostWindow() const { return bTopmost; }
    void SetTopmost(bool bInTopmost) { bTopmost = bInTopmost; }
    void SetOnWindowClosed(FOnWindowClosed InDelegate) { OnWindowClosed = std::move(InDelegate); }
    // Closes the window: the close callback runs, then the application drops the window.
    void RequestDestroyWindow();
    bool IsDestroyed() const { return bDestroyed; }
    // The application's part of closing: runs the close callback once.
    void NotifyWindowBeingDestroyed();
    FGeometry GetWindowGeometryInScreen(float Scale) const;
    bool SupportsKeyboardFocus() const override { return true; }

private:
    FString Title;
    FVector2D Size{1280, 720};
    FVector2D Position{0, 0};
    EWindowMode::Type WindowMode = EWindowMode::Windowed;
    bool bMaximized = false;
    bool bTopmost = false;
    bool bDestroyed = false;
    FOnWindowClosed OnWindowClosed;
};
