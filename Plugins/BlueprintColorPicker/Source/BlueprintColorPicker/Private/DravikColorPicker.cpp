/*
 * Keeps one colour in two forms, linear RGB and HSV, and lets the wheel, spectrum, sliders, hex
 * box and eyedropper edit it. The edits pass through SetColorHsv or SetColorRgb, which update both
 * forms and call ApplyColor; that decides whether OnCommit runs now or has to wait.
 * BeginInteraction and EndInteraction bracket a drag, and the latter delivers a colour held back
 * meanwhile. The child widgets read the colour back through attributes holding weak pointers.
 * Construct sets the state first and builds the layout last, because the builders read that state.
 */
#include "DravikColorPicker.h"

#include "DravikEyeDropperButton.h"
#include "Framework/MultiBoxBuilder.h"
#include "HAL/PlatformTime.h"
#include "Math/SrgbCurve.h"
#include "Misc/ConfigCacheIni.h"
#include "Misc/Paths.h"
#include "Styling/AppStyle.h"
#include <cfloat>
#include <cmath>

namespace
{
constexpr const char* SettingsSection = "ColorPickerUI";

struct FChannelTexts
{
    // Used by the horizontal rows; the vertical sliders take just the tooltip.
    const char* Label;
    const char* ToolTip;
};

// Texts of the channel rows, in EColorChannel order.
constexpr FChannelTexts ChannelTexts[] = {
    {"R", "红色"}, {"G", "绿色"},   {"B", "蓝色"}, {"A", "透明度"},
    {"H", "色相"}, {"S", "饱和度"}, {"V", "明度"},
};

constexpr const char* HexMenuTextSrgb = "十六进制 sRGB";
constexpr const char* HexMenuTextLinear = "十六进制线性";
constexpr const char* HexMenuToolTipSrgb =
    "使用 sRGB 编码表示当前颜色。\n该格式与网页开发和图像编辑软件中常用的十六进制颜色值一致。";
constexpr const char* HexMenuToolTipLinear =
    "使用线性颜色值表示当前颜色。\n线性十六进制值表示较暗颜色时精度较低。";
constexpr const char* SrgbCheckboxToolTip =
    "启用后，预览色块会使用 sRGB 编码校正显示颜色。\n禁用后，预览将显示未经校正的线性颜色。";
constexpr const char* SrgbCheckboxLabel = "sRGB 预览";
constexpr const char* OkButtonText = "确定";
constexpr const char* CancelButtonText = "取消";

// Guards both reading and writing of settings. Without a settings file the defaults apply and
// choices last no longer than the panel.
bool SettingsFileExists()
{
    return !GEditorPerProjectIni.empty() && FPaths::FileExists(GEditorPerProjectIni);
}

// Negative channels, and NaN, become 0; nothing exceeds the largest finite float.
float ClampChannel(float X)
{
    // Written as a negated test so that NaN, for which every comparison is false, also lands here.
    // X <= 0 would let it through.
    if (!(X > 0.0f))
    {
        return 0.0f;
    }
    // Turns infinity into the largest finite float. Values above 1 are kept, so bright HDR colours
    // survive.
    return X > FLT_MAX ? FLT_MAX : X;
}

FLinearColor ClampColor(const FLinearColor& C)
{
    return FLinearColor(ClampChannel(C.R), ClampChannel(C.G), ClampChannel(C.B), ClampChannel(C.A));
}

uint8 QuantiseLinear(float X)
{
    // Clamps to 0..1 and rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128, and 1.7 gives
    // 255.
    return static_cast<uint8>(std::trunc(std::min(std::max(X, 0.0f), 1.0f) * 255.0f + 0.5f));
}

// Eleven evenly spaced stops including both ends; index 5 is the midpoint. Alpha is interpolated
// together with the colour.
std::vector<FLinearColor> Ramp(const FLinearColor& Start, const FLinearColor& End)
{
    std::vector<FLinearColor> Stops;
    for (int32 Index = 0; Index <= 10; ++Index)
    {
        Stops.push_back(Start + (End - Start) * (Index * 0.1f));
    }
    return Stops;
}
} // namespace

// Static, so one binding redirects the closing of every panel in the process.
FSimpleDelegate SDravikColorPicker::DestroyOverride;

// Returned by reference so that the clock can be replaced. The one clock is shared by all panels,
// must return seconds and must stay callable, since ApplyColor calls it twice per commit.
TFunction<double()>& SDravikColorPicker::CommitClock()
{
    static TFunction<double()> Clock = [] { return FPlatformTime::Seconds(); };
    return Clock;
}

SDravikColorPicker::~SDravikColorPicker() = default;

// Works only once a shared_ptr owns the panel, so it can be used from Construct on but not in a
// constructor.
std::shared_ptr<SDravikColorPicker> SDravikColorPicker::SharedThis()
{
    return std::static_pointer_cast<SDravikColorPicker>(shared_from_this());
}

// Captured by the attribute lambdas of child widgets. A strong pointer there would form a cycle,
// panel to child to lambda to panel, and the panel would not be destroyed.
std::weak_ptr<SDravikColorPicker> SDravikColorPicker::WeakThis()
{
    return SharedThis();
}

