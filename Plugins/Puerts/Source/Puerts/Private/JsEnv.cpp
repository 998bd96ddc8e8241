/*
 * Turns the public calls into calls on a shared FJsEnvImpl, which does the work. The constructors
 * gather a loader, a logger and settings into one options object and hand it to
 * FJsEnvImpl::Create. Destruction only requests a teardown, since script may still be running
 * below it.
 */
#include "JsEnv.h"

#include "JsEnvImpl.h"
#include "Misc/AssertionMacros.h"
#include "ThreadingBase.h"

namespace puerts
{
FJsEnv::FJsEnv(const FString& ScriptRoot)
{
    check(IsInGameThread());
    FJsEnvOptions Options;
    Options.ModuleLoader = std::make_shared<DefaultJSModuleLoader>(ScriptRoot);
    Options.Logger = std::make_shared<FDefaultLogger>();
    Impl = FJsEnvImpl::Create(std::move(Options));
}

// A null loader or logger is replaced by the default one, with "JavaScript" as the script root.
FJsEnv::FJsEnv(std::shared_ptr<IJSModuleLoader> InModuleLoader, std::shared_ptr<ILogger> InLogger,
               int32 InDebugPort, std::function<void(const FString&)> InOnSourceLoadedCallback,
               const FString& InFlags, void* InExternalRuntime, void* InExternalContext)
{
    FJsEnvOptions Options;
    Options.Logger = InLogger ? std::move(InLogger) : std::make_shared<FDefaultLogger>();
    Options.ModuleLoader =
        InModuleLoader ? std::move(InModuleLoader) : std::make_shared<DefaultJSModuleLoader>("JavaScript");
    Options.bDebug = true;
    Options.DebugPort = InDebugPort;
    Options.OnSourceLoaded = std::move(InOnSourceLoadedCallback);
    Options.Flags = InFlags;
    // Only reported: creation goes on with an own runtime. This must come before Options is moved
    // away below.
    if (InExternalRuntime != nullptr || InExternalContext != nullptr)
        Options.Logger->Error(
            "An external runtime or context is not supported: the environment makes its own");
    Impl = FJsEnvImpl::Create(std::move(Options));
}

FJsEnv::~FJsEnv()
{
    check(IsInGameThread());
    // With script on the stack this only sets a flag, and the outermost call tears down when it
    // returns.
    Impl->RequestTearDown();
}

// Each entry holds its own reference: the script it runs may destroy this FJsEnv.
void FJsEnv::Start(const FString& ModuleNameOrPath,
                   const std::vector<std::pair<FString, UObject*>>& Arguments)
{
    check(IsInGameThread());
    const std::shared_ptr<FJsEnvImpl> Self = Impl;
    Self->Start(ModuleNameOrPath, Arguments);
}

bool FJsEnv::WaitDebugger(double Timeout)
{
    check(IsInGameThread());
    const std::shared_ptr<FJsEnvImpl> Self = Impl;
    return Self->WaitDebugger(Timeout);
}

void FJsEnv::LowMemoryNotification()
{
    check(IsInGameThread());
    const std::shared_ptr<FJsEnvImpl> Self = Impl;
    Self->LowMemoryNotification();
}
} // namespace puerts
