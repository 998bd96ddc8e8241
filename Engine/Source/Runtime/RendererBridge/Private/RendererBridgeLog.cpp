/*
 * Defines the log category that this module's warnings are written to.
 */
#include "RendererBridgeLog.h"

DEFINE_LOG_CATEGORY(LogRendererBridge);
