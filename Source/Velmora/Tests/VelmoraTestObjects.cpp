/*
 * Logs script-manager calls to one shared event list and, with RunScripts off, hands out an id
 * instead of running the module; the test game instance selects this recorder as its manager class
 * in its constructor.
 */
#include "VelmoraTestObjects.h"

#include "String/Printf.h"
#include "UObject/ReflectionBuilder.h"

std::vector<FString>& TestEvents()
{
    static std::vector<FString> Events;
    return Events;
}

VELMORA_REGISTER_CLASS(URecordingJsManager, "VelmoraGameTests") {}

bool& URecordingJsManager::RunScripts()
{
    static bool bRun = false;
    return bRun;
}

std::function<void()>& URecordingJsManager::OnRun()
{
    static std::function<void()> Probe;
    return Probe;
}

uint32 URecordingJsManager::RunJavascript(FString Name)
{
    TestEvents().push_back(Printf("RunJavascript %s (Instance %s)", Name, Instance ? "set" : "null"));
    // The call is logged first, so events added by the probe follow its RunJavascript entry.
    if (OnRun())
    {
        OnRun()();
    }
    return RunScripts() ? Super::RunJavascript(Name) : ++IdIndex;
}

void URecordingJsManager::ShutdownAllJavascript()
{
    TestEvents().push_back("ShutdownAllJavascript");
    Super::ShutdownAllJavascript();
}

VELMORA_REGISTER_CLASS(UTestVelmoraGameInstance, "VelmoraGameTests") {}

UTestVelmoraGameInstance::UTestVelmoraGameInstance()
{
    JsManagerClass = URecordingJsManager::StaticClass();
}
