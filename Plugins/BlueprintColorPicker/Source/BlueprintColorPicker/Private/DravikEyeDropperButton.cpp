/*
 * Runs a screen colour picker from a button: a left click starts picking and captures the mouse,
 * and a tick callback then reports the pixel under the cursor while the pointer is outside the
 * button. Another button release, Escape or a loss of capture while sampling ends it. Three flags
 * hold the state: whether picking is on, whether the pointer has left the button, and whether it
 * has come back. The cursor widget and the saved viewport flag are shared by all buttons. Each
 * ending clears the flags before giving up capture, so that completion is reported once.
 */
#include "DravikEyeDropperButton.h"

#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "Framework/SlateApplication.h"
#include "HAL/PlatformApplicationMisc.h"
#include "Styling/AppStyle.h"

namespace
{
constexpr const char* EyeDropperToolTip = "启用吸管，从任意窗口中拾取像素颜色。";
constexpr const char* EscapeCue = "Esc";
constexpr const char* EscapeCueToolTip = "按 Esc 键停止吸管。";

// A function-local static, created on first use and handed out by reference so that the caller can
// fill it in. All the buttons share the one widget.
std::shared_ptr<SWidget>& CursorWidgetStorage()
{
    static std::shared_ptr<SWidget> Widget;
    return Widget;
}

// The viewport client's software-cursor flag from before the first picking, while picking lasts.
std::optional<bool>& SavedSoftwareCursorFlag()
{
    static std::optional<bool> Saved;
    return Saved;
}

// Asks for the cursor to be worked out again at once, since picking can start or stop without any
// mouse movement.
void RequestCursorQuery()
{
    if (FSlateApplication::IsInitialized())
    {
        FSlateApplication::Get().QueryCursor();
    }
}
} // namespace

std::shared_ptr<SWidget> SDravikEyeDropperButton::EyeDropperCursorWidget()
{
    std::shared_ptr<SWidget>& Widget = CursorWidgetStorage();
    if (!Widget)
    {
        SImage::FArguments ImageArgs;
        ImageArgs.Image = FAppStyle::GetBrush("ColorPicker.EyeDropperLarge");
        auto Overlay = SNew<SOverlay>(SOverlay::FArguments{});
        Overlay->AddSlot(SOverlay::Slot(SNew<SImage>(ImageArgs))
                             .HAlign(HAlign_Left)
                             .VAlign(VAlign_Top)
                             .Padding(FMargin(15, 1, 0, 0)));
        SBox::FArguments BoxArgs;
        BoxArgs.WidthOverride = 32;
        BoxArgs.HeightOverride = 32;
        BoxArgs.Content = Overlay;
        Widget = SNew<SBox>(BoxArgs);
    }
    return Widget;
}

// Switches the viewport's eye dropper cursor on or off, and does nothing without a game viewport.
void SDravikEyeDropperButton::SetEyeDropperCursor(bool bOn)
{
    UGameViewportClient* Client = GEngine ? GEngine->GameViewport : nullptr;
    if (!Client)
    {
        return;
    }
    std::optional<bool>& Saved = SavedSoftwareCursorFlag();
    if (bOn)
    {
        // Saved only when empty, so a second switch-on cannot overwrite the original with the true
        // set below. If the flag began as false, on, on, off still restores false.
        if (!Saved)
        {
            Saved = Client->bUseSoftwareCursorWidgets;
        }
        Client->AddSoftwareCursorFromSlateWidget(EMouseCursor::EyeDropper, EyeDropperCursorWidget());
        Client->bUseSoftwareCursorWidgets = true;
    }
    else
    {
        Client->AddSoftwareCursorFromSlateWidget(EMouseCursor::EyeDropper, nullptr);
        if (Saved)
        {
            Client->bUseSoftwareCursorWidgets = *Saved;
            Saved.reset();
        }
    }
}

