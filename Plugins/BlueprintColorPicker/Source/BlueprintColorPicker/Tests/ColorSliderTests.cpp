/*
 * Checks the slider row by what it paints and by the values it passes on. Each case builds a
 * slider in its own window, with one float that the slider reads through an attribute and writes
 * back through its change callback. Painted elements are then looked up by type and brush and
 * compared in window pixels, where the horizontal bar starts at x 16 and is 123 wide. Only one
 * window may exist at a time, so a case that is followed by another sits in its own block.
 */
#include "DravikColorSlider.h"

#include "ColorPickerTestSupport.h"
#include <cfloat>

namespace
{
// Stands in for the slider's owner: Value is the only state, so a drag or a typed number lands
// there and is read back from there. Both lambdas capture this object's address, so it must not be
// moved once it is built.
struct FSliderUnderTest
{
    FSliderUnderTest(EOrientation Orientation, std::vector<FLinearColor> Stops, float InValue = 0.0f,
                     float MaxSlider = 1.0f, bool bDynamic = true, bool bAlpha = false, bool bSrgb = true)
        : Value(InValue)
    {
        SDravikColorSlider::FArguments Args;
        Args.Orientation = Orientation;
        Args.GradientColors = std::move(Stops);
        Args.Value = TAttribute<float>::Create([this] { return Value; });
        // The two maximums differ: MaxValue limits what may be entered, while MaxSliderValue is
        // where the bar ends at first. Leaving the first at FLT_MAX lets a test enter 3.25 on a
        // bar that ends at 1.
        Args.MaxValue = FLT_MAX;
        Args.MaxSliderValue = MaxSlider;
        Args.Delta = 0.001f;
        Args.SupportDynamicSliderMaxValue = bDynamic;
        Args.bAlphaBackground = bAlpha;
        Args.bUseSrgb = bSrgb;
        Args.Label = FString("R");
        Args.OnValueChanged = FOnFloatValueChanged::CreateLambda([this](float V) { Value = V; });
        Slider = SNew<SDravikColorSlider>(Args);
        Window = std::make_unique<FPickerTestWindow>(Slider);
    }
    // Returns the first match in paint order, or null; an empty brush name matches any brush. The
    // pointer refers to an element of the last frame, so look it up again after Frame.
    const FSlateDrawElement* Find(ESlateDrawElementType Type, const FString& Brush = FString())
    {
        for (const FSlateDrawElement& E : Window->Elements())
        {
            if (E.Type == Type && (Brush.empty() || E.BrushName == Brush))
            {
                return &E;
            }
        }
        return nullptr;
    }
    float Value;
    std::shared_ptr<SDravikColorSlider> Slider;
    // Declared last and so destroyed first: the framework ends while the slider and Value still
    // exist.
    std::unique_ptr<FPickerTestWindow> Window;
};

const std::vector<FLinearColor> RedRamp = {{0, 0, 0, 1}, {0.5f, 0, 0, 1}, {1, 0, 0, 1}};
} // namespace

// The framework is one per process: every slider below lives in its own block.
TEST(ColorSlider, DesiredSizeAndBarLengthPerOrientation)
{
    {
        FSliderUnderTest Horizontal(Orient_Horizontal, RedRamp);
        EXPECT_EQ(Horizontal.Slider->GetDesiredSize(), FVector2D(207, 20));
        EXPECT_EQ(Horizontal.Slider->GetBarLength(), 123.0f);
        // Label column 8 + gap 8, bar 123, gap 8 + spin box 60.
        EXPECT_EQ(Horizontal.Slider->GetSlider()->GetCachedGeometry().AbsolutePosition, FVector2D(16, 0));
        EXPECT_EQ(Horizontal.Slider->GetSlider()->GetCachedGeometry().GetLocalSize().X, 123.0);
        EXPECT_EQ(Horizontal.Slider->GetSpinBox()->GetCachedGeometry().AbsolutePosition.X, 16 + 123 + 8);
    }
    FSliderUnderTest Vertical(Orient_Vertical, RedRamp);
    EXPECT_EQ(Vertical.Slider->GetDesiredSize(), FVector2D(28, 200));
    EXPECT_EQ(Vertical.Slider->GetBarLength(), 200.0f);
    EXPECT_EQ(Vertical.Slider->GetSpinBox(), nullptr) << "a vertical slider is a bar only";
}

