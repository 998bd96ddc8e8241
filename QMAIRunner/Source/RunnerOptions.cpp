// Worker command line: option pairs, the "--" separator and the pbr pass-through list.
#include "RunnerOptions.h"

#include "RunnerErrors.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace QMAIRunner
{
namespace
{
// Splits the command line into the worker's own options and the list passed on to pbr, and reads
// single values back out of that list. ParseRunnerCommandLine writes each value through the slot
// that FindOptionSlot returns, while RoutingThreadCount chains FindPbrOption and ParseLeadingInt.
// Bad worker options throw FRunnerExit with code 1, but lookups in the pbr list throw standard
// exceptions that the caller must map.
std::string* FindOptionSlot(FRunnerOptions& Options, const std::string& Name)
{
    if (Name == "--material_type")
        return &Options.MaterialType;
    if (Name == "--dump_rgb")
        return &Options.DumpPath;
    if (Name == "--ort_dll")
        return &Options.OrtLibraryPath;
    if (Name == "--opencv_dll")
        return &Options.OpenCvLibraryPath;
    if (Name == "--dll_path")
        return &Options.LibraryPath;
    if (Name == "--cancel_event")
        return &Options.CancelEventName;
    return nullptr;
}

bool IsCSpace(char C)
{
    return C == ' ' || C == '\t' || C == '\n' || C == '\v' || C == '\f' || C == '\r';
}
} // namespace

FParsedCommandLine ParseRunnerCommandLine(const std::vector<std::string>& Args)
{
    FParsedCommandLine Result;
    // Takes the program name's place, so that the pbr option names fall on positions 1, 3, 5.
    Result.PbrArguments.push_back("QMAIRunner");
    size_t Index = 1;
    while (Index < Args.size())
    {
        const std::string& Name = Args[Index];
        if (Name == "--")
        {
            // Everything after the separator is copied unread, including a further "--".
            Result.PbrArguments.insert(Result.PbrArguments.end(), Args.begin() + Index + 1, Args.end());
            break;
        }
        // The missing-value test comes before the name is compared, so even an unknown last name
        // reports a missing value.
        if (Index + 1 >= Args.size())
            throw FRunnerExit(1, "参数错误：" + Name + " 缺少取值");
        std::string* Slot = FindOptionSlot(Result.Options, Name);
        if (!Slot)
            throw FRunnerExit(1, "参数错误：未知参数 " + Name);
        *Slot = Args[Index + 1];
        // Moving by pairs means a "--" in value position is taken as a value, and a repeated
        // option keeps its last value.
        Index += 2;
    }
    return Result;
}

bool IsKnownMaterialType(const std::string& MaterialType)
{
    return MaterialType == "wood" || MaterialType == "other" || MaterialType == "stone";
}

std::string FindPbrOption(const std::vector<std::string>& PbrArguments, const std::string& Name)
{
    // Only name positions are compared, so a value that equals Name is not mistaken for it. The
    // first match wins, and a last name without a value is not found.
    for (size_t Index = 1; Index + 1 < PbrArguments.size(); Index += 2)
    {
        if (PbrArguments[Index] == Name)
            return PbrArguments[Index + 1];
    }
    throw std::invalid_argument(Name);
}

int ParseLeadingInt(const std::string& Text)
{
    size_t Pos = 0;
    while (Pos < Text.size() && IsCSpace(Text[Pos]))
        ++Pos;
    bool bNegative = false;
    if (Pos < Text.size() && (Text[Pos] == '+' || Text[Pos] == '-'))
    {
        bNegative = Text[Pos] == '-';
        ++Pos;
    }
    const size_t FirstDigit = Pos;
    long long Magnitude = 0;
    bool bOverflow = false;
    while (Pos < Text.size() && Text[Pos] >= '0' && Text[Pos] <= '9')
    {
        if (!bOverflow)
        {
            Magnitude = Magnitude * 10 + (Text[Pos] - '0');
            // The limit is one above INT_MAX so that "-2147483648" passes; the same digits without
            // the minus fail the range test below. Adding stops once the limit is crossed, so
            // Magnitude itself cannot overflow however many digits follow.
            bOverflow = Magnitude > static_cast<long long>(INT_MAX) + 1;
        }
        ++Pos;
    }
    // Without a digit, as in "", "-" or "abc", there is no number, while " 12x" gives 12.
    if (Pos == FirstDigit)
        throw std::invalid_argument("invalid stoi argument");
    const long long Value = bNegative ? -Magnitude : Magnitude;
    if (bOverflow || Value > INT_MAX || Value < INT_MIN)
        throw std::out_of_range("stoi argument out of range");
    return static_cast<int>(Value);
}

int RoutingThreadCount(const std::vector<std::string>& PbrArguments)
{
    // 0 and -4 give 1, and 64 gives 12, but a number outside the int range throws instead of being
    // clamped.
    return std::clamp(ParseLeadingInt(FindPbrOption(PbrArguments, "--threads")), 1, 12);
}
} // namespace QMAIRunner
