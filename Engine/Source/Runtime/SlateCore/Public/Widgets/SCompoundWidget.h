// SCompoundWidget: a widget made of one child slot (with padding and alignment), the usual base of
// widgets built from others. SLeafWidget: a widget without children.
#pragma once
#include "Widgets/SWidget.h"

struct FAlignmentArrangeResult
{
    float Offset = 0;
    float Size = 0;
};

// Places content of DesiredSize in AllottedSize along one axis, with its padding on both sides.
FAlignmentArrangeResult AlignChild(float AllottedSize, float DesiredSize, float PaddingStart,
                                   float PaddingEnd, int32 Alignment /* 0 fill, 1 start, 2 center, 3 end */);

// A single child with padding and alignment.
struct FSingleWidgetSlot
{
    std::shared_ptr<SWidget> Widget;
    FMargin Padding;
    EHorizontalAlignment HAlign = HAlign_Fill;
    EVerticalAlignment VAlign = VAlign_Fill;

    // Arranges Widget inside AllottedGeometry (the slot's whole area).
    void Arrange(const FGeometry& AllottedGeometry, FArrangedChildren& Arranged) const;
    FVector2D GetDesiredSize() const;
};

class SCompoundWidget : public SWidget
{
    SLATE_DECLARE_WIDGET(SCompoundWidget, SWidget)

    int32 GetNumChildren() const override { return ChildSlot.Widget ? 1 : 0; }
    const std::shared_ptr<SWidget>& GetChildAt(int32 Index) const override
    {
        return Index == 0 ? ChildSlot.Widget : NoWidget;
    }
    void SetContent(std::shared_ptr<SWidget> InContent);
    FLinearColor GetColorAndOpacity() const { return ColorAndOpacity.Get(); }
    void SetColorAndOpacity(TAttribute<FLinearColor> InColor) { ColorAndOpacity = std::move(InColor); }
    void SetForegroundColor(TAttribute<FLinearColor> InColor) { ForegroundColor = std::move(InColor); }

protected:
    FVector2D ComputeDesiredSize(float LayoutScaleMultiplier) const override;
    void OnArrangeChildren(const FGeometry& AllottedGeometry,
                           FArrangedChildren& ArrangedChildren) const override;
    int32 OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                  FSlateWindowElementList& OutDrawElements, int32 LayerId, const FWidgetStyle& InWidgetStyle,
                  bool bParentEnabled) const override;

    FSingleWidgetSlot ChildSlot;
    TAttribute<FLinearColor> ColorAndOpacity{FLinearColor::White};
    TAttribute<FLinearColor> ForegroundColor{FLinearColor::White};
};

class SLeafWidget : public SWidget
{
    SLATE_DECLARE_WIDGET(SLeafWidget, SWidget)

protected:
    void OnArrangeChildren([[maybe_unused]] const FGeometry& AllottedGeometry,
                           [[maybe_unused]] FArrangedChildren& ArrangedChildren) const override
    {
    }
};