// Stops are placed in whole pixels along the bar, so the middle one sits at 61, not 61.5. On a
// vertical bar their order is turned round, because positions grow downwards while the maximum
// belongs at the top.
TEST(ColorSlider, GradientGeometryAndStopsPerOrientation)
{
    {
        FSliderUnderTest Horizontal(Orient_Horizontal, RedRamp);
        const FSlateDrawElement* H = Horizontal.Find(ESlateDrawElementType::Gradient);
        ASSERT_NE(H, nullptr);
        EXPECT_EQ(H->Position, FVector2D(16, 0));
        EXPECT_EQ(H->Size, FVector2D(123, 20));
        EXPECT_EQ(H->GradientOrientation, Orient_Horizontal);
        EXPECT_EQ(H->CornerRadius, FVector4(4, 4, 4, 4));
        ASSERT_EQ(H->GradientStops.size(), 3u);
        EXPECT_EQ(H->GradientStops[1].Position, FVector2D(61, 0)) << "trunc(0.5 * 123)";
        EXPECT_EQ(H->GradientStops[2].Position, FVector2D(123, 0));
        EXPECT_EQ(H->GradientStops[2].Color, FLinearColor(1, 0, 0, 1));
    }
    FSliderUnderTest Vertical(Orient_Vertical, RedRamp);
    const FSlateDrawElement* V = Vertical.Find(ESlateDrawElementType::Gradient);
    ASSERT_NE(V, nullptr);
    EXPECT_EQ(V->Position, FVector2D(0, 0));
    EXPECT_EQ(V->Size, FVector2D(28, 200));
    ASSERT_EQ(V->GradientStops.size(), 3u);
    EXPECT_EQ(V->GradientStops[0].Color, FLinearColor(1, 0, 0, 1)) << "reversed: the maximum at the top";
    // Half of the 200 pixel length; the offset now runs along Y.
    EXPECT_EQ(V->GradientStops[1].Position, FVector2D(0, 100));
    EXPECT_EQ(V->GradientStops[2].Color, FLinearColor(0, 0, 0, 1));
}

// With the correction, linear 0.5 is encoded to about byte 188, which the table turns back into
// about 0.5. Without it, 0.5 becomes byte 128, which the table reads as about 0.216. Alpha is
// never sRGB encoded and stays 128 / 255.
TEST(ColorSlider, StopsAreShownSrgbCorrectedOrAsTheirLinearBytes)
{
    const FLinearColor Mid(0.5f, 0.5f, 0.5f, 0.5f);
    // Returns the colour by value, because the element it comes from goes away with the window at
    // the end of the call. That also lets the second call create its own window.
    auto Shown = [&](bool bSrgb)
    {
        FSliderUnderTest Slider(Orient_Horizontal, {Mid, Mid}, 0, 1, true, false, bSrgb);
        return Slider.Find(ESlateDrawElementType::Gradient)->GradientStops[0].Color;
    };
    const FLinearColor ShownSrgb = Shown(true);
    const FLinearColor ShownLinear = Shown(false);
    EXPECT_NEAR(ShownSrgb.R, 0.5f, 3e-3) << "sRGB bytes back through the table: the colour itself";
    EXPECT_FLOAT_EQ(ShownSrgb.A, 128 / 255.0f);
    EXPECT_FLOAT_EQ(ShownLinear.R, FLinearColor::sRGBToLinearTable[128]) << "byte 128 read as sRGB: darker";
    EXPECT_LT(ShownLinear.R, 0.25f);
}

