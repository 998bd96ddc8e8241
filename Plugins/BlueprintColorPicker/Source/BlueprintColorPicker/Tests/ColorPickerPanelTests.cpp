/*
 * Drives the colour picker panel through its public handlers, or through mouse input in a test
 * window, and compares the colours it commits with expected ones. The fixture records commits in
 * order, so a test checks how many there were as well as their values. Tests without a window run
 * no frames of their own and call handlers directly; tests with one must run a frame before they
 * read layout or text that has just changed. The settings, clock and close-override tests replace
 * state shared by the whole process, so that state has to be put back before the next test runs.
 */
#include "DravikColorPicker.h"
#include "DravikColorSlider.h"

#include "ColorPickerTestSupport.h"
#include "Misc/ConfigCacheIni.h"
#include "Misc/FileHelper.h"
#include "Misc/Paths.h"
#include "TempFolder.h"
#include <cfloat>
#include <gmock/gmock.h>

using testing::ElementsAre;

namespace
{
// A panel together with the list of colours it has committed. The commit callback holds this
// object's address, so an instance must stay where it was built and must not be copied or moved.
struct FPanel
{
    explicit FPanel(SDravikColorPicker::FArguments Args = {}, bool bWithWindow = true)
    {
        // Args is the fixture's own copy, so callers can reuse theirs for a second panel. An
        // OnCommit they set is replaced here, while their other events stay bound.
        Args.OnCommit =
            FOnLinearColorCommitted::CreateLambda([this](FLinearColor C) { Commits.push_back(C); });
        Panel = SNew<SDravikColorPicker>(Args);
        if (bWithWindow)
        {
            Window = std::make_unique<FPickerTestWindow>(Panel);
        }
    }
    std::shared_ptr<SDravikColorPicker> Panel;
    std::vector<FLinearColor> Commits;
    // Declared last so that it is destroyed first, while the panel and the commit list still
    // exist.
    std::unique_ptr<FPickerTestWindow> Window;
};

SDravikColorPicker::FArguments WithTarget(FLinearColor Target)
{
    SDravikColorPicker::FArguments Args;
    Args.TargetColor = Target;
    return Args;
}

// The linear value of an sRGB byte, taken from the engine's own decoding table, so expected
// colours carry no rounding from a second formula.
float Srgb(uint8 Byte)
{
    return FLinearColor::sRGBToLinearTable[Byte];
}
} // namespace

// Three-digit text doubles each digit, so #F80 reads as FF 88 00, and the leading # and letter
// case do not matter. Alpha is 1 when left out and skips the sRGB curve when given: 80 becomes
// 128/255. Text of an unsupported length, such as five digits, still commits, as zero in all four
// channels, whereas bad digits at a valid length count as 0 and keep alpha at 1.
TEST(ColorPickerPanel, HexEntryParsesLikeTheSrgbHexOfTheWeb)
{
    struct FCase
    {
        const char* Text;
        FLinearColor Expected;
    } Cases[] = {
        {"#F80", {1.0f, Srgb(0x88), 0.0f, 1.0f}},
        {"ff8800", {1.0f, Srgb(0x88), 0.0f, 1.0f}},
        {"FF880080", {1.0f, Srgb(0x88), 0.0f, 128 / 255.0f}},
        {"12345", {0, 0, 0, 0}},
        {"#", {0, 0, 0, 0}},
        {"#GG0000", {0, 0, 0, 1}},
        {"0a0", {0, Srgb(0xAA), 0, 1}},
    };
    for (const FCase& Case : Cases)
    {
        // A new panel for each case makes Commits[0] the result of this text alone. The grey start
        // differs from all the expected colours, so an ignored entry cannot pass for a parsed one.
        FPanel Panel(WithTarget({0.3f, 0.3f, 0.3f, 1}), false);
        Panel.Panel->OnHexCommitted(Case.Text, ETextCommit::OnEnter);
        ASSERT_EQ(Panel.Commits.size(), 1u) << Case.Text;
        EXPECT_COLOR_NEAR(Panel.Commits[0], Case.Expected, 2e-6f);
    }
    EXPECT_NEAR(Srgb(0x88), 0.246201f, 1e-5) << "the hex #88 decodes to about 0.246";
}

