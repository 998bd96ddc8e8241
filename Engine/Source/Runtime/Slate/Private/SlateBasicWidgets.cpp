/*
 * Implements the leaf and interactive widgets of the UI, from text and images to buttons, text
 * entry, sliders and menus. Construct copies the arguments into members, layout asks
 * ComputeDesiredSize for a size, and OnPaint emits draw elements and returns the highest layer it
 * used. Input arrives through handlers whose FReply asks the application to capture the mouse or
 * move focus, and a flag set on press is consumed on release. Values held in attributes are
 * written only while unbound; for a bound one the owner hears of the change through a delegate and
 * has to update its own source.
 */
#include "Widgets/SlateBasicWidgets.h"

#include "Framework/MultiBoxBuilder.h"
#include "Framework/SlateApplication.h"
#include "String/Utf.h"
#include "Styling/AppStyle.h"
#include <algorithm>
#include <cmath>

namespace
{
// Returns null while the application singleton does not exist, so callers test the pointer instead
// of calling Get() on an uninitialized application.
FSlateApplication* App()
{
    return FSlateApplication::IsInitialized() ? &FSlateApplication::Get() : nullptr;
}

// The text is UTF-8, so one character may take several bytes, and dropping only the last byte
// would leave a broken sequence. Bytes are popped until one that is not a continuation byte has
// gone. Empty text stays as it is.
void RemoveLastCodePoint(FString& Text)
{
    while (!Text.empty())
    {
        const unsigned char Last = static_cast<unsigned char>(Text.back());
        Text.pop_back();
        // Continuation bytes have the form 10xxxxxx. For C3 A9 the first pass pops A9 (A9 & C0 =
        // 80) and goes on, the second pops the lead byte C3 (C3 & C0 = C0) and stops. An ASCII
        // letter stops after one pass.
        if ((Last & 0xC0) != 0x80)
        {
            break;
        }
    }
}
} // namespace

// ---- STextBlock

void STextBlock::Construct(const FArguments& Args)
{
    Text = Args.Text;
    Font = Args.Font;
    TextColor = Args.ColorAndOpacity;
    Visibility = Args.Visibility;
    ToolTipText = Args.ToolTipText;
}

// The measured size is cached in members that this const method updates. Constant text is measured
// once; bound text is evaluated on each call but measured again only when the string differs from
// the last one.
FVector2D STextBlock::ComputeDesiredSize(float) const
{
    // The font is fixed at construction; only the text can change.
    if (!Text.IsBound())
    {
        if (!bMeasured)
        {
            MeasuredSize = MeasureText(Text.GetFixed(), Font);
            bMeasured = true;
        }
        return MeasuredSize;
    }
    FString Current = Text.Get();
    if (!bMeasured || Current != MeasuredText)
    {
        MeasuredSize = MeasureText(Current, Font);
        // Moved only after measuring, because the move leaves Current with unspecified content.
        MeasuredText = std::move(Current);
        bMeasured = true;
    }
    return MeasuredSize;
}

int32 STextBlock::OnPaint(const FPaintArgs&, const FGeometry& AllottedGeometry, const FSlateRect&,
                          FSlateWindowElementList& OutDrawElements, int32 LayerId,
                          const FWidgetStyle& InWidgetStyle, bool) const
{
    // The text is fetched again rather than taken from MeasuredText, which stays unfilled when the
    // text is constant.
    FSlateDrawElement::MakeText(OutDrawElements, LayerId, AllottedGeometry.ToPaintGeometry(),
                                Text.IsBound() ? Text.Get() : Text.GetFixed(), Font,
                                TextColor.Get() * InWidgetStyle.GetColorAndOpacityTint());
    return LayerId;
}

// ---- SImage

void SImage::Construct(const FArguments& Args)
{
    Image = Args.Image;
    ImageColor = Args.ColorAndOpacity;
    Visibility = Args.Visibility;
    ToolTipText = Args.ToolTipText;
}

// An unset brush counts as zero size here and draws nothing in OnPaint, so an image without a
// brush asks for no room.
FVector2D SImage::ComputeDesiredSize(float) const
{
    const FSlateBrush* Brush = Image.Get();
    return Brush ? Brush->ImageSize : FVector2D(0, 0);
}

