/*
 * Draws a colour bar with its own gradient, thumb and outline over an invisible SSlider that
 * supplies the input, value and range. Construct builds one of two layouts: a vertical bar alone,
 * or a horizontal row of label, bar and spin box in which both editors share one value attribute
 * and one change delegate. OnPaint rereads the gradient and its display options at each paint. The
 * slider's maximum can grow while the widget lives, through a spin box commit or through painting.
 * Construct has to run before either, because both use Slider without a null check.
 */
#include "DravikColorSlider.h"

#include "NoContextSpinBox.h"
#include "Styling/AppStyle.h"
#include <algorithm>
#include <cmath>

namespace
{
// Clamping comes before scaling so that out-of-range input cannot wrap in the byte: 1.7 gives 255
// and -0.2 gives 0. Adding 0.5 before truncating rounds to nearest, so 0.5 becomes 127.5 + 0.5 =
// 128.
uint8 QuantiseLinear(float X)
{
    return static_cast<uint8>(std::trunc(std::min(std::max(X, 0.0f), 1.0f) * 255.0f + 0.5f));
}

// The colour the bar shows for a stop: sRGB-corrected bytes, or the linear values sent as they are.
FLinearColor DisplayColor(const FLinearColor& Stop, bool bUseSrgb)
{
    const FColor Bytes = bUseSrgb ? Stop.ToFColorSRGB()
                                  : FColor(QuantiseLinear(Stop.R), QuantiseLinear(Stop.G),
                                           QuantiseLinear(Stop.B), QuantiseLinear(Stop.A));
    // Both kinds of byte are decoded through the sRGB table. For sRGB bytes this returns the
    // stop's own colour at 8-bit precision; for linear bytes a 0.5 is stored as 128, read as if it
    // were sRGB, and comes out near 0.22. Alpha carries no gamma, so it is only divided by 255.
    return FLinearColor(FLinearColor::sRGBToLinearTable[Bytes.R], FLinearColor::sRGBToLinearTable[Bytes.G],
                        FLinearColor::sRGBToLinearTable[Bytes.B], Bytes.A / 255.0f);
}

// Wraps the attribute instead of reading it now: the captured copy is evaluated on each read, so a
// bound limit stays live in the spin box.
TAttribute<std::optional<float>> Optional(const TAttribute<float>& Attribute)
{
    return TAttribute<std::optional<float>>::Create([Attribute]
                                                    { return std::optional<float>(Attribute.Get()); });
}
} // namespace

SDravikColorSlider::~SDravikColorSlider() = default;

