// The process command line, set once by the launcher. Any thread.
#pragma once
#include "CoreTypes.h"
#include <string_view>

class FCommandLine
{
public:
    static void Set(std::string_view NewCommandLine);
    static FString Get();
    // Joins argv[1..] into one line; an argument holding whitespace is quoted (after its "=" when
    // it has one, so -Key="a b" parses back with FParse::Value).
    static FString BuildFromArgV(int32 ArgC, const char* const* ArgV);
};
