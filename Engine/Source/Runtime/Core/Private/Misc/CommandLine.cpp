/*
 * Holds the process-wide command line behind a mutex and can rebuild such a line from an argument
 * array. BuildFromArgV only returns text; the caller has to pass it to Set before Get can see it.
 */
#include "Misc/CommandLine.h"

#include <mutex>

namespace
{
struct FCommandLineState
{
    std::mutex Mutex;
    FString Line;
};

// A function-local static is built on first use, so it works even when called during static
// initialisation.
FCommandLineState& CommandLineState()
{
    static FCommandLineState State;
    return State;
}

bool HasWhitespace(std::string_view Text)
{
    return Text.find_first_of(" \t\r\n") != std::string_view::npos;
}
} // namespace

void FCommandLine::Set(std::string_view NewCommandLine)
{
    FCommandLineState& State = CommandLineState();
    std::lock_guard Lock(State.Mutex);
    State.Line = FString(NewCommandLine);
}

FString FCommandLine::Get()
{
    FCommandLineState& State = CommandLineState();
    std::lock_guard Lock(State.Mutex);
    // The copy is made while the lock is held, so a later Set cannot change the caller's text.
    return State.Line;
}

// Starts at 1 to skip the program name. Arguments holding whitespace get quotes again, after the
// '=' if there is one: -Name=My Map becomes -Name="My Map". Those that already contain a quote are
// kept as they are.
FString FCommandLine::BuildFromArgV(int32 ArgC, const char* const* ArgV)
{
    FString Line;
    for (int32 Index = 1; Index < ArgC; ++Index)
    {
        const std::string_view Arg = ArgV[Index] ? ArgV[Index] : "";
        if (!Line.empty())
            Line += ' ';
        const auto Equals = Arg.find('=');
        if (!HasWhitespace(Arg) || Arg.find('"') != std::string_view::npos)
            Line += Arg;
        else if (Equals != std::string_view::npos)
            Line += FString(Arg.substr(0, Equals + 1)) + '"' + FString(Arg.substr(Equals + 1)) + '"';
        else
            Line += '"' + FString(Arg) + '"';
    }
    return Line;
}
