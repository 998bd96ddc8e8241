#include "CoreUObjectLog.h"

#include <cstdio>

void LogUObjectWarning(const FString& Message)
{
    std::fprintf(stderr, "LogUObject: Warning: %s\n", Message.c_str());
}

void LogUObjectError(const FString& Message)
{
    std::fprintf(stderr, "LogUObject: Error: %s\n", Message.c_str());
}
