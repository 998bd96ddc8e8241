/*
 * Provides the one definition behind the log category the header declares.
 */
#include "RendererLog.h"

DEFINE_LOG_CATEGORY(LogRenderer);
