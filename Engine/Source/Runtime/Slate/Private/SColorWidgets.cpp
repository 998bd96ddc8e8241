/*
 * Turns mouse presses and drags into colours held as hue, saturation and value in the R, G and B
 * fields, and paints a marker at the current colour. The shared base class runs the drag: a press
 * starts it, moves report new colours, and a release or a lost capture ends it. The two pickers
 * supply only the mapping from a position to a colour and the painting, which must stay inverses
 * of each other or the marker drifts from the pointer. The picked colour is only reported to the
 * callback; the widget reads SelectedColor afresh each time it needs it.
 */
#include "Widgets/SColorWidgets.h"

#include "Styling/AppStyle.h"
#include <algorithm>
#include <cmath>
#include <numbers>

void SColorPickArea::Construct(const FArguments& Args)
{
    SelectedColor = Args.SelectedColor;
    OnValueChanged = Args.OnValueChanged;
    OnMouseCaptureBegin = Args.OnMouseCaptureBegin;
    OnMouseCaptureEnd = Args.OnMouseCaptureEnd;
    Visibility = Args.Visibility;
}

FReply SColorPickArea::OnMouseButtonDown(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent)
{
    if (MouseEvent.GetEffectingButton() != EKeys::LeftMouseButton)
    {
        return FReply::Unhandled();
    }
    // Picked before the drag flag is set, because the wheel refuses points outside its circle only
    // while no drag is running.
    const std::optional<FLinearColor> Picked = PickAt(MyGeometry, MouseEvent.GetScreenSpacePosition());
    if (!Picked)
    {
        return FReply::Unhandled();
    }
    bDragging = true;
    // Listeners hear that the drag has begun before they get its first colour.
    OnMouseCaptureBegin.ExecuteIfBound();
    OnValueChanged.ExecuteIfBound(*Picked);
    return FReply::Handled().CaptureMouse(shared_from_this());
}

FReply SColorPickArea::OnMouseButtonUp(const FGeometry&, const FPointerEvent& MouseEvent)
{
    if (MouseEvent.GetEffectingButton() != EKeys::LeftMouseButton || !bDragging)
    {
        return FReply::Unhandled();
    }
    // Cleared before the capture is released, so that OnMouseCaptureLost finds no drag and does
    // not report the end a second time.
    bDragging = false;
    OnMouseCaptureEnd.ExecuteIfBound();
    return FReply::Handled().ReleaseMouseCapture();
}

FReply SColorPickArea::OnMouseMove(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent)
{
    if (!bDragging || !HasMouseCapture())
    {
        return FReply::Unhandled();
    }
    if (const std::optional<FLinearColor> Picked = PickAt(MyGeometry, MouseEvent.GetScreenSpacePosition()))
    {
        OnValueChanged.ExecuteIfBound(*Picked);
    }
    // Handled even when no colour could be picked, so a running drag keeps the move from other
    // widgets.
    return FReply::Handled();
}

void SColorPickArea::OnMouseCaptureLost()
{
    // Covers a drag cut short, as when another widget takes the capture; after a normal release
    // the flag is already false.
    if (bDragging)
    {
        bDragging = false;
        OnMouseCaptureEnd.ExecuteIfBound();
    }
}

std::optional<FLinearColor> SColorWheel::PickAt(const FGeometry& MyGeometry, FVector2D AbsolutePosition) const
{
    const FVector2D Size = MyGeometry.GetLocalSize();
    const double Radius = std::min(Size.X, Size.Y) * 0.5;
    if (Radius <= 0)
    {
        return std::nullopt;
    }
    // Measured from the middle of the widget with Y pointing down. In a 200 by 200 wheel, local
    // (100, 150) gives (0, 50): distance 0.5 and angle 90, so hue 90 and saturation 0.5.
    const FVector2D FromCenter = MyGeometry.AbsoluteToLocal(AbsolutePosition) - Size * 0.5;
    const double Distance = FromCenter.Size() / Radius;
    // A press outside the circle is refused, but a drag that leaves it goes on, with the
    // saturation held at 1 below.
    if (Distance > 1.0 && !bDragging)
    {
        return std::nullopt;
    }
    double Angle = std::atan2(FromCenter.Y, FromCenter.X) * 180.0 / std::numbers::pi;
    if (Angle < 0)
    {
        Angle += 360.0;
    }
    // Starts from the current colour so that value and alpha, which the wheel cannot pick, are
    // kept.
    FLinearColor Color = SelectedColor.Get();
    // A tiny negative angle plus 360 can round to exactly 360, which is the same hue as 0.
    Color.R = static_cast<float>(Angle >= 360.0 ? 0.0 : Angle);
    Color.G = static_cast<float>(std::min(Distance, 1.0));
    return Color;
}

