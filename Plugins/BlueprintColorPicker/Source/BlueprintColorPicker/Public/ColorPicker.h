// UColorPicker: the script-facing colour picker widget. It frames a colour picker panel with an outline,
// a background and an optional OK/Cancel row, and reports colours (linear) through four events. Its frame
// (SColorPickerInputBorder) consumes every click that lands on it. Game thread.
#pragma once
#include "Components/Widget.h"
#include "UObject/DynamicDelegates.h"
#include "Widgets/SlateLayoutWidgets.h"

class SDravikColorPicker;

DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FBlueprintColorPickerColorEvent, const FLinearColor&, NewColor);
DECLARE_DYNAMIC_MULTICAST_DELEGATE(FBlueprintColorPickerSimpleEvent);

class SColorPickerInputBorder : public SBorder
{
    SLATE_DECLARE_WIDGET(SColorPickerInputBorder, SBorder)
    ~SColorPickerInputBorder() override;
    FReply OnMouseButtonDown(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FReply OnMouseButtonUp(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
};

class UColorPicker : public UWidget
{
    VELMORA_CLASS(UColorPicker, UWidget)
    ~UColorPicker() override;

    void ReleaseSlateResources(bool bReleaseChildren) override;
    const std::shared_ptr<SDravikColorPicker>& GetColorPickerPanel() const { return MyColorPicker; }
    FLinearColor GetCommittedColor() const { return CommittedColor; }

    FBlueprintColorPickerColorEvent OnColorChanged;
    FBlueprintColorPickerSimpleEvent OnContextMenuCloseRequested;
    FBlueprintColorPickerColorEvent OnAccepted;
    FBlueprintColorPickerSimpleEvent OnCancelled;
    FLinearColor InitialColor = FLinearColor(1, 1, 1, 1);
    FLinearColor BackgroundColor = FLinearColor(0, 0, 0, 0);
    bool bShowInline = false;
    bool bUseAlpha = true;
    bool bForContextMenu = false;
    bool bShowOkCancelButtons = true;

protected:
    std::shared_ptr<SWidget> RebuildWidget() override;

private:
    void ReportCancel(const FLinearColor& Restored);

    std::shared_ptr<SDravikColorPicker> MyColorPicker;
    FLinearColor CommittedColor = FLinearColor(1, 1, 1, 1);
};
