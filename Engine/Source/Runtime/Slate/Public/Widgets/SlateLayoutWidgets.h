// Layout widgets: SBox, SBorder, SHorizontalBox / SVerticalBox, SOverlay, SUniformGridPanel,
// SConstraintCanvas.
#pragma once
#include "Styling/SlateTypes.h"
#include "Widgets/SCompoundWidget.h"

// The bound function answers with an FReply, so code outside the widget decides whether a pointer
// event counts as handled.
DECLARE_DELEGATE_RetVal_TwoParams(FReply, FPointerEventHandler, const FGeometry&, const FPointerEvent&);

// One child, optionally of a fixed size.
class SBox : public SCompoundWidget
{
    SLATE_DECLARE_WIDGET(SBox, SCompoundWidget)
    struct FArguments
    {
        // Stays null unless the caller sets it, so a box can be described before its child exists.
        std::shared_ptr<SWidget> Content{};
        FOptionalSize WidthOverride{};
        FOptionalSize HeightOverride{};
        FOptionalSize MinDesiredWidth{};
        FOptionalSize MinDesiredHeight{};
        FMargin Padding{};
        EHorizontalAlignment HAlign = HAlign_Fill;
        EVerticalAlignment VAlign = VAlign_Fill;
        // With this default the box itself is passed over by hit testing while a visible child can
        // still be hit. A box that must catch clicks on its own area needs Visible.
        TAttribute<EVisibility> Visibility = EVisibility::SelfHitTestInvisible;
        TAttribute<FString> ToolTipText{};
    };
    void Construct(const FArguments& Args);
    // This setter and the next store the size and start no layout pass themselves.
    void SetWidthOverride(FOptionalSize Width) { WidthOverride = Width; }
    void SetHeightOverride(FOptionalSize Height) { HeightOverride = Height; }
    // Padding and both alignments live in the ChildSlot inherited from SCompoundWidget, so these
    // three setters write there, while the size overrides are fields of this class.
    void SetPadding(FMargin InPadding) { ChildSlot.Padding = InPadding; }
    void SetHAlign(EHorizontalAlignment Align) { ChildSlot.HAlign = Align; }
    void SetVAlign(EVerticalAlignment Align) { ChildSlot.VAlign = Align; }

protected:
    // Measuring and arranging are both const, so neither can alter the size fields; a change has
    // to come from a non-const call such as the setters above.
    FVector2D ComputeDesiredSize(float LayoutScaleMultiplier) const override;
    void OnArrangeChildren(const FGeometry& AllottedGeometry,
                           FArrangedChildren& ArrangedChildren) const override;

    FOptionalSize WidthOverride;
    FOptionalSize HeightOverride;
    FOptionalSize MinDesiredWidth;
    FOptionalSize MinDesiredHeight;
};

// One child over a brush.
class SBorder : public SCompoundWidget
{
    SLATE_DECLARE_WIDGET(SBorder, SCompoundWidget)
    struct FArguments
    {
        std::shared_ptr<SWidget> Content{};
        const FSlateBrush* BorderImage = nullptr; // null: the "Border" brush
        // An attribute holds either a fixed value or a bound getter, so the tint can vary over
        // time without a call to the setter.
        TAttribute<FLinearColor> BorderBackgroundColor = FLinearColor::White;
        TAttribute<FLinearColor> ColorAndOpacity = FLinearColor::White;
        // Unlike SBox, the default is not empty: a border that should sit tight around its content
        // has to set its padding explicitly.
        FMargin Padding{2};
        EHorizontalAlignment HAlign = HAlign_Fill;
        EVerticalAlignment VAlign = VAlign_Fill;
        FPointerEventHandler OnMouseButtonDown{};
        TAttribute<EVisibility> Visibility = EVisibility::SelfHitTestInvisible;
        TAttribute<FString> ToolTipText{};
    };
    void Construct(const FArguments& Args);
    // Keeps the raw pointer and takes no ownership, so the brush must outlive the border or be
    // replaced before it goes away.
    void SetBorderImage(const FSlateBrush* Brush) { BorderImage = Brush; }
    void SetBorderBackgroundColor(TAttribute<FLinearColor> Color)
    {
        // Taken by value and moved in, which spares a second copy of an attribute that may carry a
        // bound getter.
        BorderBackgroundColor = std::move(Color);
    }
    void SetPadding(FMargin InPadding) { ChildSlot.Padding = InPadding; }
    const FSlateBrush* GetBorderImage() const { return BorderImage; }

