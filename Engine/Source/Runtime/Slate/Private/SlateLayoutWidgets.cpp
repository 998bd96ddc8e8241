/*
 * Sizes and places child widgets for single-child wrappers, rows and columns, stacked layers, an
 * equal-cell grid and an anchored canvas. ComputeDesiredSize reports the room the children want;
 * OnArrangeChildren then divides the size actually granted, which may differ, into child
 * geometries. The panels' OnPaint arranges again and paints the result. In boxes and grids both
 * passes have to skip the same children and count padding alike, or the size asked for would not
 * fit the layout. Multi-child panels keep their slots in a list, and a widget gets the panel as
 * its parent when its slot is added.
 */
#include "Widgets/SlateLayoutWidgets.h"

#include "Styling/AppStyle.h"
#include <algorithm>
#include <numeric>

namespace
{
// shared_from_this needs a parent that is already owned by a shared_ptr and throws otherwise, so a
// panel must be owned that way before it is given children. Null children are skipped.
void Adopt(SWidget& Parent, const std::shared_ptr<SWidget>& Child)
{
    if (Child)
    {
        Child->AssignParentWidget(Parent.shared_from_this());
    }
}

// An empty slot counts as collapsed, so code that has passed this test may dereference the widget.
bool IsCollapsed(const std::shared_ptr<SWidget>& Widget)
{
    return !Widget || !IsVisibleInLayout(Widget->GetVisibility());
}
} // namespace

// ---- SBox

void SBox::Construct(const FArguments& Args)
{
    WidthOverride = Args.WidthOverride;
    HeightOverride = Args.HeightOverride;
    MinDesiredWidth = Args.MinDesiredWidth;
    MinDesiredHeight = Args.MinDesiredHeight;
    ChildSlot.Padding = Args.Padding;
    ChildSlot.HAlign = Args.HAlign;
    ChildSlot.VAlign = Args.VAlign;
    Visibility = Args.Visibility;
    ToolTipText = Args.ToolTipText;
    SetContent(Args.Content);
}

// For each dimension an override replaces the content's size, even with a smaller one, and the
// minimum is then ignored. Content 80 wide with minimum 100 gives 100; with an override of 50 it
// gives 50.
FVector2D SBox::ComputeDesiredSize(float) const
{
    FVector2D Size = ChildSlot.GetDesiredSize();
    if (WidthOverride.IsSet())
    {
        Size.X = WidthOverride.Get();
    }
    else if (MinDesiredWidth.IsSet())
    {
        Size.X = std::max<double>(Size.X, MinDesiredWidth.Get());
    }
    if (HeightOverride.IsSet())
    {
        Size.Y = HeightOverride.Get();
    }
    else if (MinDesiredHeight.IsSet())
    {
        Size.Y = std::max<double>(Size.Y, MinDesiredHeight.Get());
    }
    return Size;
}

void SBox::OnArrangeChildren(const FGeometry& AllottedGeometry, FArrangedChildren& ArrangedChildren) const
{
    ChildSlot.Arrange(AllottedGeometry, ArrangedChildren);
}

// ---- SBorder

void SBorder::Construct(const FArguments& Args)
{
    // A null image selects the default border brush, so passing null does not remove the border.
    BorderImage = Args.BorderImage ? Args.BorderImage : FAppStyle::GetBrush("Border");
    BorderBackgroundColor = Args.BorderBackgroundColor;
    ColorAndOpacity = Args.ColorAndOpacity;
    ChildSlot.Padding = Args.Padding;
    ChildSlot.HAlign = Args.HAlign;
    ChildSlot.VAlign = Args.VAlign;
    MouseButtonDownHandler = Args.OnMouseButtonDown;
    Visibility = Args.Visibility;
    ToolTipText = Args.ToolTipText;
    SetContent(Args.Content);
}

// The bound handler's reply decides whether the click stops here; without a handler it goes on to
// the parents.
FReply SBorder::OnMouseButtonDown(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent)
{
    if (MouseButtonDownHandler.IsBound())
    {
        return MouseButtonDownHandler.Execute(MyGeometry, MouseEvent);
    }
    return FReply::Unhandled();
}

