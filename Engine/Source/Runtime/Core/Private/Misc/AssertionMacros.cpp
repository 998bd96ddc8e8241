/*
 * Reports failed conditions under one log category, with the expression, source position and
 * caller's message in the text. A failed check takes the fatal write path, while a failed ensure
 * is logged as an error.
 */
#include "Misc/AssertionMacros.h"

#include "Logging/LogMacros.h"

DEFINE_LOG_CATEGORY_STATIC(LogAssert, Log, All);

namespace Velmora::Assert
{
void CheckFailed(const char* Expression, const char* File, int Line, const FString& Message)
{
    FLog::WriteFatal(LogAssert.GetCategoryName(),
                     Printf("Assertion failed: %s [File:%s] [Line: %d] %s", Expression, File, Line, Message));
}

void EnsureFailed(const char* Expression, const char* File, int Line, const FString& Message)
{
    UE_LOG(LogAssert, Error, "Ensure condition failed: %s [File:%s] [Line: %d] %s", Expression, File, Line,
           Message);
}
} // namespace Velmora::Assert
