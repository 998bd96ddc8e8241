// UVelmoraGameViewportClient: hands the scripts a per-frame tick, the viewport's key and mouse-button
// events (which a handler may consume) and the viewport's loss of focus. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Engine/GameViewportClient.h"
#include "InputCoreTypes.h"
#include "UObject/DynamicDelegates.h"
#include <vector>

DECLARE_DYNAMIC_MULTICAST_DELEGATE_TwoParams(FOnInputKey, FKey, Key, EInputEvent, EventType);
DECLARE_DYNAMIC_MULTICAST_DELEGATE(FOnViewportFocusLost);
DECLARE_DYNAMIC_MULTICAST_DELEGATE_OneParam(FOnAnimationViewportTick, float, DeltaTime);

class UVelmoraGameViewportClient : public UGameViewportClient
{
    VELMORA_CLASS(UVelmoraGameViewportClient, UGameViewportClient)

    // Called from an OnInputKeyEvent handler: the engine does not handle the current event further.
    void ConsumeCurrentInputEvent() { bConsumeCurrentInputEvent = true; }

    void Tick(float DeltaTime) override;
    bool InputKey(const FInputKeyEventArgs& EventArgs) override;
    void LostFocus(FViewport* InViewport) override;

    // Reports a press (tracked) or a release (only of a tracked key) to the scripts; other event
    // types report nothing. Light icons report their clicks through it too.
    void ReportKeyToScript(const FKey& Key, EInputEvent EventType);
    // Reports a release for every tracked key, in order of first press, and forgets them.
    void ReleaseTrackedKeys();
    const std::vector<FKey>& GetPressedKeys() const { return PressedKeys; }

    FOnInputKey OnInputKeyEvent;
    FOnViewportFocusLost OnViewportFocusLostEvent;
    FOnAnimationViewportTick OnAnimationTick;

private:
    bool bConsumeCurrentInputEvent = false;
    std::vector<FKey> PressedKeys;
};