int32 SBorder::OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry,
                       const FSlateRect& CullingRect, FSlateWindowElementList& OutDrawElements, int32 LayerId,
                       const FWidgetStyle& InWidgetStyle, bool bParentEnabled) const
{
    if (BorderImage)
    {
        FSlateDrawElement::MakeBox(OutDrawElements, LayerId, AllottedGeometry.ToPaintGeometry(), BorderImage,
                                   BorderImage->TintColor * BorderBackgroundColor.Get() *
                                       InWidgetStyle.GetColorAndOpacityTint());
    }
    // The content starts one layer up whether or not a background was drawn, so the layering does
    // not depend on the brush.
    return SCompoundWidget::OnPaint(Args, AllottedGeometry, CullingRect, OutDrawElements, LayerId + 1,
                                    InWidgetStyle, bParentEnabled);
}

// ---- SBoxPanel

void SBoxPanel::AddSlot(FSlot InSlot)
{
    // Must precede the move below, which can leave InSlot.Widget null.
    Adopt(*this, InSlot.Widget);
    Slots.push_back(std::move(InSlot));
}

void SHorizontalBox::Construct(const FArguments& Args)
{
    Visibility = Args.Visibility;
    for (const FSlot& S : Args.Slots)
    {
        // Going through AddSlot instead of copying the list gives each child its parent.
        AddSlot(S);
    }
}

void SVerticalBox::Construct(const FArguments& Args)
{
    Visibility = Args.Visibility;
    for (const FSlot& S : Args.Slots)
    {
        AddSlot(S);
    }
}

namespace
{
// Zero or a negative limit means no limit. The maximum is applied last and wins a conflict: size
// 40 with minimum 50 and maximum 30 gives 30.
float ClampSlot(float Size, float Min, float Max)
{
    if (Min > 0)
    {
        Size = std::max(Size, Min);
    }
    if (Max > 0)
    {
        Size = std::min(Size, Max);
    }
    return Size;
}
} // namespace

// Adds the children up along the axis and takes the largest across it. A row of 40 by 20 and 60 by
// 30 without padding wants 100 by 30. Fill slots count with their desired size as well, since the
// space to share is not known yet.
FVector2D SBoxPanel::ComputeDesiredSize(float) const
{
    const bool bHorizontal = Orientation == Orient_Horizontal;
    double Along = 0;
    double Across = 0;
    for (const FSlot& S : Slots)
    {
        if (IsCollapsed(S.Widget))
        {
            continue;
        }
        const FVector2D Desired = S.Widget->GetDesiredSize();
        const FVector2D Padding = S.SlotPadding.GetDesiredSize();
        // The limits apply to the child without its padding: desired 80, maximum 50 and padding of
        // 5 on each side take up 60.
        const float AlongChild =
            ClampSlot(static_cast<float>(bHorizontal ? Desired.X : Desired.Y), S.MinSize, S.MaxSize);
        Along += AlongChild + (bHorizontal ? Padding.X : Padding.Y);
        Across = std::max(Across, (bHorizontal ? Desired.Y + Padding.Y : Desired.X + Padding.X));
    }
    return bHorizontal ? FVector2D(Along, Across) : FVector2D(Across, Along);
}

