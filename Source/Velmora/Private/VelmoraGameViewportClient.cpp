#include "VelmoraGameViewportClient.h"

#include "VelmoraGameInstance.h"

#include "PlatformHelper.h"

#include "UObject/ReflectionBuilder.h"
#include <algorithm>

VELMORA_REGISTER_CLASS(UVelmoraGameViewportClient, "Velmora")
{
    Class.Property("OnInputKeyEvent", &UVelmoraGameViewportClient::OnInputKeyEvent)
        .Property("OnViewportFocusLostEvent", &UVelmoraGameViewportClient::OnViewportFocusLostEvent)
        .Property("OnAnimationTick", &UVelmoraGameViewportClient::OnAnimationTick);
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    Class.Function("ConsumeCurrentInputEvent", &UVelmoraGameViewportClient::ConsumeCurrentInputEvent,
                   Callable);
}

void UVelmoraGameViewportClient::Tick(float DeltaTime)
{
    UPlatformHelper::TickFPSState(DeltaTime);
    OnAnimationTick.Broadcast(DeltaTime);
}

bool UVelmoraGameViewportClient::InputKey(const FInputKeyEventArgs& EventArgs)
{
    bConsumeCurrentInputEvent = false;
    if (Cast<UVelmoraGameInstance>(GetGameInstance()))
    {
        ReportKeyToScript(EventArgs.Key, EventArgs.Event);
    }
    if (bConsumeCurrentInputEvent)
    {
        return true;
    }
    return Super::InputKey(EventArgs);
}

void UVelmoraGameViewportClient::ReportKeyToScript(const FKey& Key, EInputEvent EventType)
{
    if (EventType == IE_Pressed)
    {
        if (std::find(PressedKeys.begin(), PressedKeys.end(), Key) == PressedKeys.end())
        {
            PressedKeys.push_back(Key);
        }
        OnInputKeyEvent.Broadcast(Key, IE_Pressed);
    }
    else if (EventType == IE_Released)
    {
        const auto Removed = std::remove(PressedKeys.begin(), PressedKeys.end(), Key);
        if (Removed == PressedKeys.end())
        {
            return;
        }
        PressedKeys.erase(Removed, PressedKeys.end());
        OnInputKeyEvent.Broadcast(Key, IE_Released);
    }
}

void UVelmoraGameViewportClient::LostFocus(FViewport* InViewport)
{
    OnViewportFocusLostEvent.Broadcast();
    Super::LostFocus(InViewport);
    ReleaseTrackedKeys();
}

void UVelmoraGameViewportClient::ReleaseTrackedKeys()
{
    // Moved out first: a handler may press keys again while the releases go out.
    const std::vector<FKey> Released = std::move(PressedKeys);
    PressedKeys.clear();
    for (const FKey& Key : Released)
    {
        OnInputKeyEvent.Broadcast(Key, IE_Released);
    }
}
