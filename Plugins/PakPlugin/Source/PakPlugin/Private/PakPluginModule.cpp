// The pak module: nothing to start; its shut-down releases the pak-utility singleton.
#include "PakUtil.h"

#include "Modules/ModuleManager.h"

class FPakPluginModule : public IModuleInterface
{
public:
    void StartupModule() override {}
    void ShutdownModule() override { UPakUtil::Free(); }
};

IMPLEMENT_MODULE(FPakPluginModule, PakPlugin);
