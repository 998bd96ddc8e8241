/*
 * Defines the log category that the plugin's UE_LOG lines write to.
 */
#include "PuertsLog.h"

DEFINE_LOG_CATEGORY(LogPuerts);
