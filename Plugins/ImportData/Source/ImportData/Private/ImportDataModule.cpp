// The WebP import module: no start-up or shut-down work of its own.
#include "Modules/ModuleManager.h"

IMPLEMENT_MODULE(FDefaultModuleImpl, ImportData);
