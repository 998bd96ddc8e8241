/*
 * Holds the one definition behind the header's extern log category.
 */
#include "ApplicationCoreLog.h"

DEFINE_LOG_CATEGORY(LogApplicationCore);