    FReply OnMouseButtonDown(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;

protected:
    // Receives the layer to draw on and returns the highest one used, so that whatever is painted
    // next can go above it.
    int32 OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                  FSlateWindowElementList& OutDrawElements, int32 LayerId, const FWidgetStyle& InWidgetStyle,
                  bool bParentEnabled) const override;

    const FSlateBrush* BorderImage = nullptr;
    TAttribute<FLinearColor> BorderBackgroundColor;
    // Holds the OnMouseButtonDown argument under another name, because a field cannot share its
    // name with the OnMouseButtonDown method of the same class.
    FPointerEventHandler MouseButtonDownHandler;
};

// Children in a row or a column: auto slots take their desired size, fill slots share what is left
// by their coefficients; min and max sizes clamp a slot along the box's axis.
class SBoxPanel : public SWidget
{
    SLATE_DECLARE_WIDGET(SBoxPanel, SWidget)
    struct FSlot
    {
        std::shared_ptr<SWidget> Widget{};
        // Chooses between the two sizing rules; while it is true, FillCoefficient is kept but does
        // not size the slot.
        bool bAuto = true;
        // The coefficient is a relative weight, not a size: with 200 units left over, fill slots
        // of 1 and 3 get 50 and 150, before any min or max is applied.
        float FillCoefficient = 1.0f;
        FMargin SlotPadding{};
        EHorizontalAlignment SlotHAlign = HAlign_Fill;
        EVerticalAlignment SlotVAlign = VAlign_Fill;
        float MinSize = 0; // 0: none
        float MaxSize = 0; // 0: none

        // Like the modifiers below, this changes a copy and returns it, so calls chain on a
        // temporary and the result must be used. Slot(W).FillSize(1).VAlign(VAlign_Top) yields a
        // fill slot of weight 1 aligned to the top, while calling FillSize on a stored slot and
        // dropping the result changes nothing.
        FSlot AutoSize() const
        {
            FSlot S = *this;
            S.bAuto = true;
            return S;
        }
        // AutoSize and FillSize both write bAuto, so the last one in a chain wins:
        // FillSize(2).AutoSize() is an auto slot that still carries the coefficient 2.
        FSlot FillSize(float Coefficient) const
        {
            FSlot S = *this;
            S.bAuto = false;
            S.FillCoefficient = Coefficient;
            return S;
        }
        FSlot Padding(FMargin M) const
        {
            FSlot S = *this;
            S.SlotPadding = M;
            return S;
        }
        FSlot HAlign(EHorizontalAlignment A) const
        {
            FSlot S = *this;
            S.SlotHAlign = A;
            return S;
        }
        FSlot VAlign(EVerticalAlignment A) const
        {
            FSlot S = *this;
            S.SlotVAlign = A;
            return S;
        }
        // Sets both limits at once, and 0 switches a limit off: MinMax(50, 0) means at least 50
        // with no upper bound. A maximum of exactly 0 therefore cannot be expressed.
        FSlot MinMax(float Min, float Max) const
        {
            FSlot S = *this;
            S.MinSize = Min;
            S.MaxSize = Max;
            return S;
        }
    };
    // Aggregate initialisation fills the first member and leaves the rest at their defaults, so
    // Widget must remain the first field of FSlot.
    static FSlot Slot(std::shared_ptr<SWidget> Widget) { return FSlot{std::move(Widget)}; }

    // The order of the calls is the order of the children along the axis.
    void AddSlot(FSlot InSlot);
    // Drops the panel's shared references; a child that someone else still holds stays alive
    // outside the panel.
    void ClearChildren() { Slots.clear(); }
    int32 GetNumChildren() const override { return static_cast<int32>(Slots.size()); }
    // Index must lie between 0 and GetNumChildren() - 1, as the vector is indexed directly. The
    // reference points into Slots, so do not keep it across AddSlot or ClearChildren.
    const std::shared_ptr<SWidget>& GetChildAt(int32 Index) const override { return Slots[Index].Widget; }
    const FSlot& GetSlot(int32 Index) const { return Slots[Index]; }

protected:
    // Protected, so a box panel is created through a derived class that fixes the orientation.
    explicit SBoxPanel(EOrientation InOrientation) : Orientation(InOrientation) {}
    FVector2D ComputeDesiredSize(float LayoutScaleMultiplier) const override;
    void OnArrangeChildren(const FGeometry& AllottedGeometry,
                           FArrangedChildren& ArrangedChildren) const override;
    int32 OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                  FSlateWindowElementList& OutDrawElements, int32 LayerId, const FWidgetStyle& InWidgetStyle,
                  bool bParentEnabled) const override;

    // Selects the axis along which slots are sized, which lets one set of measuring, arranging and
    // painting methods serve both derived boxes.
    EOrientation Orientation;
    std::vector<FSlot> Slots;
};

