// The script manager's log category.
#pragma once
#include "Logging/LogMacros.h"

DECLARE_LOG_CATEGORY_EXTERN(LogPuertsExtra, Log, All);
