// Opening files, folders, addresses and programs the way the desktop shell would, without a
// command interpreter: every child gets an argument vector. Game thread.
#pragma once
#include "CoreTypes.h"
#include <vector>

class FPlatformShell
{
public:
    // Verb "open" (or empty) on an executable file starts it with CommandLine split by
    // SplitCommandLine. "open" or "explore" on any other existing file or folder, or on an address
    // with a scheme ("https:", "mailto:"), starts the desktop opener (xdg-open) with it as the only
    // argument. Other verbs, and paths that do not exist, start nothing. True when a child started;
    // the child is reaped in the background and its output discarded.
    static bool Execute(const FString& Verb, const FString& Command, const FString& CommandLine);

    // Arguments are separated by runs of spaces and tabs. A double quote starts or ends a quoted
    // part, in which spaces and tabs are kept; "" inside a quoted part is a literal quote. A
    // backslash followed by a double quote is a literal quote, two backslashes followed by a double
    // quote are one backslash (the quote then opens or closes); any other backslash is literal.
    // Nothing else is special: ";", "|", "$", "&", "*" and the like reach the program unchanged.
    static std::vector<FString> SplitCommandLine(const FString& CommandLine);

    // The opener started for files, folders and addresses: the override, else xdg-open on PATH.
    static FString FindDesktopOpener();
};

// While alive, the desktop opener is OpenerPath (tests point it at a recording script).
class FScopedDesktopOpenerOverride
{
public:
    explicit FScopedDesktopOpenerOverride(const FString& OpenerPath);
    ~FScopedDesktopOpenerOverride();
    FScopedDesktopOpenerOverride(const FScopedDesktopOpenerOverride&) = delete;
    FScopedDesktopOpenerOverride& operator=(const FScopedDesktopOpenerOverride&) = delete;

private:
    FString Outer;
};
