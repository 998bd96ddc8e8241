/*
 * Defines the storage behind LogEngine, the category that engine code logs under.
 */
#include "EngineLog.h"

DEFINE_LOG_CATEGORY(LogEngine);
