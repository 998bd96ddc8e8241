/*
 * Defines the log category to which the guard's messages are written.
 */
#include "VelmoraSingleInstanceLog.h"

DEFINE_LOG_CATEGORY(LogVelmoraSingleInstance);