void SDravikColorPicker::Construct(const FArguments& Args)
{
    bAlphaEnabled = Args.bAlphaEnabled;
    // These attributes are sampled once; a later change in what they are bound to does not reach
    // the panel.
    bCommitOnMouseUpOnly = Args.bCommitOnMouseUpOnly.Get();
    bCommitOnOkOnly = Args.bCommitOnOkOnly.Get();
    OnCommit = Args.OnCommit;
    OnCancel = Args.OnCancel;
    OnParentWindowClosed = Args.OnParentWindowClosed;
    OnPickBegin = Args.OnPickBegin;
    OnPickEnd = Args.OnPickEnd;
    ParentWindow = Args.ParentWindow.Get();
    DisplayGamma = Args.DisplayGamma;
    bInline = Args.bInline;
    bHideEyeDropper = Args.bHideEyeDropper;
    bClampChannels = Args.bClampChannels;

    ColorRgb = Args.TargetColor.Get();
    ColorHsv = ColorRgb.LinearRGBToHSV();
    // The colour that cancelling goes back to, kept apart because ColorHsv is animated and edited.
    OpeningColorHsv = ColorHsv;
    Mode = EColorPickerMode::Wheel;
    bClosedByButton = false;

    // Period 0 asks for a call on every tick.
    RegisterActiveTimer(0.0f,
                        FWidgetActiveTimerDelegate::CreateSP(SharedThis(), &SDravikColorPicker::AnimateOpen));
    if (std::shared_ptr<SWindow> Window = ParentWindow.lock())
    {
        // Weak: the panel may be gone before its window closes.
        Window->SetOnWindowClosed(
            FOnWindowClosed::CreateSP(SharedThis(), &SDravikColorPicker::OnParentWindowClosing));
    }

    bInteractive = false;
    bRefreshTooSlow = false;
    AnimElapsed = 0.0f;
    AnimEndHsv = ColorHsv;
    // The animation starts from transparent black with no saturation. Its starting hue is chosen
    // below so that hue takes the shorter way round.
    AnimStartHsv = FLinearColor(0, 0, 0, 0);
    // Hue 300 is 60 away from 360 but 300 away from 0, so it starts at 360. Hue 100 is nearer to 0
    // and keeps the start at 0.
    if (std::abs(360.0f - AnimEndHsv.R) < std::abs(0.0f - AnimEndHsv.R))
    {
        AnimStartHsv.R = 360.0f;
    }
    else if (std::abs(-360.0f - AnimEndHsv.R) < std::abs(0.0f - AnimEndHsv.R))
    {
        AnimStartHsv.R = -360.0f;
    }

    if (SettingsFileExists())
    {
        bool bWheelMode = true;
        GConfig->GetBool(SettingsSection, "bWheelMode", bWheelMode, GEditorPerProjectIni);
        Mode = bWheelMode ? EColorPickerMode::Wheel : EColorPickerMode::Spectrum;
        GConfig->GetBool(SettingsSection, "bSRGBEnabled", bSrgbPreview, GEditorPerProjectIni);
        bool bHexSrgb = true;
        GConfig->GetBool(SettingsSection, "bHexSRGB", bHexSrgb, GEditorPerProjectIni);
        HexMode = bHexSrgb ? EHexMode::Srgb : EHexMode::Linear;
    }
    // Comes after the settings are read, so the caller's choice wins over the saved one. It is not
    // written back.
    if (Args.SrgbPreviewOverride)
    {
        bSrgbPreview = *Args.SrgbPreviewOverride;
    }
    // Has to stay last: the builders read the alpha, clamp, inline, eyedropper and parent window
    // settings once, while creating the widgets.
    SetContent(bInline ? BuildInlineLayout() : BuildDefaultLayout());
}

// Blends from the start to the end colour over a quarter of a second. It writes the colour
// directly and does not call ApplyColor, so the owner gets no commits from the animation.
EActiveTimerReturnType SDravikColorPicker::AnimateOpen(double, float DeltaTime)
{
    if (AnimElapsed >= 0.25f)
    {
        return EActiveTimerReturnType::Continue;
    }
    // T uses the time before this tick. With ticks of 0.1 s, the first shows T = 0 and the second
    // T = 0.4; the third reaches 0.3 s and is replaced by the end colour.
    const float T = AnimElapsed / 0.25f;
    ColorHsv = AnimStartHsv + (AnimEndHsv - AnimStartHsv) * T;
    // Brings a hue blended outside the circle back into range: -20 becomes 340.
    if (ColorHsv.R < 0.0f)
    {
        ColorHsv.R += 360.0f;
    }
    else if (ColorHsv.R > 360.0f)
    {
        ColorHsv.R -= 360.0f;
    }
    AnimElapsed += DeltaTime;
    EActiveTimerReturnType Result = EActiveTimerReturnType::Continue;
    if (AnimElapsed >= 0.25f)
    {
        // The blend falls short of the end at this point, so the target is assigned exactly.
        ColorHsv = AnimEndHsv;
        Result = EActiveTimerReturnType::Stop;
    }
    ColorRgb = ColorHsv.HSVToLinearRGB();
    return Result;
}

// Returns true only when it cut a running animation short. OnWheelChanged depends on that result
// to know that the value and alpha it was given are stale.
bool SDravikColorPicker::EndOpeningAnimation()
{
    // A change by the user or the owner ends the animation at the colour the panel opened with, so
    // neither the change nor the end of its interaction carries an animated colour nobody chose.
    if (AnimElapsed < 0.25f)
    {
        // From now on AnimateOpen returns early and cannot overwrite the user's colour.
        AnimElapsed = 0.25f;
        ColorHsv = AnimEndHsv;
        ColorRgb = ColorHsv.HSVToLinearRGB();
        return true;
    }
    return false;
}

bool SDravikColorPicker::SetColorHsv(const FLinearColor& NewHsv, bool bForce)
{
    // Must come before the assignment, because it writes ColorHsv itself and would discard the new
    // colour.
    EndOpeningAnimation();
    // Stored as given, while the RGB form is derived and clamped. Hue and saturation therefore
    // survive when the value goes to 0, which black in RGB could not preserve.
    ColorHsv = NewHsv;
    ColorRgb = ClampColor(NewHsv.HSVToLinearRGB());
    return ApplyColor(bForce);
}

bool SDravikColorPicker::SetColorRgb(const FLinearColor& NewRgb, bool bForce)
{
    EndOpeningAnimation();
    ColorRgb = ClampColor(NewRgb);
    // HSV is recomputed from RGB, so a change to grey does not keep the previous hue.
    ColorHsv = ColorRgb.LinearRGBToHSV();
    return ApplyColor(bForce);
}

