// A JavaScript environment: one Node.js isolate, context and event loop, rooted at a script folder
// under the project's content folder. Game thread only.
#pragma once
#include "CoreTypes.h"
#include "JSLogger.h"
#include "JSModuleLoader.h"
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class UObject;

namespace puerts
{
class FJsEnvImpl;

class FJsEnv
{
public:
    // A plain environment: the default loader rooted at ScriptRoot, the default logger, no inspector.
    explicit FJsEnv(const FString& ScriptRoot = "JavaScript");
    // A debug environment with the inspector on 127.0.0.1:InDebugPort (0 picks a free port; the
    // address is logged). Only one environment per process can own the inspector: a second one is
    // made without it and says so in the log. InOnSourceLoadedCallback gets the full path of each
    // module file read; InFlags are V8 flags, applied process-wide before the isolate is made. An
    // external runtime or context is not supported: passing one logs an error.
    FJsEnv(std::shared_ptr<IJSModuleLoader> InModuleLoader, std::shared_ptr<ILogger> InLogger,
           int32 InDebugPort, std::function<void(const FString&)> InOnSourceLoadedCallback = nullptr,
           const FString& InFlags = FString(), void* InExternalRuntime = nullptr,
           void* InExternalContext = nullptr);
    // Tears the environment down; when called from inside one of its own script calls, the
    // teardown waits until that call has returned.
    ~FJsEnv();
    FJsEnv(const FJsEnv&) = delete;
    FJsEnv& operator=(const FJsEnv&) = delete;

    // Runs a module: a name is resolved under the script root (".js" added), a full path is used
    // as it stands. The named objects reach the script through puerts.getNamedObject(Name).
    // Failures are logged through the environment's logger; nothing is thrown.
    void Start(const FString& ModuleNameOrPath,
               const std::vector<std::pair<FString, UObject*>>& Arguments = {});
    // Blocks until a DevTools client attaches to this environment's inspector. Returns false at
    // once (with a log line) when the environment has no inspector. A time limit is not
    // supported: any Timeout waits without one.
    bool WaitDebugger(double Timeout = 0);
    // Asks the script engine for a full garbage collection.
    void LowMemoryNotification();

private:
    std::shared_ptr<FJsEnvImpl> Impl;
};
} // namespace puerts
