// The script host's product module: loading it registers its reflected classes and nothing more.
#include "PuertsExtraLog.h"

#include "Modules/ModuleManager.h"

DEFINE_LOG_CATEGORY(LogPuertsExtra);

IMPLEMENT_MODULE(FDefaultModuleImpl, PuertsExtra);
