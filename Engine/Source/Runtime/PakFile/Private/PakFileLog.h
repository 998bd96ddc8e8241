// The pak layer's log category.
#pragma once
#include "Logging/LogMacros.h"

DECLARE_LOG_CATEGORY_EXTERN(LogPakFile, Log, All);
