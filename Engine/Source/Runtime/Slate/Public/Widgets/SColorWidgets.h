// SColorWheel (hue from the angle around the centre, saturation from the distance to it) and
// SColorSpectrum (hue along x; from the top down, saturation rises to the middle and value falls after
// it). Both report HSV colours (R hue in degrees, G saturation, B value, A alpha) and keep the value
// and alpha of the selected colour they are not picking.
#pragma once
#include "Widgets/SlateBasicWidgets.h"

DECLARE_DELEGATE_OneParam(FOnLinearColorValueChanged, FLinearColor);

class SColorPickArea : public SLeafWidget
{
public:
    struct FArguments
    {
        TAttribute<FLinearColor> SelectedColor{};
        FOnLinearColorValueChanged OnValueChanged{};
        FSimpleDelegate OnMouseCaptureBegin{};
        FSimpleDelegate OnMouseCaptureEnd{};
        TAttribute<EVisibility> Visibility = EVisibility::Visible;
    };
    void Construct(const FArguments& Args);

    FReply OnMouseButtonDown(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FReply OnMouseButtonUp(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FReply OnMouseMove(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    void OnMouseCaptureLost() override;

    // The HSV colour the pointer at AbsolutePosition picks, or unset outside the pickable area.
    virtual std::optional<FLinearColor> PickAt(const FGeometry& MyGeometry,
                                               FVector2D AbsolutePosition) const = 0;

protected:
    TAttribute<FLinearColor> SelectedColor;
    FOnLinearColorValueChanged OnValueChanged;
    FSimpleDelegate OnMouseCaptureBegin;
    FSimpleDelegate OnMouseCaptureEnd;
    bool bDragging = false;
};

class SColorWheel : public SColorPickArea
{
    SLATE_DECLARE_WIDGET(SColorWheel, SColorPickArea)
    // While dragging, positions outside the wheel pick its rim.
    std::optional<FLinearColor> PickAt(const FGeometry& MyGeometry,
                                       FVector2D AbsolutePosition) const override;

protected:
    FVector2D ComputeDesiredSize(float LayoutScaleMultiplier) const override;
    int32 OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                  FSlateWindowElementList& OutDrawElements, int32 LayerId, const FWidgetStyle& InWidgetStyle,
                  bool bParentEnabled) const override;
};

class SColorSpectrum : public SColorPickArea
{
    SLATE_DECLARE_WIDGET(SColorSpectrum, SColorPickArea)
    std::optional<FLinearColor> PickAt(const FGeometry& MyGeometry,
                                       FVector2D AbsolutePosition) const override;

protected:
    FVector2D ComputeDesiredSize(float LayoutScaleMultiplier) const override;
    int32 OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                  FSlateWindowElementList& OutDrawElements, int32 LayerId, const FWidgetStyle& InWidgetStyle,
                  bool bParentEnabled) const override;
};
