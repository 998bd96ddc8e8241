/*
 * Turns mesh result codes into their enumerator names, as a string or written to a stream.
 */
#include "GeometryTypes.h"

#include <ostream>

const char* LexToString(EMeshResult Result)
{
    switch (Result)
    {
    case EMeshResult::Ok:
        return "Ok";
    case EMeshResult::Failed_NotATriangle:
        return "Failed_NotATriangle";
    case EMeshResult::Failed_NotAnElement:
        return "Failed_NotAnElement";
    case EMeshResult::Failed_RepeatedElement:
        return "Failed_RepeatedElement";
    }
    // Reached only by a value outside the listed cases.
    return "Unknown";
}

void PrintTo(EMeshResult Result, std::ostream* OS)
{
    *OS << LexToString(Result);
}
