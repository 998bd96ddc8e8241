/*
 * Turns the launch command line into engine loop options and produces a masked copy of it for the
 * log. Parsing takes the map from the first bare token, reads text switches through FParse::Value
 * and passes the numeric ones to ReadWholeNumber, which leaves the default in place when a switch
 * is absent. Masking is a separate pass over the raw text and does not depend on parsing having
 * succeeded.
 */
#include "EngineLoopOptions.h"

#include "HAL/ConsoleExecCmds.h"
#include "Misc/Parse.h"
#include <cctype>
#include <charconv>
#include <cstring>

namespace
{
// "-Switch" and "/Switch" are switches; "/Game/Maps/Name" is a map path.
bool IsSwitchToken(const FString& Token)
{
    // The token must not be empty, which FirstBareToken checks first. "/frames=3" has no second
    // slash and is a switch; "/Game/Maps/Showroom" has one and is a map path.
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
        while (Index < CommandLine.size() &&
               (bInQuotes || (CommandLine[Index] != ' ' && CommandLine[Index] != '\t')))
        {
            // Quotes are dropped but may open in mid-token, so -Project="/tmp/My Demo" stays one
            // switch and Demo" is not taken for the map. An unclosed quote runs to the end of the
            // line.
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
// Reads "<Key>=<whole number>" when present; false (with OutError) for text or a value below Min.
bool ReadWholeNumber(const FString& CommandLine, const char* Key, int32 Min, int32& OutValue,
                     FString& OutError)
{
    FString Text;
    if (!FParse::Value(CommandLine, FString(Key) + "=", Text))
    {
        return true;
    }
    // Parsing into a local keeps OutValue unchanged when the text is refused.
    int32 Value = 0;
    const char* End = Text.data() + Text.size();
    const auto [Ptr, Error] = std::from_chars(Text.data(), End, Value);
    // from_chars stops at the first character it cannot use, so "5x" yields 5 with Ptr short of
    // End and is refused. A number too large for int32 is reported through Error.
    if (Text.empty() || Error != std::errc() || Ptr != End || Value < Min)
    {
        OutError = "-" + FString(Key) + " needs a whole number of at least " + std::to_string(Min) +
                   ", got \"" + Text + "\"";
        return false;
    }
    OutValue = Value;
    return true;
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

    // The chain stops at the first failure, so Error describes one switch and those after it keep
    // their defaults.
    if (!ReadWholeNumber(CommandLine, "Frames", 0, Options.MaxFrames, Result.Error) ||
        !ReadWholeNumber(CommandLine, "ResX", 1, Options.ResX, Result.Error) ||
        !ReadWholeNumber(CommandLine, "ResY", 1, Options.ResY, Result.Error))
    {
        Result.bOk = false;
    }
    return Result;
}

FString MaskSecretSwitches(const FString& CommandLine)
{
    static const char* const SecretSwitches[] = {"pakencryptionkey="};
    // Lowercasing byte by byte keeps the length, so an offset found in Lower is also valid in
    // CommandLine. Names are matched in Lower, and the output is copied from the original to keep
    // its case.
    FString Lower = CommandLine;
    for (char& C : Lower)
        C = char(std::tolower(static_cast<unsigned char>(C)));
    FString Out;
    size_t Pos = 0;
    while (Pos < CommandLine.size())
    {
        size_t ValueStart = FString::npos;
        const bool bSwitchStart =
            (CommandLine[Pos] == '-' || CommandLine[Pos] == '/') &&
            (Pos == 0 || std::isspace(static_cast<unsigned char>(CommandLine[Pos - 1])));
        if (bSwitchStart)
        {
            for (const char* Name : SecretSwitches)
            {
                if (Lower.compare(Pos + 1, std::strlen(Name), Name) == 0)
                    ValueStart = Pos + 1 + std::strlen(Name);
            }
        }
        if (ValueStart == FString::npos)
        {
            Out += CommandLine[Pos++];
            continue;
        }
        Out.append(CommandLine, Pos, ValueStart - Pos);
        size_t End = ValueStart;
        if (End < CommandLine.size() && CommandLine[End] == '"')
        {
            // A quoted value ends after its closing quote, blanks included; without one,
            // everything to the end of the line is masked.
            const size_t Close = CommandLine.find('"', End + 1);
            End = Close == FString::npos ? CommandLine.size() : Close + 1;
        }
        else
        {
            while (End < CommandLine.size() && !std::isspace(static_cast<unsigned char>(CommandLine[End])))
                ++End;
        }
        // For "-PakEncryptionKey=abc -Frames=3" the value starts at 18 and ends at 21, so copying
        // resumes at the blank. The mark has a fixed length and does not show how long the value
        // was.
        Out += "***";
        Pos = End;
    }
    return Out;
}
