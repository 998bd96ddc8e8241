// UWidget: the reflected object side of a user-interface widget. Scripts create and configure UWidgets;
// TakeWidget builds the Slate widget (RebuildWidget) the first time and applies the properties to it
// (SynchronizeProperties). ReleaseSlateResources drops the Slate side; the next TakeWidget rebuilds.
// Game thread.
#pragma once
#include "Math/Color.h"
#include "UObject/Object.h"
#include "UObject/PropertyTraitsCore.h"
#include "Widgets/SWidget.h"
#include <memory>

enum class ESlateVisibility : uint8
{
    Visible,
    Collapsed,
    Hidden,
    HitTestInvisible,
    SelfHitTestInvisible,
};
VELMORA_DECLARE_ENUM(ESlateVisibility);

EVisibility ConvertSlateVisibility(ESlateVisibility Visibility);

class UPanelSlot;

class UWidget : public UObject
{
    VELMORA_CLASS(UWidget, UObject)

    // The Slate widget, built on first use.
    std::shared_ptr<SWidget> TakeWidget();
    std::shared_ptr<SWidget> GetCachedWidget() const { return MyWidget.lock(); }
    virtual void SynchronizeProperties();
    virtual void ReleaseSlateResources(bool bReleaseChildren);

    void SetVisibility(ESlateVisibility InVisibility);
    ESlateVisibility GetVisibility() const { return Visibility; }
    void SetIsEnabled(bool bInIsEnabled);
    void SetToolTipText(const FString& InToolTipText);
    // The drawn geometry of the Slate widget in the last frame.
    FGeometry GetCachedGeometry() const;
    void RemoveFromParent();

    ESlateVisibility Visibility = ESlateVisibility::Visible;
    bool bIsEnabled = true;
    FString ToolTipText;
    UPanelSlot* Slot = nullptr;

protected:
    virtual std::shared_ptr<SWidget> RebuildWidget();

private:
    std::weak_ptr<SWidget> MyWidget;
};

// Where a child sits in its panel; panels with layout options (padding, alignment) have their own.
class UPanelSlot : public UObject
{
    VELMORA_CLASS(UPanelSlot, UObject)
    class UPanelWidget* Parent = nullptr;
    UWidget* Content = nullptr;
    virtual void SynchronizeProperties() {}
    virtual void ReleaseSlateResources(bool bReleaseChildren);
};

class UPanelWidget : public UWidget
{
    VELMORA_CLASS(UPanelWidget, UWidget)

    // Adds Content in a new slot (moving it out of its old panel); null for a full single-child panel.
    UPanelSlot* AddChild(UWidget* Content);
    bool RemoveChild(UWidget* Content);
    int32 GetChildrenCount() const { return static_cast<int32>(Slots.size()); }
    UWidget* GetChildAt(int32 Index) const;
    bool HasAnyChildren() const { return !Slots.empty(); }
    void ClearChildren();
    void ReleaseSlateResources(bool bReleaseChildren) override;
    void SynchronizeProperties() override;

    std::vector<UPanelSlot*> Slots;

protected:
    virtual UClass* GetSlotClass() const { return UPanelSlot::StaticClass(); }
    virtual bool CanHaveMultipleChildren() const { return true; }
    virtual void OnSlotAdded([[maybe_unused]] UPanelSlot* InSlot) {}
    virtual void OnSlotRemoved([[maybe_unused]] UPanelSlot* InSlot) {}
};

class UContentWidget : public UPanelWidget
{
    VELMORA_CLASS(UContentWidget, UPanelWidget)
    UPanelSlot* GetContentSlot() const { return Slots.empty() ? nullptr : Slots[0]; }
    UWidget* GetContent() const { return GetChildAt(0); }
    UPanelSlot* SetContent(UWidget* Content);

protected:
    bool CanHaveMultipleChildren() const override { return false; }
};
