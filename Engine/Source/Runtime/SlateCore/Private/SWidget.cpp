/*
 * Implements the shared behaviour of widgets: measuring, arranging, painting, default event
 * answers and active timers. A prepass computes desired sizes from the leaves up; painting then
 * goes from the parent down, using those sizes to arrange children, so the prepass has to come
 * first. While painting, widgets also register themselves with the application for hit testing,
 * subject to a depth counter shared by the whole file. Timers live in one registry outside the
 * widgets and are advanced by its Tick.
 */
#include "Widgets/SCompoundWidget.h"

#include <algorithm>

FSlateApplicationBase* FSlateApplicationBase::Current = nullptr;
const std::shared_ptr<SWidget> SWidget::NoWidget;

namespace
{
// How many HitTestInvisible widgets enclose the one being painted: their subtrees are not hit-tested.
int32 GHitTestInvisibleDepth = 0;
} // namespace

// Raises the counter that Paint checks, so widgets painted during this object's lifetime are not
// registered for hit testing. It is a count and not a flag, so scopes can nest with each other and
// with HitTestInvisible widgets.
FScopedHitTestInvisiblePaint::FScopedHitTestInvisiblePaint()
{
    ++GHitTestInvisibleDepth;
}

FScopedHitTestInvisiblePaint::~FScopedHitTestInvisiblePaint()
{
    --GHitTestInvisibleDepth;
}

// Widgets that take no part in layout are dropped here, so positions in this list can differ from
// child indices.
void FArrangedChildren::AddWidget(EVisibility InVisibility, FArrangedWidget Arranged)
{
    if (IsVisibleInLayout(InVisibility))
    {
        Widgets.push_back(std::move(Arranged));
    }
}

// Returns whether the timer is still active, not whether it fired on this call.
bool FActiveTimerHandle::Tick(double CurrentTime, float DeltaTime)
{
    if (!bActive)
    {
        return false;
    }
    Accumulated += DeltaTime;
    // The small tolerance lets the timer fire when rounding leaves the sum of frame times just
    // short of the period.
    if (Accumulated + 1e-9 < Period)
    {
        return true;
    }
    // Time beyond the period is dropped, and a long frame fires once at most. With a period of 0.5
    // and frames of 0.2, the timer fires on the third frame at 0.6 and starts again from 0, not
    // 0.1.
    Accumulated = 0;
    // An unbound delegate ends the timer just as a Stop answer does.
    if (!Delegate.IsBound() || Delegate.Execute(CurrentTime, DeltaTime) == EActiveTimerReturnType::Stop)
    {
        bActive = false;
    }
    return bActive;
}

namespace
{
// The widget is held weakly so that a pending timer does not keep it alive; the handle is shared
// with whoever registered it.
struct FTimerEntry
{
    std::weak_ptr<SWidget> Widget;
    std::shared_ptr<FActiveTimerHandle> Handle;
};

// The list is built on the first call, so it exists no matter which static initialiser reaches it
// first.
std::vector<FTimerEntry>& TimerEntries()
{
    static std::vector<FTimerEntry> Entries;
    return Entries;
}
} // namespace

void FActiveTimerRegistry::Add(const std::shared_ptr<SWidget>& Widget,
                               const std::shared_ptr<FActiveTimerHandle>& Handle)
{
    TimerEntries().push_back({Widget, Handle});
}

void FActiveTimerRegistry::Tick(double CurrentTime, float DeltaTime)
{
    // A timer may register another; those run from the next frame.
    std::vector<FTimerEntry> Snapshot = TimerEntries();
    for (FTimerEntry& Entry : Snapshot)
    {
        // The lock keeps the widget alive while its delegate runs, even if the delegate drops the
        // last other reference to it.
        if (std::shared_ptr<SWidget> Pinned = Entry.Widget.lock())
        {
            Entry.Handle->Tick(CurrentTime, DeltaTime);
        }
    }
    // The sweep works on the live list, not the snapshot, so timers added during this tick are
    // kept. Removing entries only here also means that a stopped timer still counts in Num until
    // the next tick ends.
    std::erase_if(TimerEntries(), [](const FTimerEntry& Entry)
                  { return Entry.Widget.expired() || !Entry.Handle->IsActive(); });
}

