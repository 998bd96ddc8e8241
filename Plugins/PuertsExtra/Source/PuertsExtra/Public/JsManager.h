// UJsManager: creates, keeps and destroys the JavaScript environments of the user interface, by
// id. Owned by the game instance; scripts reach it as the named object "JsManager". Game thread.
#pragma once
#include "CoreTypes.h"
#include "UObject/Object.h"
#include <map>
#include <memory>

class UGameInstance;
class UWorld;

namespace puerts
{
class FJsEnv;
}

class UJsManager : public UObject
{
    VELMORA_CLASS(UJsManager, UObject)
    UJsManager();
    ~UJsManager() override;

    // Creates, registers and starts an environment for the module Name (debug settings from
    // "DebugConfig.json"), handing it "Engine" and "JsManager"; returns the new id (1 first).
    // Script failures are logged by the environment, which stays registered.
    virtual uint32 RunJavascript(FString Name);
    // Destroys that environment, then runs a full garbage collection; an unknown id does nothing.
    // From inside the environment's own script the teardown waits until that call returns.
    void ShutdownJavascript(const uint32& Id);
    // Destroys every environment, then runs a full garbage collection. Ids are not reused.
    virtual void ShutdownAllJavascript();
    // Asks every environment's script engine to collect garbage.
    void JsGC();
    // Blocks until a debugger attaches to that environment; an unknown id does nothing.
    void WaitDebug(const uint32& Id);
    UWorld* GetCurWorld() const;

    // Environments alive now.
    int32 NumEnvironments() const { return static_cast<int32>(JsEnvs.size()); }

    // Kept for scripts; native code does not read it.
    bool IsEditor = false;
    // When set, a module whose file lies in the script folder is started by its full path.
    bool bStartByFilePath = true;
    // The last id handed out.
    uint32 IdIndex = 0;
    UGameInstance* Instance = nullptr;

protected:
    void BeginDestroy() override;

private:
    void CollectGarbageNow();

    std::map<uint32, std::shared_ptr<puerts::FJsEnv>> JsEnvs;
};