int32 SImage::OnPaint(const FPaintArgs&, const FGeometry& AllottedGeometry, const FSlateRect&,
                      FSlateWindowElementList& OutDrawElements, int32 LayerId,
                      const FWidgetStyle& InWidgetStyle, bool) const
{
    if (const FSlateBrush* Brush = Image.Get())
    {
        // The brush's own tint, the image color and the inherited tint are multiplied, so white in
        // any two of them leaves the third unchanged.
        FSlateDrawElement::MakeBox(OutDrawElements, LayerId, AllottedGeometry.ToPaintGeometry(), Brush,
                                   Brush->TintColor * ImageColor.Get() *
                                       InWidgetStyle.GetColorAndOpacityTint());
    }
    return LayerId;
}

// ---- SButton

void SButton::Construct(const FArguments& Args)
{
    // Only a pointer is kept, so a style passed in must outlive the button. It has to be resolved
    // before the next line, which points into it.
    Style = Args.ButtonStyle ? Args.ButtonStyle : &FAppStyle::GetButtonStyle("Button");
    BorderImage = &Style->Normal;
    BorderBackgroundColor = FLinearColor::White;
    ChildSlot.Padding = Args.ContentPadding.Get();
    ChildSlot.HAlign = Args.HAlign;
    ChildSlot.VAlign = Args.VAlign;
    OnClicked = Args.OnClicked;
    bIsFocusable = Args.IsFocusable;
    Visibility = Args.Visibility;
    ToolTipText = Args.ToolTipText;
    // Explicit content wins over Text. With neither, no child is set.
    if (Args.Content)
    {
        SetContent(Args.Content);
    }
    else if (!Args.Text.empty())
    {
        SetContent(SNew<STextBlock>({.Text = Args.Text}));
    }
}

// Without a handler the click still counts as handled, so it does not bubble up to a parent.
FReply SButton::ExecuteOnClick()
{
    return OnClicked.IsBound() ? OnClicked.Execute() : FReply::Handled();
}

// Pressing only arms the button; the click itself runs in OnMouseButtonUp. A disabled button or a
// different mouse button leaves the event for the parents.
FReply SButton::OnMouseButtonDown([[maybe_unused]] const FGeometry& MyGeometry,
                                  const FPointerEvent& MouseEvent)
{
    if (!IsEnabled() || MouseEvent.GetEffectingButton() != EKeys::LeftMouseButton)
    {
        return FReply::Unhandled();
    }
    bIsPressed = true;
    // With capture the release arrives here even when the cursor has left the button, so
    // OnMouseButtonUp gets to clear bIsPressed.
    return FReply::Handled().CaptureMouse(shared_from_this());
}

// Finishes a press. A click needs an earlier press on this button, the button still enabled and
// the cursor inside its bounds, so dragging off before the release cancels it.
FReply SButton::OnMouseButtonUp(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent)
{
    FReply Reply = FReply::Unhandled();
    if (MouseEvent.GetEffectingButton() == EKeys::LeftMouseButton || HasMouseCapture())
    {
        Reply = FReply::Handled();
        const bool bWasPressed = bIsPressed;
        // Cleared before the handler runs, so code called from there finds the button at rest. The
        // old state lives on in bWasPressed.
        bIsPressed = false;
        if (bWasPressed && IsEnabled() && MyGeometry.IsUnderLocation(MouseEvent.GetScreenSpacePosition()))
        {
            // The handler's reply replaces the plain Handled one, so whatever it requests, such as
            // a focus change, is passed on.
            Reply = ExecuteOnClick();
        }
        // Must come after the handler's reply has been taken over; a release request added earlier
        // would be overwritten by it.
        if (HasMouseCapture())
        {
            Reply.ReleaseMouseCapture();
        }
    }
    return Reply;
}

FReply SButton::OnMouseMove(const FGeometry&, const FPointerEvent&)
{
    return FReply::Unhandled();
}

// Press through the accept action, completed by OnKeyUp. Key repeat only sets the flag again, so
// holding the key gives one click, on release.
FReply SButton::OnKeyDown(const FGeometry&, const FKeyEvent& InKeyEvent)
{
    FSlateApplication* Application = App();
    if (IsEnabled() && Application &&
        Application->GetNavigationActionFromKey(InKeyEvent) == EUINavigationAction::Accept)
    {
        bIsPressed = true;
        return FReply::Handled();
    }
    return FReply::Unhandled();
}

// The enabled state is not part of the first test: a button that was disabled while the key was
// down still drops its pressed look, but it does not click.
FReply SButton::OnKeyUp(const FGeometry&, const FKeyEvent& InKeyEvent)
{
    FSlateApplication* Application = App();
    if (Application && Application->GetNavigationActionFromKey(InKeyEvent) == EUINavigationAction::Accept)
    {
        const bool bWasPressed = bIsPressed;
        bIsPressed = false;
        // A key-up without a key-down seen here, for example when focus arrived while the key was
        // held, is swallowed without a click.
        return bWasPressed && IsEnabled() ? ExecuteOnClick() : FReply::Handled();
    }
    return FReply::Unhandled();
}

