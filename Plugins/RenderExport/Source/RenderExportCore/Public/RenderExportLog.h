/*
 * Declares the log category that the export's code writes its messages to.
 */
#pragma once
#include "Logging/LogMacros.h"

DECLARE_LOG_CATEGORY_EXTERN(LogRenderExport, Log, All);
