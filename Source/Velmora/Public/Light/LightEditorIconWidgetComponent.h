// ULightEditorIconWidgetComponent: the round icon of a light actor, drawn over the 3D view at the
// light's place. It is a handle too: a left click selects the light through the pawn (Control toggles
// it), a right click selects it and reports a right-button press and release to the scripts, and a left
// drag moves the light in a plane facing the camera. Game thread.
#pragma once
#include "Components/WidgetComponent.h"
#include "CoreTypes.h"
#include "Delegates/DelegateHandle.h"
#include "Engine/GameViewportClient.h"
#include "Engine/LocalPlayer.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include "Styling/SlateTypes.h"
#include "UObject/WeakObjectPtr.h"
#include "Widgets/SCompoundWidget.h"
#include <memory>

class SBorder;
class SConstraintCanvas;
class SImage;
class UGameViewportClient;
class ULightEditorIconWidgetComponent;
class ULocalPlayer;
class UTexture2D;

class SLightEditorIconWidget : public SCompoundWidget
{
    SLATE_DECLARE_WIDGET(SLightEditorIconWidget, SCompoundWidget)

public:
    ~SLightEditorIconWidget() override;
    void Construct(UTexture2D* InTexture, bool bInSelected, bool bInHidden,
                   ULightEditorIconWidgetComponent* InOwnerComponent);
    void SetSelected(bool bInSelected);
    void SetLightHidden(bool bInHidden);
    // Ends any press or drag; Cancel also releases the capture this widget holds.
    void EndPress();
    void Cancel();

    FReply OnMouseButtonDown(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FReply OnMouseButtonDoubleClick(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FReply OnMouseButtonUp(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    FReply OnMouseMove(const FGeometry& MyGeometry, const FPointerEvent& MouseEvent) override;
    void OnMouseCaptureLost() override;

    bool IsLeftPressPending() const { return bLeftPressPending; }
    bool IsDragging() const { return bDragging; }
    bool IsRightPressed() const { return bRightPressed; }
    const FSlateBrush* GetBorderBrush() const;
    FLinearColor GetImageTint() const;

    static FLinearColor HiddenTint() { return FLinearColor(0.35f, 0.35f, 0.35f, 1.0f); }

    std::unique_ptr<FSlateRoundedBoxBrush> NormalBrush;
    std::unique_ptr<FSlateRoundedBoxBrush> SelectedBrush;
    std::unique_ptr<FSlateImageBrush> IconBrush;
    TWeakObjectPtr<ULightEditorIconWidgetComponent> OwnerComponent;

private:
    // The watchdog of each framework frame.
    void OnSlateTick();

    std::shared_ptr<SBorder> Border;
    std::shared_ptr<SImage> Image;
    FVector2D PressPosition = FVector2D(0, 0);
    bool bLeftPressPending = false;
    bool bDragging = false;
    bool bRightPressed = false;
    FDelegateHandle TickHandle;
};

class SLightEditorIconScreenLayer : public SCompoundWidget
{
    SLATE_DECLARE_WIDGET(SLightEditorIconScreenLayer, SCompoundWidget)

public:
    ~SLightEditorIconScreenLayer() override;
    void Construct(ULightEditorIconWidgetComponent* InComponent, const std::shared_ptr<SWidget>& IconWidget);
    // Places the icon over the light, or collapses the canvas when it cannot be placed.
    void UpdatePlacement();
    const std::shared_ptr<SConstraintCanvas>& GetCanvas() const { return Canvas; }

private:
    TWeakObjectPtr<ULightEditorIconWidgetComponent> Component;
    std::shared_ptr<SConstraintCanvas> Canvas;
    std::shared_ptr<SWidget> Icon;
    FDelegateHandle TickHandle;
};

// What a selection from the icon reports to the scripts.
enum class ELightIconReport : uint8
{
    None,
    Press,
    Release,
};

class ULightEditorIconWidgetComponent : public UWidgetComponent
{
    VELMORA_CLASS(ULightEditorIconWidgetComponent, UWidgetComponent)
    ULightEditorIconWidgetComponent();

    void SetIconTexture(UTexture2D* InTexture);
    void SetIconSelected(bool bInSelected);
    void SetLightHidden(bool bInHidden);

    void UpdateWidget() override;
    bool SelectFromIcon(bool bAdditive, bool bKeepIfSelected, ELightIconReport Report);
    bool BeginIconDrag(const FVector2D& ScreenPosition);
    void UpdateIconDrag(const FVector2D& ScreenPosition);
    void EndIconDrag();

    UTexture2D* IconTexture = nullptr;
    bool bIconSelected = false;
    bool bLightHidden = false;
    std::shared_ptr<SLightEditorIconWidget> IconWidget;
    std::shared_ptr<SLightEditorIconScreenLayer> ScreenLayer;
    TWeakObjectPtr<ULocalPlayer> LayerPlayer;
    TWeakObjectPtr<UGameViewportClient> LayerViewport;
    bool bDragActive = false;
    FVector DragStartLocation = FVector::ZeroVector;
    FVector DragPlaneNormal = FVector::ZeroVector;
    FVector DragStartHit = FVector::ZeroVector;

    void AddReferencedObjects(FReferenceCollector& Collector) override;

protected:
    void OnUnregister() override;
    void OnVisibilityChanged() override;
    void OnHiddenInGameChanged() override;

private:
    void RemoveScreenLayer();
    void ReleaseInteraction();
    void OnShownChanged();
    void ReportKey(const FKey& Key, EInputEvent Event) const;
    bool IntersectDragPlane(const FVector2D& ScreenPosition, FVector& OutHit) const;
};
