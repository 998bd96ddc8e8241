// The process-wide side of the script kit: Node.js and V8 initialised once, the live environments,
// which one owns the inspector, and the installed native bridge factory. Game thread.
#pragma once
#include "CoreTypes.h"
#include "JsNativeBridge.h"
#include <memory>
#include <vector>

namespace node
{
class MultiIsolatePlatform;
}

namespace puerts
{
class FJsEnvImpl;
class FJsEnvTicker;

class FNodeProcess
{
public:
    // The one owner. Node and V8 are not touched until EnsureInitialised.
    static FNodeProcess& Get();

    // Initialises Node and V8 on the first call; false (logged once) when that failed or the
    // process is already past its exit-time teardown.
    bool EnsureInitialised();
    node::MultiIsolatePlatform* GetPlatform() const { return Platform.get(); }

    void Register(const std::shared_ptr<FJsEnvImpl>& Env);
    void Unregister(const FJsEnvImpl* Env);
    std::vector<std::shared_ptr<FJsEnvImpl>> GetLiveEnvironments() const;

    // Only one environment may own the inspector; the claim is released at its teardown.
    bool TryClaimInspector(const FJsEnvImpl* Env);
    void ReleaseInspector(const FJsEnvImpl* Env);

    void SetBridgeFactory(FJsNativeBridgeFactory Factory) { BridgeFactory = std::move(Factory); }
    const FJsNativeBridgeFactory& GetBridgeFactory() const { return BridgeFactory; }

private:
    FNodeProcess() = default;
    static void ShutDownAtExit();

    char ProgramName[8] = "Velmora";
    char* Argv[2] = {nullptr, nullptr};
    std::unique_ptr<node::MultiIsolatePlatform> Platform;
    std::vector<std::weak_ptr<FJsEnvImpl>> LiveEnvironments;
    // Registered with the frame loop's tickable objects while any environment is alive.
    std::unique_ptr<FJsEnvTicker> Ticker;
    const FJsEnvImpl* InspectorOwner = nullptr;
    FJsNativeBridgeFactory BridgeFactory = MakeReflectionBridgeFactory();
    bool bInitialised = false;
    bool bInitialisationFailed = false;
    bool bShutDown = false;
};
} // namespace puerts
