// UGameUserSettings: the screen resolution and window mode the user chose. ApplySettings makes the
// game viewport (and so the headless window that follows it) that size. Game thread.
#pragma once
#include "CoreTypes.h"
#include "GenericPlatform/GenericWindowDefinition.h"
#include "Math/IntPoint.h"
#include "UObject/Object.h"

class UGameUserSettings : public UObject
{
    VELMORA_CLASS(UGameUserSettings, UObject)

    void SetScreenResolution(FIntPoint Resolution) { ResolutionSize = Resolution; }
    FIntPoint GetScreenResolution() const { return ResolutionSize; }
    void SetFullscreenMode(EWindowMode::Type InFullscreenMode) { FullscreenMode = InFullscreenMode; }
    EWindowMode::Type GetFullscreenMode() const { return FullscreenMode; }

    // Resizes the game viewport to the chosen resolution (FViewport::ViewportResizedEvent fires when
    // the size changes) and confirms the mode. With bCheckForCommandLineOverrides, -ResX= and -ResY=
    // on the command line win over the chosen sides. A resolution with a side below 1 resizes
    // nothing.
    void ApplySettings(bool bCheckForCommandLineOverrides);
    // The mode and size of the last ApplySettings.
    EWindowMode::Type GetLastConfirmedFullscreenMode() const { return LastConfirmedFullscreenMode; }
    FIntPoint GetLastConfirmedScreenResolution() const { return LastConfirmedResolution; }

private:
    FIntPoint ResolutionSize{0, 0};
    FIntPoint LastConfirmedResolution{0, 0};
    EWindowMode::Type FullscreenMode = EWindowMode::Windowed;
    EWindowMode::Type LastConfirmedFullscreenMode = EWindowMode::Windowed;
};
