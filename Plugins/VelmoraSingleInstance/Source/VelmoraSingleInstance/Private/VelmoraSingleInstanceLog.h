// The single-instance guard's log category.
#pragma once
#include "Logging/LogMacros.h"

DECLARE_LOG_CATEGORY_EXTERN(LogVelmoraSingleInstance, Log, All);