// Returns whether OnCommit was given its chance to run. The stored colour has changed in either
// case.
bool SDravikColorPicker::ApplyColor(bool bForce)
{
    // bForce overrides the mouse-up-only and too-slow conditions but not the OK-only one. With
    // OK-only set on a panel that is not inline, even a forced change waits for the OK button.
    if ((!bForce && (bCommitOnMouseUpOnly || bRefreshTooSlow)) || (bCommitOnOkOnly && !bInline))
    {
        return false;
    }
    const double Start = CommitClock()();
    CommitColor();
    const double End = CommitClock()();
    // A commit that took 0.15 s, for example, stops live updates. Further unforced changes are
    // held back until something commits directly, such as EndInteraction.
    if (End - Start > 0.1)
    {
        // Set after the commit, because CommitColor clears this flag.
        bRefreshTooSlow = true;
    }
    return true;
}

void SDravikColorPicker::CommitColor()
{
    // Each commit gives live updates another chance; ApplyColor sets the flag again if its commit
    // proves slow. Direct callers do no timing.
    bRefreshTooSlow = false;
    OnCommit.ExecuteIfBound(ColorRgb);
}

void SDravikColorPicker::BeginInteraction()
{
    // If an interaction is still open, it is closed first, so the owner sees begin and end calls
    // in pairs.
    if (bInteractive && OnPickEnd.IsBound())
    {
        OnPickEnd.Execute();
    }
    OnPickBegin.ExecuteIfBound();
    bInteractive = true;
}

// Closes a drag. The final colour is committed even if ApplyColor held back the changes leading to
// it, and before OnPickEnd, so the owner has it when the pick ends.
void SDravikColorPicker::EndInteraction()
{
    EndOpeningAnimation();
    bInteractive = false;
    if (!bCommitOnOkOnly || bInline)
    {
        CommitColor();
    }
    OnPickEnd.ExecuteIfBound();
}

void SDravikColorPicker::OnEyeDropperComplete(bool bCancelled)
{
    bInteractive = false;
    if (bCancelled)
    {
        // Forced, so the restored colour is also sent when live commits are off, unless the panel
        // waits for OK.
        SetColorHsv(OpeningColorHsv, true);
    }
    // The samples were applied unforced, so in these two modes the last one has not reached the
    // owner yet.
    if (bCommitOnMouseUpOnly || bRefreshTooSlow)
    {
        CommitColor();
    }
    OnPickEnd.ExecuteIfBound();
}

void SDravikColorPicker::OnWheelChanged(FLinearColor NewHsv)
{
    // The wheel picks hue and saturation; the value and alpha it passes are those it last painted,
    // which during the opening animation were animated ones.
    if (EndOpeningAnimation())
    {
        NewHsv.B = ColorHsv.B;
        NewHsv.A = ColorHsv.A;
    }
    // At value 0 every hue is black and a click on the wheel would show nothing. Starting from
    // black, picking hue 120 at full saturation therefore gives bright green.
    if (std::abs(NewHsv.B) <= 1e-8f)
    {
        NewHsv.B = 1.0f;
    }
    // The same for a fully transparent colour, which becomes opaque. Without alpha editing the
    // colour is forced to be opaque.
    if (!IsAlphaEnabled() || std::abs(NewHsv.A) <= 1e-8f)
    {
        NewHsv.A = 1.0f;
    }
    SetColorHsv(NewHsv, false);
}

// Unlike the wheel, this takes value and alpha as passed, so black can be picked here.
void SDravikColorPicker::OnSpectrumChanged(FLinearColor NewHsv)
{
    SetColorHsv(NewHsv, false);
}

void SDravikColorPicker::OnChannelChanged(float NewValue, EColorChannel Channel)
{
    EndOpeningAnimation();
    // Outside a drag, for instance for a typed number, no EndInteraction will follow to deliver
    // the colour, so the change is forced. During a drag the usual gate applies.
    const bool bForce = !bInteractive;
    // Skips changes of at most 1e-4, so a slider that reports back the value it was given causes
    // no new commit. The sliders' step of 0.001 is well above that.
    auto Changed = [&](float& Component)
    {
        if (std::abs(NewValue - Component) <= 1e-4f)
        {
            return false;
        }
        Component = NewValue;
        return true;
    };
    switch (Channel)
    {
    case EColorChannel::Red:
    case EColorChannel::Green:
    case EColorChannel::Blue:
    case EColorChannel::Alpha:
    {
        FLinearColor Rgb = ColorRgb;
        // The channel number indexes this array, so its order must follow the enum: red, green,
        // blue, alpha.
        float* Components[] = {&Rgb.R, &Rgb.G, &Rgb.B, &Rgb.A};
        if (Changed(*Components[static_cast<int32>(Channel)]))
        {
            SetColorRgb(Rgb, bForce);
        }
        break;
    }
    case EColorChannel::Hue:
    {
        // Wraps the angle before it is compared: 370 becomes 10 and 360 becomes 0. Changed
        // captures NewValue by reference and so sees the wrapped number.
        NewValue = std::fmod(NewValue, 360.0f);
        FLinearColor Hsv = ColorHsv;
        if (Changed(Hsv.R))
        {
            SetColorHsv(Hsv, bForce);
        }
        break;
    }
    case EColorChannel::Saturation:
    case EColorChannel::Value:
    {
        // Edited in HSV rather than through RGB, so the hue is still there after saturation or
        // value has been pulled down to 0.
        FLinearColor Hsv = ColorHsv;
        if (Changed(Channel == EColorChannel::Saturation ? Hsv.G : Hsv.B))
        {
            SetColorHsv(Hsv, bForce);
        }
        break;
    }
    }
}

