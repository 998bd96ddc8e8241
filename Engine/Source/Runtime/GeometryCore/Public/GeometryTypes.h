// Result codes of mesh edits that can refuse their input. Any thread.
#pragma once
#include "CoreTypes.h"
#include <iosfwd>

enum class EMeshResult : uint8
{
    Ok,
    // A triangle id that names no triangle of the mesh.
    Failed_NotATriangle,
    // An element id that names no element of the overlay.
    Failed_NotAnElement,
    // The same element given for two corners of one triangle.
    Failed_RepeatedElement,
};

// "Ok", "Failed_NotATriangle", ... for log lines and failed checks.
const char* LexToString(EMeshResult Result);
void PrintTo(EMeshResult Result, std::ostream* OS);
