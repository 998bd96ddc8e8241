// An empty module: registered under its name so the plugin's descriptor can load it.
#include "Modules/ModuleManager.h"

IMPLEMENT_MODULE(FDefaultModuleImpl, UIExtra);
