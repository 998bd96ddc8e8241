// The "QMAI" module: owns the generator, fixes the cache root under the project, clears what dead
// processes left there, finds the worker, the map library and its runtimes. Game thread.
#pragma once
#include "Modules/ModuleInterface.h"
#include "QMAIGenerator.h"

#include <memory>

struct FQMAIComponentPaths
{
    FString Runner;
    FString Library;
    FString OnnxRuntime;
    FString OpenCV;
};

class FQMAIModule : public IModuleInterface
{
public:
    ~FQMAIModule() override;
    void StartupModule() override;
    void ShutdownModule() override;

    // Null before start-up and after shut-down.
    FQMAIGenerator* GetGenerator() const { return Generator.get(); }
    const FString& GetCacheRoot() const { return CacheRoot; }

    // The loaded module, or null.
    static FQMAIModule* Get();
    // Where the plugin manager finds the components (empty paths for an unknown plugin).
    static FQMAIComponentPaths FindComponentPaths();
    // The file of the OpenCV core library this program has loaded, or empty.
    static FString FindLoadedOpenCVCore();

private:
    std::unique_ptr<FQMAIGenerator> Generator;
    FString CacheRoot;
};