// Capture can be taken away before the release arrives; without this reset the button would stay
// drawn as pressed.
void SButton::OnMouseCaptureLost()
{
    bIsPressed = false;
}

// Key-up goes to the focused widget, so this button would miss it once focus has moved. Clearing
// the flag also keeps a later stray key-up from clicking.
void SButton::OnFocusLost(const FFocusEvent&)
{
    bIsPressed = false;
}

int32 SButton::OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry,
                       const FSlateRect& CullingRect, FSlateWindowElementList& OutDrawElements, int32 LayerId,
                       const FWidgetStyle& InWidgetStyle, bool bParentEnabled) const
{
    // The first match wins: disabled beats pressed and pressed beats hovered, so a button held
    // down under the cursor shows the pressed brush.
    const FSlateBrush* Brush = !bParentEnabled ? &Style->Disabled
                               : bIsPressed    ? &Style->Pressed
                               : IsHovered()   ? &Style->Hovered
                                               : &Style->Normal;
    FSlateDrawElement::MakeBox(OutDrawElements, LayerId, AllottedGeometry.ToPaintGeometry(), Brush,
                               Brush->TintColor * InWidgetStyle.GetColorAndOpacityTint());
    // The content goes one layer higher so that the background does not cover it.
    return SCompoundWidget::OnPaint(Args, AllottedGeometry, CullingRect, OutDrawElements, LayerId + 1,
                                    InWidgetStyle, bParentEnabled);
}

// ---- SCheckBox

void SCheckBox::Construct(const FArguments& Args)
{
    IsCheckedAttribute = Args.IsChecked;
    OnCheckStateChanged = Args.OnCheckStateChanged;
    Visibility = Args.Visibility;
    ToolTipText = Args.ToolTipText;
    ChildSlot.Padding = FMargin(20, 0, 0, 0); // the tick box sits left of the content
    SetContent(Args.Content);
}

// Any state other than Checked becomes Checked. A bound attribute is not written; its source has
// to change in response to the delegate, or the box keeps showing the old state.
void SCheckBox::ToggleCheckedState()
{
    const ECheckBoxState::Type NewState =
        GetCheckedState() == ECheckBoxState::Checked ? ECheckBoxState::Unchecked : ECheckBoxState::Checked;
    if (!IsCheckedAttribute.IsBound())
    {
        IsCheckedAttribute.Set(NewState);
    }
    // Fires after the value is stored, so a listener that reads an unbound check box back sees the
    // new state.
    OnCheckStateChanged.ExecuteIfBound(NewState);
}

FReply SCheckBox::OnMouseButtonDown(const FGeometry&, const FPointerEvent& MouseEvent)
{
    if (MouseEvent.GetEffectingButton() != EKeys::LeftMouseButton)
    {
        return FReply::Unhandled();
    }
    bIsPressed = true;
    return FReply::Handled().CaptureMouse(shared_from_this());
}

// Toggles only if the press began here and the cursor is still inside, so moving off before the
// release cancels. Capture is given back in both cases.
FReply SCheckBox::OnMouseButtonUp(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent)
{
    if (!bIsPressed)
    {
        return FReply::Unhandled();
    }
    bIsPressed = false;
    if (MyGeometry.IsUnderLocation(MouseEvent.GetScreenSpacePosition()))
    {
        ToggleCheckedState();
    }
    return FReply::Handled().ReleaseMouseCapture();
}

// Leaves room for the 16-unit tick box when the content is shorter: a content height of 12 gives
// 16, while 24 stays 24.
FVector2D SCheckBox::ComputeDesiredSize(float Scale) const
{
    const FVector2D Content = SCompoundWidget::ComputeDesiredSize(Scale);
    return {Content.X, std::max(Content.Y, 16.0)};
}

void SCheckBox::OnArrangeChildren(const FGeometry& AllottedGeometry,
                                  FArrangedChildren& ArrangedChildren) const
{
    ChildSlot.Arrange(AllottedGeometry, ArrangedChildren);
}

