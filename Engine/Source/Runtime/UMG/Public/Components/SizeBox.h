// USizeBox: one child at a fixed width and/or height (SBox). Its slot holds padding and alignment.
#pragma once
#include "Components/Widget.h"
#include "Widgets/SlateLayoutWidgets.h"

class USizeBoxSlot : public UPanelSlot
{
    VELMORA_CLASS(USizeBoxSlot, UPanelSlot)
    // Puts the content into Box with this slot's layout.
    void BuildSlot(const std::shared_ptr<SBox>& Box);
    void SynchronizeProperties() override;
    void ReleaseSlateResources(bool bReleaseChildren) override;

    FMargin Padding;
    EHorizontalAlignment HorizontalAlignment = HAlign_Fill;
    EVerticalAlignment VerticalAlignment = VAlign_Fill;

private:
    std::weak_ptr<SBox> SizeBox;
};

class USizeBox : public UContentWidget
{
    VELMORA_CLASS(USizeBox, UContentWidget)

    void SetWidthOverride(float InWidthOverride);
    void ClearWidthOverride();
    void SetHeightOverride(float InHeightOverride);
    void ClearHeightOverride();
    void SynchronizeProperties() override;
    void ReleaseSlateResources(bool bReleaseChildren) override;

    bool bOverride_WidthOverride = false;
    float WidthOverride = 0;
    bool bOverride_HeightOverride = false;
    float HeightOverride = 0;

protected:
    std::shared_ptr<SWidget> RebuildWidget() override;
    UClass* GetSlotClass() const override { return USizeBoxSlot::StaticClass(); }
    void OnSlotAdded(UPanelSlot* InSlot) override;
    // Applies the size overrides to Box (shared by subclasses that build their own box).
    void ApplyOverrides(SBox& Box) const;

    std::shared_ptr<SBox> MySizeBox;
};
