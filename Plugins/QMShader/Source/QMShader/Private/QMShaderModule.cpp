/*
 * Startup records the plugin's Shaders folder under the virtual path /Project twice: with the
 * renderer, and in a function-local static map. The exported getter returns that map by reference,
 * empty until the module has started.
 */
#include "ShaderDirectoryMappings.h"

#include "GlobalShader.h"

#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"

namespace
{
std::map<FString, FString>& Mappings()
{
    static std::map<FString, FString> Map;
    return Map;
}

class FQMShaderModule final : public IModuleInterface
{
public:
    void StartupModule() override
    {
        const FString Shaders = FPaths::Combine(FPaths::ProjectPluginsDir(), "QMShader", "Shaders");
        AddShaderSourceDirectoryMapping("/Project", Shaders);
        Mappings()["/Project"] = Shaders;
    }
};
} // namespace

const std::map<FString, FString>& GetShaderSourceDirectoryMappings() { return Mappings(); }

IMPLEMENT_MODULE(FQMShaderModule, QMShader);