int32 SCheckBox::OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry,
                         const FSlateRect& CullingRect, FSlateWindowElementList& OutDrawElements,
                         int32 LayerId, const FWidgetStyle& InWidgetStyle, bool bParentEnabled) const
{
    const FSlateBrush* Box = FAppStyle::GetBrush(IsChecked() ? "Checkbox.Checked" : "Checkbox.Unchecked");
    // The box spans 0 to 16 and the left padding starts the content at 20, which leaves a gap of
    // 4. A different box size also needs a new padding in Construct and a new minimum height.
    FSlateDrawElement::MakeBox(OutDrawElements, LayerId, AllottedGeometry.ToPaintGeometry({0, 0}, {16, 16}),
                               Box, InWidgetStyle.GetColorAndOpacityTint());
    return SCompoundWidget::OnPaint(Args, AllottedGeometry, CullingRect, OutDrawElements, LayerId + 1,
                                    InWidgetStyle, bParentEnabled);
}

// ---- SEditableText

void SEditableText::Construct(const FArguments& Args)
{
    // BoundText is the committed value. EditText, filled when focus arrives, is the working copy
    // that typing changes.
    BoundText = Args.Text;
    HintText = Args.HintText;
    Font = Args.Font;
    OnTextChanged = Args.OnTextChanged;
    OnTextCommitted = Args.OnTextCommitted;
    OnIsTypedCharValid = Args.OnIsTypedCharValid;
    bSelectAllWhenFocused = Args.SelectAllTextWhenFocused;
    bClearFocusOnCommit = Args.ClearKeyboardFocusOnCommit;
    bSelectAllOnCommit = Args.SelectAllTextOnCommit;
    MinWidth = Args.MinDesiredWidth;
    bPassLeftMouse = Args.bPassLeftMouseToParent;
    AllowContextMenu = Args.AllowContextMenu;
    Visibility = Args.Visibility;
}

// A left click asks for keyboard focus, and OnFocusReceived then starts the edit. With
// bPassLeftMouse set, clicks go to the parent until editing has begun by another route, such as
// focus set from code.
FReply SEditableText::OnMouseButtonDown(const FGeometry&, const FPointerEvent& MouseEvent)
{
    if (MouseEvent.GetEffectingButton() == EKeys::RightMouseButton)
    {
        // The context menu opens on release.
        return IsContextMenuAllowed() ? FReply::Handled() : FReply::Unhandled();
    }
    if (MouseEvent.GetEffectingButton() == EKeys::LeftMouseButton)
    {
        if (bPassLeftMouse && !bIsEditing)
        {
            return FReply::Unhandled();
        }
        return FReply::Handled().SetUserFocus(shared_from_this(), EFocusCause::Mouse);
    }
    return FReply::Unhandled();
}

FReply SEditableText::OnMouseButtonUp(const FGeometry&, const FPointerEvent& MouseEvent)
{
    if (MouseEvent.GetEffectingButton() == EKeys::RightMouseButton && IsContextMenuAllowed())
    {
        if (FSlateApplication* Application = App())
        {
            FMenuBuilder Menu(true);
            for (const char* Label : {"Cut", "Copy", "Paste", "Select All"})
            {
                Menu.AddMenuEntry(Label, FString(), FUIAction{});
            }
            // The menu widgets hold copies of the entries, so the local builder may go out of
            // scope while the menu is open.
            Application->PushMenu(shared_from_this(), Menu.MakeWidget(), MouseEvent.GetScreenSpacePosition());
        }
        return FReply::Handled();
    }
    return FReply::Unhandled();
}

// Starts an edit on a separate copy, so a bound source that changes during typing does not disturb
// it and Escape can drop it.
FReply SEditableText::OnFocusReceived(const FGeometry&, const FFocusEvent&)
{
    bIsEditing = true;
    EditText = BoundText.Get();
    bAllSelected = bSelectAllWhenFocused;
    return FReply::Handled();
}

// Moving focus away counts as a commit. Enter and Escape leave edit mode before they clear focus,
// so neither causes another commit here.
void SEditableText::OnFocusLost(const FFocusEvent&)
{
    if (bIsEditing)
    {
        Commit(ETextCommit::OnUserMovedFocus);
    }
}

// Ends the edit and publishes EditText. A caller that wants to stay in edit mode has to set
// bIsEditing again, as the Enter branch of OnKeyDown does.
void SEditableText::Commit(ETextCommit::Type CommitType)
{
    // Leave edit mode first: a commit handler may move focus, which must not commit again.
    const FString Committed = EditText;
    bIsEditing = false;
    bAllSelected = false;
    // An unbound value is stored before the delegate runs, so listeners can read it back. A bound
    // one belongs to its source, which learns the new text only from the delegate.
    if (!BoundText.IsBound())
    {
        BoundText.Set(Committed);
    }
    OnTextCommitted.ExecuteIfBound(Committed, CommitType);
}

