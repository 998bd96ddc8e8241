#include "ShaderDirectoryMappings.h"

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
        AddShaderSourceDirectoryMapping("/Project",
                                        FPaths::Combine(FPaths::ProjectPluginsDir(), "QMShader", "Shaders"));
    }
};
} // namespace

void AddShaderSourceDirectoryMapping(const FString& VirtualPath, const FString& RealDirectory)
{
    Mappings()[VirtualPath] = RealDirectory;
}

const std::map<FString, FString>& GetShaderSourceDirectoryMappings() { return Mappings(); }

IMPLEMENT_MODULE(FQMShaderModule, QMShader);
