// UUserWidget: a widget built from a tree of other widgets, placed on the game viewport with
// AddToViewport. UWidgetTree owns the tree's widgets.
#pragma once
#include "Components/Widget.h"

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

    UWidgetTree* WidgetTree = nullptr;

protected:
    std::shared_ptr<SWidget> RebuildWidget() override;
    std::shared_ptr<SWidget> ViewportWidget;
};
