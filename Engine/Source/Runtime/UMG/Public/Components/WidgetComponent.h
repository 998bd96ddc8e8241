// UWidgetComponent: a widget placed with a scene component. In screen space the widget is drawn over
// the player's viewport at the component's projected location; in world space it would be drawn into
// the scene (headless: its redraws are only counted). Game thread.
#pragma once
#include "Components/PrimitiveComponent.h"
#include "CoreTypes.h"
#include "Math/Color.h"
#include "Math/IntPoint.h"
#include "Math/Vector2D.h"
#include "UObject/PropertyTraits.h"
#include "UObject/WeakObjectPtr.h"
#include <memory>

class SWidget;
#include "Engine/LocalPlayer.h"
class UUserWidget;

enum class EWidgetSpace : uint8
{
    World,
    Screen,
};
VELMORA_DECLARE_ENUM(EWidgetSpace);

enum class EWidgetBlendMode : uint8
{
    Opaque,
    Masked,
    Transparent,
};
VELMORA_DECLARE_ENUM(EWidgetBlendMode);

class UWidgetComponent : public UPrimitiveComponent
{
    VELMORA_CLASS(UWidgetComponent, UPrimitiveComponent)
    UWidgetComponent();

    void SetWidgetSpace(EWidgetSpace NewSpace);
    EWidgetSpace GetWidgetSpace() const { return Space; }
    void SetDrawSize(FVector2D Size)
    {
        DrawSize = FIntPoint(static_cast<int32>(Size.X), static_cast<int32>(Size.Y));
    }
    FVector2D GetDrawSize() const { return FVector2D(DrawSize.X, DrawSize.Y); }
    void SetPivot(const FVector2D& InPivot) { Pivot = InPivot; }
    FVector2D GetPivot() const { return Pivot; }
    void SetBlendMode(EWidgetBlendMode NewBlendMode) { BlendMode = NewBlendMode; }
    void SetTwoSided(bool bWantTwoSided) { bIsTwoSided = bWantTwoSided; }
    void SetBackgroundColor(const FLinearColor& NewBackgroundColor) { BackgroundColor = NewBackgroundColor; }
    void SetManuallyRedraw(bool bUseManualRedraw) { bManuallyRedraw = bUseManualRedraw; }
    void SetTickWhenOffscreen(bool bWantTickWhenOffscreen) { TickWhenOffscreen = bWantTickWhenOffscreen; }

    // The widget drawn: a Slate widget set directly wins over the user widget.
    void SetWidget(UUserWidget* InWidget);
    UUserWidget* GetWidget() const { return Widget; }
    void SetSlateWidget(const std::shared_ptr<SWidget>& InSlateWidget);
    const std::shared_ptr<SWidget>& GetSlateWidget() const { return SlateWidget; }

    // Brings what is drawn up to date with the space, the widget and the visibility. In screen space the
    // base puts the widget on the owning player's viewport and keeps it there while it can be shown.
    virtual void UpdateWidget();
    // Asks for one more draw of the widget (manual redraw) or of its render state.
    void RequestRedraw() { ++RedrawRequests; }
    void RequestRenderUpdate();
    int32 GetRedrawRequests() const { return RedrawRequests; }

    // The player the widget belongs to: the one set, else the first local player of the world's game
    // instance.
    ULocalPlayer* GetOwnerPlayer() const;
    void SetOwnerPlayer(ULocalPlayer* LocalPlayer) { OwnerPlayer = LocalPlayer; }

    EWidgetSpace Space = EWidgetSpace::World;
    FIntPoint DrawSize = FIntPoint(500, 500);
    FVector2D Pivot = FVector2D(0.5, 0.5);
    EWidgetBlendMode BlendMode = EWidgetBlendMode::Masked;
    bool bIsTwoSided = false;
    FLinearColor BackgroundColor = FLinearColor::Transparent;
    bool bManuallyRedraw = false;
    bool TickWhenOffscreen = false;

    void AddReferencedObjects(FReferenceCollector& Collector) override;

protected:
    void OnRegister() override;
    void OnUnregister() override;
    void OnVisibilityChanged() override;
    void OnHiddenInGameChanged() override;
    // Whether the component may be shown: visible, not hidden in game.
    bool IsWidgetVisible() const;

private:
    void RemoveFromScreen();

    UUserWidget* Widget = nullptr;
    std::shared_ptr<SWidget> SlateWidget;
    TWeakObjectPtr<ULocalPlayer> OwnerPlayer;
    // What the base added to a viewport, and for whom.
    std::shared_ptr<SWidget> ScreenWidget;
    TWeakObjectPtr<ULocalPlayer> ScreenPlayer;
    int32 RedrawRequests = 0;
};
