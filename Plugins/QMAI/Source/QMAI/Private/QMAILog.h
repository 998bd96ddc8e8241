// The AI material client's log category; every line starts with "[QMAI]".
#pragma once
#include "Logging/LogMacros.h"

DECLARE_LOG_CATEGORY_EXTERN(LogQMAI, Log, All);