int32 FActiveTimerRegistry::Num()
{
    return static_cast<int32>(TimerEntries().size());
}

SWidget::~SWidget()
{
    // A widget gone within the frame that listed it for hit testing leaves that list.
    FSlateApplicationBase* App = FSlateApplicationBase::GetBase();
    // The slot is an index into the list of the frame it was assigned in. Without the frame check,
    // an old index could remove a different widget's entry.
    if (App && HitTestSlot != INDEX_NONE && HitTestFrame == App->GetPaintFrameCounter())
    {
        App->ForgetHitTestWidget(HitTestSlot);
    }
}

// Children are measured before their parent because ComputeDesiredSize may read their stored
// sizes, as FSingleWidgetSlot::GetDesiredSize does.
void SWidget::SlatePrepass(float LayoutScaleMultiplier)
{
    if (!IsVisibleInLayout(GetVisibility()))
    {
        // The subtree is not visited, so descendants keep the sizes from their last prepass. A
        // widget that becomes visible again needs a new prepass before it is arranged.
        DesiredSize = FVector2D(0, 0);
        return;
    }
    const int32 Count = GetNumChildren();
    for (int32 Index = 0; Index < Count; ++Index)
    {
        if (const std::shared_ptr<SWidget>& Child = GetChildAt(Index))
        {
            Child->SlatePrepass(LayoutScaleMultiplier);
        }
    }
    DesiredSize = ComputeDesiredSize(LayoutScaleMultiplier);
}

// Returns the highest layer used by this widget and its subtree. A widget that is not painted
// returns LayerId unchanged, though its cached geometry is still updated.
int32 SWidget::Paint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                     FSlateWindowElementList& OutDrawElements, int32 LayerId,
                     const FWidgetStyle& InWidgetStyle, bool bParentEnabled) const
{
    CachedGeometry = AllottedGeometry;
    if (!IsVisibleForPaint(GetVisibility()))
    {
        return LayerId;
    }
    const EVisibility Shown = GetVisibility();
    if (FSlateApplicationBase* App = FSlateApplicationBase::GetBase())
    {
        LastPaintFrame = App->GetPaintFrameCounter();
        // Registration comes before OnPaint, so a parent is added ahead of the children painted
        // inside it.
        if (IsSelfHitTestable(Shown) && GHitTestInvisibleDepth == 0)
        {
            HitTestSlot = App->AddHitTestWidget(*this);
            HitTestFrame = LastPaintFrame;
        }
    }
    // Decided once, so the decrement after OnPaint matches the increment even if the visibility
    // changes during painting.
    const bool bBlocksHitTest = Shown == EVisibility::HitTestInvisible;
    GHitTestInvisibleDepth += bBlocksHitTest ? 1 : 0;
    // A disabled widget passes false on, which disables its whole subtree whatever the children's
    // own state.
    const int32 Layer = OnPaint(Args, AllottedGeometry, CullingRect, OutDrawElements, LayerId, InWidgetStyle,
                                bParentEnabled && IsEnabled());
    GHitTestInvisibleDepth -= bBlocksHitTest ? 1 : 0;
    return Layer;
}

// Siblings all start at the same layer instead of stacking. With LayerId 5 and children returning
// 6 and 9, the result is 9; with no children it is 5.
int32 SWidget::PaintArrangedChildren(const FPaintArgs& Args, const FArrangedChildren& Children,
                                     const FSlateRect& CullingRect, FSlateWindowElementList& OutDrawElements,
                                     int32 LayerId, const FWidgetStyle& InWidgetStyle,
                                     bool bParentEnabled) const
{
    int32 MaxLayer = LayerId;
    for (const FArrangedWidget& Child : Children.GetWidgets())
    {
        MaxLayer = std::max(MaxLayer, Child.Widget->Paint(Args, Child.Geometry, CullingRect, OutDrawElements,
                                                          LayerId, InWidgetStyle, bParentEnabled));
    }
    return MaxLayer;
}

// Focus, capture and hover are kept by the application, not the widget, so these three queries
// answer false when there is no application.
bool SWidget::HasKeyboardFocus() const
{
    const FSlateApplicationBase* App = FSlateApplicationBase::GetBase();
    return App && App->IsWidgetFocused(*this);
}

