// The renderer bridge's log category.
#pragma once
#include "Logging/LogMacros.h"

DECLARE_LOG_CATEGORY_EXTERN(LogRendererBridge, Log, All);