// Handles the editing keys; printable input comes through OnKeyChar. Keys without a use here stay
// unhandled so that parents can react to them.
FReply SEditableText::OnKeyDown(const FGeometry&, const FKeyEvent& InKeyEvent)
{
    if (!bIsEditing)
    {
        return FReply::Unhandled();
    }
    const FKey& Key = InKeyEvent.GetKey();
    if (Key == EKeys::Enter)
    {
        Commit(ETextCommit::OnEnter);
        if (bClearFocusOnCommit)
        {
            return FReply::Handled().ClearUserFocus();
        }
        // Still focused: edit on from the committed text.
        bIsEditing = true;
        // Read back rather than kept, because the source may have altered or refused the text
        // during the commit. If the handler turned "007" into "7", editing goes on from "7".
        EditText = BoundText.Get();
        bAllSelected = bSelectAllOnCommit;
        return FReply::Handled();
    }
    if (Key == EKeys::Escape)
    {
        // Leaving edit mode first keeps the focus loss that follows from committing the text the
        // user just gave up.
        bIsEditing = false;
        EditText = BoundText.Get();
        return FReply::Handled().ClearUserFocus();
    }
    if (Key == EKeys::BackSpace)
    {
        // With everything selected one Backspace empties the text; otherwise the last character
        // goes, since editing happens at the end of the text.
        if (bAllSelected)
        {
            EditText.clear();
            bAllSelected = false;
        }
        else
        {
            RemoveLastCodePoint(EditText);
        }
        OnTextChanged.ExecuteIfBound(EditText);
        return FReply::Handled();
    }
    return FReply::Unhandled();
}

// Control codes are filtered out because Enter and Backspace can also arrive as the characters
// 0x0D and 0x08. OnKeyDown deals with those keys, and letting the codes through would insert them
// into the text.
FReply SEditableText::OnKeyChar(const FGeometry&, const FCharacterEvent& InCharacterEvent)
{
    const char32_t Character = InCharacterEvent.GetCharacter();
    if (!bIsEditing || Character < 0x20 || Character == 0x7F)
    {
        return FReply::Unhandled();
    }
    // A refused character counts as handled, so it does not trigger anything in a parent. The test
    // comes before the selection is cleared, so a refused character cannot delete selected text.
    if (OnIsTypedCharValid.IsBound() && !OnIsTypedCharValid.Execute(Character))
    {
        return FReply::Handled();
    }
    if (bAllSelected)
    {
        EditText.clear();
        bAllSelected = false;
    }
    // One code point adds one to four bytes: U+20AC adds E2 82 AC. RemoveLastCodePoint takes back
    // one such append.
    Utf::AppendUtf8(EditText, Character);
    OnTextChanged.ExecuteIfBound(EditText);
    return FReply::Handled();
}

FCursorReply SEditableText::OnCursorQuery(const FGeometry&, const FPointerEvent&) const
{
    return FCursorReply::Cursor(EMouseCursor::TextEditBeam);
}

FVector2D SEditableText::ComputeDesiredSize(float) const
{
    const FVector2D Size = MeasureText(GetText(), Font);
    // MinWidth is a lower limit that keeps an empty or short field wide enough to use; longer text
    // still widens it.
    return {std::max<double>(Size.X, MinWidth), Size.Y};
}

int32 SEditableText::OnPaint(const FPaintArgs&, const FGeometry& AllottedGeometry, const FSlateRect&,
                             FSlateWindowElementList& OutDrawElements, int32 LayerId,
                             const FWidgetStyle& InWidgetStyle, bool) const
{
    const FString Shown = GetText();
    // The hint is drawn whenever GetText returns an empty string, whether the field has focus or
    // not.
    FSlateDrawElement::MakeText(OutDrawElements, LayerId, AllottedGeometry.ToPaintGeometry(),
                                Shown.empty() ? HintText.Get() : Shown, Font,
                                InWidgetStyle.GetColorAndOpacityTint());
    return LayerId;
}

// ---- SEditableTextBox

void SEditableTextBox::Construct(const FArguments& Args)
{
    // The inner widget does all the editing and SBorder draws the frame around it, so it has to
    // exist before the base Construct receives it as content.
    EditableText = SNew<SEditableText>({.Text = Args.Text,
                                        .Font = Args.Font,
                                        .OnTextChanged = Args.OnTextChanged,
                                        .OnTextCommitted = Args.OnTextCommitted,
                                        .MinDesiredWidth = Args.MinDesiredWidth});
    SBorder::Construct({.Content = EditableText,
                        .BorderImage = FAppStyle::GetBrush("EditableTextBox.Background"),
                        .Padding = Args.Padding,
                        .Visibility = Args.Visibility});
}

