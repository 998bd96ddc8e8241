/*
 * Looks the viewport and its window up afresh on each call, giving null while the engine or
 * viewport UI is not ready.
 */
#include "GameWindowAccess.h"

#include "Engine/Engine.h"
#include "GameViewportUI.h"

UGameViewportClient* GetGameViewportClient()
{
    return GEngine ? GEngine->GameViewport : nullptr;
}

std::shared_ptr<SWindow> GetGameViewportWindow()
{
    if (!GetGameViewportClient() || !FGameViewportUI::Get().IsRunning())
    {
        return nullptr;
    }
    return FGameViewportUI::Get().GetWindow();
}