TEST(ColorPickerPanel, HexEntryIgnoresEmptyTextAndOtherCommitKinds)
{
    FPanel Panel(WithTarget({0.3f, 0.3f, 0.3f, 1}), false);
    Panel.Panel->OnHexCommitted("", ETextCommit::OnEnter);
    Panel.Panel->OnHexCommitted("FF0000", ETextCommit::Default);
    Panel.Panel->OnHexCommitted("FF0000", ETextCommit::OnCleared);
    EXPECT_TRUE(Panel.Commits.empty());
    // Leaving the field counts as entry, like Enter, provided the text differs from what the field
    // shows; the commit tests cover leaving it untouched.
    Panel.Panel->OnHexCommitted("FF0000", ETextCommit::OnUserMovedFocus);
    EXPECT_EQ(Panel.Commits.size(), 1u);
    Panel.Panel->SetHexMode(EHexMode::Linear);
    // In linear mode the byte is divided by 255 without the curve: 0x80 gives 128/255, about
    // 0.502.
    Panel.Panel->OnHexCommitted("808080", ETextCommit::OnEnter);
    EXPECT_COLOR_NEAR(Panel.Commits.back(), FLinearColor(128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1), 1e-6f);
}

// Switching the encoding changes the text and nothing else. Linear 0.5 scales to 127.5 and rounds
// to 128, which is 80; through the sRGB curve it is about 0.735, which rounds to 188, or BC.
TEST(ColorPickerPanel, HexTextShowsLinearOrSrgbBytesWithoutChangingTheColour)
{
    FPanel Panel(WithTarget({0.5f, 0.5f, 0.5f, 1}), false);
    Panel.Panel->SetHexMode(EHexMode::Linear);
    EXPECT_EQ(Panel.Panel->GetHexText(), "808080FF");
    Panel.Panel->SetHexMode(EHexMode::Srgb);
    EXPECT_EQ(Panel.Panel->GetHexText(), "BCBCBCFF");
    EXPECT_EQ(Panel.Panel->GetColorRgb(), FLinearColor(0.5f, 0.5f, 0.5f, 1));
    EXPECT_TRUE(Panel.Commits.empty());
    FPanel Bright(WithTarget({2.0f, -1.0f, 0.25f, 0.5f}), false);
    Bright.Panel->SetHexMode(EHexMode::Linear);
    // 2 clamps to FF and -1 to 00, 0.25 * 255 = 63.75 rounds to 64, which is 40, and alpha 0.5
    // gives 80.
    EXPECT_EQ(Bright.Panel->GetHexText(), "FF004080") << "channels clamp to [0, 1] for the text";
}

// These are the starting values that a settings file can change, as the settings test shows. The
// labels searched for read "hex sRGB", "sRGB preview" and "OK".
TEST(ColorPickerPanel, ANewPanelShowsTheWheelSrgbHexAndNoSrgbPreview)
{
    FPanel Panel(WithTarget({0.2f, 0.4f, 0.6f, 1}));
    EXPECT_EQ(Panel.Panel->GetMode(), EColorPickerMode::Wheel);
    EXPECT_EQ(Panel.Panel->GetHexMode(), EHexMode::Srgb);
    EXPECT_FALSE(Panel.Panel->IsSrgbPreview());
    EXPECT_TRUE(Panel.Window->FindText("十六进制 sRGB"));
    EXPECT_TRUE(Panel.Window->FindText("sRGB 预览"));
    EXPECT_FALSE(Panel.Window->FindText("确定")) << "no parent window: no OK/Cancel row";
}

