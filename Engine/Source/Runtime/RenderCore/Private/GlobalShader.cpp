/*
 * Maps virtual shader paths to real files and hands out one lazily created shader object per
 * shader type. Mappings and shaders live in one registry behind one mutex, and the shader map
 * object is only a way in to it. A lookup first has to find the type's source file on disk, then
 * creates the shader or reuses it.
 */
#include "GlobalShader.h"

#include <map>
#include <mutex>
#include <sys/stat.h>

namespace
{
struct FShaderRegistry
{
    std::mutex Mutex;
    std::map<FString, FString> Mappings;
    std::map<const FShaderType*, std::unique_ptr<FGlobalShader>> Shaders;
};

// A function-local static is built on first use, so registration from static initialisers in other
// files works whatever their order.
FShaderRegistry& Registry()
{
    static FShaderRegistry Instance;
    return Instance;
}

FGlobalShaderMap GShaderMap;
} // namespace

void AddShaderSourceDirectoryMapping(const FString& VirtualDirectory, const FString& RealDirectory)
{
    std::lock_guard Lock(Registry().Mutex);
    // A second call with the same virtual directory replaces the first. The key must not end in a
    // slash, because the lookup expects the slash right after it.
    Registry().Mappings[VirtualDirectory] = RealDirectory;
}

void ResetShaderSourceDirectoryMappingsForTests()
{
    std::lock_guard Lock(Registry().Mutex);
    Registry().Mappings.clear();
}

// Returns a copy, so the caller can walk it without holding the mutex.
std::map<FString, FString> GetShaderSourceDirectoryMappings()
{
    std::lock_guard Lock(Registry().Mutex);
    return Registry().Mappings;
}

FString GetShaderSourceFilePath(const FString& VirtualFilePath)
{
    std::lock_guard Lock(Registry().Mutex);
    for (const auto& [Virtual, Real] : Registry().Mappings)
    {
        // The path must continue with a slash and at least one more character, so "/Engine"
        // matches "/Engine/A.usf" but not "/EngineX/A.usf".
        if (VirtualFilePath.size() <= Virtual.size() + 1 ||
            VirtualFilePath.compare(0, Virtual.size(), Virtual) != 0 ||
            VirtualFilePath[Virtual.size()] != '/')
            continue;
        const FString Path = Real + VirtualFilePath.substr(Virtual.size());
        struct stat Info
        {
        };
        // A mapping that matches but has no such regular file is passed over, and the next one in
        // key order gets a try. An empty result means none had it.
        if (::stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode))
            return Path;
    }
    return FString();
}

uint8 GetShaderPlatformTypedUAVRestriction(EShaderPlatform Platform)
{
    return Platform == SP_VELMORA_CPU ? 0 : 1;
}

FShaderType::FShaderType(const char* InName, const char* InSourceFile, const char* InEntryPoint,
                         std::function<std::unique_ptr<FGlobalShader>()> InFactory)
    : Name(InName), SourceFile(InSourceFile), EntryPoint(InEntryPoint), Factory(std::move(InFactory))
{
}

const FGlobalShader* FGlobalShaderMap::FindShader(const FShaderType& Type) const
{
    // Checked on each call and before taking the mutex, which is not recursive and is locked
    // inside this function too. A shader created earlier is also withheld while its source cannot
    // be found.
    if (GetShaderSourceFilePath(Type.GetSourceFile()).empty())
        return nullptr;
    std::lock_guard Lock(Registry().Mutex);
    // The type's address is the key, so a type must outlive its entry. Create runs under the mutex
    // and must not call back into the registry; if it returns null, the next lookup tries again.
    std::unique_ptr<FGlobalShader>& Shader = Registry().Shaders[&Type];
    if (!Shader)
        Shader = Type.Create();
    return Shader.get();
}

// Every level except the Num end marker shares the same map.
FGlobalShaderMap* GetGlobalShaderMap(ERHIFeatureLevel::Type FeatureLevel)
{
    return FeatureLevel == ERHIFeatureLevel::Num ? nullptr : &GShaderMap;
}
