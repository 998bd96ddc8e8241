/*
 * Formats printf-style text into an FString and adapts integer length modifiers in a format to the
 * kinds of the arguments that go with it. NormalizePrintfFormat scans the format once and takes
 * one kind for each '*' and each conversion, in argument order. VPrintf uses its format as given,
 * so the modifiers have to fit the arguments by then.
 */
#include "String/Printf.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Velmora::Detail
{
FString VPrintf(const char* Format, ...)
{
    char Small[256];
    va_list Args;
    va_start(Args, Format);
    va_list Again;
    // The first vsnprintf uses up Args, so a second pass needs a copy taken beforehand. Both
    // return paths have to end it.
    va_copy(Again, Args);
    const int Length = std::vsnprintf(Small, sizeof(Small), Format, Args);
    va_end(Args);
    FString Result;
    if (Length < 0)
    {
        va_end(Again);
        return Result;
    }
    // Length leaves out the terminator: 255 characters fit in Small, while 256 need the second
    // pass.
    if (static_cast<size_t>(Length) < sizeof(Small))
    {
        Result.assign(Small, static_cast<size_t>(Length));
    }
    else
    {
        Result.resize(static_cast<size_t>(Length));
        std::vsnprintf(Result.data(), Result.size() + 1, Format, Again);
    }
    va_end(Again);
    return Result;
}

// With a LongLong argument "%ld" becomes "%lld", and with an Int it becomes "%d".
FString NormalizePrintfFormat(const char* Format, const EPrintfArgKind* Kinds, std::size_t KindCount)
{
    FString Result;
    const std::size_t Length = std::strlen(Format);
    Result.reserve(Length + 8);
    std::size_t ArgIndex = 0;
    // When the kinds run out, Other is returned, which keeps an integer modifier as written.
    const auto NextKind = [&]() { return ArgIndex < KindCount ? Kinds[ArgIndex++] : EPrintfArgKind::Other; };
    std::size_t At = 0;
    while (At < Length)
    {
        if (Format[At] != '%')
        {
            Result.push_back(Format[At++]);
            continue;
        }
        const std::size_t Start = At++;
        if (At < Length && Format[At] == '%')
        {
            Result.append("%%");
            ++At;
            continue;
        }
        // Flags, width and precision are copied; a '*' takes an int argument of its own.
        while (At < Length && std::strchr("-+ #0'", Format[At]) != nullptr)
            ++At;
        // The first round reads the width and the second the precision, which needs a leading '.'.
        for (int Field = 0; Field < 2; ++Field)
        {
            if (Field == 1)
            {
                if (At >= Length || Format[At] != '.')
                    break;
                ++At;
            }
            if (At < Length && Format[At] == '*')
            {
                // The kind is dropped, but it must be consumed or the conversion would get the
                // kind of its width.
                NextKind();
                ++At;
            }
            while (At < Length && Format[At] >= '0' && Format[At] <= '9')
                ++At;
        }
        Result.append(Format + Start, At - Start);
        const std::size_t ModifierStart = At;
        while (At < Length && std::strchr("hlLqjzt", Format[At]) != nullptr)
            ++At;
        const std::string_view Modifier(Format + ModifierStart, At - ModifierStart);
        // A format that ends inside a specification is copied through without taking a kind for
        // it.
        if (At >= Length)
        {
            Result.append(Modifier);
            break;
        }
        const char Conversion = Format[At++];
        if (std::strchr("diouxX", Conversion) != nullptr)
        {
            const EPrintfArgKind Kind = NextKind();
            if (Kind == EPrintfArgKind::LongLong)
                Result.append("ll");
            else if (Kind == EPrintfArgKind::Int && (Modifier == "h" || Modifier == "hh"))
                Result.append(Modifier); // narrowing an int is meaningful and safe
            else if (Kind == EPrintfArgKind::Other)
                Result.append(Modifier);
        }
        else if (Conversion == 's' || Conversion == 'c')
        {
            // Text is narrow UTF-8 here, so "%hs" and "%hc" are plain %s and %c.
            NextKind();
            if (Modifier != "h")
                Result.append(Modifier);
        }
        else
        {
            NextKind();
            Result.append(Modifier);
        }
        Result.push_back(Conversion);
    }
    return Result;
}
} // namespace Velmora::Detail