bool SWidget::HasMouseCapture() const
{
    const FSlateApplicationBase* App = FSlateApplicationBase::GetBase();
    return App && App->IsWidgetCapturing(*this);
}

bool SWidget::IsHovered() const
{
    const FSlateApplicationBase* App = FSlateApplicationBase::GetBase();
    return App && App->IsWidgetHovered(*this);
}

// The widget must already be owned by a shared_ptr: calling this from a constructor makes
// shared_from_this throw.
std::shared_ptr<FActiveTimerHandle> SWidget::RegisterActiveTimer(float Period,
                                                                 FWidgetActiveTimerDelegate Delegate)
{
    auto Handle = std::make_shared<FActiveTimerHandle>(Period, std::move(Delegate));
    FActiveTimerRegistry::Add(shared_from_this(), Handle);
    return Handle;
}

// Only stops the handle. The entry stays in the registry until the sweep at the end of its Tick,
// so this may be called from inside a timer delegate.
void SWidget::UnRegisterActiveTimer(const std::shared_ptr<FActiveTimerHandle>& Handle)
{
    if (Handle)
    {
        Handle->Stop();
    }
}

// The defaults from here on decline the event or do nothing, so a subclass overrides just those it
// cares about.
FReply SWidget::OnMouseButtonDown(const FGeometry&, const FPointerEvent&)
{
    return FReply::Unhandled();
}
FReply SWidget::OnMouseButtonUp(const FGeometry&, const FPointerEvent&)
{
    return FReply::Unhandled();
}
FReply SWidget::OnMouseMove(const FGeometry&, const FPointerEvent&)
{
    return FReply::Unhandled();
}
FReply SWidget::OnMouseWheel(const FGeometry&, const FPointerEvent&)
{
    return FReply::Unhandled();
}
FReply SWidget::OnMouseButtonDoubleClick(const FGeometry&, const FPointerEvent&)
{
    return FReply::Unhandled();
}
void SWidget::OnMouseEnter(const FGeometry&, const FPointerEvent&) {}
void SWidget::OnMouseLeave(const FPointerEvent&) {}
FCursorReply SWidget::OnCursorQuery(const FGeometry&, const FPointerEvent&) const
{
    // With no cursor set, the query stays unhandled, which leaves the choice to the parent.
    return Cursor ? FCursorReply::Cursor(*Cursor) : FCursorReply::Unhandled();
}
FReply SWidget::OnKeyDown(const FGeometry&, const FKeyEvent&)
{
    return FReply::Unhandled();
}
FReply SWidget::OnKeyUp(const FGeometry&, const FKeyEvent&)
{
    return FReply::Unhandled();
}
FReply SWidget::OnKeyChar(const FGeometry&, const FCharacterEvent&)
{
    return FReply::Unhandled();
}
FReply SWidget::OnFocusReceived(const FGeometry&, const FFocusEvent&)
{
    return FReply::Unhandled();
}
FReply SWidget::OnDragDetected(const FGeometry&, const FPointerEvent&)
{
    return FReply::Unhandled();
}
void SWidget::OnDragEnter(const FGeometry&, const FDragDropEvent&) {}
void SWidget::OnDragLeave(const FDragDropEvent&) {}
FReply SWidget::OnDragOver(const FGeometry&, const FDragDropEvent&)
{
    return FReply::Unhandled();
}
FReply SWidget::OnDrop(const FGeometry&, const FDragDropEvent&)
{
    return FReply::Unhandled();
}

namespace
{
// Placeholder that takes no space, draws nothing and uses up no layer.
class SNullWidgetContent : public SLeafWidget
{
    SLATE_DECLARE_WIDGET(SNullWidget, SLeafWidget)

protected:
    FVector2D ComputeDesiredSize(float) const override { return {0, 0}; }
    int32 OnPaint(const FPaintArgs&, const FGeometry&, const FSlateRect&, FSlateWindowElementList&,
                  int32 LayerId, const FWidgetStyle&, bool) const override
    {
        return LayerId;
    }
};
} // namespace

std::shared_ptr<SWidget> SNullWidget::NullWidget()
{
    // One per call: a widget has one parent, so a shared instance would be re-parented.
    auto Widget = std::make_shared<SNullWidgetContent>();
    Widget->SetVisibility(EVisibility::SelfHitTestInvisible);
    return Widget;
}

