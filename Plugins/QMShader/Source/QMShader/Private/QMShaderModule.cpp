#include "GlobalShader.h"

#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"

namespace
{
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

IMPLEMENT_MODULE(FQMShaderModule, QMShader);
