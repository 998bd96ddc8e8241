// Leaf and input widgets: STextBlock, SImage, SButton, SCheckBox, SEditableText, SEditableTextBox,
// SComboButton, SSlider.
#pragma once
#include "Styling/SlateTypes.h"
#include "Widgets/SlateLayoutWidgets.h"

// Declares widgets that are set up by passing an FArguments struct to Construct and then driven by
// overridden input, measure and paint methods. Settings held as TAttribute can be a fixed value or
// a binding, and the getters read them at the time of the call, so results may change without a
// setter being used. Input widgets keep small press, drag or edit flags between events and report
// to their owner through the delegates declared first. SEditableTextBox and SComboButton are built
// around other widgets from here, which they hold by shared pointer.
DECLARE_DELEGATE_RetVal(FReply, FOnClicked);
DECLARE_DELEGATE(FSimpleDelegate);
DECLARE_DELEGATE_OneParam(FOnCheckStateChanged, ECheckBoxState::Type);
DECLARE_DELEGATE_OneParam(FOnTextChanged, const FString&);
// The commit type lets a handler tell how the edit ended; SSpinBox, for one, acts on Enter and on
// moved focus and ignores the rest.
DECLARE_DELEGATE_TwoParams(FOnTextCommitted, const FString&, ETextCommit::Type);
// Asked about a single typed character, not the whole text. SSpinBox answers it from its type
// interface, so text made of accepted characters can still fail to parse at commit.
DECLARE_DELEGATE_RetVal_OneParam(bool, FOnIsTypedCharValid, char32_t);
// Carries a float whatever the numeric type of the sender: SSpinBox casts its value down before
// calling.
DECLARE_DELEGATE_OneParam(FOnFloatValueChanged, float);
// Lets the owner build the menu widget when it is asked for instead of up front.
DECLARE_DELEGATE_RetVal(std::shared_ptr<SWidget>, FOnGetContent);

class STextBlock : public SLeafWidget
{
    SLATE_DECLARE_WIDGET(STextBlock, SLeafWidget)
    struct FArguments
    {
        TAttribute<FString> Text{};
        FSlateFontInfo Font = FSlateFontInfo{};
        TAttribute<FLinearColor> ColorAndOpacity = FLinearColor::White;
        // Unlike the other widgets here, a text block does not take pointer hits by default, so a
        // label inside a button leaves the clicks to the button.
        TAttribute<EVisibility> Visibility = EVisibility::SelfHitTestInvisible;
        TAttribute<FString> ToolTipText{};
    };
    void Construct(const FArguments& Args);
    FString GetText() const { return Text.Get(); }
    void SetText(TAttribute<FString> InText)
    {
        Text = std::move(InText);
        // A fixed text is not measured again by itself, so without this reset the block would keep
        // the size of the old text.
        bMeasured = false;
    }
    const FSlateFontInfo& GetFont() const { return Font; }

protected:
    FVector2D ComputeDesiredSize(float LayoutScaleMultiplier) const override;
    int32 OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                  FSlateWindowElementList& OutDrawElements, int32 LayerId, const FWidgetStyle& InWidgetStyle,
                  bool bParentEnabled) const override;

    TAttribute<FString> Text;
    // Set through Construct with no setter. Adding one means clearing bMeasured as SetText does,
    // since the cached size depends on the font.
    FSlateFontInfo Font;
    TAttribute<FLinearColor> TextColor;
    // The last measure and what it measured: a fixed text is measured once until SetText, a bound one
    // again only when its text changed.
    mutable bool bMeasured = false;
    // Kept to compare with what a bound attribute returns now. The cache fields are mutable
    // because measuring happens in the const ComputeDesiredSize.
    mutable FString MeasuredText;
    mutable FVector2D MeasuredSize{0, 0};
};

