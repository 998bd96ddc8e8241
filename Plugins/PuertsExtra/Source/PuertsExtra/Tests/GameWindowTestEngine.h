// An engine with its game viewport and the headless window of the user-interface framework, for
// the tests of the window, dialog and clipboard functions.
#pragma once
#include "Engine/Engine.h"
#include "Engine/GameViewportClient.h"
#include "GameViewportUI.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "Widgets/SWindow.h"

class FGameWindowTestEngine
{
public:
    explicit FGameWindowTestEngine(bool bWithWindow = true)
    {
        Engine = NewObject<UEngine>();
        Engine->AddToRoot();
        GEngine = Engine;
        Engine->Init();
        Engine->Start();
        if (bWithWindow)
        {
            FGameViewportUI::Get().Start(Engine->GameViewport);
        }
    }
    ~FGameWindowTestEngine()
    {
        FGameViewportUI::Get().Stop();
        Engine->PreExit();
        Engine->RemoveFromRoot();
        GEngine = nullptr;
        CollectGarbage();
    }
    FGameWindowTestEngine(const FGameWindowTestEngine&) = delete;
    FGameWindowTestEngine& operator=(const FGameWindowTestEngine&) = delete;

    UEngine* operator->() const { return Engine; }
    std::shared_ptr<SWindow> Window() const { return FGameViewportUI::Get().GetWindow(); }

private:
    UEngine* Engine = nullptr;
};