// Adds the orientation and a Construct of its own; layout and painting are inherited from
// SBoxPanel, and so is FSlot, which makes slots interchangeable between the two boxes.
class SHorizontalBox : public SBoxPanel
{
    SLATE_DECLARE_WIDGET(SHorizontalBox, SBoxPanel)
    struct FArguments
    {
        std::vector<FSlot> Slots{};
        TAttribute<EVisibility> Visibility = EVisibility::SelfHitTestInvisible;
    };
    // The orientation is set by the constructor, before Construct adds anything, so no slot is
    // ever handled with an undecided axis.
    SHorizontalBox() : SBoxPanel(Orient_Horizontal) {}
    void Construct(const FArguments& Args);
};

// The column counterpart of SHorizontalBox, differing in the orientation passed to the base.
class SVerticalBox : public SBoxPanel
{
    SLATE_DECLARE_WIDGET(SVerticalBox, SBoxPanel)
    struct FArguments
    {
        std::vector<FSlot> Slots{};
        TAttribute<EVisibility> Visibility = EVisibility::SelfHitTestInvisible;
    };
    SVerticalBox() : SBoxPanel(Orient_Vertical) {}
    void Construct(const FArguments& Args);
};

// Children stacked on top of each other, each on a layer above the previous one.
class SOverlay : public SWidget
{
    SLATE_DECLARE_WIDGET(SOverlay, SWidget)
    struct FSlot
    {
        // There is no sizing rule beside the widget, because overlay children share one area
        // instead of dividing it; padding and alignment place each child within that area.
        std::shared_ptr<SWidget> Widget{};
        FMargin SlotPadding{};
        EHorizontalAlignment SlotHAlign = HAlign_Fill;
        EVerticalAlignment SlotVAlign = VAlign_Fill;

        // Returns a changed copy, as the modifiers of SBoxPanel::FSlot do, so the result has to be
        // used.
        FSlot Padding(FMargin M) const
        {
            FSlot S = *this;
            S.SlotPadding = M;
            return S;
        }
        FSlot HAlign(EHorizontalAlignment A) const
        {
            FSlot S = *this;
            S.SlotHAlign = A;
            return S;
        }
        FSlot VAlign(EVerticalAlignment A) const
        {
            FSlot S = *this;
            S.SlotVAlign = A;
            return S;
        }
    };
    struct FArguments
    {
        std::vector<FSlot> Slots{};
        TAttribute<EVisibility> Visibility = EVisibility::SelfHitTestInvisible;
    };
    static FSlot Slot(std::shared_ptr<SWidget> Widget) { return FSlot{std::move(Widget)}; }
    void Construct(const FArguments& Args);
    void AddSlot(FSlot InSlot);
    // The widget pointer is the key, so a caller that wants to take a child out later has to keep
    // hold of that pointer.
    bool RemoveSlot(const std::shared_ptr<SWidget>& Widget);
    int32 GetNumChildren() const override { return static_cast<int32>(Slots.size()); }
    const std::shared_ptr<SWidget>& GetChildAt(int32 Index) const override { return Slots[Index].Widget; }

protected:
    FVector2D ComputeDesiredSize(float LayoutScaleMultiplier) const override;
    void OnArrangeChildren(const FGeometry& AllottedGeometry,
                           FArrangedChildren& ArrangedChildren) const override;
    int32 OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                  FSlateWindowElementList& OutDrawElements, int32 LayerId, const FWidgetStyle& InWidgetStyle,
                  bool bParentEnabled) const override;

    // The order matters for drawing: the first slot is the bottom layer and the last one ends up
    // on top.
    std::vector<FSlot> Slots;
};