void SDravikColorSlider::Construct(const FArguments& Args)
{
    Value = Args.Value;
    SupportDynamicSliderMaxValue = Args.SupportDynamicSliderMaxValue;
    GradientColors = Args.GradientColors;
    bAlphaBackground = Args.bAlphaBackground;
    bUseSrgb = Args.bUseSrgb;
    Visibility = Args.Visibility;
    ToolTipText = Args.ToolTipText;
    // Read once. Painting and the desired size depend on this flag matching the children built
    // below, so it must not change after construction.
    bVertical = Args.Orientation.Get() == Orient_Vertical;
    BarLength = bVertical ? 200.0f : 123.0f;
    BorderBrush = FAppStyle::GetBrush("ColorPicker.RoundedInputBorder");
    BorderActiveBrush = FAppStyle::GetBrush("ColorPicker.RoundedInputBorderActive");
    BorderHoveredBrush = FAppStyle::GetBrush("ColorPicker.RoundedInputBorderHovered");
    AlphaBackgroundBrush = FAppStyle::GetBrush("ColorPicker.RoundedAlphaBackground");
    SmallFont = FAppStyle::GetFontStyle("ColorPicker.SmallFont");

    SSlider::FArguments SliderArgs;
    SliderArgs.IndentHandle = false;
    SliderArgs.Orientation = Args.Orientation.Get();
    // Bar and handle are fully transparent because OnPaint draws the visible ones; the SSlider
    // still takes the mouse input.
    SliderArgs.SliderBarColor = FLinearColor(0, 0, 0, 0);
    SliderArgs.SliderHandleColor = FLinearColor(0, 0, 0, 0);
    SliderArgs.Style = "ColorPicker.Slider";
    SliderArgs.StepSize = Args.Delta.Get();
    SliderArgs.Value = Args.Value;
    // The range is copied as plain numbers here, while the spin box keeps its limits bound to the
    // attributes.
    SliderArgs.MinValue = Args.MinSliderValue.Get();
    SliderArgs.MaxValue = Args.MaxSliderValue.Get();
    SliderArgs.OnMouseCaptureBegin = Args.OnBeginSliderMovement;
    SliderArgs.OnMouseCaptureEnd = Args.OnEndSliderMovement;
    SliderArgs.OnValueChanged = Args.OnValueChanged;
    Slider = SNew<SSlider>(SliderArgs);

    auto Row = SNew<SHorizontalBox>(SHorizontalBox::FArguments{});
    if (bVertical)
    {
        Row->AddSlot(SHorizontalBox::Slot(Slider).FillSize(1.0f));
    }
    else
    {
        auto LabelColumn = SNew<SVerticalBox>(SVerticalBox::FArguments{});
        STextBlock::FArguments LabelArgs;
        LabelArgs.Text = Args.Label;
        LabelArgs.Font = FAppStyle::GetFontStyle("SmallText");
        LabelColumn->AddSlot(
            SVerticalBox::Slot(SNew<STextBlock>(LabelArgs)).FillSize(1.0f).VAlign(VAlign_Center));
        // These widths are repeated as numbers in the paint and size code: 8 of label plus 8 of
        // padding starts the bar at x = 16, and 16 + 123 + 8 + 60 gives the desired width of 207.
        // Change them together.
        Row->AddSlot(SHorizontalBox::Slot(LabelColumn).MinMax(8, 8).Padding(FMargin(0, 0, 8, 0)));
        Row->AddSlot(SHorizontalBox::Slot(Slider).MinMax(BarLength, BarLength));

        SSpinBox<float>::FArguments SpinArgs;
        SpinArgs.Style = "ColorSlider.SpinBox";
        SpinArgs.MinValue = Optional(Args.MinValue);
        SpinArgs.MaxValue = Optional(Args.MaxValue);
        SpinArgs.MinSliderValue = Optional(Args.MinSliderValue);
        SpinArgs.MaxSliderValue = Optional(Args.MaxSliderValue);
        SpinArgs.MaxFractionalDigits = std::optional<int32>(3);
        SpinArgs.Delta = Args.Delta;
        SpinArgs.Value = Args.Value;
        SpinArgs.SupportDynamicSliderMaxValue = Args.SupportDynamicSliderMaxValue.Get();
        SpinArgs.OnBeginSliderMovement = Args.OnSpinBeginSliderMovement;
        const FSimpleDelegate SpinEnd = Args.OnSpinEndSliderMovement;
        // The spin box passes its final value to this delegate but the caller's delegate takes no
        // argument, so the value is dropped here.
        SpinArgs.OnEndSliderMovement =
            FOnFloatValueChanged::CreateLambda([SpinEnd](float) { SpinEnd.ExecuteIfBound(); });
        SpinArgs.OnValueChanged = Args.OnValueChanged;
        std::weak_ptr<SWidget> WeakSelf = weak_from_this();
        // Bound weakly because the lambda uses a raw this, which must not be reached once the
        // slider is destroyed.
        SpinArgs.OnValueCommitted =
            FOnFloatValueCommitted::CreateWeakLambda(WeakSelf, [this](float NewValue, ETextCommit::Type Type)
                                                     { OnSpinValueCommitted(NewValue, Type); });
        SpinArgs.Font = SmallFont;
        SpinBox = SNew<SSpinBox<float>>(SpinArgs);
        // The slider's spin box has no context menu either.
        ApplyNoContextToEditableTexts(SpinBox);
        Row->AddSlot(SHorizontalBox::Slot(SpinBox).MinMax(60, 60).Padding(FMargin(8, 0, 0, 0)));
    }
    SetContent(Row);
}

// Raises the maximum to the new value and leaves the minimum alone; it never shrinks the range.
// With a range of 0 to 1 and dynamic maximum on, 2.5 makes it 0 to 2.5, and a later 0.5 keeps
// that. It is const so that OnPaint can call it.
void SDravikColorSlider::WidenRangeFor(float NewValue) const
{
    if (NewValue > Slider->GetMaxValue() && SupportDynamicSliderMaxValue.Get())
    {
        Slider->SetMinAndMaxValues(Slider->GetMinValue(), NewValue);
    }
}

void SDravikColorSlider::OnSpinValueCommitted(float NewValue, ETextCommit::Type)
{
    WidenRangeFor(NewValue);
}

FVector2D SDravikColorSlider::ComputeDesiredSize(float) const
{
    return bVertical ? FVector2D(28, 200) : FVector2D(207, 20);
}

