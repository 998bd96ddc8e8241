// Recording stand-ins for the game instance's collaborators; projects come from TempProject.h.
#pragma once
#include "CoreTypes.h"
#include "JsManager.h"
#include "Subsystems/WorldSubsystem.h"
#include "TempProject.h"
#include "VelmoraGameInstance.h"
#include <functional>
#include <vector>

// What the stand-ins saw, in order; cleared by each test.
std::vector<FString>& TestEvents();

// A script manager that records its calls; with bRunScripts it also runs them for real.
class URecordingJsManager : public UJsManager
{
    VELMORA_CLASS(URecordingJsManager, UJsManager)

    uint32 RunJavascript(FString Name) override;
    void ShutdownAllJavascript() override;

    static bool& RunScripts();
    // Called inside RunJavascript, before the module runs; tests use it to probe the start order.
    static std::function<void()>& OnRun();
};

class UTestVelmoraGameInstance : public UVelmoraGameInstance
{
    VELMORA_CLASS(UTestVelmoraGameInstance, UVelmoraGameInstance)
    UTestVelmoraGameInstance();

    using UVelmoraGameInstance::Print;
    using UVelmoraGameInstance::Reload;
    UJsManager* GetJsManager() const { return JsManager; }
    FFocusChangeEvent& GetAppFocusEvent() { return OnAppFocusEvent; }
    void Start() { StartGameInstance(); }
};
