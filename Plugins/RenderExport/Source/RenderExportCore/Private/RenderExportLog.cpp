/*
 * Defines the log category that the plugin's other sources write to.
 */
#include "RenderExportLog.h"

DEFINE_LOG_CATEGORY(LogRenderExport);
