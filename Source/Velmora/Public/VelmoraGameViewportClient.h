// UVelmoraGameViewportClient: hands the scripts a per-frame tick, the viewport's key and mouse-button
// events (which a handler may consume) and the viewport's loss of focus; unlocks the mouse and gives
// the keyboard back to the game view after a light was placed from the panel. Game thread.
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
    // Next frame, gives the keyboard focus back to the game viewport, unless by then the user has
    // moved focus or capture, holds a mouse button, has a modal window open or is in another
    // application. A later request supersedes an earlier one.
    void QueueFocusAfterLightPlacement();
    // Releases the mouse lock of the viewport.
    void unMouseLock();
    int32 GetFocusRequestSerial() const { return FocusRequestSerial; }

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
    struct FFocusRequest;
    static void RestoreViewportFocus(const FFocusRequest& Request);

    bool bConsumeCurrentInputEvent = false;
    int32 FocusRequestSerial = 0;
    std::vector<FKey> PressedKeys;
};