// Feeds the sliders through their attributes. Hue, saturation and value come from the stored HSV,
// not from RGB, so the hue slider stays put while the colour is grey or black.
float SDravikColorPicker::GetChannelValue(EColorChannel Channel) const
{
    switch (Channel)
    {
    case EColorChannel::Red:
        return ColorRgb.R;
    case EColorChannel::Green:
        return ColorRgb.G;
    case EColorChannel::Blue:
        return ColorRgb.B;
    case EColorChannel::Alpha:
        return ColorRgb.A;
    case EColorChannel::Hue:
        return ColorHsv.R;
    case EColorChannel::Saturation:
        return ColorHsv.G;
    case EColorChannel::Value:
        return ColorHsv.B;
    }
    return 0.0f;
}

// Colours behind a slider. The RGB and hue ramps are fixed; those for alpha, saturation and value
// follow the current colour.
std::vector<FLinearColor> SDravikColorPicker::GetGradientColors(EColorChannel Channel) const
{
    const float H = ColorHsv.R;
    const float S = ColorHsv.G;
    const float V = ColorHsv.B;
    switch (Channel)
    {
    case EColorChannel::Red:
        return Ramp(FLinearColor(0, 0, 0, 1), FLinearColor(1, 0, 0, 1));
    case EColorChannel::Green:
        return Ramp(FLinearColor(0, 0, 0, 1), FLinearColor(0, 1, 0, 1));
    case EColorChannel::Blue:
        return Ramp(FLinearColor(0, 0, 0, 1), FLinearColor(0, 0, 1, 1));
    case EColorChannel::Alpha:
        // Runs from transparent black to the current colour at full opacity.
        return Ramp(FLinearColor(0, 0, 0, 0), FLinearColor(H, S, V, 1).HSVToLinearRGB());
    case EColorChannel::Saturation:
        // Uses value 1 instead of the current one, so the ramp stays readable for dark colours:
        // white to the pure hue.
        return Ramp(FLinearColor(H, 0, 1, 1).HSVToLinearRGB(), FLinearColor(H, 1, 1, 1).HSVToLinearRGB());
    case EColorChannel::Value:
        return Ramp(FLinearColor(H, S, 0, 1).HSVToLinearRGB(), FLinearColor(H, S, 1, 1).HSVToLinearRGB());
    case EColorChannel::Hue:
    {
        std::vector<FLinearColor> Stops;
        for (int32 Index = 0; Index < 10; ++Index)
        {
            // Nine hues 40 degrees apart, 0 to 320, and then index 9 wraps to 0, so the ramp ends
            // in red as it began.
            Stops.push_back(FLinearColor(static_cast<float>((Index % 9) * 40), 1, 1, 1).HSVToLinearRGB());
        }
        return Stops;
    }
    }
    return {};
}

FReply SDravikColorPicker::OnColorAreaMouseDown(const FGeometry&, const FPointerEvent& MouseEvent)
{
    // Other buttons are left unhandled; the right button swaps wheel and spectrum. The new mode is
    // not saved to the settings.
    if (MouseEvent.GetEffectingButton() != EKeys::RightMouseButton)
    {
        return FReply::Unhandled();
    }
    Mode = Mode == EColorPickerMode::Wheel ? EColorPickerMode::Spectrum : EColorPickerMode::Wheel;
    return FReply::Handled();
}

FString SDravikColorPicker::GetHexText() const
{
    // Linear mode scales the channels straight to bytes, so 0.5 shows as 80. The sRGB mode encodes
    // first and gives a higher byte for the same mid grey.
    const FColor Bytes = HexMode == EHexMode::Linear
                             ? FColor(QuantiseLinear(ColorRgb.R), QuantiseLinear(ColorRgb.G),
                                      QuantiseLinear(ColorRgb.B), QuantiseLinear(ColorRgb.A))
                             : ColorRgb.ToFColorSRGB();
    return Bytes.ToHex();
}

void SDravikColorPicker::OnHexCommitted(const FString& Text, ETextCommit::Type CommitType)
{
    // Other ways of ending the edit leave the colour alone, and so does an emptied box.
    if (Text.empty() || (CommitType != ETextCommit::OnEnter && CommitType != ETextCommit::OnUserMovedFocus))
    {
        return;
    }
    // Has to precede the comparison below, since GetHexText reads the colour that the animation is
    // still changing.
    EndOpeningAnimation();
    // The box shows the current colour in 8 bits: taking its unchanged text back would round the colour.
    if (Text == GetHexText())
    {
        return;
    }
    const FColor Bytes = FColor::FromHex(Text);
    FLinearColor Color(Bytes.R / 255.0f, Bytes.G / 255.0f, Bytes.B / 255.0f, Bytes.A / 255.0f);
    // The typed digits are encoded values, so they are decoded to linear. Alpha is left out
    // because the sRGB curve applies to colour channels only.
    if (HexMode == EHexMode::Srgb)
    {
        Color.R = FSrgbCurve::Decode(Color.R);
        Color.G = FSrgbCurve::Decode(Color.G);
        Color.B = FSrgbCurve::Decode(Color.B);
    }
    SetColorRgb(Color, false);
}

// Changes how the hex text is written and read; the colour itself stays the same and nothing is
// committed.
void SDravikColorPicker::SetHexMode(EHexMode NewMode)
{
    HexMode = NewMode;
    if (SettingsFileExists())
    {
        // Stored as a flag that is true for sRGB, as Construct reads it back.
        GConfig->SetBool(SettingsSection, "bHexSRGB", NewMode == EHexMode::Srgb, GEditorPerProjectIni);
    }
}

// Affects just how the sliders draw their colours, not the colour that is committed.
void SDravikColorPicker::OnSrgbPreviewChanged(ECheckBoxState::Type NewState)
{
    bSrgbPreview = NewState == ECheckBoxState::Checked;
    if (SettingsFileExists())
    {
        GConfig->SetBool(SettingsSection, "bSRGBEnabled", bSrgbPreview, GEditorPerProjectIni);
    }
}