// Goes over the slots twice, because a fill slot's share depends on all the others. The first loop
// sums the fixed sizes and the fill weights, the second places the cells. In a row 200 wide with
// an auto child of 50 and fills weighted 1 and 2, 150 is left and the fills get 50 and 100.
void SBoxPanel::OnArrangeChildren(const FGeometry& AllottedGeometry,
                                  FArrangedChildren& ArrangedChildren) const
{
    const bool bHorizontal = Orientation == Orient_Horizontal;
    const FVector2D Allotted = AllottedGeometry.GetLocalSize();
    const float AlongTotal = static_cast<float>(bHorizontal ? Allotted.X : Allotted.Y);
    const float AcrossTotal = static_cast<float>(bHorizontal ? Allotted.Y : Allotted.X);

    float FixedTotal = 0;
    float FillTotal = 0;
    for (const FSlot& S : Slots)
    {
        if (IsCollapsed(S.Widget))
        {
            continue;
        }
        // Padding is fixed for fill slots too, so it is taken out before the rest is shared.
        FixedTotal +=
            bHorizontal ? S.SlotPadding.Left + S.SlotPadding.Right : S.SlotPadding.Top + S.SlotPadding.Bottom;
        if (S.bAuto)
        {
            const FVector2D Desired = S.Widget->GetDesiredSize();
            FixedTotal +=
                ClampSlot(static_cast<float>(bHorizontal ? Desired.X : Desired.Y), S.MinSize, S.MaxSize);
        }
        else
        {
            FillTotal += S.FillCoefficient;
        }
    }
    // When the fixed parts need more than was granted, there is nothing to share and the fill
    // space is zero rather than negative. Auto slots keep their size and run past the end.
    const float FillSpace = std::max(0.0f, AlongTotal - FixedTotal);

    float Position = 0;
    for (const FSlot& S : Slots)
    {
        if (IsCollapsed(S.Widget))
        {
            continue;
        }
        const FVector2D Desired = S.Widget->GetDesiredSize();
        const float StartPad = bHorizontal ? S.SlotPadding.Left : S.SlotPadding.Top;
        const float EndPad = bHorizontal ? S.SlotPadding.Right : S.SlotPadding.Bottom;
        float AlongSize = S.bAuto ? static_cast<float>(bHorizontal ? Desired.X : Desired.Y)
                                  : (FillTotal > 0 ? FillSpace * S.FillCoefficient / FillTotal : 0.0f);
        // Limits are applied after sharing, and the difference is not handed to the other fill
        // slots: a share of 100 with maximum 30 gives a cell of 30, and the next cell follows
        // directly.
        AlongSize = ClampSlot(AlongSize, S.MinSize, S.MaxSize);

        // Within its cell the child aligns along the axis too (a fill slot wider than its content).
        const int32 AlongAlign =
            bHorizontal ? static_cast<int32>(S.SlotHAlign) : static_cast<int32>(S.SlotVAlign);
        const float AlongDesired = static_cast<float>(bHorizontal ? Desired.X : Desired.Y);
        // AlignChild is given the cell including its padding, so both pads are added to the size.
        // The offset it returns counts from the start of that padded cell.
        const FAlignmentArrangeResult AlongResult =
            AlignChild(AlongSize + StartPad + EndPad, AlongDesired, StartPad, EndPad, AlongAlign);
        const FAlignmentArrangeResult AcrossResult =
            bHorizontal ? AlignChild(AcrossTotal, static_cast<float>(Desired.Y), S.SlotPadding.Top,
                                     S.SlotPadding.Bottom, S.SlotVAlign)
                        : AlignChild(AcrossTotal, static_cast<float>(Desired.X), S.SlotPadding.Left,
                                     S.SlotPadding.Right, S.SlotHAlign);
        const FVector2D Offset = bHorizontal ? FVector2D(Position + AlongResult.Offset, AcrossResult.Offset)
                                             : FVector2D(AcrossResult.Offset, Position + AlongResult.Offset);
        const FVector2D Size = bHorizontal ? FVector2D(AlongResult.Size, AcrossResult.Size)
                                           : FVector2D(AcrossResult.Size, AlongResult.Size);
        ArrangedChildren.AddWidget(S.Widget->GetVisibility(),
                                   {S.Widget.get(), AllottedGeometry.MakeChild(Offset, Size)});
        // Advances by the whole cell, not by the aligned child, so alignment in one slot does not
        // shift the next. A size of 50 with pads of 4 and 6 moves on by 60.
        Position += StartPad + AlongSize + EndPad;
    }
}

