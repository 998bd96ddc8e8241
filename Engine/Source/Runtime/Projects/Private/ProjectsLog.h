// The log category of the plugin manager and the descriptor readers.
#pragma once
#include "Logging/LogMacros.h"

DECLARE_LOG_CATEGORY_EXTERN(LogPluginManager, Log, All);