// ---- SComboButton

void SComboButton::Construct(const FArguments& Args)
{
    Style = Args.ComboButtonStyle ? Args.ComboButtonStyle : &FAppStyle::GetButtonStyle("ComboButton");
    OnGetMenuContent = Args.OnGetMenuContent;
    MenuContent = Args.MenuContent;
    Visibility = Args.Visibility;
    // The lambda holds a raw this, so the delegate is tied to the widget through a weak reference.
    // A shared pointer would form a cycle from combo button to inner button to delegate and back,
    // and none of them would be freed.
    std::weak_ptr<SWidget> WeakSelf = weak_from_this();
    Button = SNew<SButton>({.Content = Args.ButtonContent,
                            .ButtonStyle = Style,
                            .OnClicked = FOnClicked::CreateWeakLambda(WeakSelf,
                                                                      [this]
                                                                      {
                                                                          SetIsOpen(!IsOpen());
                                                                          return FReply::Handled();
                                                                      })});
    SetContent(Button);
}

// Menus can be dismissed without this widget being told, as SMenuEntry does with DismissAllMenus.
// A set OpenMenu therefore does not prove that the menu is showing; the application's list of open
// menus decides.
bool SComboButton::IsOpen() const
{
    FSlateApplication* Application = App();
    if (!Application || !OpenMenu)
    {
        return false;
    }
    for (int32 Index = 0; Index < Application->GetNumOpenMenus(); ++Index)
    {
        if (Application->GetOpenMenu(Index) == OpenMenu)
        {
            return true;
        }
    }
    return false;
}

void SComboButton::SetIsOpen(bool bOpen)
{
    FSlateApplication* Application = App();
    if (!Application)
    {
        return;
    }
    if (!bOpen)
    {
        if (OpenMenu)
        {
            // Comes before the reset below, because the pointer identifies the menu to the
            // application.
            Application->DismissMenu(OpenMenu);
        }
        OpenMenu.reset();
        return;
    }
    if (IsOpen())
    {
        return;
    }
    // The delegate is run on each opening, so the content can reflect current data; without it the
    // same MenuContent widget is shown again. A null result opens nothing.
    OpenMenu = OnGetMenuContent.IsBound() ? OnGetMenuContent.Execute() : MenuContent;
    if (OpenMenu)
    {
        // Local (0, height) is the bottom-left corner, so the menu drops below the button: (0, 24)
        // for one of 120 by 24, converted to absolute coordinates.
        const FGeometry& Geometry = GetCachedGeometry();
        Application->PushMenu(shared_from_this(), OpenMenu,
                              Geometry.LocalToAbsolute(FVector2D(0, Geometry.GetLocalSize().Y)));
    }
}

// ---- SSlider

void SSlider::Construct(const FArguments& Args)
{
    ValueAttribute = Args.Value;
    MinValue = Args.MinValue;
    MaxValue = Args.MaxValue;
    StepSize = Args.StepSize;
    Orientation = Args.Orientation;
    bIndentHandle = Args.IndentHandle;
    BarColor = Args.SliderBarColor;
    HandleColor = Args.SliderHandleColor;
    StyleName = Args.Style;
    OnMouseCaptureBegin = Args.OnMouseCaptureBegin;
    OnMouseCaptureEnd = Args.OnMouseCaptureEnd;
    OnValueChanged = Args.OnValueChanged;
    Visibility = Args.Visibility;
}

// Reversed limits collapse to the minimum, so (5, 2) gives the range 5 to 5, because std::clamp in
// PositionToValue needs low <= high. The current value is not touched; OnPaint clamps what it
// draws.
void SSlider::SetMinAndMaxValues(float InMin, float InMax)
{
    MinValue = InMin;
    MaxValue = std::max(InMin, InMax);
}

