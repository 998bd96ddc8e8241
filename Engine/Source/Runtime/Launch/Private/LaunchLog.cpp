/*
 * Defines the log category that the launch code writes to.
 */
#include "LaunchLog.h"

DEFINE_LOG_CATEGORY(LogInit);