void SDravikEyeDropperButton::Construct(const FArguments& Args)
{
    OnValueChanged = Args.OnValueChanged;
    OnBegin = Args.OnBegin;
    OnComplete = Args.OnComplete;
    DisplayGamma = Args.DisplayGamma;
    // Needs the widget to be owned by a shared_ptr already; otherwise this weak pointer is empty,
    // and the lambdas below would treat the button as gone.
    std::weak_ptr<SWidget> WeakSelf = weak_from_this();

    SImage::FArguments ImageArgs;
    ImageArgs.Image = FAppStyle::GetBrush("ColorPicker.EyeDropperLarge");
    ImageArgs.ToolTipText = FString(EyeDropperToolTip);
    ImageArgs.ColorAndOpacity = TAttribute<FLinearColor>::Create(
        [this, WeakSelf]
        {
            // The expiry test must stay first: the short circuit keeps the rest from touching this
            // after the button is destroyed.
            if (!WeakSelf.expired() && HasMouseCapture() && bActive)
            {
                return FLinearColor(0.3f, 0.3f, 0.3f, 1.0f);
            }
            return FAppStyle::GetSlateColor("Foreground");
        });
    STextBlock::FArguments CueArgs;
    CueArgs.Text = FString(EscapeCue);
    CueArgs.ToolTipText = FString(EscapeCueToolTip);
    CueArgs.Visibility = TAttribute<EVisibility>::Create(
        [this, WeakSelf] {
            // Hidden rather than Collapsed, so the cue keeps its space and the button does not
            // change size when picking starts.
            return !WeakSelf.expired() && HasMouseCapture() && bActive ? EVisibility::Visible
                                                                       : EVisibility::Hidden;
        });
    auto CueRow = SNew<SHorizontalBox>(SHorizontalBox::FArguments{});
    CueRow->AddSlot(SHorizontalBox::Slot(SNew<STextBlock>(CueArgs)).AutoSize().VAlign(VAlign_Center));
    auto Content = SNew<SOverlay>(SOverlay::FArguments{});
    Content->AddSlot(SOverlay::Slot(SNew<SImage>(ImageArgs)));
    Content->AddSlot(SOverlay::Slot(CueRow));

    SButton::FArguments ButtonArgs;
    ButtonArgs.Content = Content;
    ButtonArgs.ContentPadding = FMargin(2, 2.5f, 2, 2.5f);
    // The click only raises a flag. OnMouseButtonUp lowers it, calls the base handler, and reads
    // it afterwards to learn whether that release counted as a click.
    ButtonArgs.OnClicked = FOnClicked::CreateWeakLambda(WeakSelf,
                                                        [this]
                                                        {
                                                            bClickActivated = true;
                                                            return FReply::Handled();
                                                        });
    ButtonArgs.Visibility = Args.Visibility;
    SButton::Construct(ButtonArgs);
}

SDravikEyeDropperButton::~SDravikEyeDropperButton()
{
    // Gone while picking: nothing may sample for it any more, and the cursor goes back.
    UnregisterSampler();
    // An idle button must leave the cursor alone, because the cursor state is shared and another
    // button may be picking. OnComplete is not called on this path.
    if (bActive)
    {
        SetEyeDropperCursor(false);
    }
}

// Leaves the sampler registered; the next tick finds bActive false and removes it.
void SDravikEyeDropperButton::ClearFlags()
{
    bActive = false;
    bCursorLeft = false;
    bReEntered = false;
}

void SDravikEyeDropperButton::RegisterSampler()
{
    // A valid handle means the sampler is already on the tick, and adding it again would sample
    // twice per tick and lose the first handle.
    if (SamplerHandle.IsValid() || !FSlateApplication::IsInitialized())
    {
        return;
    }
    std::weak_ptr<SWidget> WeakSelf = weak_from_this();
    SamplerHandle = FSlateApplication::Get().OnPreTick().AddWeakLambda(WeakSelf, [this](float DeltaTime)
                                                                       { SampleUnderCursor(DeltaTime); });
}

void SDravikEyeDropperButton::UnregisterSampler()
{
    if (SamplerHandle.IsValid() && FSlateApplication::IsInitialized())
    {
        FSlateApplication::Get().OnPreTick().Remove(SamplerHandle);
    }
    // Reset even when the application is no longer there, so a stale handle cannot block a later
    // registration.
    SamplerHandle = FDelegateHandle();
}

FReply SDravikEyeDropperButton::OnMouseButtonDown(const FGeometry& MyGeometry,
                                                  const FPointerEvent& MouseEvent)
{
    // Without capture, leftover flags belong to a pick that is over. With capture the press is
    // part of a running pick, and bActive must survive until the release that ends it.
    if (!HasMouseCapture())
    {
        ClearFlags();
    }
    return SButton::OnMouseButtonDown(MyGeometry, MouseEvent);
}

