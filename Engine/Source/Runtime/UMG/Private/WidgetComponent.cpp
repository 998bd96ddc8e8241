/*
 * Puts a component's widget on a player's viewport and takes it down when it may no longer be
 * shown. Changes to the widget, the space, the registration and the visibility lead to
 * UpdateWidget, which works out what should be on screen and compares it with ScreenWidget and
 * ScreenPlayer, the record of what was added and for whom. RemoveFromScreen undoes exactly that
 * record. In world space an update takes down an earlier viewport entry and raises the redraw
 * count.
 */
#include "Components/WidgetComponent.h"

#include "Blueprint/UserWidget.h"
#include "Engine/GameInstance.h"
#include "Engine/GameViewportClient.h"
#include "Engine/LocalPlayer.h"
#include "Engine/World.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_ENUM(EWidgetSpace, "UMG")
{
    Enum.Value("World", EWidgetSpace::World).Value("Screen", EWidgetSpace::Screen);
}

VELMORA_REGISTER_ENUM(EWidgetBlendMode, "UMG")
{
    Enum.Value("Opaque", EWidgetBlendMode::Opaque)
        .Value("Masked", EWidgetBlendMode::Masked)
        .Value("Transparent", EWidgetBlendMode::Transparent);
}

VELMORA_REGISTER_CLASS(UWidgetComponent, "UMG")
{
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    Class.Function("SetWidgetSpace", &UWidgetComponent::SetWidgetSpace, {"NewSpace"}, Callable);
    Class.Function("SetDrawSize", &UWidgetComponent::SetDrawSize, {"Size"}, Callable);
    Class.Function("GetDrawSize", &UWidgetComponent::GetDrawSize, Callable);
    Class.Function("SetPivot", &UWidgetComponent::SetPivot, {"InPivot"}, Callable);
    Class.Function("SetWidget", &UWidgetComponent::SetWidget, {"InWidget"}, Callable);
    Class.Function("GetWidget", &UWidgetComponent::GetWidget, Callable);
    Class.Function("RequestRedraw", &UWidgetComponent::RequestRedraw, Callable);
}

UWidgetComponent::UWidgetComponent()
{
    SetCollisionEnabled(ECollisionEnabled::NoCollision);
}

void UWidgetComponent::SetWidgetSpace(EWidgetSpace NewSpace)
{
    // Setting the current space again does nothing, so it adds no redraw; SetWidget and
    // SetSlateWidget have no such test.
    if (Space != NewSpace)
    {
        Space = NewSpace;
        UpdateWidget();
    }
}

void UWidgetComponent::SetWidget(UUserWidget* InWidget)
{
    Widget = InWidget;
    UpdateWidget();
}

void UWidgetComponent::SetSlateWidget(const std::shared_ptr<SWidget>& InSlateWidget)
{
    // A null pointer hands the drawing back to the user widget, because UpdateWidget prefers
    // SlateWidget only while it is set.
    SlateWidget = InSlateWidget;
    UpdateWidget();
}

void UWidgetComponent::RequestRenderUpdate()
{
    MarkRenderStateDirty();
}

ULocalPlayer* UWidgetComponent::GetOwnerPlayer() const
{
    if (ULocalPlayer* Player = OwnerPlayer.Get())
    {
        return Player;
    }
    const UWorld* World = GetWorld();
    const UGameInstance* Instance = World ? World->GetGameInstance() : nullptr;
    return Instance ? Instance->GetFirstGamePlayer() : nullptr;
}

bool UWidgetComponent::IsWidgetVisible() const
{
    return IsVisible();
}

void UWidgetComponent::RemoveFromScreen()
{
    if (ScreenWidget)
    {
        // The player is held weakly and may be gone. Then there is no client to ask, and just the
        // record is cleared.
        ULocalPlayer* Player = ScreenPlayer.Get();
        const UGameInstance* Instance = Player ? Player->GetGameInstance() : nullptr;
        if (UGameViewportClient* Client = Instance ? Instance->GetGameViewportClient() : nullptr)
        {
            Client->RemoveViewportWidgetForPlayer(Player, ScreenWidget);
        }
        ScreenWidget.reset();
        ScreenPlayer.Reset();
    }
}

void UWidgetComponent::UpdateWidget()
{
    std::shared_ptr<SWidget> Content = SlateWidget ? SlateWidget : (Widget ? Widget->TakeWidget() : nullptr);
    const UWorld* World = GetWorld();
    ULocalPlayer* Player = GetOwnerPlayer();
    const UGameInstance* Instance = Player ? Player->GetGameInstance() : nullptr;
    UGameViewportClient* Client = Instance ? Instance->GetGameViewportClient() : nullptr;
    // Client is found through Player, so bShow also guarantees both pointers for the call that
    // adds the widget.
    const bool bShow = Space == EWidgetSpace::Screen && IsRegistered() && World &&
                       (World->WorldType == EWorldType::Game || World->WorldType == EWorldType::PIE) &&
                       Content && Client && IsWidgetVisible();
    // With A on screen and B newly set, A is removed and ScreenWidget becomes null, so the next
    // test adds B. A repeated call with B enters neither branch, which keeps it from being added
    // twice.
    if (!bShow || ScreenWidget != Content || ScreenPlayer.Get() != Player)
    {
        RemoveFromScreen();
    }
    if (bShow && !ScreenWidget)
    {
        Client->AddViewportWidgetForPlayer(Player, Content, 0);
        ScreenWidget = Content;
        ScreenPlayer = Player;
    }
    RequestRedraw();
}

void UWidgetComponent::OnRegister()
{
    Super::OnRegister();
    UpdateWidget();
}

void UWidgetComponent::OnUnregister()
{
    RemoveFromScreen();
    Super::OnUnregister();
}

void UWidgetComponent::OnVisibilityChanged()
{
    Super::OnVisibilityChanged();
    UpdateWidget();
}

void UWidgetComponent::OnHiddenInGameChanged()
{
    Super::OnHiddenInGameChanged();
    UpdateWidget();
}

void UWidgetComponent::AddReferencedObjects(FReferenceCollector& Collector)
{
    Super::AddReferencedObjects(Collector);
    // Widget is a raw pointer, so it must be reported here to survive garbage collection. The two
    // player pointers are weak and keep nobody alive.
    Collector.AddReferencedObject(Widget);
}
