// The module's log category for render preparation; the pak functions log under LogTemp.
#pragma once
#include "Logging/LogMacros.h"

DECLARE_LOG_CATEGORY_EXTERN(LogRenderAssetPreparation, Log, All);
