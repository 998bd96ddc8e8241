// Log verbosity levels, from the most severe to the most chatty, and their names. Any thread.
#pragma once
#include "CoreTypes.h"
#include <optional>
#include <string_view>

enum class ELogVerbosity : uint8
{
    NoLogging = 0,
    Fatal,
    Error,
    Warning,
    Display,
    Log,
    Verbose,
    VeryVerbose,
    // Compile-time ceiling meaning "everything compiled in".
    All = VeryVerbose
};

// "Fatal", "Error", ... ("NoLogging" for NoLogging).
const char* ToString(ELogVerbosity Verbosity);

// Case-insensitive name to level ("All" is accepted as VeryVerbose); nullopt for an unknown word.
std::optional<ELogVerbosity> ParseLogVerbosity(std::string_view Text);
