// The body of one environment. FJsEnv holds it by shared pointer and every entry into script holds
// its own reference, so a script that drops the last FJsEnv cannot free the body under its own
// call; the teardown then runs when the outermost call returns. Game thread.
#pragma once
#include "CoreTypes.h"
#include "JSLogger.h"
#include "JSModuleLoader.h"
#include "JsNativeBridge.h"
#include <functional>
#include <memory>
#include <node.h>
#include <utility>
#include <uv.h>
#include <vector>

class UObject;

namespace puerts
{
struct FJsEnvOptions
{
    std::shared_ptr<IJSModuleLoader> ModuleLoader;
    std::shared_ptr<ILogger> Logger;
    bool bDebug = false;
    int32 DebugPort = 0;
    std::function<void(const FString&)> OnSourceLoaded;
    FString Flags;
};

class FJsEnvImpl : public std::enable_shared_from_this<FJsEnvImpl>
{
public:
    // Creates the isolate, context and event loop and runs the bootstrap; failures are logged and
    // leave an environment whose calls log and do nothing.
    static std::shared_ptr<FJsEnvImpl> Create(FJsEnvOptions Options);
    ~FJsEnvImpl();
    FJsEnvImpl(const FJsEnvImpl&) = delete;
    FJsEnvImpl& operator=(const FJsEnvImpl&) = delete;

    void Start(const FString& ModuleNameOrPath, const std::vector<std::pair<FString, UObject*>>& Arguments);
    bool WaitDebugger(double Timeout);
    void LowMemoryNotification();
    // One frame of the event loop and the microtask queue.
    void Tick();

    // The owning FJsEnv is going: tear down now, or after the script call on the stack returns.
    void RequestTearDown();
    // Stops the environment and frees the isolate. Must not run inside one of its own calls.
    void TearDown();
    bool IsAlive() const { return Setup != nullptr; }
    bool IsInCall() const { return CallDepth > 0; }
    // True while the environment runs scripts: alive, not exited, no teardown pending.
    bool IsRunningScripts() const { return Setup && !bExited && !bTearDownRequested; }
    v8::Isolate* GetIsolate() const { return Setup ? Setup->isolate() : nullptr; }

private:
    class FCallScope;
    friend class FCallScope;
    friend class FJsScriptCallScope;

    explicit FJsEnvImpl(FJsEnvOptions InOptions);
    bool Initialise();
    bool RunBootstrap();
    void OpenInspector();
    void OnProcessExit(node::Environment* NodeEnv, int ExitCode);
    void TearDownIfRequested();
    bool CanCallIntoScript(const char* What) const;
    v8::Local<v8::Value> ToJsValue(UObject* Object, const FString& Name);
    v8::Local<v8::Function> GetEntryPoint(const char* Name);
    void ReportException(const char* What, const v8::TryCatch& TryCatch);

    static void NativeLog(const v8::FunctionCallbackInfo<v8::Value>& Info);
    static void NativeSearch(const v8::FunctionCallbackInfo<v8::Value>& Info);
    static void NativeLoad(const v8::FunctionCallbackInfo<v8::Value>& Info);

    FJsEnvOptions Options;
    std::unique_ptr<node::CommonEnvironmentSetup> Setup;
    v8::Global<v8::Object> EntryPoints;
    std::unique_ptr<IJsNativeBridge> Bridge;
    uv_async_t KeepLoopPolled{};
    bool bKeepLoopPolledOpen = false;
    int32 CallDepth = 0;
    bool bTearDownRequested = false;
    bool bOwnsInspector = false;
    bool bInspectorOpen = false;
    bool bExited = false; // the script called process.exit
};
} // namespace puerts