int32 SBoxPanel::OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry,
                         const FSlateRect& CullingRect, FSlateWindowElementList& OutDrawElements,
                         int32 LayerId, const FWidgetStyle& InWidgetStyle, bool bParentEnabled) const
{
    FArrangedChildren Children;
    // One entry per slot is the upper limit, since collapsed slots add none.
    Children.Reserve(Slots.size());
    ArrangeChildren(AllottedGeometry, Children);
    return PaintArrangedChildren(Args, Children, CullingRect, OutDrawElements, LayerId, InWidgetStyle,
                                 bParentEnabled);
}

// ---- SOverlay

void SOverlay::Construct(const FArguments& Args)
{
    Visibility = Args.Visibility;
    for (const FSlot& S : Args.Slots)
    {
        AddSlot(S);
    }
}

// The slot goes to the end of the list, so its widget is painted above those added before it.
void SOverlay::AddSlot(FSlot InSlot)
{
    Adopt(*this, InSlot.Widget);
    Slots.push_back(std::move(InSlot));
}

// Returns whether a slot was removed. A null Widget matches the slots that hold no widget.
bool SOverlay::RemoveSlot(const std::shared_ptr<SWidget>& Widget)
{
    return std::erase_if(Slots, [&](const FSlot& S) { return S.Widget == Widget; }) > 0;
}

// The layers share one area, so the largest extent in each dimension counts: 100 by 20 and 40 by
// 60 give 100 by 60.
FVector2D SOverlay::ComputeDesiredSize(float) const
{
    FVector2D Size(0, 0);
    for (const FSlot& S : Slots)
    {
        if (!IsCollapsed(S.Widget))
        {
            Size = Size.ComponentMax(S.Widget->GetDesiredSize() + S.SlotPadding.GetDesiredSize());
        }
    }
    return Size;
}

void SOverlay::OnArrangeChildren(const FGeometry& AllottedGeometry, FArrangedChildren& ArrangedChildren) const
{
    for (const FSlot& S : Slots)
    {
        if (!S.Widget)
        {
            continue;
        }
        // A temporary single-child slot places the widget in the panel's full area, so each layer
        // has its own padding and alignment and none takes room from another.
        FSingleWidgetSlot Single{S.Widget, S.SlotPadding, S.SlotHAlign, S.SlotVAlign};
        Single.Arrange(AllottedGeometry, ArrangedChildren);
    }
}

int32 SOverlay::OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry,
                        const FSlateRect& CullingRect, FSlateWindowElementList& OutDrawElements,
                        int32 LayerId, const FWidgetStyle& InWidgetStyle, bool bParentEnabled) const
{
    FArrangedChildren Children;
    ArrangeChildren(AllottedGeometry, Children);
    // Starting at layer 5, the first child paints from 6; if it returns 8, the next starts at 9.
    // Without children 5 is returned.
    int32 MaxLayer = LayerId;
    for (const FArrangedWidget& Child : Children.GetWidgets())
    {
        // Each layer starts above everything the previous one painted.
        MaxLayer = Child.Widget->Paint(Args, Child.Geometry, CullingRect, OutDrawElements, MaxLayer + 1,
                                       InWidgetStyle, bParentEnabled);
    }
    return MaxLayer;
}

// ---- SUniformGridPanel

void SUniformGridPanel::Construct(const FArguments& Args)
{
    Visibility = Args.Visibility;
    SlotPadding = Args.SlotPadding;
    MinSlotWidth = Args.MinDesiredSlotWidth;
    MinSlotHeight = Args.MinDesiredSlotHeight;
    for (const FSlot& S : Args.Slots)
    {
        Adopt(*this, S.Widget);
        Slots.push_back(S);
    }
}

// One size serves all cells: the largest padded child in each dimension, but no less than the
// minimums. Width and height may come from different children.
FVector2D SUniformGridPanel::CellDesiredSize() const
{
    FVector2D Cell(MinSlotWidth, MinSlotHeight);
    for (const FSlot& S : Slots)
    {
        if (!IsCollapsed(S.Widget))
        {
            Cell = Cell.ComponentMax(S.Widget->GetDesiredSize() + SlotPadding.GetDesiredSize());
        }
    }
    return Cell;
}