// The blend starts at hue 0 and takes the shorter arc. For 300 it runs down from 360, so halfway
// is 330, not 150; for 200 the midpoint is (360 + 200) / 2 = 280.
TEST(ColorPickerPanel, OpeningAnimationBlendsFromTransparentBlackTheShortWayRound)
{
    struct FCase
    {
        float TargetHue;
        float MidHue;
    } Cases[] = {{90, 45}, {300, 330}, {200, 280}, {0, 0}};
    for (const FCase& Case : Cases)
    {
        const FLinearColor TargetHsv(Case.TargetHue, 0.8f, 0.6f, 1.0f);
        FPanel Panel(WithTarget(TargetHsv.HSVToLinearRGB()));
        // The window's first frame (1/60 s) ran the animation's first step at t = 0.
        const FLinearColor Start = Panel.Panel->GetColorHsv();
        EXPECT_NEAR(Start.G, 0.0f, 1e-6) << Case.TargetHue;
        EXPECT_NEAR(Start.B, 0.0f, 1e-6);
        EXPECT_NEAR(Start.A, 0.0f, 1e-6);
        EXPECT_EQ(Panel.Panel->GetColorRgb(), FLinearColor(0, 0, 0, 0));
        // Up to 0.125 s the step shows t = 0.125 / 0.25.
        Panel.Window->Frame(0.125f - 1.0f / 60.0f);
        // A zero-length frame runs one more step without moving the clock on, so the colour read
        // next is the one for 0.125 s.
        Panel.Window->Frame(0.0f);
        const FLinearColor Mid = Panel.Panel->GetColorHsv();
        // The panel receives linear RGB and converts it to HSV itself. Taking the same round trip
        // here gives the expected saturation and value the same float rounding.
        const FLinearColor TargetRounded = TargetHsv.HSVToLinearRGB().LinearRGBToHSV();
        EXPECT_NEAR(Mid.R, Case.MidHue, 1e-3) << Case.TargetHue;
        EXPECT_NEAR(Mid.G, TargetRounded.G * 0.5f, 1e-5);
        EXPECT_NEAR(Mid.B, TargetRounded.B * 0.5f, 1e-5);
        Panel.Window->Frame(0.125f); // reaches 0.25 s: the target, and the timer stops
        EXPECT_COLOR_NEAR(Panel.Panel->GetColorRgb(), TargetHsv.HSVToLinearRGB(), 1e-6f);
        // Another half second shows that the colour stays at the target once the animation is
        // over.
        Panel.Window->Frame(0.5f);
        EXPECT_COLOR_NEAR(Panel.Panel->GetColorRgb(), TargetHsv.HSVToLinearRGB(), 1e-6f);
        EXPECT_TRUE(Panel.Commits.empty()) << "the animation commits nothing";
    }
}

// The panel dies at the end of the block before a frame has run, with its opening animation
// unfinished. The frame afterwards gives a leftover timer the chance to fire, and the registry
// must then be empty.
TEST(ColorPickerPanel, APanelGoneDuringItsAnimationLeavesNoTimerBehind)
{
    {
        FPanel Panel(WithTarget({1, 0, 0, 1}), false);
    }
    FPickerTestWindow Window(SNullWidget::NullWidget());
    Window.Frame(0.1f);
    EXPECT_EQ(FActiveTimerRegistry::Num(), 0);
}

// Covers the limits applied to slider and spin box values. No interaction is open, so each
// accepted change commits at once: one for green, two for hue and one each for red, alpha and
// value make the six counted at the end.
TEST(ColorPickerPanel, ChannelChangesHonourTheThresholdAndWrapTheHue)
{
    FPanel Panel(WithTarget({0.5f, 0.25f, 0.125f, 1}), false);
    SDravikColorPicker& P = *Panel.Panel;
    P.OnChannelChanged(0.25f + 0.00005f, EColorChannel::Green);
    EXPECT_TRUE(Panel.Commits.empty()) << "a change of at most 1e-4 is ignored";
    P.OnChannelChanged(0.25f + 0.0002f, EColorChannel::Green);
    ASSERT_EQ(Panel.Commits.size(), 1u);
    EXPECT_FLOAT_EQ(Panel.Commits[0].G, 0.2502f);
    // Hue wraps at 360, so 365 becomes 5, and 720, two full turns, becomes 0.
    P.OnChannelChanged(365.0f, EColorChannel::Hue);
    EXPECT_NEAR(P.GetColorHsv().R, 5.0f, 1e-4);
    P.OnChannelChanged(720.0f, EColorChannel::Hue);
    EXPECT_NEAR(P.GetColorHsv().R, 0.0f, 1e-4);
    // The clamp at 0 applies although bClampChannels is left false.
    P.OnChannelChanged(-30.0f, EColorChannel::Red);
    EXPECT_EQ(P.GetColorRgb().R, 0.0f) << "negative channels clamp to 0";
    P.OnChannelChanged(0.5f, EColorChannel::Alpha);
    EXPECT_FLOAT_EQ(P.GetChannelValue(EColorChannel::Alpha), 0.5f);
    // Value 0 turns the colour black but keeps the alpha set just before.
    P.OnChannelChanged(0.0f, EColorChannel::Value);
    EXPECT_EQ(P.GetColorRgb(), FLinearColor(0, 0, 0, 0.5f));
    EXPECT_EQ(Panel.Commits.size(), 6u) << "typed changes are always committed";
}

