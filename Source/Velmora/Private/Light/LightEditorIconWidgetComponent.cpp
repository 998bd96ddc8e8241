/*
 * Shows an icon widget at the projected screen position of a component and turns mouse input on it
 * into runtime gizmo selection and dragging of the owning actor. The component builds the icon and
 * wraps it in a screen layer that it adds to the local player's viewport; the layer re-projects
 * the component's location on every Slate pre-tick. Mouse events flow the other way, from the icon
 * into SelectFromIcon and the Begin, Update and End drag calls. Press state lives in the icon and
 * the drag plane lives in the component, so an interaction has to be ended before the icon is
 * replaced, hidden or unregistered.
 */
#include "Light/LightEditorIconWidgetComponent.h"

#include "DravikCharacter.h"
#include "VelmoraGameViewportClient.h"

#include "RuntimeGizmoTypes.h"

#include "Camera/CameraComponent.h"
#include "Engine/GameInstance.h"
#include "Engine/LocalPlayer.h"
#include "Engine/Texture2D.h"
#include "Engine/World.h"
#include "Framework/SlateApplication.h"
#include "GameFramework/PlayerController.h"
#include "GameViewportUI.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ReflectionBuilder.h"
#include "Widgets/SlateBasicWidgets.h"
#include "Widgets/SlateLayoutWidgets.h"

#include <algorithm>
#include <cmath>

VELMORA_REGISTER_CLASS(ULightEditorIconWidgetComponent, "Velmora")
{
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    Class.Property("IconTexture", &ULightEditorIconWidgetComponent::IconTexture, EPropertyFlags::Transient);
    Class.Function("SetIconTexture", &ULightEditorIconWidgetComponent::SetIconTexture, {"InTexture"},
                   Callable);
    Class.Function("SetIconSelected", &ULightEditorIconWidgetComponent::SetIconSelected, {"bInSelected"},
                   Callable);
    Class.Function("SetLightHidden", &ULightEditorIconWidgetComponent::SetLightHidden, {"bInHidden"},
                   Callable);
}