// The grid reaches to the highest index in use, so gaps count: a single child in column 3 makes
// four columns. Three columns and two rows of 50 by 20 want 150 by 40.
FVector2D SUniformGridPanel::ComputeDesiredSize(float) const
{
    int32 Columns = 0;
    int32 Rows = 0;
    for (const FSlot& S : Slots)
    {
        if (!IsCollapsed(S.Widget))
        {
            Columns = std::max(Columns, S.Column + 1);
            Rows = std::max(Rows, S.Row + 1);
        }
    }
    const FVector2D Cell = CellDesiredSize();
    return {Cell.X * Columns, Cell.Y * Rows};
}

// Counts columns and rows by the same rule as ComputeDesiredSize, and the two must stay in step.
// Cells divide the granted size and ignore CellDesiredSize: 300 over three columns gives 100 each,
// whatever the children asked for.
void SUniformGridPanel::OnArrangeChildren(const FGeometry& AllottedGeometry,
                                          FArrangedChildren& ArrangedChildren) const
{
    int32 Columns = 0;
    int32 Rows = 0;
    for (const FSlot& S : Slots)
    {
        if (!IsCollapsed(S.Widget))
        {
            Columns = std::max(Columns, S.Column + 1);
            Rows = std::max(Rows, S.Row + 1);
        }
    }
    // With no child taking part in layout, the divisions below would be by zero.
    if (Columns == 0 || Rows == 0)
    {
        return;
    }
    const FVector2D Cell(AllottedGeometry.GetLocalSize().X / Columns,
                         AllottedGeometry.GetLocalSize().Y / Rows);
    for (const FSlot& S : Slots)
    {
        if (IsCollapsed(S.Widget))
        {
            continue;
        }
        // Arranging against the cell's geometry instead of the panel's makes padding and alignment
        // relative to the cell.
        const FGeometry CellGeometry =
            AllottedGeometry.MakeChild(FVector2D(Cell.X * S.Column, Cell.Y * S.Row), Cell);
        FSingleWidgetSlot Single{S.Widget, SlotPadding, S.SlotHAlign, S.SlotVAlign};
        Single.Arrange(CellGeometry, ArrangedChildren);
    }
}

int32 SUniformGridPanel::OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry,
                                 const FSlateRect& CullingRect, FSlateWindowElementList& OutDrawElements,
                                 int32 LayerId, const FWidgetStyle& InWidgetStyle, bool bParentEnabled) const
{
    FArrangedChildren Children;
    ArrangeChildren(AllottedGeometry, Children);
    return PaintArrangedChildren(Args, Children, CullingRect, OutDrawElements, LayerId, InWidgetStyle,
                                 bParentEnabled);
}

// ---- SConstraintCanvas

void SConstraintCanvas::Construct(const FArguments& Args)
{
    Visibility = Args.Visibility;
    for (const FSlot& S : Args.Slots)
    {
        AddSlot(S);
    }
}

void SConstraintCanvas::AddSlot(FSlot InSlot)
{
    Adopt(*this, InSlot.Widget);
    Slots.push_back(std::move(InSlot));
}

bool SConstraintCanvas::RemoveSlot(const std::shared_ptr<SWidget>& Widget)
{
    return std::erase_if(Slots, [&](const FSlot& S) { return S.Widget == Widget; }) > 0;
}

// Returns a pointer into Slots, so the slot can be changed in place, or null if the widget is not
// found. AddSlot and RemoveSlot may move or destroy the elements, so the pointer must not be kept
// across them.
SConstraintCanvas::FSlot* SConstraintCanvas::FindSlot(const std::shared_ptr<SWidget>& Widget)
{
    for (FSlot& S : Slots)
    {
        if (S.Widget == Widget)
        {
            return &S;
        }
    }
    return nullptr;
}

FVector2D SConstraintCanvas::ComputeDesiredSize(float) const
{
    FVector2D Size(0, 0);
    for (const FSlot& S : Slots)
    {
        if (IsCollapsed(S.Widget))
        {
            continue;
        }
        // Without auto size, Right and Bottom are read as width and height: Left 10 with Right 100
        // asks for 110. Anchors and alignment play no part here.
        const FVector2D ChildSize =
            S.bAutoSize ? S.Widget->GetDesiredSize() : FVector2D(S.Offset.Right, S.Offset.Bottom);
        Size = Size.ComponentMax(FVector2D(S.Offset.Left, S.Offset.Top) + ChildSize);
    }
    return Size;
}