// The wheel sets hue and saturation and passes on the current value, which is 0 on black, so
// without a correction a pick would stay black. The panel raises value to 1 in that case, and
// alpha from 0 to 1 as well. A later pick with value 0.5 keeps its alpha of 0.5, unless alpha is
// disabled, when it is forced to 1.
TEST(ColorPickerPanel, WheelPicksFromBlackGiveValueOneAndAlphaOneWithoutAlpha)
{
    for (bool bAlpha : {true, false})
    {
        SDravikColorPicker::FArguments Args = WithTarget({0, 0, 0, 0});
        Args.bAlphaEnabled = bAlpha;
        FPanel Panel(Args, false);
        Panel.Panel->OnWheelChanged(FLinearColor(120, 1, 0, bAlpha ? 0.0f : 0.5f));
        ASSERT_EQ(Panel.Commits.size(), 1u);
        EXPECT_COLOR_NEAR(Panel.Commits[0], FLinearColor(0, 1, 0, 1), 1e-6f);
        Panel.Panel->OnWheelChanged(FLinearColor(120, 1, 0.5f, 0.5f));
        EXPECT_EQ(Panel.Commits.back().A, bAlpha ? 0.5f : 1.0f);
    }
}

// Most channels have eleven evenly spaced stops, so index 5 is the midpoint. Hue has ten, 40
// degrees apart from 0 to 360: index 5 is 200 and both ends are red. The saturation and value
// midpoints are averages of the two end colours in linear RGB, not HSV conversions of the middle
// value. Alpha stops are premultiplied, so the halfway stop is half the colour in all four
// channels.
TEST(ColorPickerPanel, GradientStopsPerChannel)
{
    FPanel Panel(WithTarget(FLinearColor(90, 0.5f, 0.8f, 0.3f).HSVToLinearRGB()), false);
    const SDravikColorPicker& P = *Panel.Panel;
    // Read back from the panel rather than reusing 90, 0.5 and 0.8, because the conversion to RGB
    // and back can shift the last digits.
    const FLinearColor Hsv = P.GetColorHsv();
    struct FCase
    {
        EColorChannel Channel;
        size_t Count;
        FLinearColor First;
        FLinearColor Last;
        FLinearColor Fifth; // stop index 5
    } Cases[] = {
        {EColorChannel::Red, 11, {0, 0, 0, 1}, {1, 0, 0, 1}, {0.5f, 0, 0, 1}},
        {EColorChannel::Green, 11, {0, 0, 0, 1}, {0, 1, 0, 1}, {0, 0.5f, 0, 1}},
        {EColorChannel::Blue, 11, {0, 0, 0, 1}, {0, 0, 1, 1}, {0, 0, 0.5f, 1}},
        {EColorChannel::Alpha,
         11,
         {0, 0, 0, 0},
         FLinearColor(Hsv.R, Hsv.G, Hsv.B, 1).HSVToLinearRGB(),
         FLinearColor(Hsv.R, Hsv.G, Hsv.B, 1).HSVToLinearRGB() * 0.5f},
        {EColorChannel::Saturation, 11, FLinearColor(Hsv.R, 0, 1, 1).HSVToLinearRGB(),
         FLinearColor(Hsv.R, 1, 1, 1).HSVToLinearRGB(),
         (FLinearColor(Hsv.R, 0, 1, 1).HSVToLinearRGB() + FLinearColor(Hsv.R, 1, 1, 1).HSVToLinearRGB()) *
             0.5f},
        {EColorChannel::Value, 11, FLinearColor(Hsv.R, Hsv.G, 0, 1).HSVToLinearRGB(),
         FLinearColor(Hsv.R, Hsv.G, 1, 1).HSVToLinearRGB(),
         (FLinearColor(Hsv.R, Hsv.G, 0, 1).HSVToLinearRGB() +
          FLinearColor(Hsv.R, Hsv.G, 1, 1).HSVToLinearRGB()) *
             0.5f},
        {EColorChannel::Hue, 10, {1, 0, 0, 1}, {1, 0, 0, 1}, FLinearColor(200, 1, 1, 1).HSVToLinearRGB()},
    };
    for (const FCase& Case : Cases)
    {
        const std::vector<FLinearColor> Stops = P.GetGradientColors(Case.Channel);
        ASSERT_EQ(Stops.size(), Case.Count) << static_cast<int>(Case.Channel);
        EXPECT_COLOR_NEAR(Stops.front(), Case.First, 1e-6f);
        EXPECT_COLOR_NEAR(Stops.back(), Case.Last, 1e-6f);
        EXPECT_COLOR_NEAR(Stops[5], Case.Fifth, 1e-6f);
    }
    EXPECT_COLOR_NEAR(P.GetGradientColors(EColorChannel::Hue)[1], FLinearColor(40, 1, 1, 1).HSVToLinearRGB(),
                      1e-6f);
}

