/*
 * Applies the stored resolution and fullscreen mode, optionally letting the command line replace
 * either side. The size used goes to LastConfirmedResolution and to the game viewport if there is
 * one; ResolutionSize itself is not changed.
 */
#include "GameFramework/GameUserSettings.h"

#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "Engine/Viewport.h"
#include "Misc/CommandLine.h"
#include "Misc/Parse.h"
#include "UObject/ReflectionBuilder.h"

#include <charconv>

VELMORA_REGISTER_CLASS(UGameUserSettings, "Engine") {}

namespace
{
// The whole text must be a positive number that fits: 1280 is taken, while 1280x, 0 and -5 leave
// the side as it was.
void ReadSideOverride(const FString& CommandLine, const char* Match, int32& InOutSide)
{
    FString Text;
    int32 Value = 0;
    if (FParse::Value(CommandLine, Match, Text))
    {
        const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
        if (Error == std::errc() && End == Text.data() + Text.size() && Value > 0)
        {
            InOutSide = Value;
        }
    }
}
} // namespace

void UGameUserSettings::ApplySettings(bool bCheckForCommandLineOverrides)
{
    FIntPoint Size = ResolutionSize;
    if (bCheckForCommandLineOverrides)
    {
        const FString CommandLine = FCommandLine::Get();
        ReadSideOverride(CommandLine, "ResX=", Size.X);
        ReadSideOverride(CommandLine, "ResY=", Size.Y);
    }
    LastConfirmedFullscreenMode = FullscreenMode;
    // An unusable size stops here, with the mode already confirmed but the last resolution kept.
    if (Size.X < 1 || Size.Y < 1)
    {
        return;
    }
    LastConfirmedResolution = Size;
    FViewport* Viewport = GEngine && GEngine->GameViewport ? GEngine->GameViewport->GetViewport() : nullptr;
    if (Viewport)
    {
        Viewport->Resize(Size.X, Size.Y);
    }
}
