/*
 * Keeps a registry of log categories and lets their verbosity be changed by name at run time.
 * Registrar objects add a category when constructed and remove it when destroyed, both under the
 * registry's mutex. The "log" console command ties the rest together: it looks up the category,
 * parses the level, stores it and prints the result. Category and level names are compared without
 * regard to case.
 */
#include "Logging/LogCategory.h"

#include "HAL/IConsoleManager.h"
#include "Logging/LogMacros.h"
#include "Misc/OutputDevice.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace
{
// The sizes are compared first, because std::equal with three iterators would read past the end of
// a shorter B. The casts matter as well: tolower is undefined for negative char values.
bool EqualsIgnoreCase(std::string_view A, std::string_view B)
{
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(),
                                              [](char X, char Y) {
                                                  return std::tolower(static_cast<unsigned char>(X)) ==
                                                         std::tolower(static_cast<unsigned char>(Y));
                                              });
}

// Holds plain pointers and owns nothing, so a category must stay alive for as long as its
// registrar does.
struct FLogCategoryRegistry
{
    std::mutex Mutex;
    std::vector<FLogCategoryBase*> Categories;
};

// Function-local so registrars in any translation unit may run first during static initialisation.
FLogCategoryRegistry& GetRegistry()
{
    static FLogCategoryRegistry Registry;
    return Registry;
}

// The levels ParseLogVerbosity can find by name. A level left out here could not be set from the
// console.
constexpr ELogVerbosity AllLevels[] = {
    ELogVerbosity::NoLogging, ELogVerbosity::Fatal, ELogVerbosity::Error,   ELogVerbosity::Warning,
    ELogVerbosity::Display,   ELogVerbosity::Log,   ELogVerbosity::Verbose, ELogVerbosity::VeryVerbose};

// Needs exactly a category and a level. Wrong input is answered through Ar and changes nothing.
void RunLogCommand(const std::vector<FString>& Args, UWorld*, FOutputDevice& Ar)
{
    if (Args.size() != 2)
    {
        Ar.Log("Usage: log <Category> <Verbosity>");
        return;
    }
    FLogCategoryBase* Category = FindLogCategory(Args[0]);
    if (!Category)
    {
        Ar.Logf("Unknown log category %s", Args[0]);
        return;
    }
    const std::optional<ELogVerbosity> Verbosity = ParseLogVerbosity(Args[1]);
    if (!Verbosity)
    {
        Ar.Logf("Unknown log verbosity %s", Args[1]);
        return;
    }
    Category->SetVerbosity(*Verbosity);
    // Reads the level back from the category instead of echoing the argument, so typing "warning"
    // is answered with "Warning".
    Ar.Logf("%s is now %s", FString(Category->GetCategoryName()),
            FString(ToString(Category->GetVerbosity())));
}

// A static object, so the command is registered during static initialisation without any explicit
// call.
FAutoConsoleCommandWithWorldArgsAndOutputDevice
    LogCommand("log", "Sets the run-time verbosity of a log category: log <Category> <Verbosity>",
               FConsoleCommandWithWorldArgsAndOutputDeviceDelegate::CreateStatic(&RunLogCommand));
} // namespace

const char* ToString(ELogVerbosity Verbosity)
{
    switch (Verbosity)
    {
    case ELogVerbosity::NoLogging:
        return "NoLogging";
    case ELogVerbosity::Fatal:
        return "Fatal";
    case ELogVerbosity::Error:
        return "Error";
    case ELogVerbosity::Warning:
        return "Warning";
    case ELogVerbosity::Display:
        return "Display";
    case ELogVerbosity::Log:
        return "Log";
    case ELogVerbosity::Verbose:
        return "Verbose";
    case ELogVerbosity::VeryVerbose:
        return "VeryVerbose";
    }
    // Reached only by a value outside the cases above, such as one cast from an integer.
    return "Unknown";
}

std::optional<ELogVerbosity> ParseLogVerbosity(std::string_view Text)
{
    // Handled apart because ToString never returns "All", so the loop below could not match it.
    if (EqualsIgnoreCase(Text, "All"))
    {
        return ELogVerbosity::All;
    }
    for (ELogVerbosity Level : AllLevels)
    {
        if (EqualsIgnoreCase(Text, ToString(Level)))
        {
            return Level;
        }
    }
    return std::nullopt;
}

void FLogCategoryBase::SetVerbosity(ELogVerbosity NewVerbosity)
{
    // Relaxed is enough since the level guards no other data; another thread may go by the old
    // level for a moment.
    Verbosity.store(NewVerbosity, std::memory_order_relaxed);
}

FLogCategoryRegistrar::FLogCategoryRegistrar(FLogCategoryBase& InCategory) : Category(InCategory)
{
    // The registry is fully built before this constructor ends, so for static registrars it is
    // destroyed after them and their destructors can still use it.
    FLogCategoryRegistry& Registry = GetRegistry();
    std::lock_guard Lock(Registry.Mutex);
    Registry.Categories.push_back(&Category);
}

FLogCategoryRegistrar::~FLogCategoryRegistrar()
{
    FLogCategoryRegistry& Registry = GetRegistry();
    std::lock_guard Lock(Registry.Mutex);
    std::erase(Registry.Categories, &Category);
}

// Searches in order of registration, so the first of several names that differ only in case wins.
// The lock ends with the call, and the pointer is good only while the category itself lives.
FLogCategoryBase* FindLogCategory(std::string_view Name)
{
    FLogCategoryRegistry& Registry = GetRegistry();
    std::lock_guard Lock(Registry.Mutex);
    for (FLogCategoryBase* Category : Registry.Categories)
    {
        if (EqualsIgnoreCase(Category->GetCategoryName(), Name))
        {
            return Category;
        }
    }
    return nullptr;
}