TEST(ColorPickerPanel, ADragCommitsEachChangeAndOnceMoreAtItsEnd)
{
    FPanel Panel(WithTarget({1, 0, 0, 1}));
    Panel.Window->Frame(0.3f); // past the opening animation
    auto Wheels = FindWidgets(Panel.Panel, "SColorWheel");
    ASSERT_EQ(Wheels.size(), 1u);
    const FVector2D Centre = FPickerTestWindow::Centre(Wheels[0]);
    FSlateApplication& App = Panel.Window->App();
    // The press commits once, the move a second time, and the release at the same point ends the
    // interaction with the third commit.
    App.OnMouseDown(EKeys::LeftMouseButton, Centre + FVector2D(50, 0));
    EXPECT_TRUE(Panel.Panel->IsInteractive());
    App.OnMouseMove(Centre + FVector2D(0, 50));
    App.OnMouseUp(EKeys::LeftMouseButton, Centre + FVector2D(0, 50));
    EXPECT_FALSE(Panel.Panel->IsInteractive());
    ASSERT_EQ(Panel.Commits.size(), 3u);
    EXPECT_EQ(Panel.Commits[1], Panel.Commits[2]) << "the end commits the final colour again";
    // Screen y grows downwards, so a point below the centre has hue 90; 50 px on a radius of 100
    // px is saturation 0.5.
    const FLinearColor Final = Panel.Commits[2].LinearRGBToHSV();
    EXPECT_NEAR(Final.R, 90.0f, 1e-3) << "straight below the centre";
    EXPECT_NEAR(Final.G, 0.5f, 1e-5);
}

// A commit that takes longer than 0.1 s marks the owner as slow for the rest of the interaction.
// Later changes then update the panel without reaching the owner, and the end of the interaction
// commits the last one and clears the mark.
TEST(ColorPickerPanel, AfterOneSlowCommitADragHoldsBackTheRestUntilItEnds)
{
    // The clock captures both variables by reference, so they are declared before it and outlive
    // it. Two successive reads lie half of CommitCost apart: 0.25 gives 0.125 s, above the limit,
    // and 0.2 gives exactly the limit of 0.1 s.
    double Now = 0;
    double CommitCost = 0;
    FScopedCommitClock Clock([&] { return Now += CommitCost * 0.5; }); // each read advances half a commit
    FPanel Panel(WithTarget({0.5f, 0.5f, 0.5f, 1}), false);
    SDravikColorPicker& P = *Panel.Panel;
    P.BeginInteraction();
    P.OnChannelChanged(0.6f, EColorChannel::Red);
    EXPECT_EQ(Panel.Commits.size(), 1u);
    CommitCost = 0.25; // the owner is slow now: 0.25 s between the two reads
    P.OnChannelChanged(0.7f, EColorChannel::Red);
    EXPECT_EQ(Panel.Commits.size(), 2u);
    EXPECT_TRUE(P.IsRefreshTooSlow());
    CommitCost = 0;
    P.OnChannelChanged(0.8f, EColorChannel::Red);
    P.OnChannelChanged(0.9f, EColorChannel::Red);
    EXPECT_EQ(Panel.Commits.size(), 2u) << "held back";
    EXPECT_FLOAT_EQ(P.GetColorRgb().R, 0.9f) << "while the panel shows the change";
    // Of the two changes held back only the latest, 0.9, is delivered; 0.8 never reaches the
    // owner.
    P.EndInteraction();
    ASSERT_EQ(Panel.Commits.size(), 3u);
    EXPECT_FLOAT_EQ(Panel.Commits[2].R, 0.9f);
    EXPECT_FALSE(P.IsRefreshTooSlow());
    P.OnChannelChanged(0.1f, EColorChannel::Red); // typed: forced anyway
    EXPECT_EQ(Panel.Commits.size(), 4u);
    // A commit of exactly 0.1 s is not slow.
    CommitCost = 0.2;
    P.BeginInteraction();
    P.OnChannelChanged(0.2f, EColorChannel::Red);
    EXPECT_FALSE(P.IsRefreshTooSlow());
}

