// SDravikEyeDropperButton: picks the colour of any desktop pixel. A first click starts picking (the
// button captures the mouse and the viewport shows an eyedropper cursor); once the cursor has left the
// button, the colour under it is sampled every frame it moved; the next mouse release ends picking,
// Escape cancels it. Game thread.
#pragma once
#include "Delegates/DelegateHandle.h"
#include "Widgets/SlateBasicWidgets.h"
#include <optional>

DECLARE_DELEGATE_OneParam(FOnEyeDropperValueChanged, FLinearColor);
DECLARE_DELEGATE_OneParam(FOnEyeDropperComplete, bool);

class SDravikEyeDropperButton : public SButton
{
    SLATE_DECLARE_WIDGET(SDravikEyeDropperButton, SButton)
    struct FArguments
    {
        FOnEyeDropperValueChanged OnValueChanged{};
        FSimpleDelegate OnBegin{};
        FOnEyeDropperComplete OnComplete{};
        TAttribute<float> DisplayGamma{};
        TAttribute<EVisibility> Visibility = EVisibility::Visible;
    };
    void Construct(const FArguments& Args);
    ~SDravikEyeDropperButton() override;

    FReply OnKeyDown(const FGeometry& MyGeometry, const FKeyEvent& InKeyEvent) override;
    FReply OnMouseButtonDown(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FReply OnMouseButtonUp(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FReply OnMouseMove(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FCursorReply OnCursorQuery(const FGeometry& MyGeometry, const FPointerEvent& CursorEvent) const override;
    void OnMouseCaptureLost() override;

    bool IsActive() const { return bActive; }
    bool HasCursorLeft() const { return bCursorLeft; }
    bool HasReEntered() const { return bReEntered; }
    bool IsSamplerRegistered() const { return SamplerHandle.IsValid(); }

    // Installs or removes the eyedropper as the game viewport's software cursor, saving and restoring
    // the viewport's software-cursor flag. Does nothing without a game viewport client.
    static void SetEyeDropperCursor(bool bOn);
    // The cursor widget, made on first use and shared by every button.
    static std::shared_ptr<SWidget> EyeDropperCursorWidget();

private:
    void SampleUnderCursor(float DeltaTime);
    void RegisterSampler();
    void UnregisterSampler();
    void ClearFlags();

    FOnEyeDropperValueChanged OnValueChanged;
    FSimpleDelegate OnBegin;
    FOnEyeDropperComplete OnComplete;
    TAttribute<float> DisplayGamma;
    bool bClickActivated = false;
    bool bActive = false;
    bool bCursorLeft = false;
    bool bReEntered = false;
    std::optional<FVector2D> LastSamplePosition;
    FDelegateHandle SamplerHandle;
};