// Goes from absolute to local position, then to a fraction of the track, a value in the range and
// the nearest step. With width 108 and the handle indented, local X 29 gives (29 - 4) / 100 =
// 0.25; the range 0 to 10 makes that 2.5, and step 2 snaps it to 2.
float SSlider::PositionToValue(const FGeometry& MyGeometry, FVector2D AbsolutePosition) const
{
    constexpr float HandleSize = 8.0f;
    const FVector2D Local = MyGeometry.AbsoluteToLocal(AbsolutePosition);
    const FVector2D Size = MyGeometry.GetLocalSize();
    // Half a handle is taken off each end, so the fraction refers to the handle's center.
    // HandleSize has to match the size drawn in OnPaint.
    const float Indent = bIndentHandle ? HandleSize : 0.0f;
    float Relative = 0;
    if (Orientation == Orient_Horizontal)
    {
        const double Span = Size.X - Indent;
        // A span of zero or less would divide by zero or flip the sign, so it reads as the
        // minimum.
        Relative = Span > 0 ? static_cast<float>((Local.X - Indent * 0.5) / Span) : 0.0f;
    }
    else
    {
        // Vertical bars have their maximum at the top.
        const double Span = Size.Y - Indent;
        Relative = Span > 0 ? static_cast<float>((Size.Y - Local.Y - Indent * 0.5) / Span) : 0.0f;
    }
    // Mouse capture lets the cursor travel past the ends of the bar, where the fraction leaves 0
    // to 1.
    Relative = std::clamp(Relative, 0.0f, 1.0f);
    float Value = MinValue + Relative * (MaxValue - MinValue);
    if (StepSize > 0)
    {
        // Steps count from MinValue, not from zero: with minimum 1 and step 2 the stops are 1, 3,
        // 5.
        Value = MinValue + std::round((Value - MinValue) / StepSize) * StepSize;
    }
    // Rounding can overshoot when the range is not a whole number of steps: with range 0 to 10 and
    // step 4, 10 rounds to 12 and is cut back to 10.
    return std::clamp(Value, MinValue, MaxValue);
}

void SSlider::CommitValue(float NewValue)
{
    if (!ValueAttribute.IsBound())
    {
        ValueAttribute.Set(NewValue);
    }
    OnValueChanged.ExecuteIfBound(NewValue);
}

// Jumps to the clicked position at once and starts a drag. The begin callback precedes the first
// value change, so listeners can bracket the whole drag between begin and end.
FReply SSlider::OnMouseButtonDown(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent)
{
    if (MouseEvent.GetEffectingButton() != EKeys::LeftMouseButton || !IsEnabled())
    {
        return FReply::Unhandled();
    }
    bDragging = true;
    OnMouseCaptureBegin.ExecuteIfBound();
    CommitValue(PositionToValue(MyGeometry, MouseEvent.GetScreenSpacePosition()));
    return FReply::Handled().CaptureMouse(shared_from_this());
}

FReply SSlider::OnMouseButtonUp(const FGeometry&, const FPointerEvent& MouseEvent)
{
    if (MouseEvent.GetEffectingButton() != EKeys::LeftMouseButton || !HasMouseCapture())
    {
        return FReply::Unhandled();
    }
    // Cleared before capture is released, so a following OnMouseCaptureLost does not report the
    // end a second time.
    bDragging = false;
    OnMouseCaptureEnd.ExecuteIfBound();
    return FReply::Handled().ReleaseMouseCapture();
}

FReply SSlider::OnMouseMove(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent)
{
    if (!bDragging || !HasMouseCapture())
    {
        return FReply::Unhandled();
    }
    const float NewValue = PositionToValue(MyGeometry, MouseEvent.GetScreenSpacePosition());
    // Moves within one step send no notification once the value has been taken over: with step 2
    // from 0, both 2.1 and 2.9 snap to 2.
    if (NewValue != GetValue())
    {
        CommitValue(NewValue);
    }
    return FReply::Handled();
}

// Ends a drag that was cut off without a button release, so the begin callback still gets its
// matching end.
void SSlider::OnMouseCaptureLost()
{
    if (bDragging)
    {
        bDragging = false;
        OnMouseCaptureEnd.ExecuteIfBound();
    }
}

FVector2D SSlider::ComputeDesiredSize(float) const
{
    return Orientation == Orient_Horizontal ? FVector2D(16, 16) : FVector2D(16, 16);
}