namespace
{
// Tests each axis separately, not the length. With a limit of 0.001 the vector (0.0006, 0.0006,
// 0.0006) gives false although its length is about 0.00104. NaN components also compare as false.
bool AnyAbove(const FVector& V, double Limit)
{
    return std::abs(V.X) > Limit || std::abs(V.Y) > Limit || std::abs(V.Z) > Limit;
}

// Returns null while Slate is not initialized, so destructors that run after Slate has shut down
// can skip their cleanup.
FSlateApplication* App()
{
    return FSlateApplication::IsInitialized() ? &FSlateApplication::Get() : nullptr;
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Icon widget

SLightEditorIconWidget::~SLightEditorIconWidget()
{
    if (FSlateApplication* Application = App())
    {
        // The handler holds only a weak pointer, so a leftover one would do nothing, but one more
        // would stay in the delegate for each icon that gets rebuilt.
        Application->OnPreTick().Remove(TickHandle);
    }
}

// The brushes are made before the image and border because those receive raw pointers to them. The
// widget owns the brushes and has to keep them for as long as the children can paint.
void SLightEditorIconWidget::Construct(UTexture2D* InTexture, bool bInSelected, bool bInHidden,
                                       ULightEditorIconWidgetComponent* InOwnerComponent)
{
    OwnerComponent = InOwnerComponent;
    // A radius of 20 on a 40 by 40 brush gives a circle. The 28 unit image plus 6 units of padding
    // on both sides adds up to the same 40.
    NormalBrush = std::make_unique<FSlateRoundedBoxBrush>(FLinearColor(0.01f, 0.01f, 0.01f, 0.78f), 20.0f,
                                                          FLinearColor(0.12f, 0.12f, 0.12f, 0.95f), 1.0f,
                                                          FVector2D(40, 40));
    SelectedBrush = std::make_unique<FSlateRoundedBoxBrush>(FLinearColor(0.01f, 0.01f, 0.01f, 0.88f), 20.0f,
                                                            FLinearColor(0.0f, 0.85f, 1.0f, 1.0f), 2.0f,
                                                            FVector2D(40, 40));
    IconBrush = std::make_unique<FSlateImageBrush>(InTexture, FVector2D(28, 28));
    SImage::FArguments ImageArgs;
    ImageArgs.Image = static_cast<const FSlateBrush*>(IconBrush.get());
    ImageArgs.ColorAndOpacity = bInHidden ? HiddenTint() : FLinearColor(1, 1, 1, 1);
    Image = SNew<SImage>(ImageArgs);
    SBorder::FArguments BorderArgs;
    BorderArgs.Padding = FMargin(6);
    BorderArgs.BorderImage = bInSelected ? SelectedBrush.get() : NormalBrush.get();
    BorderArgs.Content = Image;
    Border = SNew<SBorder>(BorderArgs);
    SetContent(Border);
    Visibility = EVisibility::Visible;
    if (FSlateApplication* Application = App())
    {
        // A shared pointer in the lambda would let the application keep this widget alive, and the
        // destructor that removes the handler would not run. shared_from_this also needs an
        // existing shared owner, which is why this is done in Construct and not in a constructor.
        TickHandle = Application->OnPreTick().AddLambda(
            [Weak = std::weak_ptr<SWidget>(shared_from_this())](float)
            {
                if (auto Self = std::static_pointer_cast<SLightEditorIconWidget>(Weak.lock()))
                {
                    Self->OnSlateTick();
                }
            });
    }
}

void SLightEditorIconWidget::SetSelected(bool bInSelected)
{
    if (Border)
    {
        Border->SetBorderImage(bInSelected ? SelectedBrush.get() : NormalBrush.get());
    }
}

void SLightEditorIconWidget::SetLightHidden(bool bInHidden)
{
    if (Image)
    {
        Image->SetColorAndOpacity(bInHidden ? HiddenTint() : FLinearColor(1, 1, 1, 1));
    }
}

const FSlateBrush* SLightEditorIconWidget::GetBorderBrush() const
{
    return Border ? Border->GetBorderImage() : nullptr;
}

FLinearColor SLightEditorIconWidget::GetImageTint() const
{
    return Image ? Image->GetColorAndOpacity() : FLinearColor::White;
}

// Ends whatever press is in progress. The flags are copied and cleared before the component is
// called, so a nested or repeated call finds nothing left to end and no release is sent twice. A
// left press that never became a drag ends silently.
void SLightEditorIconWidget::EndPress()
{
    const bool bWasDragging = bDragging;
    const bool bWasRightPressed = bRightPressed;
    bDragging = false;
    bLeftPressPending = false;
    bRightPressed = false;
    ULightEditorIconWidgetComponent* Component = OwnerComponent.Get();
    if (Component && bWasDragging)
    {
        Component->EndIconDrag();
    }
    if (Component && bWasRightPressed)
    {
        // With Release, SelectFromIcon only reports the key and leaves the selection as it is, so
        // the first two arguments have no effect here.
        Component->SelectFromIcon(false, true, ELightIconReport::Release);
    }
}

void SLightEditorIconWidget::Cancel()
{
    // The press ends before capture is released, so a capture-lost callback triggered by the
    // release finds the flags already cleared.
    EndPress();
    FSlateApplication* Application = App();
    // ReleaseAllPointerCapture is not limited to this widget, so it is called only when this
    // widget is the one holding the capture.
    if (Application && HasMouseCapture())
    {
        Application->ReleaseAllPointerCapture();
    }
}

FReply SLightEditorIconWidget::OnMouseButtonDown(const FGeometry& /*MyGeometry*/,
                                                 const FPointerEvent& MouseEvent)
{
    const FKey& Button = MouseEvent.GetEffectingButton();
    ULightEditorIconWidgetComponent* Component = OwnerComponent.Get();
    if (Button == EKeys::LeftMouseButton)
    {
        // A new press first closes an unfinished one. If the right button is still held, its
        // release is reported before the left click changes the selection.
        EndPress();
        const bool bControl = MouseEvent.IsControlDown();
        const bool bSelected =
            Component && Component->SelectFromIcon(bControl, false, ELightIconReport::None);
        // A Ctrl click toggles and may have just deselected the actor, so it never arms a drag.
        if (!bSelected || bControl)
        {
            return FReply::Handled();
        }
        PressPosition = MouseEvent.GetScreenSpacePosition();
        bLeftPressPending = true;
        // Capture keeps move events coming after the pointer leaves the small icon. OnMouseMove
        // and OnSlateTick both treat missing capture as the end of the press.
        return FReply::Handled().CaptureMouse(shared_from_this());
    }
    if (Button == EKeys::RightMouseButton)
    {
        EndPress();
        // A right press on an actor that is already selected keeps the current selection, so a
        // multiple selection survives it. The flag is set only if the press was accepted, which
        // keeps every release reported by EndPress paired with a press.
        bRightPressed = Component && Component->SelectFromIcon(false, true, ELightIconReport::Press);
        return bRightPressed ? FReply::Handled().CaptureMouse(shared_from_this())
                             : FReply::Handled().ReleaseMouseCapture();
    }
    return FReply::Unhandled();
}

FReply SLightEditorIconWidget::OnMouseButtonDoubleClick(const FGeometry& /*MyGeometry*/,
                                                        const FPointerEvent& MouseEvent)
{
    if (MouseEvent.GetEffectingButton() != EKeys::LeftMouseButton)
    {
        return FReply::Unhandled();
    }
    // Slate delivers the second click of a pair here and not through OnMouseButtonDown, so
    // selection has to be applied here too. With Ctrl held this toggles a second time. No drag is
    // armed, so holding the button after a double click does not move the actor.
    EndPress();
    if (ULightEditorIconWidgetComponent* Component = OwnerComponent.Get())
    {
        Component->SelectFromIcon(MouseEvent.IsControlDown(), false, ELightIconReport::None);
    }
    return FReply::Handled().ReleaseMouseCapture();
}

FReply SLightEditorIconWidget::OnMouseButtonUp(const FGeometry& /*MyGeometry*/,
                                               const FPointerEvent& MouseEvent)
{
    const FKey& Button = MouseEvent.GetEffectingButton();
    if (Button != EKeys::LeftMouseButton && Button != EKeys::RightMouseButton)
    {
        return FReply::Unhandled();
    }
    // Either button ends the whole press, so letting go of the right button during a left drag
    // also stops the drag.
    EndPress();
    return FReply::Handled().ReleaseMouseCapture();
}

FReply SLightEditorIconWidget::OnMouseMove(const FGeometry& /*MyGeometry*/, const FPointerEvent& MouseEvent)
{
    if (!bLeftPressPending && !bDragging)
    {
        return FReply::Unhandled();
    }
    ULightEditorIconWidgetComponent* Component = OwnerComponent.Get();
    const bool bCaptured = HasMouseCapture();
    if (bCaptured && MouseEvent.IsMouseButtonDown(EKeys::LeftMouseButton) && Component)
    {
        // The threshold is a squared distance, so a drag starts at 6 units. From (100, 100), a
        // move to (104, 104) gives 32 and is still a click, while (105, 104) gives 41 and starts
        // the drag.
        if (bLeftPressPending &&
            FVector2D::DistSquared(MouseEvent.GetScreenSpacePosition(), PressPosition) >= 36.0)
        {
            bLeftPressPending = false;
            // The drag is anchored at the press position, not the current one, so the update below
            // also applies the distance covered before the threshold was reached.
            bDragging = Component->BeginIconDrag(PressPosition);
            if (!bDragging)
            {
                return FReply::Handled().ReleaseMouseCapture();
            }
        }
        if (bDragging)
        {
            Component->UpdateIconDrag(MouseEvent.GetScreenSpacePosition());
        }
        return FReply::Handled();
    }
    // With the component gone there is nobody to report to; EndPress just clears the flags and
    // capture is let go.
    if (!Component)
    {
        EndPress();
        return FReply::Handled().ReleaseMouseCapture();
    }
    // Reached when capture was lost or the left button is no longer down, for example when its
    // release went elsewhere.
    EndPress();
    return bCaptured ? FReply::Handled().ReleaseMouseCapture() : FReply::Handled();
}

void SLightEditorIconWidget::OnMouseCaptureLost()
{
    EndPress();
}

// Catches endings that bring no mouse event to this widget, such as the application losing focus,
// the component being destroyed or a button being released unseen. Without it a drag could stay
// active with no button held.
void SLightEditorIconWidget::OnSlateTick()
{
    if (!bLeftPressPending && !bDragging && !bRightPressed)
    {
        return;
    }
    const FSlateApplication* Application = App();
    const bool bLeftHeld = Application && Application->IsMouseButtonPressed(EKeys::LeftMouseButton);
    const bool bRightHeld = Application && Application->IsMouseButtonPressed(EKeys::RightMouseButton);
    // Each button is checked only against its own press, so a right press does not need the left
    // button to be down.
    if (!OwnerComponent.IsValid() || !HasMouseCapture() || !Application || !Application->IsActive() ||
        ((bLeftPressPending || bDragging) && !bLeftHeld) || (bRightPressed && !bRightHeld))
    {
        Cancel();
    }
}

// ---------------------------------------------------------------------------------------------------
// Screen layer

SLightEditorIconScreenLayer::~SLightEditorIconScreenLayer()
{
    if (FSlateApplication* Application = App())
    {
        Application->OnPreTick().Remove(TickHandle);
    }
}

void SLightEditorIconScreenLayer::Construct(ULightEditorIconWidgetComponent* InComponent,
                                            const std::shared_ptr<SWidget>& IconWidget)
{
    Component = InComponent;
    Icon = IconWidget;
    SConstraintCanvas::FSlot Slot;
    Slot.Widget = IconWidget;
    Slot.Alignment = FVector2D(0.5, 0.5);
    Slot.bAutoSize = true;
    SConstraintCanvas::FArguments Args;
    Args.Slots = {Slot};
    // The layer and canvas ignore the mouse themselves but still let their child be hit, so clicks
    // beside the icon reach whatever lies below.
    Args.Visibility = EVisibility::SelfHitTestInvisible;
    Canvas = SNew<SConstraintCanvas>(Args);
    SetContent(Canvas);
    Visibility = EVisibility::SelfHitTestInvisible;
    if (FSlateApplication* Application = App())
    {
        TickHandle = Application->OnPreTick().AddLambda(
            [Weak = std::weak_ptr<SWidget>(shared_from_this())](float)
            {
                if (auto Self = std::static_pointer_cast<SLightEditorIconScreenLayer>(Weak.lock()))
                {
                    Self->UpdatePlacement();
                }
            });
    }
    // Places the icon at once, so it does not wait at the default slot position until the next
    // pre-tick.
    UpdatePlacement();
}

void SLightEditorIconScreenLayer::UpdatePlacement()
{
    const ULightEditorIconWidgetComponent* Owner = Component.Get();
    const ULocalPlayer* Player = Owner ? Owner->GetOwnerPlayer() : nullptr;
    const APlayerController* Controller = Player ? Player->GetPlayerController() : nullptr;
    const std::shared_ptr<SWindow>& ViewportWidget = FGameViewportUI::Get().GetWindow();
    FVector2D Screen;
    SConstraintCanvas::FSlot* Slot = Canvas->FindSlot(Icon);
    // The projection fails when the location cannot be mapped to the screen, for example behind
    // the camera. Only the canvas is collapsed, and updates come from the application's pre-tick
    // rather than from painting, so the icon returns as soon as a later projection succeeds.
    if (!Owner || !Controller || !ViewportWidget || !Slot ||
        !Controller->ProjectWorldLocationToScreen(Owner->GetComponentLocation(), Screen, false))
    {
        Canvas->SetVisibility(EVisibility::Collapsed);
        return;
    }
    const FVector2D Local = ViewportWidget->GetCachedGeometry().AbsoluteToLocal(Screen);
    const FVector2D Size = Owner->GetDrawSize();
    // Left and Top carry the position, Right and Bottom the size. The alignment is a fraction of
    // the icon's size: at local (300, 200), a pivot of (0.5, 0.5) centers the icon on that point.
    Slot->Offset = FMargin(static_cast<float>(Local.X), static_cast<float>(Local.Y),
                           static_cast<float>(Size.X), static_cast<float>(Size.Y));
    Slot->Alignment = Owner->GetPivot();
    Canvas->SetVisibility(EVisibility::SelfHitTestInvisible);
}

// ---------------------------------------------------------------------------------------------------
// Component

ULightEditorIconWidgetComponent::ULightEditorIconWidgetComponent()
{
    Space = EWidgetSpace::Screen;
    BlendMode = EWidgetBlendMode::Transparent;
    bIsTwoSided = true;
    DrawSize = FIntPoint(42, 42);
    Pivot = FVector2D(0.5, 0.5);
    BackgroundColor = FLinearColor(0, 0, 0, 0);
    // Redraws happen only on request, which is why the setters below call RequestRedraw after a
    // change.
    bManuallyRedraw = true;
    TickWhenOffscreen = false;
    // The component needs no tick of its own, because the screen layer follows its location from
    // Slate's pre-tick.
    PrimaryComponentTick.bCanEverTick = false;
    SetCollisionEnabled(ECollisionEnabled::NoCollision);
    SetCollisionResponseToAllChannels(ECR_Ignore);
    SetGenerateOverlapEvents(false);
    SetCanEverAffectNavigation(false);
    CastShadow = false;
    bAffectDynamicIndirectLighting = false;
    bAffectIndirectLightingWhileHidden = false;
    bAffectDistanceFieldLighting = false;
    bVisibleInReflectionCaptures = false;
    bVisibleInRealTimeSkyCaptures = false;
    bVisibleInRayTracing = false;
    bReceivesDecals = false;
    // The tag list may already contain the helper tag, so it is looked up first to avoid a
    // duplicate.
    if (std::find(ComponentTags.begin(), ComponentTags.end(), RTGizmoNames::LightEditorHelperTag) ==
        ComponentTags.end())
    {
        ComponentTags.push_back(RTGizmoNames::LightEditorHelperTag);
    }
}

void ULightEditorIconWidgetComponent::SetIconTexture(UTexture2D* InTexture)
{
    // The widget is checked as well, so setting the same texture again still builds an icon if
    // none exists.
    if (InTexture == IconTexture && IconWidget)
    {
        return;
    }
    // The old icon is cancelled while it can still be reached, so its drag and key release are
    // finished. The layer has to go too, because it holds the old icon and UpdateWidget does not
    // compare icons when it decides to keep a layer.
    ReleaseInteraction();
    RemoveScreenLayer();
    IconTexture = InTexture;
    if (IconTexture)
    {
        // Passing the stored flags applies any selection or hidden state that was set before there
        // was an icon.
        IconWidget = SNew<SLightEditorIconWidget>(IconTexture, bIconSelected, bLightHidden, this);
        IconWidget->SetVisibility(bHiddenInGame || !GetVisibleFlag() ? EVisibility::Collapsed
                                                                     : EVisibility::Visible);
        SetSlateWidget(IconWidget);
    }
    else
    {
        IconWidget.reset();
        SetSlateWidget(nullptr);
    }
    RequestRedraw();
    RequestRenderUpdate();
}

void ULightEditorIconWidgetComponent::SetIconSelected(bool bInSelected)
{
    if (bInSelected == bIconSelected)
    {
        return;
    }
    // Stored even without an icon, so the next SetIconTexture can pick it up.
    bIconSelected = bInSelected;
    if (IconWidget)
    {
        IconWidget->SetSelected(bInSelected);
    }
    RequestRedraw();
    RequestRenderUpdate();
}

// Changes only the tint. The icon stays on screen and clickable, since the component's own
// visibility is separate from this flag.
void ULightEditorIconWidgetComponent::SetLightHidden(bool bInHidden)
{
    if (bInHidden == bLightHidden)
    {
        return;
    }
    bLightHidden = bInHidden;
    if (IconWidget)
    {
        IconWidget->SetLightHidden(bInHidden);
    }
    RequestRedraw();
    RequestRenderUpdate();
}

void ULightEditorIconWidgetComponent::RemoveScreenLayer()
{
    if (ScreenLayer)
    {
        // The layer is removed from the player and viewport recorded when it was added, as the
        // current ones may differ by now. If either is gone, only the references are dropped.
        UGameViewportClient* Client = LayerViewport.Get();
        ULocalPlayer* Player = LayerPlayer.Get();
        if (Client && Player)
        {
            Client->RemoveViewportWidgetForPlayer(Player, ScreenLayer);
        }
    }
    ScreenLayer.reset();
    LayerPlayer.Reset();
    LayerViewport.Reset();
}

void ULightEditorIconWidgetComponent::ReleaseInteraction()
{
    if (IconWidget)
    {
        IconWidget->Cancel();
    }
    // Covers a drag that is active without an icon. After Cancel has already ended the drag, this
    // call returns at once.
    EndIconDrag();
}

// Brings the screen layer in line with the current state: it adds, keeps, moves or removes the
// layer, and can be called repeatedly.
void ULightEditorIconWidgetComponent::UpdateWidget()
{
    if (Space != EWidgetSpace::Screen)
    {
        RemoveScreenLayer();
        Super::UpdateWidget();
        return;
    }
    const UWorld* World = GetWorld();
    ULocalPlayer* Player = GetOwnerPlayer();
    const UGameInstance* Instance = World ? World->GetGameInstance() : nullptr;
    UGameViewportClient* Client = Instance ? Instance->GetGameViewportClient() : nullptr;
    // Only game and play-in-editor worlds get a layer. The controller must belong to this same
    // world, so a player whose controller is in another world gets no icon from this one.
    const bool bCanShow = FSlateApplication::IsInitialized() && IsRegistered() && World &&
                          (World->WorldType == EWorldType::Game || World->WorldType == EWorldType::PIE) &&
                          Player && Player->GetPlayerController() &&
                          Player->GetPlayerController()->GetWorld() == World && Client && IconWidget &&
                          IsVisible();
    if (!bCanShow)
    {
        RemoveScreenLayer();
        return;
    }
    // An attached layer tracks the component by itself, so it is left alone unless the player or
    // viewport has changed.
    if (ScreenLayer && LayerPlayer.Get() == Player && LayerViewport.Get() == Client)
    {
        return;
    }
    RemoveScreenLayer();
    ScreenLayer = SNew<SLightEditorIconScreenLayer>(this, std::static_pointer_cast<SWidget>(IconWidget));
    LayerPlayer = Player;
    LayerViewport = Client;
    Client->AddViewportWidgetForPlayer(Player, ScreenLayer, 0);
}

void ULightEditorIconWidgetComponent::OnShownChanged()
{
    if (!IsVisible())
    {
        // Interaction ends before the icon collapses, because a collapsed widget would not receive
        // the button release.
        ReleaseInteraction();
    }
    if (IconWidget)
    {
        IconWidget->SetVisibility(IsVisible() ? EVisibility::Visible : EVisibility::Collapsed);
    }
    UpdateWidget();
}

void ULightEditorIconWidgetComponent::OnVisibilityChanged()
{
    Super::OnVisibilityChanged();
    OnShownChanged();
}

void ULightEditorIconWidgetComponent::OnHiddenInGameChanged()
{
    Super::OnHiddenInGameChanged();
    OnShownChanged();
}

void ULightEditorIconWidgetComponent::OnUnregister()
{
    // Done before the base class unregisters, since ending a drag reports a key release and
    // refreshes the gizmo through the world.
    ReleaseInteraction();
    RemoveScreenLayer();
    Super::OnUnregister();
}

// The icon consumes the mouse events it handles, so the presses and releases that scripts should
// see are passed on explicitly. With any other viewport client class nothing is reported.
void ULightEditorIconWidgetComponent::ReportKey(const FKey& Key, EInputEvent Event) const
{
    const UWorld* World = GetWorld();
    const UGameInstance* Instance = World ? World->GetGameInstance() : nullptr;
    if (auto* Client =
            Instance ? Cast<UVelmoraGameViewportClient>(Instance->GetGameViewportClient()) : nullptr)
    {
        Client->ReportKeyToScript(Key, Event);
    }
}

// Returns true when the caller may treat the press as accepted. It fails without a valid owner or
// when the first player's pawn is not an ADravikCharacter, and in those cases no key is reported.
bool ULightEditorIconWidgetComponent::SelectFromIcon(bool bAdditive, bool bKeepIfSelected,
                                                     ELightIconReport Report)
{
    AActor* Owner = GetOwner();
    const UWorld* World = GetWorld();
    APlayerController* Controller = World ? World->GetFirstPlayerController() : nullptr;
    ADravikCharacter* Pawn = Controller ? Cast<ADravikCharacter>(Controller->GetPawn()) : nullptr;
    if (!IsValid(Owner) || Owner->IsActorBeingDestroyed() || !Pawn)
    {
        return false;
    }
    if (Report == ELightIconReport::Release)
    {
        ReportKey(EKeys::RightMouseButton, IE_Released);
        return true;
    }
    // With three actors selected, a right press on one of them skips this block and leaves all
    // three selected. A plain left click always goes through it.
    if (!(bKeepIfSelected && Pawn->IsActorSelectedInRuntimeGizmo(Owner)))
    {
        const bool bSelected =
            bAdditive ? Pawn->ToggleRuntimeGizmoSelection(Owner) : Pawn->SelectRuntimeGizmoActor(Owner);
        if (!bSelected)
        {
            return false;
        }
    }
    // Reported after the selection has changed, so a script reacting to the press already sees the
    // new selection.
    if (Report == ELightIconReport::Press)
    {
        ReportKey(EKeys::RightMouseButton, IE_Pressed);
    }
    return true;
}

// Intersects the cursor ray with the plane through DragStartLocation, so it is meaningful only
// after BeginIconDrag has set up the plane. From origin (0, 0, 0) with direction (0.8, 0.6, 0),
// normal (1, 0, 0) and start (100, 0, 0), Facing is 0.8, T is 125 and the hit is (100, 75, 0).
bool ULightEditorIconWidgetComponent::IntersectDragPlane(const FVector2D& ScreenPosition,
                                                         FVector& OutHit) const
{
    const UWorld* World = GetWorld();
    const APlayerController* Controller = World ? World->GetFirstPlayerController() : nullptr;
    FVector Origin, Direction;
    if (!Controller ||
        !Controller->DeprojectScreenPositionToWorld(static_cast<float>(ScreenPosition.X),
                                                    static_cast<float>(ScreenPosition.Y), Origin, Direction))
    {
        return false;
    }
    const double Facing = Direction | DragPlaneNormal;
    // A ray almost parallel to the plane would divide by nearly zero and throw the hit far away.
    if (std::abs(Facing) <= 1e-8)
    {
        return false;
    }
    const double T = ((DragStartLocation - Origin) | DragPlaneNormal) / Facing;
    OutHit = Origin + Direction * T;
    return true;
}

// Fixes the drag plane and the grab point for the whole drag. All checks come before bDragActive
// is set and the key is reported, so a failed start needs no matching end.
bool ULightEditorIconWidgetComponent::BeginIconDrag(const FVector2D& ScreenPosition)
{
    const UWorld* World = GetWorld();
    APlayerController* Controller = World ? World->GetFirstPlayerController() : nullptr;
    AActor* Owner = GetOwner();
    if (!Controller || !Cast<ADravikCharacter>(Controller->GetPawn()) || !IsValid(Owner))
    {
        return false;
    }
    FVector Origin, Direction;
    if (!Controller->DeprojectScreenPositionToWorld(static_cast<float>(ScreenPosition.X),
                                                    static_cast<float>(ScreenPosition.Y), Origin, Direction))
    {
        return false;
    }
    DragStartLocation =
        Owner->GetRootComponent() ? Owner->GetRootComponent()->GetComponentLocation() : FVector();
    DragPlaneNormal = FVector::ZeroVector;
    if (const APlayerCameraManager* Camera = Controller->PlayerCameraManager)
    {
        const FVector Forward = Camera->GetCameraRotation().Vector();
        if (Forward.SizeSquared() >= 1e-8)
        {
            // Using the camera's forward axis as normal makes the actor slide parallel to the view
            // at its starting depth. The normal is not updated if the camera turns during the
            // drag.
            DragPlaneNormal = Forward.GetSafeNormal();
        }
    }
    if (!AnyAbove(DragPlaneNormal, 1e-4))
    {
        // Without a usable camera direction, the line from the ray origin to the actor serves as
        // normal. It is zero when the two coincide, and then the drag is refused below.
        DragPlaneNormal = (DragStartLocation - Origin).GetSafeNormal();
    }
    if (!AnyAbove(DragPlaneNormal, 1e-4))
    {
        return false;
    }
    const double Facing = Direction | DragPlaneNormal;
    if (std::abs(Facing) <= 1e-8)
    {
        return false;
    }
    // Remembers where the cursor ray met the plane, which is usually a little off the actor's
    // location. Subtracting it later prevents a jump to the cursor on the first update.
    DragStartHit = Origin + Direction * (((DragStartLocation - Origin) | DragPlaneNormal) / Facing);
    bDragActive = true;
    ReportKey(EKeys::LeftMouseButton, IE_Pressed);
    return true;
}

void ULightEditorIconWidgetComponent::UpdateIconDrag(const FVector2D& ScreenPosition)
{
    AActor* Owner = GetOwner();
    const UWorld* World = GetWorld();
    if (!bDragActive || !World || !World->GetFirstPlayerController() || !IsValid(Owner))
    {
        return;
    }
    FVector Hit;
    if (!IntersectDragPlane(ScreenPosition, Hit))
    {
        return;
    }
    // Computed from the start of the drag, so skipped events and rounding do not add up. With
    // start (100, 0, 50), start hit (100, 3, 48) and current hit (100, 23, 48), the actor goes to
    // (100, 20, 50).
    const FVector NewLocation = Hit - DragStartHit + DragStartLocation;
    const FVector Current =
        Owner->GetRootComponent() ? Owner->GetRootComponent()->GetComponentLocation() : FVector();
    // Invalid positions and shifts of at most 0.001 on every axis are dropped, which avoids moving
    // the actor and refreshing the gizmo for nothing.
    if (!NewLocation.ContainsNaN() && AnyAbove(NewLocation - Current, 0.001))
    {
        Owner->SetActorLocation(NewLocation);
        if (auto* Pawn = Cast<ADravikCharacter>(World->GetFirstPlayerController()->GetPawn()))
        {
            Pawn->RefreshRuntimeGizmoTargets();
        }
    }
}

void ULightEditorIconWidgetComponent::EndIconDrag()
{
    if (!bDragActive)
    {
        return;
    }
    // Cleared before anything is reported, so the release and the end-move broadcast go out at
    // most once per drag. The actor stays where the last update put it, even when the drag was
    // cancelled.
    bDragActive = false;
    ReportKey(EKeys::LeftMouseButton, IE_Released);
    const UWorld* World = GetWorld();
    const APlayerController* Controller = World ? World->GetFirstPlayerController() : nullptr;
    if (auto* Pawn = Controller ? Cast<ADravikCharacter>(Controller->GetPawn()) : nullptr)
    {
        Pawn->RefreshRuntimeGizmoTargets();
        Pawn->BroadcastRuntimeGizmoEndMove();
    }
}

void ULightEditorIconWidgetComponent::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    // Keeps the texture from being garbage collected while the icon's image brush is using it.
    Collector.AddReferencedObject(IconTexture);
}
