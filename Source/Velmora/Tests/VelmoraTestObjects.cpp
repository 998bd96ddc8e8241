#include "VelmoraTestObjects.h"

#include "Misc/Paths.h"
#include "String/Printf.h"
#include "UObject/ReflectionBuilder.h"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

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

VELMORA_REGISTER_CLASS(URTGizmoSubsystem, "RuntimeGizmo")
{
    Class.Function("SetEnabled", &URTGizmoSubsystem::SetEnabled, {"bEnable"});
    Class.Function("ResetTargets", &URTGizmoSubsystem::ResetTargets);
}

bool URTGizmoSubsystem::SetEnabled(bool bEnable)
{
    TestEvents().push_back(Printf("Gizmo.SetEnabled %d", bEnable ? 1 : 0));
    return bEnable;
}

void URTGizmoSubsystem::ResetTargets()
{
    TestEvents().push_back("Gizmo.ResetTargets");
}

VELMORA_REGISTER_CLASS(UTestVelmoraGameInstance, "VelmoraGameTests") {}

UTestVelmoraGameInstance::UTestVelmoraGameInstance()
{
    JsManagerClass = URecordingJsManager::StaticClass();
}

FTestProject::FTestProject()
{
    std::string Template = (std::filesystem::temp_directory_path() / "VelmoraGameTest-XXXXXX").string();
    if (::mkdtemp(Template.data()) == nullptr)
    {
        throw std::runtime_error("mkdtemp failed");
    }
    Root = Template;
    std::filesystem::create_directories(Root + "/Content/JavaScript");
    FPaths::SetProjectDir(Root);
}

FTestProject::~FTestProject()
{
    FPaths::SetProjectDir("");
    std::error_code Ignored;
    std::filesystem::remove_all(Root, Ignored);
}

FString FTestProject::Write(const FString& Relative, const FString& Text) const
{
    const FString Path = Root + "/" + Relative;
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    std::ofstream(Path, std::ios::binary) << Text;
    return Path;
}
