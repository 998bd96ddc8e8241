// SDravikColorPicker: the colour picker panel. A hue/saturation wheel (or a rectangular spectrum), channel
// sliders with spin boxes, a hex entry in sRGB or linear encoding, an eyedropper and a switch for
// sRGB-corrected slider previews. It keeps the colour as HSV and as linear RGB and decides when a change
// is committed to its owner. Colours in and out are linear. Game thread.
#pragma once
#include "DravikColorSlider.h"
#include "Templates/Function.h"
#include "Widgets/SColorWidgets.h"
#include "Widgets/SWindow.h"
#include <optional>

enum class EColorPickerMode : uint8
{
    Spectrum = 0,
    Wheel = 1,
};

enum class EHexMode : uint8
{
    Srgb = 0,
    Linear = 1,
};

enum class EColorChannel : uint8
{
    Red = 0,
    Green = 1,
    Blue = 2,
    Alpha = 3,
    Hue = 4,
    Saturation = 5,
    Value = 6,
};

DECLARE_DELEGATE_OneParam(FOnLinearColorCommitted, FLinearColor);
DECLARE_DELEGATE_OneParam(FOnWindowClosedEvent, const std::shared_ptr<SWindow>&);

class SDravikEyeDropperButton;
class SEditableTextBox;

class SDravikColorPicker : public SCompoundWidget
{
    SLATE_DECLARE_WIDGET(SDravikColorPicker, SCompoundWidget)
    struct FArguments
    {
        TAttribute<FLinearColor> TargetColor = FLinearColor(0, 0, 0, 0);
        TAttribute<bool> bAlphaEnabled = true;
        TAttribute<bool> bCommitOnMouseUpOnly = false;
        TAttribute<bool> bCommitOnOkOnly = false;
        FOnLinearColorCommitted OnCommit{};
        FOnLinearColorCommitted OnCancel{};
        FOnWindowClosedEvent OnParentWindowClosed{};
        FSimpleDelegate OnPickBegin{};
        FSimpleDelegate OnPickEnd{};
        TAttribute<std::shared_ptr<SWindow>> ParentWindow{};
        TAttribute<float> DisplayGamma = 2.2f;
        std::optional<bool> SrgbPreviewOverride{};
        bool bInline = false;
        bool bHideEyeDropper = false;
        bool bClampChannels = false;
    };
    void Construct(const FArguments& Args);
    ~SDravikColorPicker() override;

    // Set the current colour; true when it was committed.
    bool SetColorHsv(const FLinearColor& NewHsv, bool bForce);
    bool SetColorRgb(const FLinearColor& NewRgb, bool bForce);

    // Handlers of the child widgets.
    void OnWheelChanged(FLinearColor NewHsv);
    void OnSpectrumChanged(FLinearColor NewHsv);
    void OnChannelChanged(float NewValue, EColorChannel Channel);
    float GetChannelValue(EColorChannel Channel) const;
    std::vector<FLinearColor> GetGradientColors(EColorChannel Channel) const;
    void BeginInteraction();
    void EndInteraction();
    void OnEyeDropperComplete(bool bCancelled);
    FReply OnColorAreaMouseDown(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent);
    FString GetHexText() const;
    void OnHexCommitted(const FString& Text, ETextCommit::Type CommitType);
    void SetHexMode(EHexMode NewMode);
    void OnSrgbPreviewChanged(ECheckBoxState::Type NewState);
    FReply OnOkClicked();
    FReply OnCancelClicked();
    void OnParentWindowClosing(const std::shared_ptr<SWindow>& Window);
    EActiveTimerReturnType AnimateOpen(double CurrentTime, float DeltaTime);
    // Ends the opening animation at the opening colour; true when it was still running.
    bool EndOpeningAnimation();

    FLinearColor GetColorHsv() const { return ColorHsv; }
    FLinearColor GetColorRgb() const { return ColorRgb; }
    EColorPickerMode GetMode() const { return Mode; }
    EHexMode GetHexMode() const { return HexMode; }
    bool IsSrgbPreview() const { return bSrgbPreview; }
    bool IsInteractive() const { return bInteractive; }
    bool IsRefreshTooSlow() const { return bRefreshTooSlow; }

    // The panel's own OK and Cancel call this instead of closing the parent window when bound.
    static FSimpleDelegate DestroyOverride;
    // The clock that times commits (seconds); tests replace it.
    static TFunction<double()>& CommitClock();

private:
    bool ApplyColor(bool bForce);
    void CommitColor();
    void RevertColor();
    void CloseParentWindow();
    bool IsAlphaEnabled() const { return bAlphaEnabled.Get(); }
    std::shared_ptr<SWidget> MakeChannelSlider(EColorChannel Channel);
    std::shared_ptr<SWidget> MakeChannelRow(EColorChannel Channel);
    std::shared_ptr<SWidget> MakeHexModeMenu();
    std::shared_ptr<SWidget> MakeColorWheel();
    std::shared_ptr<SWidget> BuildDefaultLayout();
    std::shared_ptr<SWidget> BuildInlineLayout();
    std::shared_ptr<SDravikColorPicker> SharedThis();
    std::weak_ptr<SDravikColorPicker> WeakThis();

    TAttribute<bool> bAlphaEnabled;
    bool bCommitOnMouseUpOnly = false;
    bool bCommitOnOkOnly = false;
    FOnLinearColorCommitted OnCommit;
    FOnLinearColorCommitted OnCancel;
    FOnWindowClosedEvent OnParentWindowClosed;
    FSimpleDelegate OnPickBegin;
    FSimpleDelegate OnPickEnd;
    std::weak_ptr<SWindow> ParentWindow;
    TAttribute<float> DisplayGamma;
    bool bInline = false;
    bool bHideEyeDropper = false;
    bool bClampChannels = false;

    FLinearColor ColorHsv;
    FLinearColor ColorRgb;
    FLinearColor OpeningColorHsv;
    FLinearColor AnimStartHsv;
    FLinearColor AnimEndHsv;
    float AnimElapsed = 0;
    EColorPickerMode Mode = EColorPickerMode::Wheel;
    EHexMode HexMode = EHexMode::Srgb;
    bool bRefreshTooSlow = false;
    bool bSrgbPreview = false;
    bool bClosedByButton = false;
    bool bInteractive = false;
};
