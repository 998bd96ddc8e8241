/*
 * Holds the definition behind the log category that reflection failures use.
 */
#include "CoreUObjectLog.h"

DEFINE_LOG_CATEGORY(LogUObject);
