#include "EngineLoopOptions.h"

#include "HAL/ConsoleExecCmds.h"
#include "Misc/Parse.h"
#include <charconv>

namespace
{
// "-Switch" and "/Switch" are switches; "/Game/Maps/Name" is a map path.
bool IsSwitchToken(const FString& Token)
{
    return Token[0] == '-' || (Token[0] == '/' && Token.find('/', 1) == FString::npos);
}

// The first whitespace-separated token that is not a switch; double quotes keep a token whole.
FString FirstBareToken(const FString& CommandLine)
{
    size_t Index = 0;
    while (Index < CommandLine.size())
    {
        while (Index < CommandLine.size() && (CommandLine[Index] == ' ' || CommandLine[Index] == '\t'))
        {
            ++Index;
        }
        FString Token;
        bool bInQuotes = false;
        while (Index < CommandLine.size() && (bInQuotes || (CommandLine[Index] != ' ' && CommandLine[Index] != '\t')))
        {
            if (CommandLine[Index] == '"')
            {
                bInQuotes = !bInQuotes;
            }
            else
            {
                Token += CommandLine[Index];
            }
            ++Index;
        }
        if (!Token.empty() && !IsSwitchToken(Token))
        {
            return Token;
        }
    }
    return FString();
}
} // namespace

FEngineLoopOptionsResult ParseEngineLoopOptions(const FString& CommandLine)
{
    FEngineLoopOptionsResult Result;
    FEngineLoopOptions& Options = Result.Options;
    Options.MapName = FirstBareToken(CommandLine);
    FParse::Value(CommandLine, "Project=", Options.ProjectDir, false);

    FString ExecCmds;
    if (FParse::Value(CommandLine, "ExecCmds=", ExecCmds, false))
    {
        Options.ExecCmds = ParseExecCmds(ExecCmds);
    }

    FString Frames;
    if (FParse::Value(CommandLine, "Frames=", Frames))
    {
        int32 Value = -1;
        const char* End = Frames.data() + Frames.size();
        const auto [Ptr, Error] = std::from_chars(Frames.data(), End, Value);
        if (Frames.empty() || Error != std::errc() || Ptr != End || Value < 0)
        {
            Result.bOk = false;
            Result.Error = "-Frames needs a whole number of at least 0, got \"" + Frames + "\"";
            return Result;
        }
        Options.MaxFrames = Value;
    }
    return Result;
}
