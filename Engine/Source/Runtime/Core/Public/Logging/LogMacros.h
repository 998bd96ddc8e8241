// UE_LOG and friends, and the general category LogTemp. Any thread.
// UE_LOG(Category, Verbosity, "printf format", Args...) takes the same arguments as Printf.
#pragma once
#include "Logging/Log.h"
#include "Logging/LogCategory.h"
#include "String/Printf.h"
#include <type_traits>

// Filters log statements in two stages before any text is built. The ceiling comes from the
// category's static type, so a plain FLogCategoryBase reference, which has no
// CompileTimeVerbosity, does not compile here. The run-time level is then read from the category
// object, and only a line that passes both is formatted by Printf and handed to FLog.
// UE_LOG_ACTIVE applies the same two tests without writing, so callers can skip costly
// preparation.
DECLARE_LOG_CATEGORY_EXTERN(LogTemp, Log, All);

// True when a line of this verbosity would be written (compiled in and not suppressed at run time).
#define UE_LOG_ACTIVE(CategoryName, Verbosity)                                                               \
    (static_cast<int>(::ELogVerbosity::Verbosity) <=                                                         \
         static_cast<int>(std::remove_cvref_t<decltype(CategoryName)>::CompileTimeVerbosity) &&              \
     !(CategoryName).IsSuppressed(::ELogVerbosity::Verbosity))

// Arguments are evaluated only when the line is written, so they must not carry side effects the
// program needs. With LogTemp, Verbose (6) is within the ceiling All (7) but above the default Log
// (5), so it is dropped until SetVerbosity raises the level. Fatal is tested first and bypasses
// both filters, so even a NoLogging ceiling cannot remove it. Verbosity must be a bare enumerator
// name because it is pasted after ELogVerbosity::.
#define UE_LOG(CategoryName, Verbosity, Format, ...)                                                         \
    do                                                                                                       \
    {                                                                                                        \
        if constexpr (::ELogVerbosity::Verbosity == ::ELogVerbosity::Fatal)                                  \
        {                                                                                                    \
            ::FLog::WriteFatal((CategoryName).GetCategoryName(),                                             \
                               ::Printf(Format __VA_OPT__(, ) __VA_ARGS__));                                 \
        }                                                                                                    \
        else if constexpr (static_cast<int>(::ELogVerbosity::Verbosity) <=                                   \
                           static_cast<int>(                                                                 \
                               std::remove_cvref_t<decltype(CategoryName)>::CompileTimeVerbosity))           \
        {                                                                                                    \
            if (!(CategoryName).IsSuppressed(::ELogVerbosity::Verbosity))                                    \
            {                                                                                                \
                ::FLog::Write((CategoryName).GetCategoryName(), ::ELogVerbosity::Verbosity,                  \
                              ::Printf(Format __VA_OPT__(, ) __VA_ARGS__));                                  \
            }                                                                                                \
        }                                                                                                    \
    } while (false)