// A grid of equal cells: every column as wide as the widest cell, every row as high as the highest.
class SUniformGridPanel : public SWidget
{
    SLATE_DECLARE_WIDGET(SUniformGridPanel, SWidget)
    struct FSlot
    {
        std::shared_ptr<SWidget> Widget{};
        // Slots that set neither Column nor Row all land in the same cell, 0, 0.
        int32 Column = 0;
        int32 Row = 0;
        EHorizontalAlignment SlotHAlign = HAlign_Fill;
        EVerticalAlignment SlotVAlign = VAlign_Fill;
    };
    struct FArguments
    {
        std::vector<FSlot> Slots{};
        // One padding serves the whole grid; the slots have none of their own.
        FMargin SlotPadding{};
        float MinDesiredSlotWidth = 0;
        float MinDesiredSlotHeight = 0;
        TAttribute<EVisibility> Visibility = EVisibility::SelfHitTestInvisible;
    };
    // Children come in through the arguments: unlike the other panels here, the grid declares no
    // method to add or remove a slot.
    void Construct(const FArguments& Args);
    int32 GetNumChildren() const override { return static_cast<int32>(Slots.size()); }
    const std::shared_ptr<SWidget>& GetChildAt(int32 Index) const override { return Slots[Index].Widget; }

protected:
    FVector2D ComputeDesiredSize(float LayoutScaleMultiplier) const override;
    void OnArrangeChildren(const FGeometry& AllottedGeometry,
                           FArrangedChildren& ArrangedChildren) const override;
    int32 OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                  FSlateWindowElementList& OutDrawElements, int32 LayerId, const FWidgetStyle& InWidgetStyle,
                  bool bParentEnabled) const override;

private:
    // Width and height are found independently: leaving padding and minimums aside, children of 40
    // x 20 and 60 x 10 need a cell of 60 x 20, a size neither child has.
    FVector2D CellDesiredSize() const;
    std::vector<FSlot> Slots;
    FMargin SlotPadding;
    float MinSlotWidth = 0;
    float MinSlotHeight = 0;
    int32 NumColumns = 0;
    int32 NumRows = 0;
};

// Children placed by anchors (fractions of the canvas), offsets and an alignment pivot.
class SConstraintCanvas : public SWidget
{
    SLATE_DECLARE_WIDGET(SConstraintCanvas, SWidget)
    struct FSlot
    {
        std::shared_ptr<SWidget> Widget{};
        FVector2D AnchorMin{0, 0};
        // Equal to AnchorMin, it makes a point anchor; different, it stretches the child between
        // the two. On a 400 x 300 canvas, anchors 0, 0 and 1, 1 with an offset of 10 on every side
        // give a child of 380 x 280.
        FVector2D AnchorMax{0, 0};
        // Left and top; then width and height for a point anchor, right and bottom insets when stretched.
        FMargin Offset{0, 0, 100, 30};
        // A fraction of the child's own size: 0.5, 0.5 on a 100 x 30 child moves it left by 50 and
        // up by 15, which centres it on a point anchor.
        FVector2D Alignment{0, 0};
        // When set, the child's desired size replaces the width and height taken from Offset.
        bool bAutoSize = false;
        int32 ZOrder = 0;
    };
    struct FArguments
    {
        std::vector<FSlot> Slots{};
        TAttribute<EVisibility> Visibility = EVisibility::SelfHitTestInvisible;
    };
    void Construct(const FArguments& Args);
    void AddSlot(FSlot InSlot);
    bool RemoveSlot(const std::shared_ptr<SWidget>& Widget);
    // Returns a mutable pointer into the slot list, so a child can be moved in place. Adding or
    // removing a slot may invalidate it, so look it up again afterwards.
    FSlot* FindSlot(const std::shared_ptr<SWidget>& Widget);
    int32 GetNumChildren() const override { return static_cast<int32>(Slots.size()); }
    const std::shared_ptr<SWidget>& GetChildAt(int32 Index) const override { return Slots[Index].Widget; }

protected:
    FVector2D ComputeDesiredSize(float LayoutScaleMultiplier) const override;
    void OnArrangeChildren(const FGeometry& AllottedGeometry,
                           FArrangedChildren& ArrangedChildren) const override;
    int32 OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                  FSlateWindowElementList& OutDrawElements, int32 LayerId, const FWidgetStyle& InWidgetStyle,
                  bool bParentEnabled) const override;

    std::vector<FSlot> Slots;
};