FReply SDravikEyeDropperButton::OnMouseButtonUp(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent)
{
    // Remembers the state from before this release, so the release that ends a pick cannot also
    // start a new one. A release of any button ends it; starting takes a left click.
    const bool bWasActive = bActive;
    bClickActivated = false;
    FReply Reply = SButton::OnMouseButtonUp(MyGeometry, MouseEvent);
    if (bWasActive)
    {
        // Cleared before capture is released, so OnMouseCaptureLost finds nothing active and does
        // not report completion again.
        ClearFlags();
        Reply.ReleaseMouseCapture();
        SetEyeDropperCursor(false);
        RequestCursorQuery();
        OnComplete.ExecuteIfBound(false);
    }
    else if (MouseEvent.GetEffectingButton() == EKeys::LeftMouseButton && bClickActivated)
    {
        bActive = true;
        bCursorLeft = false;
        bReEntered = false;
        OnBegin.ExecuteIfBound();
        // The reply takes effect after this handler returns. Until then the sampler finds no
        // capture and waits.
        Reply.CaptureMouse(shared_from_this());
        SetEyeDropperCursor(true);
        RequestCursorQuery();
        RegisterSampler();
    }
    bClickActivated = false;
    return Reply;
}

FReply SDravikEyeDropperButton::OnMouseMove(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent)
{
    if (HasMouseCapture() && bActive)
    {
        // Tracks leaving and returning. Starting inside, the flags left/returned are false/false,
        // then true/false outside, where sampling runs, and true/true on return. They stay
        // true/true until ClearFlags, so going out again does not resume sampling in the same
        // pick.
        if (!MyGeometry.IsUnderLocation(MouseEvent.GetScreenSpacePosition()))
        {
            bCursorLeft = true;
        }
        else if (bCursorLeft)
        {
            bReEntered = true;
        }
    }
    return SButton::OnMouseMove(MyGeometry, MouseEvent);
}

FReply SDravikEyeDropperButton::OnKeyDown(const FGeometry&, const FKeyEvent& InKeyEvent)
{
    if (InKeyEvent.GetKey() == EKeys::Escape && HasMouseCapture() && bActive)
    {
        ClearFlags();
        SetEyeDropperCursor(false);
        RequestCursorQuery();
        // True is passed for Escape alone; the other endings pass false, which lets the owner tell
        // a cancelled pick from an accepted one.
        OnComplete.ExecuteIfBound(true);
        return FReply::Handled().ReleaseMouseCapture();
    }
    return FReply::Unhandled();
}

FCursorReply SDravikEyeDropperButton::OnCursorQuery(const FGeometry& MyGeometry,
                                                    const FPointerEvent& CursorEvent) const
{
    // The same flag conditions as in SampleUnderCursor, so the eye dropper cursor shows just when
    // colours are being picked.
    if (HasMouseCapture() && bActive && bCursorLeft && !bReEntered)
    {
        return FCursorReply::Cursor(EMouseCursor::EyeDropper);
    }
    return SButton::OnCursorQuery(MyGeometry, CursorEvent);
}

void SDravikEyeDropperButton::OnMouseCaptureLost()
{
    // Reached with these flags set only when capture goes away by some other route, as a release
    // or Escape has cleared them by then.
    if (bActive && bCursorLeft && !bReEntered)
    {
        ClearFlags();
        SetEyeDropperCursor(false);
        RequestCursorQuery();
        OnComplete.ExecuteIfBound(false);
    }
}

void SDravikEyeDropperButton::SampleUnderCursor(float)
{
    if (!bActive)
    {
        // Forgetting the position lets the next pick report a colour even if the cursor has not
        // moved since the last one.
        LastSamplePosition.reset();
        UnregisterSampler();
        return;
    }
    if (!HasMouseCapture() || !bCursorLeft || bReEntered || !FSlateApplication::IsInitialized())
    {
        return;
    }
    const FVector2D Position = FSlateApplication::Get().GetCursorPos();
    // Reads the screen only when the cursor has moved since the last sample, so a resting cursor
    // does not repeat the callback on each tick.
    if (!LastSamplePosition || *LastSamplePosition != Position)
    {
        // The gamma is passed on relative to 2.2, so an unset attribute gives 2.2 / 2.2 = 1 and a
        // display gamma of 1.1 gives 0.5.
        const float Gamma = DisplayGamma.IsSet() ? DisplayGamma.Get() : 2.2f;
        OnValueChanged.ExecuteIfBound(FPlatformApplicationMisc::GetScreenPixelColor(Position, Gamma / 2.2f));
    }
    LastSamplePosition = Position;
}