// The pick commits 0.9, 0.9, 0.1 first, and cancelling adds exactly one commit with the opening
// colour. The same call also closes the interaction, so no separate EndInteraction is needed.
TEST(ColorPickerPanel, EyedropperCancelRestoresTheOpeningColourAsAForcedCommit)
{
    SDravikColorPicker::FArguments Args = WithTarget({0.2f, -0.5f, 0.4f, 1});
    FPanel Panel(Args, false);
    SDravikColorPicker& P = *Panel.Panel;
    P.BeginInteraction();
    P.SetColorRgb({0.9f, 0.9f, 0.1f, 1}, false);
    P.OnEyeDropperComplete(true);
    ASSERT_EQ(Panel.Commits.size(), 2u);
    // The opening colour through HSV, negatives clamped.
    EXPECT_COLOR_NEAR(Panel.Commits[1], FLinearColor(0.2f, 0.0f, 0.4f, 1), 1e-6f);
    EXPECT_FALSE(P.IsInteractive());
}

// Wheel and spectrum both exist in the widget tree from the start, and the mode decides which is
// shown. They share one area, so a click at the same point switches either way. The colour is not
// touched, hence no commit.
TEST(ColorPickerPanel, RightClickOnTheColourAreaSwitchesWheelAndSpectrum)
{
    FPanel Panel(WithTarget({1, 0, 0, 1}));
    FPickerTestWindow& Window = *Panel.Window;
    auto Wheel = FindWidgets(Panel.Panel, "SColorWheel")[0];
    auto Spectrum = FindWidgets(Panel.Panel, "SColorSpectrum")[0];
    const FVector2D OnWheel = FPickerTestWindow::Centre(Wheel);
    Window.Click(OnWheel, EKeys::RightMouseButton);
    EXPECT_EQ(Panel.Panel->GetMode(), EColorPickerMode::Spectrum);
    // Cached geometry comes from the last layout, so the spectrum has its size only after a frame
    // in the new mode.
    Window.Frame();
    EXPECT_EQ(Spectrum->GetCachedGeometry().GetLocalSize(), FVector2D(304, 200));
    auto Sliders = FindWidgets(Panel.Panel, "SDravikColorSlider");
    int32 HiddenBars = 0;
    for (const auto& Slider : Sliders)
    {
        HiddenBars += Slider->GetVisibility() == EVisibility::Hidden ? 1 : 0;
    }
    EXPECT_EQ(HiddenBars, 2) << "the S and V bars are hidden in spectrum mode";
    EXPECT_EQ(Wheel->GetVisibility(), EVisibility::Hidden);
    Window.Click(OnWheel, EKeys::MiddleMouseButton);
    EXPECT_EQ(Panel.Panel->GetMode(), EColorPickerMode::Spectrum) << "other buttons do not switch";
    Window.Click(OnWheel, EKeys::RightMouseButton);
    EXPECT_EQ(Panel.Panel->GetMode(), EColorPickerMode::Wheel);
    EXPECT_TRUE(Panel.Commits.empty());
}

