/*
 * Defines the plugin's log category once for the whole module.
 */
#include "EarcutLog.h"

DEFINE_LOG_CATEGORY(LogEar);