// An owner that bound OnCancel receives the opening colour and decides what to do with it; the
// panel's own colour then stays as it is. Otherwise the panel goes back to it with a forced
// change.
void SDravikColorPicker::RevertColor()
{
    if (OnCancel.IsBound())
    {
        OnCancel.Execute(OpeningColorHsv.HSVToLinearRGB());
    }
    else
    {
        SetColorHsv(OpeningColorHsv, true);
    }
}

// The override takes precedence over the window. A panel with neither an override nor a living
// window closes nothing.
void SDravikColorPicker::CloseParentWindow()
{
    if (DestroyOverride.IsBound())
    {
        DestroyOverride.Execute();
    }
    else if (std::shared_ptr<SWindow> Window = ParentWindow.lock())
    {
        Window->RequestDestroyWindow();
    }
}

FReply SDravikColorPicker::OnOkClicked()
{
    // Set before the window is closed, because OnParentWindowClosing would otherwise take the
    // closing for a cancel and undo the accepted colour.
    bClosedByButton = true;
    // Called directly rather than through ApplyColor, which in OK-only mode would refuse to
    // commit.
    CommitColor();
    CloseParentWindow();
    return FReply::Handled();
}

FReply SDravikColorPicker::OnCancelClicked()
{
    // Keeps OnParentWindowClosing from reverting a second time.
    bClosedByButton = true;
    RevertColor();
    CloseParentWindow();
    return FReply::Handled();
}

void SDravikColorPicker::OnParentWindowClosing(const std::shared_ptr<SWindow>& Window)
{
    // A window closed in the middle of a drag gets no EndInteraction first, so the pick is ended
    // here to match its begin.
    if (bInteractive && OnPickEnd.IsBound())
    {
        OnPickEnd.Execute();
        bInteractive = false;
    }
    OnParentWindowClosed.ExecuteIfBound(Window);
    // In OK-only mode, closing the window by other means than the buttons counts as a cancel. In
    // the other modes changes are committed as they are made, and closing keeps them.
    if (!bClosedByButton && bCommitOnOkOnly)
    {
        RevertColor();
    }
}

// ---- Layout

std::shared_ptr<SWidget> SDravikColorPicker::MakeColorWheel()
{
    const std::weak_ptr<SDravikColorPicker> Weak = WeakThis();
    SColorWheel::FArguments Args;
    // Evaluated when the wheel asks for its colour, so edits from other controls show up without
    // any notification. If the panel is gone, a default colour is returned.
    Args.SelectedColor = TAttribute<FLinearColor>::Create(
        [Weak]
        {
            const auto Self = Weak.lock();
            return Self ? Self->ColorHsv : FLinearColor();
        });
    Args.OnValueChanged =
        FOnLinearColorValueChanged::CreateSP(SharedThis(), &SDravikColorPicker::OnWheelChanged);
    Args.OnMouseCaptureBegin = FSimpleDelegate::CreateSP(SharedThis(), &SDravikColorPicker::BeginInteraction);
    Args.OnMouseCaptureEnd = FSimpleDelegate::CreateSP(SharedThis(), &SDravikColorPicker::EndInteraction);
    Args.Visibility = TAttribute<EVisibility>::Create(
        [Weak]
        {
            const auto Self = Weak.lock();
            // An inline panel has no spectrum, so its wheel ignores the mode. Hidden, unlike
            // Collapsed, keeps the space, so switching modes does not move the layout.
            return !Self || Self->bInline || Self->Mode == EColorPickerMode::Wheel ? EVisibility::Visible
                                                                                   : EVisibility::Hidden;
        });
    return SNew<SColorWheel>(Args);
}

std::shared_ptr<SWidget> SDravikColorPicker::MakeChannelSlider(EColorChannel Channel)
{
    // The channel indexes ChannelTexts below, so a number past the last channel must not get
    // through.
    if (static_cast<int32>(Channel) > static_cast<int32>(EColorChannel::Value))
    {
        return SNullWidget::NullWidget();
    }
    const std::weak_ptr<SDravikColorPicker> Weak = WeakThis();
    const bool bHue = Channel == EColorChannel::Hue;
    SDravikColorSlider::FArguments Args;
    Args.Orientation = Orient_Vertical;
    Args.ToolTipText = FString(ChannelTexts[static_cast<int32>(Channel)].ToolTip);
    Args.MinSliderValue = 0.0f;
    // Stays just below 360, because OnChannelChanged wraps 360 to 0 and the handle would jump from
    // one end to the other.
    Args.MaxSliderValue = bHue ? 359.999f : 1.0f;
    Args.Delta = bHue ? 1.0f : 0.001f;
    // Hue is an angle with a fixed range; the other channels may exceed 1.
    Args.SupportDynamicSliderMaxValue = !bHue;
    Args.bAlphaBackground = Channel == EColorChannel::Alpha;
    Args.bUseSrgb = TAttribute<bool>::Create(
        [Weak]
        {
            const auto Self = Weak.lock();
            return Self && Self->bSrgbPreview;
        });
    Args.GradientColors = TAttribute<std::vector<FLinearColor>>::Create(
        [Weak, Channel]
        {
            const auto Self = Weak.lock();
            return Self ? Self->GetGradientColors(Channel) : std::vector<FLinearColor>();
        });
    Args.Value = TAttribute<float>::Create(
        [Weak, Channel]
        {
            const auto Self = Weak.lock();
            return Self ? Self->GetChannelValue(Channel) : 0.0f;
        });
    Args.Visibility = TAttribute<EVisibility>::Create(
        [Weak]
        {
            const auto Self = Weak.lock();
            return !Self || Self->bInline || Self->Mode == EColorPickerMode::Wheel
                       ? EVisibility::SelfHitTestInvisible
                       : EVisibility::Hidden;
        });
    Args.OnBeginSliderMovement =
        FSimpleDelegate::CreateSP(SharedThis(), &SDravikColorPicker::BeginInteraction);
    Args.OnEndSliderMovement = FSimpleDelegate::CreateSP(SharedThis(), &SDravikColorPicker::EndInteraction);
    // A lambda rather than a bound method, because the slider reports just a number and the
    // channel has to be added.
    Args.OnValueChanged =
        FOnFloatValueChanged::CreateWeakLambda(Weak,
                                               [Weak, Channel](float NewValue)
                                               {
                                                   if (const auto Self = Weak.lock())
                                                   {
                                                       Self->OnChannelChanged(NewValue, Channel);
                                                   }
                                               });
    return SNew<SDravikColorSlider>(Args);
}

