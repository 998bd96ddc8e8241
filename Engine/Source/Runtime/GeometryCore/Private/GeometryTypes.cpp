#include "GeometryTypes.h"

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
    return "Unknown";
}