class SImage : public SLeafWidget
{
    SLATE_DECLARE_WIDGET(SImage, SLeafWidget)
    struct FArguments
    {
        // A raw pointer that the widget does not own: the brush has to outlive its use here. The
        // cast gives the attribute a null of the right pointer type, and GetImage returns that
        // null when no image was set.
        TAttribute<const FSlateBrush*> Image = static_cast<const FSlateBrush*>(nullptr);
        TAttribute<FLinearColor> ColorAndOpacity = FLinearColor::White;
        TAttribute<EVisibility> Visibility = EVisibility::Visible;
        TAttribute<FString> ToolTipText{};
    };
    void Construct(const FArguments& Args);
    void SetImage(TAttribute<const FSlateBrush*> InImage) { Image = std::move(InImage); }
    const FSlateBrush* GetImage() const { return Image.Get(); }
    // Replaces the tint held by the widget and leaves the brush itself untouched, so widgets
    // sharing one brush can differ in colour.
    void SetColorAndOpacity(TAttribute<FLinearColor> InColor) { ImageColor = std::move(InColor); }
    FLinearColor GetColorAndOpacity() const { return ImageColor.Get(); }

protected:
    FVector2D ComputeDesiredSize(float LayoutScaleMultiplier) const override;
    int32 OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                  FSlateWindowElementList& OutDrawElements, int32 LayerId, const FWidgetStyle& InWidgetStyle,
                  bool bParentEnabled) const override;

    TAttribute<const FSlateBrush*> Image;
    TAttribute<FLinearColor> ImageColor;
};

// Pressing then releasing a mouse button inside clicks; so do the navigation accept keys while focused.
class SButton : public SBorder
{
    SLATE_DECLARE_WIDGET(SButton, SBorder)
    struct FArguments
    {
        FString Text{}; // when set, the content is a text block with it
        std::shared_ptr<SWidget> Content{};
        // Held as a raw pointer, so the style must live at least as long as the button.
        const FButtonStyle* ButtonStyle = nullptr; // null: the "Button" style
        TAttribute<FMargin> ContentPadding = FMargin(4, 2);
        EHorizontalAlignment HAlign = HAlign_Fill;
        EVerticalAlignment VAlign = VAlign_Fill;
        FOnClicked OnClicked{};
        bool IsFocusable = true;
        TAttribute<EVisibility> Visibility = EVisibility::Visible;
        TAttribute<FString> ToolTipText{};
    };
    void Construct(const FArguments& Args);

    bool IsPressed() const { return bIsPressed; }
    const FButtonStyle* GetButtonStyle() const { return Style; }
    // With IsFocusable false the button offers no keyboard focus, which leaves the mouse as the
    // way to click it, because the accept keys work while it is focused.
    bool SupportsKeyboardFocus() const override { return bIsFocusable; }