int32 SDravikColorSlider::OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry,
                                  const FSlateRect& CullingRect, FSlateWindowElementList& OutDrawElements,
                                  int32 LayerId, const FWidgetStyle& InWidgetStyle, bool bParentEnabled) const
{
    // Children are painted first, and each box below takes the next layer up, so the order of the
    // calls is the stacking order: alpha background, gradient, thumb, outline.
    int32 Layer = SCompoundWidget::OnPaint(Args, AllottedGeometry, CullingRect, OutDrawElements, LayerId,
                                           InWidgetStyle, bParentEnabled);
    const FVector2D Allotted = AllottedGeometry.GetLocalSize();
    const FVector2D RectOrigin = bVertical ? FVector2D(0, 0) : FVector2D(16, 0);
    const FVector2D RectSize =
        bVertical ? FVector2D(Allotted.X, BarLength) : FVector2D(BarLength, Allotted.Y);
    const FPaintGeometry Rect = AllottedGeometry.ToPaintGeometry(RectOrigin, RectSize);
    // Applied to the thumb and outline only; the gradient keeps its exact colours whatever the
    // widget's tint.
    const FLinearColor WidgetTint = InWidgetStyle.GetColorAndOpacityTint() * GetColorAndOpacity();

    std::vector<FLinearColor> Colors = GradientColors.Get();
    if (!Colors.empty())
    {
        if (bAlphaBackground.Get())
        {
            FSlateDrawElement::MakeBox(OutDrawElements, ++Layer, Rect, AlphaBackgroundBrush);
        }
        if (bVertical)
        {
            // Screen y grows downwards, so the reversal puts the first colour at the bottom, where
            // the thumb sits for a value of zero. Colors is a local copy, which leaves the
            // attribute's own list in order.
            std::reverse(Colors.begin(), Colors.end());
        }
        const bool bSrgb = bUseSrgb.Get();
        std::vector<FSlateGradientStop> Stops;
        const size_t Count = Colors.size();
        if (Count == 1)
        {
            // One stop has no run to spread along: the bar is that colour throughout.
            const FLinearColor Solid = DisplayColor(Colors[0], bSrgb);
            // Two equal stops at both ends also keep a single colour away from the division by
            // Count - 1 below, which would be zero.
            Stops.push_back({FVector2D(0, 0), Solid});
            Stops.push_back({bVertical ? FVector2D(0, BarLength) : FVector2D(BarLength, 0), Solid});
        }
        else
        {
            for (size_t Index = 0; Index < Count; ++Index)
            {
                // Spreads the stops evenly and drops fractions of a unit: three colours on the
                // 123-wide bar land at 0, 61 and 123.
                const double Offset =
                    std::trunc(static_cast<double>(Index) / static_cast<double>(Count - 1) * BarLength);
                Stops.push_back({bVertical ? FVector2D(0, Offset) : FVector2D(Offset, 0),
                                 DisplayColor(Colors[Index], bSrgb)});
            }
        }
        FSlateDrawElement::MakeGradient(OutDrawElements, ++Layer, Rect, std::move(Stops),
                                        bVertical ? Orient_Vertical : Orient_Horizontal,
                                        FVector4(4, 4, 4, 4));
    }

    const float SliderValue = Slider->GetValue();
    // Has to come before the maximum is read, so that a value beyond the old range is measured
    // against the widened one and the thumb ends at the end of the bar.
    WidenRangeFor(SliderValue);
    const float Maximum = Slider->GetMaxValue();
    // A maximum of zero or less has no span: the thumb stays at the start.
    const float Fraction = Maximum > 0.0f ? SliderValue / Maximum : 0.0f;
    if (bVertical)
    {
        const FSlateBrush* Thumb = FAppStyle::GetBrush("ColorPicker.SpinBoxSelectorHorizontal");
        // The factor 1 - Fraction turns the axis over: zero puts the thumb at y = 197, the bottom,
        // and a full value at y = 0.
        FSlateDrawElement::MakeBox(OutDrawElements, ++Layer,
                                   AllottedGeometry.ToPaintGeometry(
                                       FVector2D(1, (BarLength - 3) * (1 - Fraction)), FVector2D(26, 3)),
                                   Thumb, Thumb->TintColor * WidgetTint);
    }
    else
    {
        const FSlateBrush* Thumb = FAppStyle::GetBrush("ColorPicker.SpinBoxSelectorVertical");
        // The thumb is 3 wide, so its travel is BarLength - 3 = 120. Half way it starts at 16 + 60
        // = 76; at the full value it covers 136 to 139, flush with the end of the bar.
        FSlateDrawElement::MakeBox(
            OutDrawElements, ++Layer,
            AllottedGeometry.ToPaintGeometry(FVector2D(16 + (BarLength - 3) * Fraction, 1), FVector2D(3, 18)),
            Thumb, Thumb->TintColor * WidgetTint);
    }

    // Capture is tested before hover, so the active outline stays during a drag even when the
    // pointer is off the slider.
    const FSlateBrush* Outline = Slider->HasMouseCapture() ? BorderActiveBrush
                                 : Slider->IsHovered()     ? BorderHoveredBrush
                                                           : BorderBrush;
    FSlateDrawElement::MakeBox(OutDrawElements, ++Layer, Rect, Outline, Outline->TintColor * WidgetTint);
    return Layer + 1;
}