// The thumb is 3 pixels wide, so its left edge travels 123 - 3 = 120 pixels, starting at the bar's
// left edge at 16. Value 0.5 gives 16 + 60 = 76, and value 1 gives 136.
TEST(ColorSlider, ThumbRunsFromSixteenToSixteenPlusTheBarLength)
{
    struct FCase
    {
        float Value;
        double ThumbX;
    } Cases[] = {{0.0f, 16}, {1.0f, 16 + 120}, {0.5f, 16 + 60}};
    for (const FCase& Case : Cases)
    {
        FSliderUnderTest Slider(Orient_Horizontal, RedRamp, Case.Value);
        const FSlateDrawElement* Thumb =
            Slider.Find(ESlateDrawElementType::Box, "ColorPicker.SpinBoxSelectorVertical");
        ASSERT_NE(Thumb, nullptr);
        EXPECT_DOUBLE_EQ(Thumb->Position.X, Case.ThumbX) << Case.Value;
        // The thumb is 18 high in a bar of 20, which leaves one pixel above and below.
        EXPECT_EQ(Thumb->Position.Y, 1);
        EXPECT_EQ(Thumb->Size, FVector2D(3, 18));
    }
    {
        FSliderUnderTest AtMax(Orient_Horizontal, RedRamp, 1.0f);
        const FSlateDrawElement* Thumb =
            AtMax.Find(ESlateDrawElementType::Box, "ColorPicker.SpinBoxSelectorVertical");
        EXPECT_DOUBLE_EQ(Thumb->Position.X + Thumb->Size.X, 16 + 123) << "the thumb ends at the bar's end";
    }
    // On the vertical bar the maximum is at the top, so value 1 puts the thumb at Y 0. It spans
    // the 28 pixel width less one pixel on each side.
    FSliderUnderTest Vertical(Orient_Vertical, RedRamp, 1.0f);
    const FSlateDrawElement* Top =
        Vertical.Find(ESlateDrawElementType::Box, "ColorPicker.SpinBoxSelectorHorizontal");
    ASSERT_NE(Top, nullptr);
    EXPECT_EQ(Top->Position, FVector2D(1, 0));
    EXPECT_EQ(Top->Size, FVector2D(26, 3));
}

TEST(ColorSlider, ALargerValueRaisesTheBarsEndUnlessTheMaximumIsFixed)
{
    {
        // The value 2.5 lies past the end of 1, so the end moves to 2.5 and the thumb sits at full
        // travel instead of running off the bar.
        FSliderUnderTest Dynamic(Orient_Horizontal, RedRamp, 2.5f);
        EXPECT_FLOAT_EQ(Dynamic.Slider->GetSlider()->GetMaxValue(), 2.5f);
        EXPECT_DOUBLE_EQ(
            Dynamic.Find(ESlateDrawElementType::Box, "ColorPicker.SpinBoxSelectorVertical")->Position.X,
            16 + 120);
    }
    {
        // With the dynamic maximum off, a value of 500 leaves the end at 359.999.
        FSliderUnderTest Hue(Orient_Horizontal, RedRamp, 500.0f, 359.999f, false);
        EXPECT_FLOAT_EQ(Hue.Slider->GetSlider()->GetMaxValue(), 359.999f) << "the hue's end never grows";
    }
    // Typing a value above the end in the spin box raises it too.
    FSliderUnderTest Typed(Orient_Horizontal, RedRamp, 0.5f);
    auto Text = Typed.Slider->GetSpinBox()->GetEditableText();
    FPickerTestWindow& Window = *Typed.Window;
    Window.Click(Typed.Slider->GetSpinBox());
    ASSERT_TRUE(Text->HasKeyboardFocus());
    // The old text has to be cleared first, or the typed digits would not give exactly 3.25.
    Window.App().OnKeyDown(EKeys::BackSpace);
    Window.App().TypeText("3.25");
    Window.App().OnKeyDown(EKeys::Enter);
    // Enter sends the number through the change callback into Value, and the bar's end follows it
    // from 1 to 3.25.
    EXPECT_FLOAT_EQ(Typed.Value, 3.25f);
    EXPECT_FLOAT_EQ(Typed.Slider->GetSlider()->GetMaxValue(), 3.25f);
}

