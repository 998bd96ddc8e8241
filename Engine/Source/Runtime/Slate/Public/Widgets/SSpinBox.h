// SSpinBox<float>: a number that the user drags left and right or types. A click without dragging
// starts typing into its text field; Enter or moving focus away commits the typed value through the
// type interface (text that is not a number keeps the value).
#pragma once
#include "Styling/AppStyle.h"
#include "Widgets/NumericTypeInterface.h"
#include "Widgets/SlateBasicWidgets.h"
#include <algorithm>
#include <cmath>
#include <limits>

// Holds one number and lets it be changed by dragging or typing, with both routes ending in
// CommitValue, which clamps, stores and reports it. Presses arrive here because the inner text
// field passes the left button up until it is being edited. A drag reports OnValueChanged as it
// moves and OnValueCommitted at release, while a press released before the drag threshold gives
// focus to the text field, whose commit comes back through OnTextCommitted. The shown text is read
// from the value through TypeInterface, so Construct must run before input or text methods are
// used.
DECLARE_DELEGATE_TwoParams(FOnFloatValueCommitted, float, ETextCommit::Type);

template <typename NumericType> class SSpinBox : public SCompoundWidget
{
public:
    using Super = SCompoundWidget;
    FString GetTypeAsString() const override { return "SSpinBox<float>"; }

    struct FArguments
    {
        TAttribute<NumericType> Value = NumericType(0);
        // An unset optional means no limit. The defaults are 0 and 10, so a caller that wants an
        // open range has to pass std::nullopt for both.
        TAttribute<std::optional<NumericType>> MinValue = std::optional<NumericType>(NumericType(0));
        TAttribute<std::optional<NumericType>> MaxValue = std::optional<NumericType>(NumericType(10));
        TAttribute<std::optional<NumericType>> MinSliderValue{};
        TAttribute<std::optional<NumericType>> MaxSliderValue{};
        // Zero selects a drag step of 0.1, see OnMouseMove.
        TAttribute<NumericType> Delta = NumericType(0);
        TAttribute<std::optional<int32>> MinFractionalDigits{};
        TAttribute<std::optional<int32>> MaxFractionalDigits{};
        bool SupportDynamicSliderMaxValue = false;
        FString Style = "SpinBox";
        FSlateFontInfo Font = FSlateFontInfo{};
        bool ClearKeyboardFocusOnCommit = false;
        bool SelectAllTextOnCommit = true;
        std::shared_ptr<INumericTypeInterface<NumericType>> TypeInterface{};
        FOnFloatValueChanged OnValueChanged{};
        FOnFloatValueCommitted OnValueCommitted{};
        FSimpleDelegate OnBeginSliderMovement{};
        FOnFloatValueChanged OnEndSliderMovement{};
        TAttribute<EVisibility> Visibility = EVisibility::Visible;
    };

    void Construct(const FArguments& Args)
    {
        ValueAttribute = Args.Value;
        MinValue = Args.MinValue;
        MaxValue = Args.MaxValue;
        MinSliderValue = Args.MinSliderValue;
        MaxSliderValue = Args.MaxSliderValue;
        Delta = Args.Delta;
        bDynamicMax = Args.SupportDynamicSliderMaxValue;
        StyleName = Args.Style;
        OnValueChanged = Args.OnValueChanged;
        OnValueCommitted = Args.OnValueCommitted;
        OnBeginSliderMovement = Args.OnBeginSliderMovement;
        OnEndSliderMovement = Args.OnEndSliderMovement;
        Visibility = Args.Visibility;
        TypeInterface = Args.TypeInterface ? Args.TypeInterface
                                           : std::make_shared<TDefaultNumericTypeInterface<NumericType>>();
        // The digit limits go to whichever interface is in use, so an interface supplied by the
        // caller and shared with other widgets takes them too.
        TypeInterface->SetMinFractionalDigits(Args.MinFractionalDigits);
        TypeInterface->SetMaxFractionalDigits(Args.MaxFractionalDigits);
        // GetEditableText gives out shared ownership, so the text field can outlive this widget.
        // The lambdas below capture a raw this and are therefore guarded by WeakSelf. A shared_ptr
        // must already own the widget here, or WeakSelf is empty from the start.
        std::weak_ptr<SWidget> WeakSelf = weak_from_this();
        TextField = SNew<SEditableText>(
            {.Text = TAttribute<FString>::Create(
                 [this, WeakSelf] { return WeakSelf.expired() ? FString() : GetValueAsText(); }),
             .Font = Args.Font,
             .OnTextCommitted = FOnTextCommitted::CreateWeakLambda(
                 WeakSelf,
                 [this](const FString& Text, ETextCommit::Type Type) { OnTextCommitted(Text, Type); }),
             .OnIsTypedCharValid = FOnIsTypedCharValid::CreateWeakLambda(
                 WeakSelf, [this](char32_t C) { return TypeInterface->IsCharacterValid(C); }),
             .ClearKeyboardFocusOnCommit = Args.ClearKeyboardFocusOnCommit,
             .SelectAllTextOnCommit = Args.SelectAllTextOnCommit,
             .bPassLeftMouseToParent = true});
        ChildSlot.Padding = FMargin(4, 2);
        SetContent(TextField);
    }

    NumericType GetValue() const { return ValueAttribute.Get(); }
    // Replaces the attribute, binding included, without clamping or callbacks. During a drag the
    // next move still counts from DragStartValue, not from the value set here.
    void SetValue(TAttribute<NumericType> InValue) { ValueAttribute = std::move(InValue); }
    FString GetValueAsText() const { return TypeInterface->ToString(GetValue()); }
    const std::shared_ptr<INumericTypeInterface<NumericType>>& GetTypeInterface() const
    {
        return TypeInterface;
    }
    void SetTypeInterface(std::shared_ptr<INumericTypeInterface<NumericType>> InInterface)
    {
        // Null is ignored because GetValueAsText and the text callbacks dereference TypeInterface
        // without a check.
        if (InInterface)
        {
            TypeInterface = std::move(InInterface);
        }
    }
    const std::shared_ptr<SEditableText>& GetEditableText() const { return TextField; }
    std::optional<NumericType> GetMinValue() const { return MinValue.Get(); }
    std::optional<NumericType> GetMaxValue() const { return MaxValue.Get(); }
    std::optional<NumericType> GetMaxSliderValue() const { return MaxSliderValue.Get(); }
    void SetMinValue(TAttribute<std::optional<NumericType>> V) { MinValue = std::move(V); }
    void SetMaxValue(TAttribute<std::optional<NumericType>> V) { MaxValue = std::move(V); }
    void SetMinSliderValue(TAttribute<std::optional<NumericType>> V) { MinSliderValue = std::move(V); }
    void SetMaxSliderValue(TAttribute<std::optional<NumericType>> V) { MaxSliderValue = std::move(V); }
    void SetDelta(TAttribute<NumericType> V) { Delta = std::move(V); }
    bool IsInSlider() const { return bDragging; }
    bool SupportsKeyboardFocus() const override { return true; }

    FReply OnMouseButtonDown(const FGeometry&, const FPointerEvent& MouseEvent) override
    {
        // During text editing the left button belongs to the text field, so no drag may start
        // then.
        if (MouseEvent.GetEffectingButton() != EKeys::LeftMouseButton || TextField->IsEditing())
        {
            return FReply::Unhandled();
        }
        bPressed = true;
        bDragging = false;
        PressPosition = MouseEvent.GetScreenSpacePosition();
        DragStartValue = static_cast<double>(GetValue());
        return FReply::Handled()
            .CaptureMouse(shared_from_this())
            .SetUserFocus(shared_from_this(), EFocusCause::Mouse);
    }
    FReply OnMouseMove(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override
    {
        if (!bPressed || !HasMouseCapture())
        {
            return FReply::Unhandled();
        }
        // Dividing by the scale turns screen distance into layout units: 12 pixels at scale 2
        // count as 6.
        const double Moved = (MouseEvent.GetScreenSpacePosition().X - PressPosition.X) / MyGeometry.Scale;
        if (!bDragging)
        {
            // Under 5 units the press may still turn out to be a click, so the value is left
            // alone. Once bDragging is set this test is skipped, and the pointer can come back
            // close to the press point and keep dragging.
            if (std::abs(Moved) < 5.0)
            {
                return FReply::Handled();
            }
            bDragging = true;
            OnBeginSliderMovement.ExecuteIfBound();
        }
        const double Step = Delta.Get() != NumericType(0) ? static_cast<double>(Delta.Get()) : 0.1;
        // Counting from the press rather than from the last value keeps rounding and clamping from
        // piling up. With a start of 2 and the 0.1 step, 12 units right give 2 + 12 * 0.1 = 3.2,
        // and returning to the press point gives 2 again.
        double NewValue = DragStartValue + std::round(Moved) * Step;
        NewValue = ClampToSlider(NewValue);
        // Without a commit type this reports OnValueChanged alone; the commit follows at button
        // release.
        CommitValue(static_cast<NumericType>(NewValue), std::nullopt);
        return FReply::Handled();
    }
    FReply OnMouseButtonUp(const FGeometry&, const FPointerEvent& MouseEvent) override
    {
        if (!bPressed || MouseEvent.GetEffectingButton() != EKeys::LeftMouseButton)
        {
            return FReply::Unhandled();
        }
        bPressed = false;
        FReply Reply = FReply::Handled().ReleaseMouseCapture();
        if (bDragging)
        {
            // Cleared before the reply releases the capture, so a resulting OnMouseCaptureLost
            // does not report the end of the drag twice. IsInSlider is also false by the time the
            // callbacks run.
            bDragging = false;
            // Read back from the attribute: with a bound value this is what the owner holds now,
            // which can differ from the last dragged number.
            const NumericType Final = GetValue();
            OnEndSliderMovement.ExecuteIfBound(static_cast<float>(Final));
            OnValueCommitted.ExecuteIfBound(static_cast<float>(Final), ETextCommit::OnEnter);
            return Reply;
        }
        // A click without a drag types.
        return Reply.SetUserFocus(TextField, EFocusCause::Mouse);
    }
    void OnMouseCaptureLost() override
    {
        // Losing the capture in mid-drag ends the movement without OnValueCommitted. Values
        // already reported through OnValueChanged are not rolled back.
        if (bDragging)
        {
            bDragging = false;
            OnEndSliderMovement.ExecuteIfBound(static_cast<float>(GetValue()));
        }
        bPressed = false;
    }

protected:
    int32 OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                  FSlateWindowElementList& OutDrawElements, int32 LayerId, const FWidgetStyle& InWidgetStyle,
                  bool bParentEnabled) const override
    {
        const FButtonStyle& Style = FAppStyle::GetButtonStyle(StyleName);
        FSlateDrawElement::MakeBox(OutDrawElements, LayerId, AllottedGeometry.ToPaintGeometry(),
                                   &Style.Normal, InWidgetStyle.GetColorAndOpacityTint());
        // The content is painted one layer up so that the box does not cover the text.
        return SCompoundWidget::OnPaint(Args, AllottedGeometry, CullingRect, OutDrawElements, LayerId + 1,
                                        InWidgetStyle, bParentEnabled);
    }

private:
    double ClampToSlider(double Value) const
    {
        // The test is whether a limit is set, not whether it is nonzero, so a limit of 0 counts.
        // The slider limit replaces the hard minimum here; CommitValue still applies the hard one.
        if (const auto Min = MinSliderValue.Get() ? MinSliderValue.Get() : MinValue.Get())
        {
            Value = std::max(Value, static_cast<double>(*Min));
        }
        const auto SliderMax = MaxSliderValue.Get() ? MaxSliderValue.Get() : MaxValue.Get();
        // With a slider maximum of 5 and a hard maximum of 10, dragging to 7 gives 5, or 7 when
        // bDynamicMax is set. Dragging to 12 then gives 10, from the check below.
        if (SliderMax && !bDynamicMax)
        {
            Value = std::min(Value, static_cast<double>(*SliderMax));
        }
        if (const auto Max = MaxValue.Get())
        {
            Value = std::min(Value, static_cast<double>(*Max));
        }
        return Value;
    }

    void OnTextCommitted(const FString& Text, ETextCommit::Type CommitType)
    {
        // Other ways of ending the edit leave the value as it was.
        if (CommitType != ETextCommit::OnEnter && CommitType != ETextCommit::OnUserMovedFocus)
        {
            return;
        }
        // The shown text is the value rounded for display: committing it back would round the value.
        if (Text == GetValueAsText())
        {
            return;
        }
        const std::optional<NumericType> Parsed = TypeInterface->FromString(Text, GetValue());
        // NaN has to be stopped here because it would pass through the std::max and std::min
        // clamps in CommitValue unchanged.
        if (!Parsed || !std::isfinite(static_cast<double>(*Parsed)))
        {
            return; // not a number: the value stays
        }
        CommitValue(*Parsed, CommitType);
    }

    void CommitValue(NumericType NewValue, std::optional<ETextCommit::Type> CommitType)
    {
        if (const auto Min = MinValue.Get())
        {
            NewValue = std::max(NewValue, *Min);
        }
        // Applied after the minimum, so the maximum wins if the two limits cross.
        if (const auto Max = MaxValue.Get())
        {
            NewValue = std::min(NewValue, *Max);
        }
        // A bound value is not overwritten: its owner has to take the new number from
        // OnValueChanged, or GetValue keeps returning the old one. An unbound value is stored
        // before the callbacks, so they already see it through GetValue.
        if (!ValueAttribute.IsBound())
        {
            ValueAttribute.Set(NewValue);
        }
        OnValueChanged.ExecuteIfBound(static_cast<float>(NewValue));
        if (CommitType)
        {
            OnValueCommitted.ExecuteIfBound(static_cast<float>(NewValue), *CommitType);
        }
    }

    TAttribute<NumericType> ValueAttribute;
    TAttribute<std::optional<NumericType>> MinValue;
    TAttribute<std::optional<NumericType>> MaxValue;
    TAttribute<std::optional<NumericType>> MinSliderValue;
    TAttribute<std::optional<NumericType>> MaxSliderValue;
    TAttribute<NumericType> Delta;
    bool bDynamicMax = false;
    FString StyleName;
    FOnFloatValueChanged OnValueChanged;
    FOnFloatValueCommitted OnValueCommitted;
    FSimpleDelegate OnBeginSliderMovement;
    FOnFloatValueChanged OnEndSliderMovement;
    std::shared_ptr<INumericTypeInterface<NumericType>> TypeInterface;
    std::shared_ptr<SEditableText> TextField;
    // Set from button down to release or capture loss. bDragging joins it once the pointer has
    // moved 5 units, so a press with bDragging still false is a possible click.
    bool bPressed = false;
    bool bDragging = false;
    FVector2D PressPosition{0, 0};
    double DragStartValue = 0;
};