// Places a child along one axis: 1 is start, 2 is centre, 3 is end, and other values fill. For a
// size of 100, padding 10 and 20 and a desired 30, 70 is available: start gives offset 10, centre
// 30, end 50, each of size 30, while fill gives offset 10 and size 70.
FAlignmentArrangeResult AlignChild(float AllottedSize, float DesiredSize, float PaddingStart,
                                   float PaddingEnd, int32 Alignment)
{
    // Padding larger than the allotted size gives 0 instead of a negative size.
    const float Available = std::max(0.0f, AllottedSize - PaddingStart - PaddingEnd);
    switch (Alignment)
    {
    case 1:
        return {PaddingStart, std::min(DesiredSize, Available)};
    case 2:
    {
        const float Size = std::min(DesiredSize, Available);
        return {PaddingStart + (Available - Size) * 0.5f, Size};
    }
    case 3:
    {
        const float Size = std::min(DesiredSize, Available);
        return {AllottedSize - PaddingEnd - Size, Size};
    }
    default:
        return {PaddingStart, Available};
    }
}

void FSingleWidgetSlot::Arrange(const FGeometry& AllottedGeometry, FArrangedChildren& Arranged) const
{
    if (!Widget)
    {
        return;
    }
    const FVector2D Desired = Widget->GetDesiredSize();
    const FVector2D Size = AllottedGeometry.GetLocalSize();
    const FAlignmentArrangeResult X = AlignChild(static_cast<float>(Size.X), static_cast<float>(Desired.X),
                                                 Padding.Left, Padding.Right, HAlign);
    const FAlignmentArrangeResult Y = AlignChild(static_cast<float>(Size.Y), static_cast<float>(Desired.Y),
                                                 Padding.Top, Padding.Bottom, VAlign);
    // The list receives a raw pointer, so the slot must keep the widget alive while the list is in
    // use.
    Arranged.AddWidget(
        Widget->GetVisibility(),
        {Widget.get(), AllottedGeometry.MakeChild(FVector2D(X.Offset, Y.Offset), FVector2D(X.Size, Y.Size))});
}

FVector2D FSingleWidgetSlot::GetDesiredSize() const
{
    // A child outside layout takes its padding with it, so the slot shrinks to nothing.
    if (!Widget || !IsVisibleInLayout(Widget->GetVisibility()))
    {
        return {0, 0};
    }
    return Widget->GetDesiredSize() + Padding.GetDesiredSize();
}

void SCompoundWidget::SetContent(std::shared_ptr<SWidget> InContent)
{
    ChildSlot.Widget = std::move(InContent);
    if (ChildSlot.Widget)
    {
        // The parent link needs shared_from_this, so content can only be set once this widget is
        // owned by a shared_ptr. Null content just empties the slot.
        ChildSlot.Widget->AssignParentWidget(shared_from_this());
    }
}

FVector2D SCompoundWidget::ComputeDesiredSize(float) const
{
    return ChildSlot.GetDesiredSize();
}

void SCompoundWidget::OnArrangeChildren(const FGeometry& AllottedGeometry,
                                        FArrangedChildren& ArrangedChildren) const
{
    ChildSlot.Arrange(AllottedGeometry, ArrangedChildren);
}

int32 SCompoundWidget::OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry,
                               const FSlateRect& CullingRect, FSlateWindowElementList& OutDrawElements,
                               int32 LayerId, const FWidgetStyle& InWidgetStyle, bool bParentEnabled) const
{
    FArrangedChildren Children;
    ArrangeChildren(AllottedGeometry, Children);
    // Works on a copy so that the caller's style is unchanged for this widget's siblings. The tint
    // multiplies down the tree, so 0.5 opacity inside 0.5 gives 0.25, while the foreground colour
    // replaces the inherited one.
    FWidgetStyle Style = InWidgetStyle;
    Style.BlendColorAndOpacityTint(ColorAndOpacity.Get());
    Style.ForegroundColor = ForegroundColor.Get();
    return PaintArrangedChildren(Args, Children, CullingRect, OutDrawElements, LayerId, Style,
                                 bParentEnabled);
}