TEST(ColorSlider, SpecialGradientsAndMaximums)
{
    {
        // Without stops there is no fill, and the alpha checker is left out too although it was
        // asked for. The thumb and the outline remain, so the slider can still be seen.
        FSliderUnderTest Empty(Orient_Horizontal, {}, 0.5f, 1, true, true);
        EXPECT_EQ(Empty.Find(ESlateDrawElementType::Gradient), nullptr);
        EXPECT_EQ(Empty.Find(ESlateDrawElementType::Box, "ColorPicker.RoundedAlphaBackground"), nullptr);
        EXPECT_NE(Empty.Find(ESlateDrawElementType::Box, "ColorPicker.SpinBoxSelectorVertical"), nullptr);
        EXPECT_NE(Empty.Find(ESlateDrawElementType::Box, "ColorPicker.RoundedInputBorder"), nullptr);
    }
    {
        FSliderUnderTest One(Orient_Horizontal, {{0, 1, 0, 1}});
        const FSlateDrawElement* Solid = One.Find(ESlateDrawElementType::Gradient);
        ASSERT_NE(Solid, nullptr);
        // A gradient needs two ends, so the single colour is repeated at 0 and at the full 123
        // pixels.
        ASSERT_EQ(Solid->GradientStops.size(), 2u) << "one stop is drawn as a solid fill";
        EXPECT_EQ(Solid->GradientStops[0].Color, Solid->GradientStops[1].Color);
        EXPECT_EQ(Solid->GradientStops[1].Position, FVector2D(123, 0));
    }
    {
        // Value and maximum are both 0, so a plain division would be 0 / 0 and give the thumb no
        // valid position.
        FSliderUnderTest ZeroMax(Orient_Horizontal, RedRamp, 0.0f, 0.0f);
        EXPECT_DOUBLE_EQ(
            ZeroMax.Find(ESlateDrawElementType::Box, "ColorPicker.SpinBoxSelectorVertical")->Position.X, 16)
            << "no span: the thumb stays at the start";
    }
    FSliderUnderTest Alpha(Orient_Horizontal, RedRamp, 0, 1, true, true);
    const FSlateDrawElement* Checker =
        Alpha.Find(ESlateDrawElementType::Box, "ColorPicker.RoundedAlphaBackground");
    ASSERT_NE(Checker, nullptr);
    // The order from back to front is checker, gradient, thumb: the checker has to show through
    // translucent stops, and the fill must not cover the thumb.
    EXPECT_LT(Checker->Layer, Alpha.Find(ESlateDrawElementType::Gradient)->Layer);
    EXPECT_LT(Alpha.Find(ESlateDrawElementType::Gradient)->Layer,
              Alpha.Find(ESlateDrawElementType::Box, "ColorPicker.SpinBoxSelectorVertical")->Layer);
}

TEST(ColorSlider, OutlineShowsHoverAndDrag)
{
    FSliderUnderTest Slider(Orient_Horizontal, RedRamp, 0.0f);
    FPickerTestWindow& Window = *Slider.Window;
    // The middle of the bar: 61.5 of its 123 pixels, which is why the press below picks 0.5.
    const FVector2D OnBar(16 + 61.5, 10);
    Window.App().OnMouseMove(OnBar);
    // The outline's brush is looked up in the painted elements, so each change of hover or drag
    // needs a frame before it can be seen.
    Window.Frame();
    EXPECT_NE(Slider.Find(ESlateDrawElementType::Box, "ColorPicker.RoundedInputBorderHovered"), nullptr);
    Window.App().OnMouseDown(EKeys::LeftMouseButton, OnBar);
    // The value changes on the press itself, before any movement or frame.
    EXPECT_NEAR(Slider.Value, 0.5f, 1e-3) << "the invisible slider picks from the pointer";
    Window.Frame();
    EXPECT_NE(Slider.Find(ESlateDrawElementType::Box, "ColorPicker.RoundedInputBorderActive"), nullptr);
    Window.App().OnMouseUp(EKeys::LeftMouseButton, OnBar);
    // After the release the pointer also has to leave the bar, or the outline would still show the
    // hover.
    Window.App().OnMouseMove({400, 400});
    Window.Frame();
    EXPECT_NE(Slider.Find(ESlateDrawElementType::Box, "ColorPicker.RoundedInputBorder"), nullptr);
}

// The spin box shows 0.123456 as 0.123. A right click on its text must open nothing, so the number
// of open menus is checked as well as the flag.
TEST(ColorSlider, SpinBoxShowsThreeDecimalsAndOpensNoContextMenu)
{
    FSliderUnderTest Slider(Orient_Horizontal, RedRamp, 0.123456f);
    auto Text = Slider.Slider->GetSpinBox()->GetEditableText();
    EXPECT_EQ(Text->GetText(), "0.123");
    EXPECT_FALSE(Text->IsContextMenuAllowed());
    FPickerTestWindow& Window = *Slider.Window;
    Window.Click(FPickerTestWindow::Centre(Text), EKeys::RightMouseButton);
    EXPECT_EQ(Window.App().GetNumOpenMenus(), 0);
}
