#include "JsManager.h"

#include "PuertsExtraLog.h"
#include "ScriptDebugSettings.h"

#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "Engine/World.h"
#include "JsEnv.h"
#include "JSLogger.h"
#include "JSModuleLoader.h"
#include "UObject/ReflectionBuilder.h"
#include <utility>
#include <vector>

namespace
{
constexpr const char* ScriptRoot = "JavaScript";
constexpr EFunctionFlags ManagerFunctionFlags =
    EFunctionFlags::Public | EFunctionFlags::Native | EFunctionFlags::Final;
} // namespace

VELMORA_REGISTER_CLASS(UJsManager, "PuertsExtra")
{
    Class.Property("IsEditor", &UJsManager::IsEditor)
        .Property("IdIndex", &UJsManager::IdIndex)
        .Property("Instance", &UJsManager::Instance);
    Class.Function("RunJavascript", &UJsManager::RunJavascript, {"Name"}, ManagerFunctionFlags);
    Class.Function("ShutdownJavascript", &UJsManager::ShutdownJavascript, {"Id"}, ManagerFunctionFlags);
    Class.Function("ShutdownAllJavascript", &UJsManager::ShutdownAllJavascript, ManagerFunctionFlags);
    Class.Function("JsGC", &UJsManager::JsGC, ManagerFunctionFlags);
    Class.Function("WaitDebug", &UJsManager::WaitDebug, {"Id"}, ManagerFunctionFlags);
    Class.Function("GetCurWorld", &UJsManager::GetCurWorld, ManagerFunctionFlags | EFunctionFlags::Const);
}

UJsManager::UJsManager() = default;

UJsManager::~UJsManager()
{
    // Normally emptied by BeginDestroy; a manager deleted without it still frees its environments.
    JsEnvs.clear();
}

void UJsManager::BeginDestroy()
{
    ShutdownAllJavascript();
    Super::BeginDestroy();
}

uint32 UJsManager::RunJavascript(FString Name)
{
    const uint32 Id = ++IdIndex;
    const FScriptDebugSettings Settings = ReadScriptDebugSettings(Name);
    std::shared_ptr<puerts::FJsEnv> Env;
    if (Settings.Debug)
    {
        Env = std::make_shared<puerts::FJsEnv>(std::make_shared<puerts::DefaultJSModuleLoader>(ScriptRoot),
                                               std::make_shared<puerts::FDefaultLogger>(), Settings.Port,
                                               nullptr, FString(), nullptr, nullptr);
        if (Settings.WaitDebug)
        {
            Env->WaitDebugger(0);
        }
    }
    else
    {
        Env = std::make_shared<puerts::FJsEnv>(ScriptRoot);
    }
    JsEnvs[Id] = Env;
    const std::vector<std::pair<FString, UObject*>> Arguments = {{"Engine", GEngine}, {"JsManager", this}};
    // The local reference keeps the environment alive while its module runs, so a script that
    // shuts itself down is torn down only after Start has returned.
    Env->Start(ResolveScriptStartTarget(Name, bStartByFilePath), Arguments);
    return Id;
}

void UJsManager::ShutdownJavascript(const uint32& Id)
{
    // Copied first: the reference may point into script-owned memory that the teardown frees.
    const uint32 Key = Id;
    const auto Found = JsEnvs.find(Key);
    if (Found == JsEnvs.end())
    {
        return;
    }
    std::shared_ptr<puerts::FJsEnv> Env = std::move(Found->second);
    JsEnvs.erase(Found);
    Env.reset();
    CollectGarbageNow();
}

void UJsManager::ShutdownAllJavascript()
{
    // Moved out first, so a script started or stopped during a teardown sees a consistent map.
    std::map<uint32, std::shared_ptr<puerts::FJsEnv>> Closing;
    Closing.swap(JsEnvs);
    Closing.clear();
    CollectGarbageNow();
}

void UJsManager::JsGC()
{
    for (const auto& [Id, Env] : JsEnvs)
    {
        Env->LowMemoryNotification();
    }
}

void UJsManager::WaitDebug(const uint32& Id)
{
    const auto Found = JsEnvs.find(Id);
    if (Found != JsEnvs.end())
    {
        Found->second->WaitDebugger(0);
    }
}

UWorld* UJsManager::GetCurWorld() const
{
    return GetWorld();
}

void UJsManager::CollectGarbageNow()
{
    if (GEngine)
    {
        GEngine->ForceGarbageCollection(true);
        GEngine->ConditionalCollectGarbage();
    }
}