FVector2D SColorWheel::ComputeDesiredSize(float) const
{
    return FAppStyle::GetBrush("ColorWheel.HueValueCircle")->ImageSize;
}

int32 SColorWheel::OnPaint(const FPaintArgs&, const FGeometry& AllottedGeometry, const FSlateRect&,
                           FSlateWindowElementList& OutDrawElements, int32 LayerId,
                           const FWidgetStyle& InWidgetStyle, bool) const
{
    const FLinearColor Hsv = SelectedColor.Get();
    // The circle is darkened by the current value, so it shows the colours as they look at that
    // brightness.
    FSlateDrawElement::MakeBox(OutDrawElements, LayerId, AllottedGeometry.ToPaintGeometry(),
                               FAppStyle::GetBrush("ColorWheel.HueValueCircle"),
                               FLinearColor(Hsv.B, Hsv.B, Hsv.B, 1.0f) *
                                   InWidgetStyle.GetColorAndOpacityTint());
    const FVector2D Size = AllottedGeometry.GetLocalSize();
    const double Radius = std::min(Size.X, Size.Y) * 0.5;
    const double Angle = Hsv.R * std::numbers::pi / 180.0;
    // The reverse of PickAt, less 8 to centre the 16 unit marker. Hue 90 and saturation 0.5 in a
    // 200 by 200 wheel give (92, 142), centred on (100, 150).
    const FVector2D Selector(Size.X * 0.5 + std::cos(Angle) * Hsv.G * Radius - 8,
                             Size.Y * 0.5 + std::sin(Angle) * Hsv.G * Radius - 8);
    FSlateDrawElement::MakeBox(
        OutDrawElements, LayerId + 1, AllottedGeometry.ToPaintGeometry(Selector, {16, 16}),
        FAppStyle::GetBrush("ColorWheel.Selector"), InWidgetStyle.GetColorAndOpacityTint());
    return LayerId + 1;
}

std::optional<FLinearColor> SColorSpectrum::PickAt(const FGeometry& MyGeometry,
                                                   FVector2D AbsolutePosition) const
{
    const FVector2D Size = MyGeometry.GetLocalSize();
    if (Size.X <= 0 || Size.Y <= 0)
    {
        return std::nullopt;
    }
    const FVector2D Local = MyGeometry.AbsoluteToLocal(AbsolutePosition);
    // Clamped rather than refused, so a drag past an edge stays on that edge.
    const double X = std::clamp(Local.X / Size.X, 0.0, 1.0);
    const double Y = std::clamp(Local.Y / Size.Y, 0.0, 1.0);
    FLinearColor Color = SelectedColor.Get();
    // Held just under 360, since a full turn would be the same hue as the left edge.
    Color.R = static_cast<float>(std::min(X * 360.0, 359.999));
    // The top half runs from white to the full colour, the bottom half from there to black. Y 0.25
    // gives saturation 0.5 at value 1; Y 0.75 gives saturation 1 at value 0.5.
    if (Y < 0.5)
    {
        Color.G = static_cast<float>(Y * 2.0);
        Color.B = 1.0f;
    }
    else
    {
        Color.G = 1.0f;
        Color.B = static_cast<float>((1.0 - Y) * 2.0);
    }
    return Color;
}

FVector2D SColorSpectrum::ComputeDesiredSize(float) const
{
    return {16, 16};
}

int32 SColorSpectrum::OnPaint(const FPaintArgs&, const FGeometry& AllottedGeometry, const FSlateRect&,
                              FSlateWindowElementList& OutDrawElements, int32 LayerId,
                              const FWidgetStyle& InWidgetStyle, bool) const
{
    FSlateDrawElement::MakeBox(OutDrawElements, LayerId, AllottedGeometry.ToPaintGeometry(),
                               FAppStyle::GetBrush("ColorSpectrum.Spectrum"),
                               InWidgetStyle.GetColorAndOpacityTint());
    const FLinearColor Hsv = SelectedColor.Get();
    const FVector2D Size = AllottedGeometry.GetLocalSize();
    // Reverses the two halves of PickAt: value 0.5 gives 0.75, and full value with saturation 0.5
    // gives 0.25. Below full value the saturation does not affect the marker.
    const double Y = Hsv.B < 1.0f ? 1.0 - Hsv.B * 0.5 : Hsv.G * 0.5;
    const FVector2D Selector(Hsv.R / 360.0 * Size.X - 8, Y * Size.Y - 8);
    FSlateDrawElement::MakeBox(
        OutDrawElements, LayerId + 1, AllottedGeometry.ToPaintGeometry(Selector, {16, 16}),
        FAppStyle::GetBrush("ColorSpectrum.Selector"), InWidgetStyle.GetColorAndOpacityTint());
    return LayerId + 1;
}
