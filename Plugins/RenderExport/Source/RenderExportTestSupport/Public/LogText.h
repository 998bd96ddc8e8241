// Substring search over a log capture, for lines whose numbers vary.
#pragma once
#include "Logging/LogCapture.h"

inline bool LogHas(const FScopedLogCapture& Log, const FString& Part)
{
    for (const FCapturedLogLine& Line : Log.GetLines())
        if (Line.Text.find(Part) != FString::npos)
            return true;
    return false;
}

inline int32 LogCount(const FScopedLogCapture& Log, const FString& Part)
{
    int32 Count = 0;
    for (const FCapturedLogLine& Line : Log.GetLines())
        Count += Line.Text.find(Part) != FString::npos;
    return Count;
}
