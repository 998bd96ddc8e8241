// The renderer's log category.
#pragma once
#include "Logging/LogMacros.h"

DECLARE_LOG_CATEGORY_EXTERN(LogRenderer, Log, All);
