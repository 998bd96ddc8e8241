/*
 * Runs a program, or hands a file, folder or address to the desktop's opener. Execute chooses: an
 * executable file with the open verb is started directly with its split command line, and anything
 * else that exists or looks like an address goes to the opener. Both ways end in Spawn, which
 * returns once the child is launched and leaves a detached thread to reap it. A scoped override,
 * held in one static string without a lock, can replace the opener.
 */
#include "HAL/PlatformShell.h"
#include "HAL/RunnableThread.h"

#include "ApplicationCoreLog.h"
#include "HAL/PlatformMisc.h"
#include "HAL/PlatformProcessChild.h"
#include "String/StringUtils.h"

#include <cctype>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
FString& GetOpenerOverride()
{
    static FString Override;
    return Override;
}

bool IsExecutableFile(const FString& Path)
{
    struct stat Info;
    // Folders usually carry the execute bit as well, so access alone would let them through; the
    // regular-file test leaves them to the opener.
    return !Path.empty() && ::stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode) &&
           ::access(Path.c_str(), X_OK) == 0;
}

bool Exists(const FString& Path)
{
    struct stat Info;
    return !Path.empty() && ::stat(Path.c_str(), &Info) == 0;
}

// "scheme:" with a scheme of at least two characters, so "C:" style paths never count.
bool IsAddress(const FString& Text)
{
    const size_t Colon = Text.find(':');
    // C:/x has its colon at index 1 and is refused; mailto:a has it at 6 and goes on to the
    // character check.
    if (Colon == FString::npos || Colon < 2 || !std::isalpha(static_cast<unsigned char>(Text[0])))
    {
        return false;
    }
    for (size_t Index = 1; Index < Colon; ++Index)
    {
        const char C = Text[Index];
        if (!std::isalnum(static_cast<unsigned char>(C)) && C != '+' && C != '.' && C != '-')
        {
            return false;
        }
    }
    return true;
}

FString DescribeArguments(const std::vector<FString>& Arguments)
{
    FString Text;
    for (const FString& Argument : Arguments)
    {
        Text += Text.empty() ? "[" : ", [";
        Text += Argument + "]";
    }
    return Text;
}

bool Spawn(std::vector<FString> Arguments)
{
    UE_LOG(LogApplicationCore, Log, "Shell execute: %s", DescribeArguments(Arguments));
    FPlatformChildProcessParams Params;
    // Copied before the vector is moved away on the next line. Arguments must not be empty, since
    // front() would then be undefined.
    Params.Program = Arguments.front();
    Params.Arguments = std::move(Arguments);
    // The child outlives the call; a thread of its own drains its output and reaps it.
    Params.bKillWhenParentThreadEnds = false;
    FString Error;
    std::shared_ptr<FPlatformChildProcess> Child = FPlatformChildProcess::Launch(Params, Error);
    if (!Child)
    {
        UE_LOG(LogApplicationCore, Warning, "Shell execute of %s failed: %s", Params.Program, Error);
        return false;
    }
    // The captured shared pointer keeps the child object alive after Spawn returns.
    StartNamedThread("ShellReaper",
                     [Child]
                     {
                         Child->ReadOutputUntilClosed(0);
                         Child->Wait();
                     })
        .detach();
    return true;
}
} // namespace

// Splits on spaces and tabs outside quotes. Grouping quotes are removed, and a quote that is never
// closed runs to the end of the input.
std::vector<FString> FPlatformShell::SplitCommandLine(const FString& CommandLine)
{
    std::vector<FString> Arguments;
    FString Current;
    bool bInArgument = false;
    bool bQuoted = false;
    for (size_t Index = 0; Index < CommandLine.size();)
    {
        const char C = CommandLine[Index];
        if (!bQuoted && (C == ' ' || C == '\t'))
        {
            if (bInArgument)
            {
                Arguments.push_back(std::move(Current));
                Current.clear();
                bInArgument = false;
            }
            ++Index;
            continue;
        }
        // Set before any character is added, so that "" yields an empty argument instead of
        // vanishing.
        bInArgument = true;
        if (C == '\\')
        {
            size_t Slashes = 0;
            while (Index + Slashes < CommandLine.size() && CommandLine[Index + Slashes] == '\\')
            {
                ++Slashes;
            }
            const bool bBeforeQuote =
                Index + Slashes < CommandLine.size() && CommandLine[Index + Slashes] == '"';
            if (!bBeforeQuote)
            {
                Current.append(Slashes, '\\');
                Index += Slashes;
                continue;
            }
            // Before a quote, each pair of backslashes stands for one. Two add one backslash and
            // leave the quote to open or close a quoted part; three add one backslash and a
            // literal quote.
            Current.append(Slashes / 2, '\\');
            Index += Slashes;
            if (Slashes % 2 == 1)
            {
                Current += '"';
                ++Index;
            }
            continue;
        }
        if (C == '"')
        {
            // Inside quotes a doubled quote is a literal one and the quoted part goes on: "a""b"
            // becomes a"b.
            if (bQuoted && Index + 1 < CommandLine.size() && CommandLine[Index + 1] == '"')
            {
                Current += '"';
                Index += 2;
                continue;
            }
            bQuoted = !bQuoted;
            ++Index;
            continue;
        }
        Current += C;
        ++Index;
    }
    if (bInArgument)
    {
        Arguments.push_back(std::move(Current));
    }
    return Arguments;
}

FString FPlatformShell::FindDesktopOpener()
{
    if (!GetOpenerOverride().empty())
    {
        return GetOpenerOverride();
    }
    for (const FString& Folder :
         StringUtils::ParseIntoArray(FPlatformMisc::GetEnvironmentVariable("PATH"), ":"))
    {
        const FString Candidate = Folder + "/xdg-open";
        if (IsExecutableFile(Candidate))
        {
            return Candidate;
        }
    }
    return FString();
}

// True means that a process was launched, not that it succeeded.
bool FPlatformShell::Execute(const FString& Verb, const FString& Command, const FString& CommandLine)
{
    const bool bOpen = Verb.empty() || StringUtils::Equals(Verb, "open", ESearchCase::IgnoreCase);
    const bool bExplore = StringUtils::Equals(Verb, "explore", ESearchCase::IgnoreCase);
    if ((!bOpen && !bExplore) || Command.empty())
    {
        return false;
    }
    if (bOpen && IsExecutableFile(Command))
    {
        std::vector<FString> Arguments{Command};
        for (FString& Argument : SplitCommandLine(CommandLine))
        {
            Arguments.push_back(std::move(Argument));
        }
        return Spawn(std::move(Arguments));
    }
    if (!Exists(Command) && !IsAddress(Command))
    {
        return false;
    }
    const FString Opener = FindDesktopOpener();
    if (Opener.empty())
    {
        UE_LOG(LogApplicationCore, Warning, "Shell execute of %s: no desktop opener (xdg-open) found",
               Command);
        return false;
    }
    // CommandLine plays no part on this path; the opener gets Command alone.
    return Spawn({Opener, Command});
}

FScopedDesktopOpenerOverride::FScopedDesktopOpenerOverride(const FString& OpenerPath)
    : Outer(GetOpenerOverride())
{
    GetOpenerOverride() = OpenerPath;
}

// Puts back the value found at construction, so overrides nest as long as they end in reverse
// order. An empty outer value brings back the PATH search.
FScopedDesktopOpenerOverride::~FScopedDesktopOpenerOverride()
{
    GetOpenerOverride() = Outer;
}
