/*
 * Connects the generator to the engine's module lifetime. Startup clears old work folders, finds
 * the runner and its libraries and hands the paths to a new generator; shutdown stops that
 * generator before destroying it.
 */
#include "QMAIModule.h"

#include "QMAICacheFolders.h"
#include "QMAILog.h"

#include "Interfaces/IPluginManager.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"

namespace
{
// An unknown plugin gives an empty path, which FindMissingComponent later reports as not
// configured.
FString PluginFile(const char* Plugin, const char* Relative)
{
    const std::shared_ptr<IPlugin> Found = IPluginManager::Get().FindPlugin(Plugin);
    if (!Found)
        return FString();
    return FPaths::ConvertRelativePathToFull(FPaths::Combine(Found->GetBaseDir(), Relative));
}

const char* StopStateName(EQMAIStopResult Result)
{
    switch (Result)
    {
    case EQMAIStopResult::Idle:
        return "idle";
    case EQMAIStopResult::Finished:
        return "finished";
    case EQMAIStopResult::Killed:
        return "killed";
    case EQMAIStopResult::TimedOut:
        return "timed_out";
    }
    return "idle";
}
} // namespace

FQMAIModule::~FQMAIModule() = default;

FQMAIModule* FQMAIModule::Get()
{
    return FModuleManager::GetModulePtr<FQMAIModule>("QMAI");
}

FQMAIComponentPaths FQMAIModule::FindComponentPaths()
{
    FQMAIComponentPaths Paths;
    Paths.Runner = PluginFile("QMAI", "ThirdParty/QMAIRunner/Linux/QMAIRunner");
    Paths.Library = PluginFile("QMAI", "ThirdParty/Orvantis/libOrvantis.so");
    // No runtime plugin ships ONNX Runtime here; the stage puts it beside the library.
    Paths.OnnxRuntime = PluginFile("QMAI", "ThirdParty/Orvantis/libonnxruntime.so.1.20.1");
    // Taken from the library already loaded in this process, not from a plugin folder; empty when
    // its file name is not libopencv_core.
    Paths.OpenCV = FindLoadedOpenCVCore();
    return Paths;
}

void FQMAIModule::StartupModule()
{
    Generator = std::make_unique<FQMAIGenerator>();
    CacheRoot = FPaths::ConvertRelativePathToFull(FPaths::Combine(FPaths::ProjectDir(), "Cache", "Orvai"));
    // Runs before the generator learns the cache root, so this generator has no work folder of its
    // own there yet.
    const int32 Removed = CleanupStaleWorkFolders(CacheRoot);
    if (Removed > 0)
        UE_LOG(LogQMAI, Log, "[QMAI] 清理残留 .tmp %d 个", Removed);
    const FQMAIComponentPaths Paths = FindComponentPaths();
    Generator->Configure(Paths.Runner, Paths.Library, Paths.OnnxRuntime, Paths.OpenCV, CacheRoot);
    const FString Missing =
        FindMissingComponent(Paths.Runner, Paths.Library, Paths.OnnxRuntime, Paths.OpenCV);
    // A missing component does not stop the startup. The generator stays configured, and each
    // request repeats the check and fails with code 4 while the file is absent.
    if (!Missing.empty())
        UE_LOG(LogQMAI, Warning, "[QMAI] 启动 缺少 %s，AI 贴图不可用", Missing);
    else
        UE_LOG(LogQMAI, Log, "[QMAI] 启动 runner=ok cache=%s", CacheRoot);
}

void FQMAIModule::ShutdownModule()
{
    if (!Generator)
        return;
    // Can hold up shutdown for about 13 seconds: 10 for the cancel and 3 more after the kill.
    const EQMAIStopResult Result = Generator->Stop(10000);
    UE_LOG(LogQMAI, Log, "[QMAI] 关闭 state=%s", StopStateName(Result));
    Generator.reset();
}

IMPLEMENT_MODULE(FQMAIModule, QMAI);
