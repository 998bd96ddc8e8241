#include "NodeProcess.h"

#include "JsEnvImpl.h"
#include "JsEnvRegistry.h"
#include "PuertsLog.h"
#include "Tickable.h"

#include <node.h>
#include <uv.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace puerts
{
// Pumps the environments once per frame; the script user interface keeps running while paused.
class FJsEnvTicker : public FTickableGameObject
{
public:
    void Tick(float) override { FJsEnvRegistry::TickAll(); }
    bool IsTickableWhenPaused() const override { return true; }
    ETickableTickType GetTickableTickType() const override { return ETickableTickType::Always; }
};

FNodeProcess& FNodeProcess::Get()
{
    // Never deleted: environments held in statics may be destroyed after the exit-time teardown
    // and still need to see that it happened.
    static FNodeProcess* const Process = new FNodeProcess();
    return *Process;
}

bool FNodeProcess::EnsureInitialised()
{
    if (bInitialised)
        return true;
    if (bInitialisationFailed || bShutDown)
        return false;

    // libuv keeps the argument vector for the process title, so it lives in this never-freed owner.
    Argv[0] = ProgramName;
    uv_setup_args(1, Argv);

    // The host owns stdio, signals and resource limits, and NODE_OPTIONS must not inject code. The
    // inspector address goes to the engine log instead of stderr (and stays on /json/list).
    const std::unique_ptr<node::InitializationResult> Result =
        node::InitializeOncePerProcess({ProgramName, "--inspect-publish-uid=http"},
                                       {node::ProcessInitializationFlags::kNoInitializeV8,
                                        node::ProcessInitializationFlags::kNoInitializeNodeV8Platform,
                                        node::ProcessInitializationFlags::kNoStdioInitialization,
                                        node::ProcessInitializationFlags::kNoDefaultSignalHandling,
                                        node::ProcessInitializationFlags::kDisableNodeOptionsEnv,
                                        node::ProcessInitializationFlags::kNoAdjustResourceLimits,
                                        node::ProcessInitializationFlags::kNoPrintHelpOrVersionOutput});
    for (const std::string& Error : Result->errors())
        UE_LOG(LogPuerts, Error, "Node.js initialisation: %s", Error);
    if (Result->early_return() || Result->exit_code() != 0)
    {
        UE_LOG(LogPuerts, Error,
               "Node.js initialisation failed (exit code %d); no script environment can run",
               Result->exit_code());
        bInitialisationFailed = true;
        return false;
    }

    Platform = node::MultiIsolatePlatform::Create(4);
    v8::V8::InitializePlatform(Platform.get());
    v8::V8::Initialize();
    bInitialised = true;
    std::atexit(&FNodeProcess::ShutDownAtExit);
    return true;
}

void FNodeProcess::ShutDownAtExit()
{
    FNodeProcess& Process = Get();
    // Environments still alive at exit go first: V8 cannot be disposed under a live isolate. One
    // whose script called exit is still entered and cannot go; the process then leaves V8 as it is.
    const std::vector<std::shared_ptr<FJsEnvImpl>> Live = Process.GetLiveEnvironments();
    if (std::any_of(Live.begin(), Live.end(), [](const auto& Env) { return Env->IsInCall(); }))
        return;
    for (const std::shared_ptr<FJsEnvImpl>& Env : Live)
        Env->TearDown();
    Process.LiveEnvironments.clear();
    Process.Ticker.reset();
    v8::V8::Dispose();
    v8::V8::DisposePlatform();
    node::TearDownOncePerProcess();
    Process.Platform.reset();
    Process.bInitialised = false;
    Process.bShutDown = true;
}

void FNodeProcess::Register(const std::shared_ptr<FJsEnvImpl>& Env)
{
    LiveEnvironments.push_back(Env);
    if (!Ticker)
        Ticker = std::make_unique<FJsEnvTicker>();
}

void FNodeProcess::Unregister(const FJsEnvImpl* Env)
{
    std::erase_if(LiveEnvironments, [Env](const std::weak_ptr<FJsEnvImpl>& Entry)
                  { return Entry.expired() || Entry.lock().get() == Env; });
    if (LiveEnvironments.empty())
        Ticker.reset();
}

std::vector<std::shared_ptr<FJsEnvImpl>> FNodeProcess::GetLiveEnvironments() const
{
    std::vector<std::shared_ptr<FJsEnvImpl>> Result;
    for (const std::weak_ptr<FJsEnvImpl>& Entry : LiveEnvironments)
    {
        if (std::shared_ptr<FJsEnvImpl> Env = Entry.lock())
            Result.push_back(std::move(Env));
    }
    return Result;
}

bool FNodeProcess::TryClaimInspector(const FJsEnvImpl* Env)
{
    if (InspectorOwner != nullptr && InspectorOwner != Env)
        return false;
    InspectorOwner = Env;
    return true;
}

void FNodeProcess::ReleaseInspector(const FJsEnvImpl* Env)
{
    if (InspectorOwner == Env)
        InspectorOwner = nullptr;
}

void SetNativeBridgeFactory(FJsNativeBridgeFactory Factory)
{
    FNodeProcess::Get().SetBridgeFactory(std::move(Factory));
}
} // namespace puerts