std::shared_ptr<SWidget> SDravikColorPicker::MakeChannelRow(EColorChannel Channel)
{
    // A disabled alpha channel yields the null widget, so callers can add the result to a slot
    // without checking.
    if (static_cast<int32>(Channel) > static_cast<int32>(EColorChannel::Value) ||
        (Channel == EColorChannel::Alpha && !IsAlphaEnabled()))
    {
        return SNullWidget::NullWidget();
    }
    const std::weak_ptr<SDravikColorPicker> Weak = WeakThis();
    const bool bHue = Channel == EColorChannel::Hue;
    SDravikColorSlider::FArguments Args;
    Args.Orientation = Orient_Horizontal;
    Args.Label = FString(ChannelTexts[static_cast<int32>(Channel)].Label);
    Args.ToolTipText = FString(ChannelTexts[static_cast<int32>(Channel)].ToolTip);
    Args.MinValue = 0.0f;
    // Limits the value itself, apart from the slider's span of 0 to 1 below. Without clamping, a
    // channel may hold an HDR value such as 4.
    Args.MaxValue = bClampChannels ? 1.0f : FLT_MAX;
    Args.MinSliderValue = 0.0f;
    Args.MaxSliderValue = bHue ? 359.999f : 1.0f;
    Args.Delta = bHue ? 1.0f : 0.001f;
    Args.SupportDynamicSliderMaxValue = !bHue;
    Args.bAlphaBackground = Channel == EColorChannel::Alpha;
    Args.bUseSrgb = TAttribute<bool>::Create(
        [Weak]
        {
            const auto Self = Weak.lock();
            return Self && Self->bSrgbPreview;
        });
    Args.GradientColors = TAttribute<std::vector<FLinearColor>>::Create(
        [Weak, Channel]
        {
            const auto Self = Weak.lock();
            return Self ? Self->GetGradientColors(Channel) : std::vector<FLinearColor>();
        });
    Args.Value = TAttribute<float>::Create(
        [Weak, Channel]
        {
            const auto Self = Weak.lock();
            return Self ? Self->GetChannelValue(Channel) : 0.0f;
        });
    Args.OnBeginSliderMovement =
        FSimpleDelegate::CreateSP(SharedThis(), &SDravikColorPicker::BeginInteraction);
    Args.OnEndSliderMovement = FSimpleDelegate::CreateSP(SharedThis(), &SDravikColorPicker::EndInteraction);
    // Dragging the number field counts as an interaction too, so it gets the same begin and end
    // calls as the slider.
    Args.OnSpinBeginSliderMovement =
        FSimpleDelegate::CreateSP(SharedThis(), &SDravikColorPicker::BeginInteraction);
    Args.OnSpinEndSliderMovement =
        FSimpleDelegate::CreateSP(SharedThis(), &SDravikColorPicker::EndInteraction);
    Args.OnValueChanged =
        FOnFloatValueChanged::CreateWeakLambda(Weak,
                                               [Weak, Channel](float NewValue)
                                               {
                                                   if (const auto Self = Weak.lock())
                                                   {
                                                       Self->OnChannelChanged(NewValue, Channel);
                                                   }
                                               });
    return SNew<SDravikColorSlider>(Args);
}

std::shared_ptr<SWidget> SDravikColorPicker::MakeHexModeMenu()
{
    const std::weak_ptr<SDravikColorPicker> Weak = WeakThis();
    FMenuBuilder Menu(true);
    // Entry is captured by value, so each menu item keeps its own mode after the loop has ended.
    for (const EHexMode Entry : {EHexMode::Srgb, EHexMode::Linear})
    {
        FUIAction Action;
        Action.ExecuteAction = FSimpleDelegate::CreateWeakLambda(Weak,
                                                                 [Weak, Entry]
                                                                 {
                                                                     if (const auto Self = Weak.lock())
                                                                     {
                                                                         Self->SetHexMode(Entry);
                                                                     }
                                                                 });
        Action.GetActionCheckState =
            FIsActionChecked::CreateWeakLambda(Weak,
                                               [Weak, Entry]
                                               {
                                                   const auto Self = Weak.lock();
                                                   // Looked up from the current mode, which makes the
                                                   // two entries behave as a radio pair.
                                                   return Self && Self->HexMode == Entry;
                                               });
        const bool bSrgb = Entry == EHexMode::Srgb;
        Menu.AddMenuEntry(bSrgb ? HexMenuTextSrgb : HexMenuTextLinear,
                          bSrgb ? HexMenuToolTipSrgb : HexMenuToolTipLinear, Action,
                          EUserInterfaceActionType::RadioButton);
    }
    return Menu.MakeWidget();
}