// Horizontal sliders are the channel rows, red, green, blue and optionally alpha; vertical ones
// are the bars beside the wheel and are not counted. The inline layout drops the spectrum, the hex
// field and the eyedropper.
TEST(ColorPickerPanel, AlphaRowIsMissingWithoutAlphaAndTheInlineLayoutIsCompact)
{
    for (bool bAlpha : {true, false})
    {
        SDravikColorPicker::FArguments Args = WithTarget({1, 0, 0, 1});
        Args.bAlphaEnabled = bAlpha;
        FPanel Panel(Args);
        int32 Rows = 0;
        for (const auto& Slider : FindWidgets(Panel.Panel, "SDravikColorSlider"))
        {
            Rows += std::static_pointer_cast<SDravikColorSlider>(Slider)->IsVertical() ? 0 : 1;
        }
        EXPECT_EQ(Rows, bAlpha ? 4 : 3);
        EXPECT_EQ(Panel.Window->FindText("A").has_value(), bAlpha);

        Args.bInline = true;
        FPanel Inline(Args, false);
        EXPECT_EQ(FindWidgets(Inline.Panel, "SDravikColorSlider").size(), bAlpha ? 3u : 2u);
        EXPECT_TRUE(FindWidgets(Inline.Panel, "SColorSpectrum").empty());
        EXPECT_TRUE(FindWidgets(Inline.Panel, "SEditableTextBox").empty());
        EXPECT_TRUE(FindWidgets(Inline.Panel, "SDravikEyeDropperButton").empty());
    }
}

TEST(ColorPickerPanel, HexModeMenuSwitchesTheEncodingAndCloses)
{
    FPanel Panel(WithTarget({0.5f, 0.5f, 0.5f, 1}));
    FPickerTestWindow& Window = *Panel.Window;
    // Runs past the opening animation so that the hex text stands for the target colour.
    Window.Frame(0.3f);
    Window.Click(*Window.FindText("十六进制 sRGB"));
    ASSERT_EQ(Window.App().GetNumOpenMenus(), 1);
    // The menu's entries have to be laid out before their text can be found and clicked.
    Window.Frame();
    const std::optional<FVector2D> Linear = Window.FindText("十六进制线性");
    ASSERT_TRUE(Linear);
    Window.Click(*Linear);
    EXPECT_EQ(Panel.Panel->GetHexMode(), EHexMode::Linear);
    EXPECT_EQ(Window.App().GetNumOpenMenus(), 0);
    Window.Frame();
    EXPECT_TRUE(Window.FindText("808080FF"));
    EXPECT_TRUE(Window.FindText("十六进制线性")) << "the button shows the mode";
}

// A panel reads its mode, preview and hex settings when it is built and writes changes back at
// once, provided the file exists. Unloading the file from the config cache between steps makes the
// next read come from disk, which proves that a value was really saved.
TEST(ColorPickerPanel, SettingsAreReadAndWrittenOnlyWhenTheSettingsFileExists)
{
    FTempFolder Folder("ColorPickerSettings");
    const FString Ini = Folder.Path() + "/EditorPerProjectUserSettings.ini";
    const FString SavedIni = GEditorPerProjectIni;
    GEditorPerProjectIni = Ini; // not created yet
    {
        FPanel Panel(WithTarget({1, 0, 0, 1}), false);
        Panel.Panel->SetHexMode(EHexMode::Linear);
        EXPECT_FALSE(FPaths::FileExists(Ini)) << "nothing is written without the file";
    }
    ASSERT_TRUE(FFileHelper::SaveStringToFile(
        "[ColorPickerUI]\nbWheelMode=False\nbSRGBEnabled=True\nbHexSRGB=False\n", Ini.c_str()));
    GConfig->UnloadFile(Ini);
    {
        FPanel Panel(WithTarget({1, 0, 0, 1}), false);
        EXPECT_EQ(Panel.Panel->GetMode(), EColorPickerMode::Spectrum);
        EXPECT_TRUE(Panel.Panel->IsSrgbPreview());
        EXPECT_EQ(Panel.Panel->GetHexMode(), EHexMode::Linear);
        Panel.Panel->SetHexMode(EHexMode::Srgb);
        Panel.Panel->OnSrgbPreviewChanged(ECheckBoxState::Unchecked);
    }
    GConfig->UnloadFile(Ini);
    bool bValue = false;
    EXPECT_TRUE(GConfig->GetBool("ColorPickerUI", "bHexSRGB", bValue, Ini));
    EXPECT_TRUE(bValue);
    EXPECT_TRUE(GConfig->GetBool("ColorPickerUI", "bSRGBEnabled", bValue, Ini));
    EXPECT_FALSE(bValue);
    {
        // The file now says False for the preview, so a true result can come only from the
        // override.
        SDravikColorPicker::FArguments Args = WithTarget({1, 0, 0, 1});
        Args.SrgbPreviewOverride = true;
        FPanel Panel(Args, false);
        EXPECT_TRUE(Panel.Panel->IsSrgbPreview()) << "the override wins over the file";
    }
    // Drops the temporary file from the cache before the global path is put back for later tests.
    GConfig->UnloadFile(Ini);
    GEditorPerProjectIni = SavedIni;
}