// Children are arranged by ascending ZOrder because OnPaint gives each later one a higher layer.
// Only pointers are sorted, so Slots keeps its insertion order.
void SConstraintCanvas::OnArrangeChildren(const FGeometry& AllottedGeometry,
                                          FArrangedChildren& ArrangedChildren) const
{
    std::vector<const FSlot*> Ordered;
    for (const FSlot& S : Slots)
    {
        if (S.Widget)
        {
            Ordered.push_back(&S);
        }
    }
    // The sort is stable so that children with equal ZOrder keep the order in which they were
    // added; otherwise overlapping ones could swap places.
    std::stable_sort(Ordered.begin(), Ordered.end(),
                     [](const FSlot* A, const FSlot* B) { return A->ZOrder < B->ZOrder; });
    const FVector2D Parent = AllottedGeometry.GetLocalSize();
    for (const FSlot* S : Ordered)
    {
        const FVector2D Desired = S->Widget->GetDesiredSize();
        // Solves one axis at a time, so a child can stretch in one direction and be fixed in the
        // other. SizeOrInset has two meanings: the size when both anchors coincide, and the
        // distance from the far anchor when they differ.
        auto Axis = [&](double AnchorMin, double AnchorMax, double ParentSize, float Start, float SizeOrInset,
                        double DesiredSize, double Align, double& OutPos, double& OutSize)
        {
            if (AnchorMin == AnchorMax)
            {
                // With a point anchor, Align tells which point of the child sits at the anchor
                // plus Start. For a parent of 800, anchor 0.5, start 10, size 100 and alignment
                // 0.5 the position is 400 + 10 - 50 = 360.
                OutSize = S->bAutoSize ? DesiredSize : SizeOrInset;
                OutPos = AnchorMin * ParentSize + Start - Align * OutSize;
            }
            else
            {
                // With split anchors the size follows the parent and bAutoSize has no effect. A
                // parent of 800 with anchors 0 and 1, start 10 and inset 20 gives a span from 10
                // to 780, so a size of 770.
                const double Begin = AnchorMin * ParentSize + Start;
                const double End = AnchorMax * ParentSize - SizeOrInset;
                // Insets larger than the available span would give a negative size, so it stops at
                // zero.
                OutSize = std::max(0.0, End - Begin);
                OutPos = Begin - Align * OutSize;
            }
        };
        double X, Y, W, H;
        Axis(S->AnchorMin.X, S->AnchorMax.X, Parent.X, S->Offset.Left, S->Offset.Right, Desired.X,
             S->Alignment.X, X, W);
        Axis(S->AnchorMin.Y, S->AnchorMax.Y, Parent.Y, S->Offset.Top, S->Offset.Bottom, Desired.Y,
             S->Alignment.Y, Y, H);
        ArrangedChildren.AddWidget(
            S->Widget->GetVisibility(),
            {S->Widget.get(), AllottedGeometry.MakeChild(FVector2D(X, Y), FVector2D(W, H))});
    }
}

int32 SConstraintCanvas::OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry,
                                 const FSlateRect& CullingRect, FSlateWindowElementList& OutDrawElements,
                                 int32 LayerId, const FWidgetStyle& InWidgetStyle, bool bParentEnabled) const
{
    FArrangedChildren Children;
    ArrangeChildren(AllottedGeometry, Children);
    int32 MaxLayer = LayerId;
    for (const FArrangedWidget& Child : Children.GetWidgets())
    {
        // Each child starts above the highest layer the one before it returned, so a child with a
        // higher ZOrder also covers the descendants of a lower one.
        MaxLayer = Child.Widget->Paint(Args, Child.Geometry, CullingRect, OutDrawElements, MaxLayer + 1,
                                       InWidgetStyle, bParentEnabled);
    }
    return MaxLayer;
}
