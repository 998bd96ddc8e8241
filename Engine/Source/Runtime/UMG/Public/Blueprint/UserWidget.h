// UUserWidget: a widget built from a tree of other widgets, placed on the game viewport with
// AddToViewport. UWidgetTree owns the tree's widgets.
#pragma once
#include "Components/Widget.h"
#include "Input/Events.h"
#include "Input/Reply.h"
#include "Layout/Geometry.h"

class UWidgetTree : public UObject
{
    VELMORA_CLASS(UWidgetTree, UObject)
    template <class T> T* ConstructWidget(UClass* Class = nullptr, const FString& Name = FString())
    {
        return static_cast<T*>(ConstructWidgetOfClass(Class ? Class : T::StaticClass(), Name));
    }
    UWidget* ConstructWidgetOfClass(UClass* Class, const FString& Name);

    UWidget* RootWidget = nullptr;
};

class UUserWidget : public UWidget
{
    VELMORA_CLASS(UUserWidget, UWidget)
    UUserWidget();

    // Puts the widget on the game viewport's user-interface layer (higher ZOrder on top).
    void AddToViewport(int32 ZOrder = 0);
    bool IsInViewport() const;
    void RemoveFromViewport();
    void ReleaseSlateResources(bool bReleaseChildren) override;

    // A focusable widget can take the keyboard focus and then receives key events.
    void SetIsFocusable(bool bInIsFocusable) { bIsFocusable = bInIsFocusable; }
    bool IsFocusable() const { return bIsFocusable; }
    // Gives the keyboard focus to the widget; when the framework refuses it, the widget's world's first
    // local player sets its user focus to it directly.
    void SetKeyboardFocus();
    bool HasKeyboardFocus() const;
    // A key pressed while the widget (or a child) has the keyboard focus; the base leaves it unhandled.
    virtual FReply NativeOnKeyDown(const FGeometry& InGeometry, const FKeyEvent& InKeyEvent);

    UWidgetTree* WidgetTree = nullptr;

protected:
    // The tree's root inside a host that carries the focus and key events to this object.
    std::shared_ptr<SWidget> RebuildWidget() override;
    bool bIsFocusable = false;
    std::shared_ptr<SWidget> ViewportWidget;
};