// Cancel hands over the opening colour, not the 0.9 red set in between, and then closes the
// window. The exact event list also shows that this close does not report a second cancel.
TEST(ColorPickerPanel, OwnButtonsCloseTheParentWindowAndItsCloseIsBoundWeakly)
{
    FPickerTestWindow Host(SNullWidget::NullWidget());
    SWindow::FArguments WindowArgs;
    WindowArgs.ClientSize = {500, 600};
    auto Parent = Host.App().AddWindow(SNew<SWindow>(WindowArgs));
    std::vector<FString> Events;
    SDravikColorPicker::FArguments Args = WithTarget({0.1f, 0.2f, 0.3f, 1});
    Args.ParentWindow = Parent;
    Args.bCommitOnOkOnly = true;
    Args.OnCancel = FOnLinearColorCommitted::CreateLambda([&](FLinearColor C)
                                                          { Events.push_back("Cancel " + C.ToString()); });
    Args.OnParentWindowClosed = FOnWindowClosedEvent::CreateLambda([&](const std::shared_ptr<SWindow>&)
                                                                   { Events.push_back("Closed"); });
    {
        FPanel Panel(Args, false);
        // The host application lays out and draws the parent window, so the panel must be its
        // content before its buttons can be found and clicked.
        Parent->SetContent(Panel.Panel);
        Host.Frame(0.3f);
        EXPECT_TRUE(Host.FindText("确定")) << "a parent window shows the row";
        Panel.Panel->SetColorRgb({0.9f, 0, 0, 1}, false);
        EXPECT_TRUE(Panel.Commits.empty()) << "commit only on OK";
        Host.Click(*Host.FindText("取消"));
        EXPECT_THAT(Events, ElementsAre("Cancel " + FLinearColor(0.1f, 0.2f, 0.3f, 1).ToString(), "Closed"));
        EXPECT_EQ(Host.App().GetTopLevelWindows().size(), 1u);
    }
    // A window whose panel died first closes without reaching it.
    auto Second = Host.App().AddWindow(SNew<SWindow>(WindowArgs));
    Args.ParentWindow = Second;
    Events.clear();
    {
        FPanel Panel(Args, false);
    }
    Second->RequestDestroyWindow();
    EXPECT_TRUE(Events.empty());
}

// With the override bound, OK calls it instead of closing a window. OK commits the current colour
// once even though nothing was changed.
TEST(ColorPickerPanel, DestroyOverrideReplacesClosingTheWindow)
{
    int32 Overrides = 0;
    SDravikColorPicker::DestroyOverride = FSimpleDelegate::CreateLambda([&] { ++Overrides; });
    SDravikColorPicker::FArguments Args = WithTarget({0.1f, 0.2f, 0.3f, 1});
    Args.bHideEyeDropper = true; // shows the row without a parent window
    FPanel Panel(Args);
    Panel.Window->Frame(0.3f);
    Panel.Window->Click(*Panel.Window->FindText("确定"));
    EXPECT_EQ(Overrides, 1);
    ASSERT_EQ(Panel.Commits.size(), 1u);
    // A hidden eyedropper button stays in the widget tree and is collapsed, so the search still
    // finds it.
    EXPECT_TRUE(FindWidgets(Panel.Panel, "SDravikEyeDropperButton")[0]->GetVisibility() ==
                EVisibility::Collapsed);
    // The delegate is static and its lambda refers to a local of this test, so it must be unbound
    // before the test returns.
    SDravikColorPicker::DestroyOverride.Unbind();
}
