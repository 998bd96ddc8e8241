// Splitting the value of the -ExecCmds= command-line switch into console lines. Any thread.
#pragma once
#include "CoreTypes.h"
#include <vector>

// "a; b", "a, b" or a mix: lines split at ';' and ',' outside double quotes, trimmed, empty ones dropped.
// One pair of double quotes around the whole value is removed first.
std::vector<FString> ParseExecCmds(const FString& Value);

// Splits a console line into words at blanks; a double-quoted stretch is one word, without its quotes.
std::vector<FString> SplitConsoleArguments(const FString& Line);
