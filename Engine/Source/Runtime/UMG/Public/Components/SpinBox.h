// USpinBox: a float spin box (SSpinBox<float>) with its value, limits, digits and events.
#pragma once
#include "Components/Widget.h"
#include "UObject/DynamicDelegates.h"
#include "Widgets/SSpinBox.h"

DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FOnSpinBoxValueChangedEvent, float, InValue);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FOnSpinBoxValueCommittedEvent, float, InValue, uint8,
                                             CommitMethod);
DECLARE_DYNAMIC_MULTICAST_DELEGATE(FOnSpinBoxBeginSliderMovement);

class USpinBox : public UWidget
{
    VELMORA_CLASS(USpinBox, UWidget)

    float GetValue() const;
    void SetValue(float NewValue);
    void SynchronizeProperties() override;
    void ReleaseSlateResources(bool bReleaseChildren) override;
    const std::shared_ptr<SSpinBox<float>>& GetSlateSpinBox() const { return MySpinBox; }

    float Value = 0;
    bool bOverride_MinValue = false;
    float MinValue = 0;
    bool bOverride_MaxValue = false;
    float MaxValue = 0;
    bool bOverride_MinSliderValue = false;
    float MinSliderValue = 0;
    bool bOverride_MaxSliderValue = false;
    float MaxSliderValue = 0;
    int32 MinFractionalDigits = 1;
    int32 MaxFractionalDigits = 6;
    float Delta = 0;
    bool ClearKeyboardFocusOnCommit = false;
    bool SelectAllTextOnCommit = true;
    FString Style = "SpinBox";
    FOnSpinBoxValueChangedEvent OnValueChanged;
    FOnSpinBoxValueCommittedEvent OnValueCommitted;
    FOnSpinBoxBeginSliderMovement OnBeginSliderMovement;
    FOnSpinBoxValueChangedEvent OnEndSliderMovement;

protected:
    std::shared_ptr<SWidget> RebuildWidget() override;
    // The construction arguments the base builds with: style, font, commit behaviour and the four
    // events bound to this widget's handlers. Subclasses that build their own spin box start here.
    SSpinBox<float>::FArguments MakeSpinBoxArguments();

    void HandleOnValueChanged(float InValue);
    void HandleOnValueCommitted(float InValue, ETextCommit::Type CommitMethod);
    void HandleOnBeginSliderMovement();
    void HandleOnEndSliderMovement(float InValue);

    std::shared_ptr<SSpinBox<float>> MySpinBox;
};
