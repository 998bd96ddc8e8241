// The colour picker's module: loading it registers its reflected classes and nothing more.
#include "Modules/ModuleManager.h"

IMPLEMENT_MODULE(FDefaultModuleImpl, BlueprintColorPicker);
