// SWidget: one node of the user-interface tree. Each frame the application measures the tree from the
// leaves up (SlatePrepass -> ComputeDesiredSize), then paints it from the root down: a widget arranges
// its children (OnArrangeChildren) and paints them into the frame's element list, caching the geometry
// it was painted with, which hit testing and input routing then use. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Delegates/DelegateCombinations.h"
#include "GenericPlatform/ICursor.h"
#include "Input/Events.h"
#include "Input/Reply.h"
#include "Layout/Geometry.h"
#include "Misc/Attribute.h"
#include "Rendering/DrawElements.h"
#include "Types/SlateEnums.h"
#include <memory>
#include <vector>

class SWidget;
class FArrangedChildren;

// A child placed for one arrange or paint pass; its parent keeps it alive meanwhile.
struct FArrangedWidget
{
    SWidget* Widget = nullptr;
    FGeometry Geometry;
};

class FArrangedChildren
{
public:
    void AddWidget(EVisibility Visibility, FArrangedWidget Arranged);
    void Reserve(size_t Count) { Widgets.reserve(Count); }
    const std::vector<FArrangedWidget>& GetWidgets() const { return Widgets; }
    int32 Num() const { return static_cast<int32>(Widgets.size()); }
    const FArrangedWidget& operator[](int32 Index) const { return Widgets[Index]; }

private:
    std::vector<FArrangedWidget> Widgets;
};

struct FPaintArgs
{
    double CurrentTime = 0;
    float DeltaTime = 0;
};

// (current time, delta time) -> continue or stop.
DECLARE_DELEGATE_RetVal_TwoParams(EActiveTimerReturnType, FWidgetActiveTimerDelegate, double, float);

class FActiveTimerHandle
{
public:
    FActiveTimerHandle(float InPeriod, FWidgetActiveTimerDelegate InDelegate)
        : Period(InPeriod), Delegate(std::move(InDelegate))
    {
    }
    // Runs the timer when its period elapsed; false once it stopped.
    bool Tick(double CurrentTime, float DeltaTime);
    bool IsActive() const { return bActive; }
    void Stop() { bActive = false; }

private:
    float Period;
    FWidgetActiveTimerDelegate Delegate;
    double Accumulated = 0;
    bool bActive = true;
};

class SWidget : public std::enable_shared_from_this<SWidget>
{
public:
    SWidget() = default;
    SWidget(const SWidget&) = delete;
    SWidget& operator=(const SWidget&) = delete;
    virtual ~SWidget();

    // The widget's class name ("SButton", "SEditableText", ...).
    virtual FString GetTypeAsString() const { return "SWidget"; }

    // Children in order (later ones paint on top).
    virtual int32 GetNumChildren() const { return 0; }
    virtual const std::shared_ptr<SWidget>& GetChildAt([[maybe_unused]] int32 Index) const
    {
        return NoWidget;
    }
    std::shared_ptr<SWidget> GetParentWidget() const { return ParentWidget.lock(); }
    // Called by panels when they take a child.
    void AssignParentWidget(const std::shared_ptr<SWidget>& Parent) { ParentWidget = Parent; }

    // Layout: children first, then this widget's desired size (zero when collapsed).
    void SlatePrepass(float LayoutScaleMultiplier);
    FVector2D GetDesiredSize() const { return DesiredSize; }
    void ArrangeChildren(const FGeometry& AllottedGeometry, FArrangedChildren& ArrangedChildren) const
    {
        OnArrangeChildren(AllottedGeometry, ArrangedChildren);
    }

    // Paint: caches AllottedGeometry, then OnPaint unless the widget is hidden or collapsed. Returns the
    // highest layer painted.
    int32 Paint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                FSlateWindowElementList& OutDrawElements, int32 LayerId, const FWidgetStyle& InWidgetStyle,
                bool bParentEnabled) const;
    const FGeometry& GetCachedGeometry() const { return CachedGeometry; }
    const FGeometry& GetTickSpaceGeometry() const { return CachedGeometry; }
    // Frames in which this widget was painted (zero: never).
    uint64 GetLastPaintFrame() const { return LastPaintFrame; }

    EVisibility GetVisibility() const { return Visibility.Get(); }
    void SetVisibility(TAttribute<EVisibility> InVisibility) { Visibility = std::move(InVisibility); }
    bool IsEnabled() const { return EnabledState.Get(); }
    void SetEnabled(TAttribute<bool> InEnabled) { EnabledState = std::move(InEnabled); }
    FString GetToolTipText() const { return ToolTipText.Get(); }
    void SetToolTipText(TAttribute<FString> InText) { ToolTipText = std::move(InText); }
    void SetCursor(EMouseCursor::Type InCursor) { Cursor = InCursor; }

    // Keyboard focus, mouse capture and hover as the application sees them.
    virtual bool SupportsKeyboardFocus() const { return false; }
    bool HasKeyboardFocus() const;
    bool HasMouseCapture() const;
    bool IsHovered() const;

    // Runs Delegate every Period seconds (0: every frame) until it returns Stop or is unregistered.
    std::shared_ptr<FActiveTimerHandle> RegisterActiveTimer(float Period,
                                                            FWidgetActiveTimerDelegate Delegate);
    void UnRegisterActiveTimer(const std::shared_ptr<FActiveTimerHandle>& Handle);

    // Input. Replies are unhandled unless a widget overrides them.
    virtual FReply OnMouseButtonDown(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent);
    virtual FReply OnMouseButtonUp(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent);
    virtual FReply OnMouseMove(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent);
    virtual FReply OnMouseWheel(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent);
    virtual FReply OnMouseButtonDoubleClick(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent);
    virtual void OnMouseEnter(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent);
    virtual void OnMouseLeave(const FPointerEvent& MouseEvent);
    virtual void OnMouseCaptureLost() {}
    virtual FCursorReply OnCursorQuery(const FGeometry& MyGeometry, const FPointerEvent& CursorEvent) const;
    virtual FReply OnKeyDown(const FGeometry& MyGeometry, const FKeyEvent& InKeyEvent);
    virtual FReply OnKeyUp(const FGeometry& MyGeometry, const FKeyEvent& InKeyEvent);
    virtual FReply OnKeyChar(const FGeometry& MyGeometry, const FCharacterEvent& InCharacterEvent);
    virtual FReply OnFocusReceived(const FGeometry& MyGeometry, const FFocusEvent& InFocusEvent);
    virtual void OnFocusLost([[maybe_unused]] const FFocusEvent& InFocusEvent) {}
    virtual FReply OnDragDetected(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent);
    virtual void OnDragEnter(const FGeometry& MyGeometry, const FDragDropEvent& DragDropEvent);
    virtual void OnDragLeave(const FDragDropEvent& DragDropEvent);
    virtual FReply OnDragOver(const FGeometry& MyGeometry, const FDragDropEvent& DragDropEvent);
    virtual FReply OnDrop(const FGeometry& MyGeometry, const FDragDropEvent& DragDropEvent);

