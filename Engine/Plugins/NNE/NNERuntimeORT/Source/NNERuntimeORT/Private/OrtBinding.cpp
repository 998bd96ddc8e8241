// The program's one binding of ONNX Runtime: opened by path with its own dependencies, API version 20.
#include "OrtBinding.h"

#include "HAL/PlatformProcess.h"

#include <mutex>

DEFINE_LOG_CATEGORY(LogNNERuntimeORT);

namespace
{
constexpr uint32_t OrtApiVersion = 20;

struct FBinding
{
    std::mutex Mutex;
    FString PathOverride;
    void* Module = nullptr;
    // Never destroyed: at exit the library's own statics may already be gone, and releasing the
    // environment after them crashes. The process's end frees it.
    Ort::Env* Env = nullptr;
};

FBinding& GetBinding()
{
    static FBinding Binding;
    return Binding;
}
} // namespace

FString GetDefaultOnnxRuntimePath()
{
    return FPlatformProcess::BaseDir() +
           "Engine/Plugins/NNE/NNERuntimeORT/Binaries/ThirdParty/Onnxruntime/Linux/libonnxruntime.so.1";
}

void SetOnnxRuntimePath(const FString& Path)
{
    FBinding& Binding = GetBinding();
    std::lock_guard<std::mutex> Lock(Binding.Mutex);
    Binding.PathOverride = Path;
}

bool IsOnnxRuntimeLoaded()
{
    FBinding& Binding = GetBinding();
    std::lock_guard<std::mutex> Lock(Binding.Mutex);
    return Binding.Env != nullptr;
}

bool LoadOnnxRuntime(FString* OutError)
{
    FBinding& Binding = GetBinding();
    std::lock_guard<std::mutex> Lock(Binding.Mutex);
    if (Binding.Env)
        return true;
    const FString Path = Binding.PathOverride.empty() ? GetDefaultOnnxRuntimePath() : Binding.PathOverride;
    void* Module = FPlatformProcess::GetDllHandle(Path.c_str());
    if (Module == nullptr)
    {
        if (OutError)
            *OutError = FPlatformProcess::GetDllError();
        return false;
    }
    using FGetApiBase = const OrtApiBase* (*)();
    const auto GetApiBase =
        reinterpret_cast<FGetApiBase>(FPlatformProcess::GetDllExport(Module, "OrtGetApiBase"));
    const OrtApiBase* Base = GetApiBase != nullptr ? GetApiBase() : nullptr;
    const OrtApi* Api = Base != nullptr ? Base->GetApi(OrtApiVersion) : nullptr;
    if (Api == nullptr)
    {
        FPlatformProcess::FreeDllHandle(Module);
        if (OutError)
            *OutError = Path + ": no ONNX Runtime API version " + std::to_string(OrtApiVersion);
        return false;
    }
    Ort::InitApi(Api);
    try
    {
        Binding.Env = new Ort::Env(ORT_LOGGING_LEVEL_ERROR, "NNERuntimeORT");
    }
    catch (const Ort::Exception& Error)
    {
        if (OutError)
            *OutError = Error.what();
        return false;
    }
    Binding.Module = Module; // stays loaded: sessions may live until exit
    return true;
}

Ort::Env& GetOrtEnv()
{
    return *GetBinding().Env;
}
