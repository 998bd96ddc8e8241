// The module maps the plugin's "Shaders" folder so that the normal-map shader's source resolves.
#include "GlobalShader.h"
#include "Interfaces/IPluginManager.h"
#include "Misc/Paths.h"
#include "Modules/ModuleInterface.h"
#include "Modules/ModuleManager.h"

class FTextureNormalModule : public IModuleInterface
{
public:
    void StartupModule() override
    {
        if (const std::shared_ptr<IPlugin> Plugin = IPluginManager::Get().FindPlugin("TextureNormal"))
            AddShaderSourceDirectoryMapping("/Plugin/TextureNormal",
                                            FPaths::Combine(Plugin->GetBaseDir(), "Shaders"));
    }
};

IMPLEMENT_MODULE(FTextureNormalModule, TextureNormal);