protected:
    virtual FVector2D ComputeDesiredSize(float LayoutScaleMultiplier) const = 0;
    virtual void OnArrangeChildren(const FGeometry& AllottedGeometry,
                                   FArrangedChildren& ArrangedChildren) const = 0;
    virtual int32 OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry,
                          const FSlateRect& CullingRect, FSlateWindowElementList& OutDrawElements,
                          int32 LayerId, const FWidgetStyle& InWidgetStyle, bool bParentEnabled) const = 0;

    // Paints every arranged child on LayerId; returns the highest layer any of them used.
    int32 PaintArrangedChildren(const FPaintArgs& Args, const FArrangedChildren& Children,
                                const FSlateRect& CullingRect, FSlateWindowElementList& OutDrawElements,
                                int32 LayerId, const FWidgetStyle& InWidgetStyle, bool bParentEnabled) const;

    TAttribute<EVisibility> Visibility{EVisibility::Visible};
    TAttribute<bool> EnabledState{true};
    TAttribute<FString> ToolTipText;
    std::optional<EMouseCursor::Type> Cursor;

    static const std::shared_ptr<SWidget> NoWidget;

private:
    std::weak_ptr<SWidget> ParentWidget;
    FVector2D DesiredSize{0, 0};
    mutable FGeometry CachedGeometry;
    mutable uint64 LastPaintFrame = 0;
    mutable int32 HitTestSlot = INDEX_NONE;
    mutable uint64 HitTestFrame = 0;
};

// Declares the widget's class name and its Super alias.
#define SLATE_DECLARE_WIDGET(TWidget, TSuper)                                                                \
public:                                                                                                      \
    using Super = TSuper;                                                                                    \
    FString GetTypeAsString() const override                                                                 \
    {                                                                                                        \
        return #TWidget;                                                                                     \
    }

// Makes a widget and runs its Construct with Args (after the shared owner exists, so Construct may
// hand out shared pointers to the widget).
template <class TWidget, class... TArgs> std::shared_ptr<TWidget> SNew(TArgs&&... Args)
{
    auto Widget = std::make_shared<TWidget>();
    Widget->Construct(std::forward<TArgs>(Args)...);
    return Widget;
}
template <class TWidget> std::shared_ptr<TWidget> SNew(typename TWidget::FArguments Args)
{
    auto Widget = std::make_shared<TWidget>();
    Widget->Construct(Args);
    return Widget;
}

// Every widget's parent side: the application the framework runs in. SlateCore knows it only through
// this interface.
class FSlateApplicationBase
{
public:
    virtual ~FSlateApplicationBase() = default;
    static FSlateApplicationBase* GetBase() { return Current; }
    static bool IsBaseInitialized() { return Current != nullptr; }

    virtual bool IsWidgetFocused(const SWidget& Widget) const = 0;
    virtual bool IsWidgetCapturing(const SWidget& Widget) const = 0;
    virtual bool IsWidgetHovered(const SWidget& Widget) const = 0;
    virtual uint64 GetPaintFrameCounter() const = 0;
    // Paint reports each widget that can be hit in this frame, in paint order (later is on top); the
    // returned slot is handed back when the widget is destroyed within that frame.
    virtual int32 AddHitTestWidget(const SWidget& Widget) = 0;
    virtual void ForgetHitTestWidget(int32 Slot) = 0;

protected:
    static FSlateApplicationBase* Current;
};

// While one lives, painted widgets are not hit-testable (a software cursor drawn over the UI).
struct FScopedHitTestInvisiblePaint
{
    FScopedHitTestInvisiblePaint();
    ~FScopedHitTestInvisiblePaint();
};

// Every widget that registered an active timer; the application ticks them once per frame. Timers of
// widgets that are gone are dropped.
class FActiveTimerRegistry
{
public:
    static void Add(const std::shared_ptr<SWidget>& Widget,
                    const std::shared_ptr<FActiveTimerHandle>& Handle);
    static void Tick(double CurrentTime, float DeltaTime);
    static int32 Num();
};

// The empty widget: takes no space and paints nothing.
class SNullWidget
{
public:
    static std::shared_ptr<SWidget> NullWidget();
};
