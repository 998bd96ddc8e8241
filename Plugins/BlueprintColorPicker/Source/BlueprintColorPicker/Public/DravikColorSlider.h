// SDravikColorSlider: one channel of the colour picker. A bar filled with the channel's gradient and a
// thumb line, driven by an invisible SSlider; the horizontal form adds a one-letter label on the left
// and a spin box on the right. Value, gradient and reactions are attributes and events of the owner.
// Game thread.
#pragma once
#include "Widgets/SSpinBox.h"
#include <vector>

class SDravikColorSlider : public SCompoundWidget
{
    SLATE_DECLARE_WIDGET(SDravikColorSlider, SCompoundWidget)
    struct FArguments
    {
        TAttribute<float> Value = 0.0f;
        TAttribute<float> MinValue = 0.0f;
        TAttribute<float> MaxValue = 1.0f;
        TAttribute<float> MinSliderValue = 0.0f;
        TAttribute<float> MaxSliderValue = 1.0f;
        TAttribute<float> Delta = 0.01f;
        TAttribute<bool> SupportDynamicSliderMaxValue = true;
        TAttribute<EOrientation> Orientation = Orient_Horizontal;
        TAttribute<FString> Label{};
        TAttribute<std::vector<FLinearColor>> GradientColors{};
        TAttribute<bool> bAlphaBackground = false;
        TAttribute<bool> bUseSrgb = true;
        FOnFloatValueChanged OnValueChanged{};
        FSimpleDelegate OnBeginSliderMovement{};
        FSimpleDelegate OnEndSliderMovement{};
        FSimpleDelegate OnSpinBeginSliderMovement{};
        FSimpleDelegate OnSpinEndSliderMovement{};
        TAttribute<FString> ToolTipText{};
        TAttribute<EVisibility> Visibility = EVisibility::SelfHitTestInvisible;
    };
    void Construct(const FArguments& Args);
    ~SDravikColorSlider() override;

    float GetBarLength() const { return BarLength; }
    const std::shared_ptr<SSlider>& GetSlider() const { return Slider; }
    const std::shared_ptr<SSpinBox<float>>& GetSpinBox() const { return SpinBox; }
    bool IsVertical() const { return bVertical; }

protected:
    FVector2D ComputeDesiredSize(float LayoutScaleMultiplier) const override;
    int32 OnPaint(const FPaintArgs& Args, const FGeometry& AllottedGeometry, const FSlateRect& CullingRect,
                  FSlateWindowElementList& OutDrawElements, int32 LayerId, const FWidgetStyle& InWidgetStyle,
                  bool bParentEnabled) const override;

private:
    void OnSpinValueCommitted(float NewValue, ETextCommit::Type CommitType);
    // The inner slider's range grows to Value when the owner allows it.
    void WidenRangeFor(float Value) const;

    TAttribute<float> Value;
    TAttribute<bool> SupportDynamicSliderMaxValue;
    TAttribute<std::vector<FLinearColor>> GradientColors;
    TAttribute<bool> bAlphaBackground;
    TAttribute<bool> bUseSrgb;
    bool bVertical = false;
    float BarLength = 123;
    std::shared_ptr<SSlider> Slider;
    std::shared_ptr<SSpinBox<float>> SpinBox;
    const FSlateBrush* BorderBrush = nullptr;
    const FSlateBrush* BorderActiveBrush = nullptr;
    const FSlateBrush* BorderHoveredBrush = nullptr;
    const FSlateBrush* AlphaBackgroundBrush = nullptr;
    FSlateFontInfo SmallFont;
};
