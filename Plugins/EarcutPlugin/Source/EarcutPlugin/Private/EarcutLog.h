// The plugin's log category. Nothing writes to it yet; it is declared so the category exists.
#pragma once
#include "Logging/LogMacros.h"

DECLARE_LOG_CATEGORY_EXTERN(LogEar, Verbose, All);