std::shared_ptr<SWidget> SDravikColorPicker::BuildDefaultLayout()
{
    const std::weak_ptr<SDravikColorPicker> Weak = WeakThis();
    const FSlateFontInfo SmallFont = FAppStyle::GetFontStyle("ColorPicker.SmallFont");

    // 1. Colour area: wheel with the S and V bars, or the spectrum, in the same place.
    auto WheelLayer = SNew<SHorizontalBox>(SHorizontalBox::FArguments{});
    // Fixed at 200, the height given to the spectrum below, so the two views swap in the same
    // place.
    WheelLayer->AddSlot(SHorizontalBox::Slot(MakeColorWheel()).MinMax(200, 200));
    WheelLayer->AddSlot(
        SHorizontalBox::Slot(MakeChannelSlider(EColorChannel::Saturation)).Padding(FMargin(20, 0, 0, 0)));
    WheelLayer->AddSlot(
        SHorizontalBox::Slot(MakeChannelSlider(EColorChannel::Value)).Padding(FMargin(20, 0, 0, 0)));

    SColorSpectrum::FArguments SpectrumArgs;
    SpectrumArgs.SelectedColor = TAttribute<FLinearColor>::Create(
        [Weak]
        {
            const auto Self = Weak.lock();
            return Self ? Self->ColorHsv : FLinearColor();
        });
    SpectrumArgs.OnValueChanged =
        FOnLinearColorValueChanged::CreateSP(SharedThis(), &SDravikColorPicker::OnSpectrumChanged);
    SpectrumArgs.OnMouseCaptureBegin =
        FSimpleDelegate::CreateSP(SharedThis(), &SDravikColorPicker::BeginInteraction);
    SpectrumArgs.OnMouseCaptureEnd =
        FSimpleDelegate::CreateSP(SharedThis(), &SDravikColorPicker::EndInteraction);
    SBox::FArguments SpectrumBox;
    SpectrumBox.WidthOverride = 304;
    SpectrumBox.HeightOverride = 200;
    SpectrumBox.Content = SNew<SColorSpectrum>(SpectrumArgs);
    SpectrumBox.Visibility = TAttribute<EVisibility>::Create(
        [Weak]
        {
            const auto Self = Weak.lock();
            // The opposite of the wheel's condition, so in this layout one of the two is shown and
            // the other hidden.
            return Self && Self->Mode == EColorPickerMode::Spectrum ? EVisibility::SelfHitTestInvisible
                                                                    : EVisibility::Hidden;
        });
    // Both views exist from the start and lie on top of each other; changing Mode alone switches
    // them.
    auto AreaLayers = SNew<SOverlay>(SOverlay::FArguments{});
    AreaLayers->AddSlot(SOverlay::Slot(WheelLayer));
    // Aligned, so the spectrum keeps its size when the panel is wider than the colour area.
    AreaLayers->AddSlot(SOverlay::Slot(SNew<SBox>(SpectrumBox)).HAlign(HAlign_Left).VAlign(VAlign_Top));
    SBorder::FArguments AreaArgs;
    AreaArgs.Content = AreaLayers;
    AreaArgs.BorderImage = FAppStyle::GetBrush("NoBorder");
    AreaArgs.Padding = FMargin(0);
    // The border around both views receives the right click, so the swap works from either of
    // them.
    AreaArgs.OnMouseButtonDown =
        FPointerEventHandler::CreateSP(SharedThis(), &SDravikColorPicker::OnColorAreaMouseDown);
    auto ColorArea = SNew<SBorder>(AreaArgs);

    // 2. Channel rows, hex entry, eyedropper and the sRGB switch.
    auto Rows = SNew<SVerticalBox>(SVerticalBox::FArguments{});
    // Added outside the loop because the first row has no gap above it; the others get 8 units.
    Rows->AddSlot(SVerticalBox::Slot(MakeChannelRow(EColorChannel::Red)));
    for (const EColorChannel Channel : {EColorChannel::Green, EColorChannel::Blue, EColorChannel::Alpha})
    {
        Rows->AddSlot(SVerticalBox::Slot(MakeChannelRow(Channel)).Padding(FMargin(0, 8, 0, 0)));
    }
    STextBlock::FArguments HexLabel;
    // Bound rather than fixed, so the button's text follows a choice made in its menu.
    HexLabel.Text = TAttribute<FString>::Create(
        [Weak]
        {
            const auto Self = Weak.lock();
            return FString(Self && Self->HexMode == EHexMode::Linear ? HexMenuTextLinear : HexMenuTextSrgb);
        });
    HexLabel.Font = SmallFont;
    SComboButton::FArguments ComboArgs;
    ComboArgs.ButtonContent = SNew<STextBlock>(HexLabel);
    ComboArgs.ComboButtonStyle = &FAppStyle::GetButtonStyle("ColorPicker.HexMode");
    ComboArgs.OnGetMenuContent = FOnGetContent::CreateSP(SharedThis(), &SDravikColorPicker::MakeHexModeMenu);
    SEditableTextBox::FArguments HexArgs;
    HexArgs.Text = TAttribute<FString>::Create(
        [Weak]
        {
            const auto Self = Weak.lock();
            return Self ? Self->GetHexText() : FString();
        });
    HexArgs.Font = SmallFont;
    HexArgs.Padding = FMargin(8, 4, 8, 4);
    HexArgs.MinDesiredWidth = 109;
    HexArgs.OnTextCommitted = FOnTextCommitted::CreateSP(SharedThis(), &SDravikColorPicker::OnHexCommitted);
    auto HexRow = SNew<SHorizontalBox>(SHorizontalBox::FArguments{});
    HexRow->AddSlot(SHorizontalBox::Slot(SNew<SComboButton>(ComboArgs)));
    HexRow->AddSlot(SHorizontalBox::Slot(SNew<SEditableTextBox>(HexArgs)));
    Rows->AddSlot(SVerticalBox::Slot(HexRow).Padding(FMargin(0, 8, 0, 0)).MinMax(20, 20));

    SDravikEyeDropperButton::FArguments DropperArgs;
    DropperArgs.OnValueChanged =
        FOnEyeDropperValueChanged::CreateWeakLambda(Weak,
                                                    [Weak](FLinearColor Sample)
                                                    {
                                                        if (const auto Self = Weak.lock())
                                                        {
                                                            // Unforced, so samples can be held back while the
                                                            // pick runs; OnEyeDropperComplete then delivers the
                                                            // last one.
                                                            Self->SetColorRgb(Sample, false);
                                                        }
                                                    });
    DropperArgs.OnBegin = FSimpleDelegate::CreateSP(SharedThis(), &SDravikColorPicker::BeginInteraction);
    // Uses its own handler instead of EndInteraction, because a pick can be cancelled and must
    // then restore the opening colour.
    DropperArgs.OnComplete =
        FOnEyeDropperComplete::CreateSP(SharedThis(), &SDravikColorPicker::OnEyeDropperComplete);
    DropperArgs.DisplayGamma = DisplayGamma;
    DropperArgs.Visibility = bHideEyeDropper ? EVisibility::Collapsed : EVisibility::Visible;
    STextBlock::FArguments SrgbLabel;
    SrgbLabel.Text = FString(SrgbCheckboxLabel);
    SCheckBox::FArguments SrgbArgs;
    SrgbArgs.Content = SNew<STextBlock>(SrgbLabel);
    SrgbArgs.ToolTipText = FString(SrgbCheckboxToolTip);
    SrgbArgs.IsChecked = TAttribute<ECheckBoxState::Type>::Create(
        [Weak]
        {
            const auto Self = Weak.lock();
            return Self && Self->bSrgbPreview ? ECheckBoxState::Checked : ECheckBoxState::Unchecked;
        });
    SrgbArgs.OnCheckStateChanged =
        FOnCheckStateChanged::CreateSP(SharedThis(), &SDravikColorPicker::OnSrgbPreviewChanged);
    auto SideColumn = SNew<SVerticalBox>(SVerticalBox::FArguments{});
    SideColumn->AddSlot(SVerticalBox::Slot(SNew<SDravikEyeDropperButton>(DropperArgs)));
    SideColumn->AddSlot(SVerticalBox::Slot(SNew<SCheckBox>(SrgbArgs)).Padding(FMargin(0, 8, 0, 0)));
    SBox::FArguments SideBox;
    SideBox.WidthOverride = 90;
    SideBox.HAlign = HAlign_Left;
    SideBox.Content = SideColumn;

    auto Controls = SNew<SHorizontalBox>(SHorizontalBox::FArguments{});
    Controls->AddSlot(SHorizontalBox::Slot(Rows));
    Controls->AddSlot(SHorizontalBox::Slot(SNew<SBox>(SideBox)).Padding(FMargin(16, 0, 0, 0)));

    // 3. The panel's own OK and Cancel, for a panel in its own window.
    auto MakeButton = [&](const char* Text, FOnClicked OnClicked)
    {
        SButton::FArguments ButtonArgs;
        ButtonArgs.Text = Text;
        ButtonArgs.ContentPadding = FAppStyle::GetMargin("StandardDialog.ContentPadding");
        ButtonArgs.HAlign = HAlign_Center;
        ButtonArgs.VAlign = VAlign_Center;
        ButtonArgs.OnClicked = std::move(OnClicked);
        return SNew<SButton>(ButtonArgs);
    };
    SUniformGridPanel::FArguments GridArgs;
    GridArgs.SlotPadding = FAppStyle::GetMargin("StandardDialog.SlotPadding");
    GridArgs.MinDesiredSlotWidth = FAppStyle::GetFloat("StandardDialog.MinDesiredSlotWidth");
    GridArgs.MinDesiredSlotHeight = FAppStyle::GetFloat("StandardDialog.MinDesiredSlotHeight");
    // Decided once, here, so the parent window must already be set when the layout is built. The
    // buttons also appear without a window if the eyedropper is hidden.
    GridArgs.Visibility = !ParentWindow.expired() || bHideEyeDropper ? EVisibility::SelfHitTestInvisible
                                                                     : EVisibility::Collapsed;
    SUniformGridPanel::FSlot OkSlot;
    OkSlot.Widget =
        MakeButton(OkButtonText, FOnClicked::CreateSP(SharedThis(), &SDravikColorPicker::OnOkClicked));
    SUniformGridPanel::FSlot CancelSlot;
    CancelSlot.Widget = MakeButton(CancelButtonText,
                                   FOnClicked::CreateSP(SharedThis(), &SDravikColorPicker::OnCancelClicked));
    CancelSlot.Column = 1;
    GridArgs.Slots = {OkSlot, CancelSlot};

    auto Layout = SNew<SVerticalBox>(SVerticalBox::FArguments{});
    Layout->AddSlot(SVerticalBox::Slot(ColorArea));
    Layout->AddSlot(SVerticalBox::Slot(Controls).Padding(FMargin(0, 16, 0, 0)));
    Layout->AddSlot(SVerticalBox::Slot(SNew<SUniformGridPanel>(GridArgs)).Padding(FMargin(0, 16, 0, 0)));
    return Layout;
}

// The compact form: wheel and vertical sliders, without spectrum, hex box, eyedropper or buttons.
// With no OK button here, the inline panel is exempt from the OK-only rule in ApplyColor and
// EndInteraction.
std::shared_ptr<SWidget> SDravikColorPicker::BuildInlineLayout()
{
    auto Row = SNew<SHorizontalBox>(SHorizontalBox::FArguments{});
    Row->AddSlot(SHorizontalBox::Slot(MakeColorWheel()));
    Row->AddSlot(
        SHorizontalBox::Slot(MakeChannelSlider(EColorChannel::Saturation)).Padding(FMargin(8, 0, 0, 0)));
    Row->AddSlot(SHorizontalBox::Slot(MakeChannelSlider(EColorChannel::Value)).Padding(FMargin(8, 0, 0, 0)));
    // Checked while building; the slider is not added later if alpha editing is switched on.
    if (IsAlphaEnabled())
    {
        Row->AddSlot(
            SHorizontalBox::Slot(MakeChannelSlider(EColorChannel::Alpha)).Padding(FMargin(8, 0, 0, 0)));
    }
    return Row;
}
