// Reading switches and values out of command-line text. Any thread.
#pragma once
#include "CoreTypes.h"
#include <string_view>

class FParse
{
public:
    // True when Stream holds "-Param" or "/Param" (any letter case) as a whole token. Text inside
    // double quotes is part of its token.
    static bool Param(std::string_view Stream, std::string_view Param);

    // Finds Match (e.g. "Key=", any letter case) at the start of a token or after its leading "-"
    // or "/", and reads the value after it: the text between double quotes when it starts with one,
    // else up to whitespace (and up to "," or ")" when bShouldStopOnSeparator). False, leaving
    // OutValue unchanged, when Match is absent.
    static bool Value(std::string_view Stream, std::string_view Match, FString& OutValue,
                      bool bShouldStopOnSeparator = true);
};