    FReply OnMouseButtonDown(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FReply OnMouseButtonUp(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FReply OnMouseMove(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FReply OnKeyDown(const FGeometry& MyGeometry, const FKeyEvent& InKeyEvent) override;
    FReply OnKeyUp(const FGeometry& MyGeometry, const FKeyEvent& InKeyEvent) override;
    // A press can end without a button or key release when the capture or the focus goes
    // elsewhere, which is why both losses are handled beside the up events.
    void OnMouseCaptureLost() override;
    void OnFocusLost(const FFocusEvent& InFocusEvent) override;

protected:
    // Returns an FReply like OnClicked does, so the result of a click can be passed on as the
    // reply to the event that caused it.
    FReply ExecuteOnClick();
    int32 OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                  FSlateWindowElementList& OutDrawElements, int32 LayerId, const FWidgetStyle& InWidgetStyle,
                  bool bParentEnabled) const override;

    const FButtonStyle* Style = nullptr;
    FOnClicked OnClicked;
    // Carries the press from the down event to the matching release. A release without an earlier
    // press on this button is not a click.
    bool bIsPressed = false;
    bool bIsFocusable = true;
};

class SCheckBox : public SCompoundWidget
{
    SLATE_DECLARE_WIDGET(SCheckBox, SCompoundWidget)
    struct FArguments
    {
        std::shared_ptr<SWidget> Content{};
        // May be bound, in which case the owner holds the state and GetCheckedState reports the
        // owner's answer on each call.
        TAttribute<ECheckBoxState::Type> IsChecked = ECheckBoxState::Unchecked;
        FOnCheckStateChanged OnCheckStateChanged{};
        TAttribute<EVisibility> Visibility = EVisibility::Visible;
        TAttribute<FString> ToolTipText{};
    };
    void Construct(const FArguments& Args);
    ECheckBoxState::Type GetCheckedState() const { return IsCheckedAttribute.Get(); }
    // True for Checked alone; an undetermined box gives false, so use GetCheckedState where the
    // difference matters.
    bool IsChecked() const { return GetCheckedState() == ECheckBoxState::Checked; }
    void ToggleCheckedState();

    bool SupportsKeyboardFocus() const override { return true; }
    FReply OnMouseButtonDown(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FReply OnMouseButtonUp(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;

protected:
    // Measuring, arranging and painting are overridden together and have to agree on the space
    // taken: a change to one usually needs the same change in the others.
    FVector2D ComputeDesiredSize(float LayoutScaleMultiplier) const override;
    void OnArrangeChildren(const FGeometry& AllottedGeometry,
                           FArrangedChildren& ArrangedChildren) const override;
    int32 OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                  FSlateWindowElementList& OutDrawElements, int32 LayerId, const FWidgetStyle& InWidgetStyle,
                  bool bParentEnabled) const override;

    TAttribute<ECheckBoxState::Type> IsCheckedAttribute;
    FOnCheckStateChanged OnCheckStateChanged;
    bool bIsPressed = false;
};

// One line of editable text. While focused it edits a copy of its text; Enter or moving focus away
// commits the copy, Escape drops it.
class SEditableText : public SLeafWidget
{
    SLATE_DECLARE_WIDGET(SEditableText, SLeafWidget)
    struct FArguments
    {
        TAttribute<FString> Text{};
        TAttribute<FString> HintText{};
        FSlateFontInfo Font = FSlateFontInfo{};
        FOnTextChanged OnTextChanged{};
        FOnTextCommitted OnTextCommitted{};
        FOnIsTypedCharValid OnIsTypedCharValid{};
        bool SelectAllTextWhenFocused = true;
        // SSpinBox passes its own default of false, so focus can stay in its field after Enter.
        // That is also the case in which SelectAllTextOnCommit matters.
        bool ClearKeyboardFocusOnCommit = true;
        // While focus stays after a commit, the committed text is selected (typing replaces it).
        bool SelectAllTextOnCommit = false;
        float MinDesiredWidth = 0;
        // The left button goes to the parent unless the text is being edited (a spin box drags with it).
        bool bPassLeftMouseToParent = false;
        TAttribute<bool> AllowContextMenu = true;
        TAttribute<EVisibility> Visibility = EVisibility::Visible;
    };
    void Construct(const FArguments& Args);

    // During an edit this is the working copy, otherwise the bound text. With a bound "5" and "57"
    // typed, it returns "57" until the edit ends; after Escape it is "5" again.
    FString GetText() const { return bIsEditing ? EditText : BoundText.Get(); }
    // Does not touch a running edit: EditText stays in front until editing ends, and the new text
    // shows after that.
    void SetText(TAttribute<FString> InText) { BoundText = std::move(InText); }
    // SSpinBox checks this before starting a drag, so it has to be true for as long as the text
    // field should keep the left button.
    bool IsEditing() const { return bIsEditing; }
    void SetAllowContextMenu(TAttribute<bool> InAllow) { AllowContextMenu = std::move(InAllow); }
    bool IsContextMenuAllowed() const { return AllowContextMenu.Get(); }
    // Replaces the filter given to Construct. This is also how the field inside an
    // SEditableTextBox gets one, since that widget's arguments have none.
    void SetOnIsTypedCharValid(FOnIsTypedCharValid Delegate) { OnIsTypedCharValid = std::move(Delegate); }
    void SetClearKeyboardFocusOnCommit(bool bClear) { bClearFocusOnCommit = bClear; }
    void SetSelectAllTextWhenFocused(bool bSelect) { bSelectAllWhenFocused = bSelect; }

    bool SupportsKeyboardFocus() const override { return true; }
    FReply OnMouseButtonDown(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FReply OnMouseButtonUp(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FReply OnKeyDown(const FGeometry& MyGeometry, const FKeyEvent& InKeyEvent) override;
    FReply OnKeyChar(const FGeometry& MyGeometry, const FCharacterEvent& InCharacterEvent) override;
    FReply OnFocusReceived(const FGeometry& MyGeometry, const FFocusEvent& InFocusEvent) override;
    void OnFocusLost(const FFocusEvent& InFocusEvent) override;
    FCursorReply OnCursorQuery(const FGeometry& MyGeometry, const FPointerEvent& CursorEvent) const override;

protected:
    FVector2D ComputeDesiredSize(float LayoutScaleMultiplier) const override;
    int32 OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                  FSlateWindowElementList& OutDrawElements, int32 LayerId, const FWidgetStyle& InWidgetStyle,
                  bool bParentEnabled) const override;

private:
    // The type is handed to OnTextCommitted so that the owner can tell Enter from moved focus. An
    // owner with a bound text must take the new text from that callback, or the old one shows
    // again after the edit.
    void Commit(ETextCommit::Type CommitType);

    TAttribute<FString> BoundText;
    TAttribute<FString> HintText;
    FSlateFontInfo Font;
    FOnTextChanged OnTextChanged;
    FOnTextCommitted OnTextCommitted;
    FOnIsTypedCharValid OnIsTypedCharValid;
    TAttribute<bool> AllowContextMenu;
    bool bSelectAllWhenFocused = true;
    bool bClearFocusOnCommit = true;
    bool bSelectAllOnCommit = false;
    // Fixed at Construct, with no setter. SSpinBox depends on it: without it the presses that
    // start its drags would stop at the text field.
    bool bPassLeftMouse = false;
    float MinWidth = 0;
    bool bIsEditing = false;
    // Selection is all or nothing: the class stores no caret position and no partial range.
    bool bAllSelected = false;
    // Meaningful while bIsEditing is set; outside an edit GetText ignores it.
    FString EditText;
};

// An editable text inside a background border.
class SEditableTextBox : public SBorder
{
    SLATE_DECLARE_WIDGET(SEditableTextBox, SBorder)
    struct FArguments
    {
        TAttribute<FString> Text{};
        FSlateFontInfo Font = FSlateFontInfo{};
        FMargin Padding{4, 2};
        float MinDesiredWidth = 0;
        FOnTextChanged OnTextChanged{};
        FOnTextCommitted OnTextCommitted{};
        TAttribute<EVisibility> Visibility = EVisibility::Visible;
    };
    void Construct(const FArguments& Args);
    // The way to reach settings that the box does not offer itself, such as the context menu or
    // the character filter.
    const std::shared_ptr<SEditableText>& GetEditableText() const { return EditableText; }
    // Dereferences the inner field, so it must not be called before Construct has created it.
    FString GetText() const { return EditableText->GetText(); }

private:
    std::shared_ptr<SEditableText> EditableText;
};

// A button that opens a menu below itself; a choice in the menu closes it.
class SComboButton : public SCompoundWidget
{
    SLATE_DECLARE_WIDGET(SComboButton, SCompoundWidget)
    struct FArguments
    {
        std::shared_ptr<SWidget> ButtonContent{};
        // The menu can come from this delegate or be given ready-made as MenuContent.
        FOnGetContent OnGetMenuContent{};
        std::shared_ptr<SWidget> MenuContent{};
        const FButtonStyle* ComboButtonStyle = nullptr;
        TAttribute<EVisibility> Visibility = EVisibility::Visible;
    };
    void Construct(const FArguments& Args);
    void SetIsOpen(bool bOpen);
    bool IsOpen() const;
    const FButtonStyle* GetStyle() const { return Style; }

private:
    std::shared_ptr<SButton> Button;
    FOnGetContent OnGetMenuContent;
    std::shared_ptr<SWidget> MenuContent;
    // Separate from MenuContent, which is the supplied widget. As a shared pointer it keeps the
    // menu it refers to alive until it is reset.
    std::shared_ptr<SWidget> OpenMenu;
    const FButtonStyle* Style = nullptr;
};

// A value between a minimum and a maximum picked with the pointer along the bar; the mouse is
// captured while dragging.
class SSlider : public SLeafWidget
{
    SLATE_DECLARE_WIDGET(SSlider, SLeafWidget)
    struct FArguments
    {
        // The default of 1 equals the default MaxValue, so a slider without a given value starts
        // at the top of its range.
        TAttribute<float> Value = 1.0f;
        float MinValue = 0.0f;
        float MaxValue = 1.0f;
        float StepSize = 0.01f;
        EOrientation Orientation = Orient_Horizontal;
        bool IndentHandle = true;
        TAttribute<FLinearColor> SliderBarColor = FLinearColor::White;
        TAttribute<FLinearColor> SliderHandleColor = FLinearColor::White;
        // Given by name, unlike SButton, which takes a pointer to its style.
        FString Style = "Slider";
        FSimpleDelegate OnMouseCaptureBegin{};
        FSimpleDelegate OnMouseCaptureEnd{};
        FOnFloatValueChanged OnValueChanged{};
        TAttribute<EVisibility> Visibility = EVisibility::Visible;
    };
    void Construct(const FArguments& Args);
    float GetValue() const { return ValueAttribute.Get(); }
    float GetMinValue() const { return MinValue; }
    float GetMaxValue() const { return MaxValue; }
    // Takes both ends at once so that the range is not crossed in between: going from 0..1 to
    // 5..10 one end at a time could leave 5..1 for a moment.
    void SetMinAndMaxValues(float InMin, float InMax);
    // Stores the attribute as given, without clamping or a callback, so GetValue can return a
    // number outside MinValue and MaxValue.
    void SetValue(TAttribute<float> InValue) { ValueAttribute = std::move(InValue); }
    EOrientation GetOrientation() const { return Orientation; }

    FReply OnMouseButtonDown(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FReply OnMouseButtonUp(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FReply OnMouseMove(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    // The capture can be lost without a button release, so a drag needs this second way to end.
    void OnMouseCaptureLost() override;

    // The value the pointer at AbsolutePosition picks, stepped and clamped.
    float PositionToValue(const FGeometry& MyGeometry, FVector2D AbsolutePosition) const;

protected:
    FVector2D ComputeDesiredSize(float LayoutScaleMultiplier) const override;
    int32 OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                  FSlateWindowElementList& OutDrawElements, int32 LayerId, const FWidgetStyle& InWidgetStyle,
                  bool bParentEnabled) const override;

private:
    void CommitValue(float NewValue);

    TAttribute<float> ValueAttribute;
    float MinValue = 0;
    float MaxValue = 1;
    float StepSize = 0.01f;
    EOrientation Orientation = Orient_Horizontal;
    bool bIndentHandle = true;
    TAttribute<FLinearColor> BarColor;
    TAttribute<FLinearColor> HandleColor;
    FString StyleName;
    FSimpleDelegate OnMouseCaptureBegin;
    FSimpleDelegate OnMouseCaptureEnd;
    FOnFloatValueChanged OnValueChanged;
    // Lasts from one mouse event to the next, so that a move during a drag can be told from a
    // pointer merely passing over the bar.
    bool bDragging = false;
};
