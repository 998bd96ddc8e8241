// The module's log category, LogUObject.
#pragma once
#include "CoreTypes.h"

void LogUObjectWarning(const FString& Message);
void LogUObjectError(const FString& Message);