int32 SSlider::OnPaint(const FPaintArgs&, const FGeometry& AllottedGeometry, const FSlateRect&,
                       FSlateWindowElementList& OutDrawElements, int32 LayerId,
                       const FWidgetStyle& InWidgetStyle, bool) const
{
    const FButtonStyle& Style = FAppStyle::GetButtonStyle(StyleName);
    FSlateDrawElement::MakeBox(OutDrawElements, LayerId, AllottedGeometry.ToPaintGeometry(), &Style.Normal,
                               BarColor.Get() * InWidgetStyle.GetColorAndOpacityTint());
    const float Range = MaxValue - MinValue;
    // An empty range would divide by zero, so the handle then rests at the minimum. The clamp
    // keeps it on the bar when the value lies outside the range.
    const float Fraction = Range > 0 ? std::clamp((GetValue() - MinValue) / Range, 0.0f, 1.0f) : 0.0f;
    const FVector2D Size = AllottedGeometry.GetLocalSize();
    const FVector2D HandleSize(8, 8);
    // The handle travels the bar's length less its own size, so at fraction 1 it ends flush with
    // the bar. At width 108 and fraction 0.25 its left edge is at 25 and its center at 29, which
    // PositionToValue maps back to 0.25 for an indented handle. Vertical bars use 1 - Fraction
    // because Y grows downward.
    const FVector2D HandleAt =
        Orientation == Orient_Horizontal
            ? FVector2D((Size.X - HandleSize.X) * Fraction, (Size.Y - HandleSize.Y) * 0.5)
            : FVector2D((Size.X - HandleSize.X) * 0.5, (Size.Y - HandleSize.Y) * (1 - Fraction));
    FSlateDrawElement::MakeBox(OutDrawElements, LayerId + 1,
                               AllottedGeometry.ToPaintGeometry(HandleAt, HandleSize), &Style.Pressed,
                               HandleColor.Get() * InWidgetStyle.GetColorAndOpacityTint());
    return LayerId + 1;
}

// ---- FMenuBuilder

void FMenuBuilder::AddMenuEntry(FString Label, FString ToolTip, FUIAction Action,
                                EUserInterfaceActionType Type)
{
    Entries.push_back({std::move(Label), std::move(ToolTip), std::move(Action), Type});
}

// Builds a new widget tree on each call from copies of the entries, which stay in the builder.
std::shared_ptr<SWidget> FMenuBuilder::MakeWidget()
{
    auto Box = SNew<SVerticalBox>({});
    for (const FEntry& Entry : Entries)
    {
        Box->AddSlot(SVerticalBox::Slot(SNew<SMenuEntry>({.Label = Entry.Label,
                                                          .ToolTip = Entry.ToolTip,
                                                          .Action = Entry.Action,
                                                          .Type = Entry.Type,
                                                          .bCloseAfterSelection = bCloseAfterSelection})));
    }
    return SNew<SBorder>({.Content = Box,
                          .BorderImage = FAppStyle::GetBrush("Menu.Background"),
                          .Visibility = EVisibility::Visible});
}

void SMenuEntry::Construct(const FArguments& Args)
{
    Label = Args.Label;
    Action = Args.Action;
    Type = Args.Type;
    const bool bClose = Args.bCloseAfterSelection;
    std::weak_ptr<SWidget> WeakSelf = weak_from_this();
    // The left padding of 22 clears the mark that OnPaint draws from 2 to 18 for checkable
    // entries.
    SButton::Construct({.Content = SNew<STextBlock>({.Text = Args.Label}),
                        .ContentPadding = FMargin(22, 2, 8, 2),
                        .OnClicked = FOnClicked::CreateWeakLambda(WeakSelf,
                                                                  [this, bClose]
                                                                  {
                                                                      // Copied: closing the menu may
                                                                      // destroy this entry.
                                                                      const FSimpleDelegate Execute =
                                                                          Action.ExecuteAction;
                                                                      if (bClose && App())
                                                                      {
                                                                          // The menus go away before the action runs, so a
                                                                          // menu opened by the action is not closed with them.
                                                                          // No member may be used after this call.
                                                                          App()->DismissAllMenus();
                                                                      }
                                                                      Execute.ExecuteIfBound();
                                                                      return FReply::Handled();
                                                                  }),
                        .ToolTipText = Args.ToolTip});
}

int32 SMenuEntry::OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry,
                          const FSlateRect& CullingRect, FSlateWindowElementList& OutDrawElements,
                          int32 LayerId, const FWidgetStyle& InWidgetStyle, bool bParentEnabled) const
{
    const int32 Layer = SButton::OnPaint(Args, AllottedGeometry, CullingRect, OutDrawElements, LayerId,
                                         InWidgetStyle, bParentEnabled);
    // Plain buttons have no mark. For other types it goes one layer above everything the button
    // painted, and the returned layer includes it so that later widgets can draw on top.
    if (Type != EUserInterfaceActionType::Button)
    {
        const FSlateBrush* Mark =
            FAppStyle::GetBrush(IsChecked() ? "Checkbox.Checked" : "Checkbox.Unchecked");
        FSlateDrawElement::MakeBox(OutDrawElements, Layer + 1,
                                   AllottedGeometry.ToPaintGeometry({2, 2}, {16, 16}), Mark,
                                   InWidgetStyle.GetColorAndOpacityTint());
        return Layer + 1;
    }
    return Layer;
}
