/*
 * Provides stateless text helpers that work on bytes: case mapping, comparison, search, splitting,
 * number parsing and hashing. Ignoring case folds ASCII letters alone, so the bytes of multi-byte
 * UTF-8 characters are compared as they are. Compare carries Equals, on which the prefix, suffix
 * and case-insensitive searches rest. ReadInteger and ReadDouble report how many bytes they used;
 * the TryParse functions demand that this is the whole text, while the Ato functions skip leading
 * whitespace and ignore what follows the number.
 */
#include "String/StringUtils.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace StringUtils
{
namespace
{
bool IsDigit(char C)
{
    return C >= '0' && C <= '9';
}

// Byte offset of a match of SubText in Text at or after From, or npos.
std::size_t FindFrom(std::string_view Text, std::string_view SubText, ESearchCase SearchCase,
                     std::size_t From)
{
    // From may equal the size, so an empty SubText is still found at the very end of Text.
    if (From > Text.size())
        return std::string_view::npos;
    if (SearchCase == ESearchCase::CaseSensitive)
        return Text.find(SubText, From);
    if (SubText.size() > Text.size())
        return std::string_view::npos;
    for (std::size_t At = From; At + SubText.size() <= Text.size(); ++At)
    {
        if (Equals(Text.substr(At, SubText.size()), SubText, ESearchCase::IgnoreCase))
            return At;
    }
    return std::string_view::npos;
}

// Reads an optional sign and decimal digits from the start of Text, saturating at the limits of T.
// Returns the number of bytes consumed (0 when no digit was found) and sets bOverflow when clamped.
template <typename T> std::size_t ReadInteger(std::string_view Text, T& OutValue, bool& bOverflow)
{
    std::size_t At = 0;
    bool bNegative = false;
    if (At < Text.size() && (Text[At] == '+' || Text[At] == '-'))
    {
        bNegative = Text[At] == '-';
        ++At;
    }
    const std::size_t FirstDigit = At;
    // Accumulate towards the sign so that the most negative value is representable.
    T Value = 0;
    bOverflow = false;
    for (; At < Text.size() && IsDigit(Text[At]); ++At)
    {
        const T Digit = static_cast<T>(Text[At] - '0');
        // Digits after an overflow are still consumed, so the returned count covers the whole
        // number and not just the part that fitted.
        if (bOverflow)
            continue;
        if (bNegative)
        {
            // The bound is tested before multiplying, because signed overflow is undefined. For
            // int32 with Value -214748364, digit 8 gives the bound -214748364 and is accepted as
            // -2147483648; digit 9 gives -214748363 and counts as overflow.
            if (Value < (std::numeric_limits<T>::min() + Digit) / 10)
                bOverflow = true;
            else
                Value = static_cast<T>(Value * 10 - Digit);
        }
        else
        {
            // The mirror case for int32: with Value 214748364, digit 7 is accepted as 2147483647
            // and digit 8 overflows.
            if (Value > (std::numeric_limits<T>::max() - Digit) / 10)
                bOverflow = true;
            else
                Value = static_cast<T>(Value * 10 + Digit);
        }
    }
    // A lone sign ends here too, and reports 0 bytes although the sign was read.
    if (At == FirstDigit)
    {
        OutValue = 0;
        return 0;
    }
    if (bOverflow)
        Value = bNegative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    OutValue = Value;
    return At;
}

// Refuses whitespace, trailing bytes and values out of range, and leaves OutValue untouched when
// it does. A leading '+' is accepted.
template <typename T> bool TryParseWholeInteger(std::string_view Text, T& OutValue)
{
    T Value = 0;
    bool bOverflow = false;
    const std::size_t Used = ReadInteger(Text, Value, bOverflow);
    if (Used == 0 || Used != Text.size() || bOverflow)
        return false;
    OutValue = Value;
    return true;
}

// Decimal exponent of the leading significant digit of a number text that from_chars found out of range:
// positive means the magnitude overflowed, otherwise it underflowed.
int64 DecimalMagnitude(std::string_view Number)
{
    // Counts integer digits from the first significant one, or subtracts zeros that follow the
    // point, then adds the exponent: "1234.5" gives 4, "0.001" gives -2 and "12e400" gives 402.
    int64 Magnitude = 0;
    bool bSeenPoint = false;
    bool bSeenSignificant = false;
    std::size_t At = 0;
    for (; At < Number.size(); ++At)
    {
        const char C = Number[At];
        if (C == '.')
        {
            bSeenPoint = true;
            continue;
        }
        if (!IsDigit(C))
            break;
        if (!bSeenSignificant && C != '0')
            bSeenSignificant = true;
        if (bSeenSignificant && !bSeenPoint)
            ++Magnitude;
        else if (!bSeenSignificant && bSeenPoint)
            --Magnitude;
    }
    if (At < Number.size() && (Number[At] == 'e' || Number[At] == 'E'))
    {
        int64 Exponent = 0;
        bool bOverflow = false;
        ReadInteger(Number.substr(At + 1), Exponent, bOverflow);
        Magnitude += Exponent;
    }
    return Magnitude;
}

// Parses a floating-point number at the start of Text (optional sign included). Returns bytes consumed.
std::size_t ReadDouble(std::string_view Text, double& OutValue)
{
    std::size_t At = 0;
    bool bNegative = false;
    if (At < Text.size() && (Text[At] == '+' || Text[At] == '-'))
    {
        bNegative = Text[At] == '-';
        ++At;
    }
    // from_chars takes no '+' and no second sign, so the sign is handled here.
    if (At < Text.size() && (Text[At] == '+' || Text[At] == '-'))
    {
        OutValue = 0.0;
        return 0;
    }
    const char* Begin = Text.data() + At;
    const char* End = Text.data() + Text.size();
    double Value = 0.0;
    const std::from_chars_result Result = std::from_chars(Begin, End, Value, std::chars_format::general);
    if (Result.ptr == Begin)
    {
        OutValue = 0.0;
        return 0;
    }
    // from_chars leaves Value unmodified in this case but still moves ptr past the number, so the
    // result is chosen by magnitude: "1e999" gives 1000 and becomes infinity, "1e-999" gives -998
    // and becomes zero.
    if (Result.ec == std::errc::result_out_of_range)
    {
        const bool bOverflow = DecimalMagnitude(std::string_view(Begin, Result.ptr - Begin)) > 0;
        Value = bOverflow ? std::numeric_limits<double>::infinity() : 0.0;
    }
    OutValue = bNegative ? -Value : Value;
    // Measured from the start of Text, so the sign is part of the count.
    return static_cast<std::size_t>(Result.ptr - Text.data());
}
} // namespace

char ToLowerAscii(char C)
{
    return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

char ToUpperAscii(char C)
{
    return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C;
}

FString ToLower(std::string_view Text)
{
    FString Result(Text);
    for (char& C : Result)
        C = ToLowerAscii(C);
    return Result;
}

FString ToUpper(std::string_view Text)
{
    FString Result(Text);
    for (char& C : Result)
        C = ToUpperAscii(C);
    return Result;
}

// The first differing byte decides; if there is none, the shorter text sorts first, so "ab" comes
// before "abc".
int32 Compare(std::string_view A, std::string_view B, ESearchCase SearchCase)
{
    const std::size_t Common = A.size() < B.size() ? A.size() : B.size();
    for (std::size_t At = 0; At < Common; ++At)
    {
        char CA = A[At];
        char CB = B[At];
        if (SearchCase == ESearchCase::IgnoreCase)
        {
            CA = ToLowerAscii(CA);
            CB = ToLowerAscii(CB);
        }
        // Compare as unsigned bytes so UTF-8 lead bytes sort after ASCII.
        const unsigned char UA = static_cast<unsigned char>(CA);
        const unsigned char UB = static_cast<unsigned char>(CB);
        if (UA != UB)
            return UA < UB ? -1 : 1;
    }
    if (A.size() == B.size())
        return 0;
    return A.size() < B.size() ? -1 : 1;
}

bool Equals(std::string_view A, std::string_view B, ESearchCase SearchCase)
{
    return A.size() == B.size() && Compare(A, B, SearchCase) == 0;
}

bool StartsWith(std::string_view Text, std::string_view Prefix, ESearchCase SearchCase)
{
    return Prefix.size() <= Text.size() && Equals(Text.substr(0, Prefix.size()), Prefix, SearchCase);
}

bool EndsWith(std::string_view Text, std::string_view Suffix, ESearchCase SearchCase)
{
    // The size test has to come first, since the unsigned subtraction would wrap for a Suffix
    // longer than Text.
    return Suffix.size() <= Text.size() &&
           Equals(Text.substr(Text.size() - Suffix.size()), Suffix, SearchCase);
}

int32 Find(std::string_view Text, std::string_view SubText, ESearchCase SearchCase, int32 StartPosition)
{
    // A negative start means the beginning, while one beyond the end finds nothing.
    const std::size_t From = StartPosition < 0 ? 0 : static_cast<std::size_t>(StartPosition);
    const std::size_t At = FindFrom(Text, SubText, SearchCase, From);
    return At == std::string_view::npos ? INDEX_NONE : static_cast<int32>(At);
}

bool Contains(std::string_view Text, std::string_view SubText, ESearchCase SearchCase)
{
    return FindFrom(Text, SubText, SearchCase, 0) != std::string_view::npos;
}

FString Replace(std::string_view Text, std::string_view From, std::string_view To, ESearchCase SearchCase)
{
    // An empty From would match at Copied again and again without advancing, so the loop would not
    // end.
    if (From.empty())
        return FString(Text);
    FString Result;
    Result.reserve(Text.size());
    std::size_t Copied = 0;
    for (std::size_t At = FindFrom(Text, From, SearchCase, 0); At != std::string_view::npos;
         At = FindFrom(Text, From, SearchCase, Copied))
    {
        Result.append(Text.substr(Copied, At - Copied));
        Result.append(To);
        // The search resumes behind the match in the source text, so inserted text is not searched
        // again: replacing "aa" by "a" in "aaaa" gives "aa".
        Copied = At + From.size();
    }
    Result.append(Text.substr(Copied));
    return Result;
}

bool IsWhitespace(char C)
{
    return C == ' ' || C == '\t' || C == '\n' || C == '\v' || C == '\f' || C == '\r';
}

// The result is a view into the caller's characters and must not outlive them. Text made up of
// whitespace gives an empty view.
std::string_view TrimStart(std::string_view Text)
{
    std::size_t At = 0;
    while (At < Text.size() && IsWhitespace(Text[At]))
        ++At;
    return Text.substr(At);
}

std::string_view TrimEnd(std::string_view Text)
{
    std::size_t End = Text.size();
    while (End > 0 && IsWhitespace(Text[End - 1]))
        --End;
    return Text.substr(0, End);
}

std::string_view TrimStartAndEnd(std::string_view Text)
{
    return TrimEnd(TrimStart(Text));
}

std::vector<FString> ParseIntoArray(std::string_view Text, std::string_view Delimiter, bool bCullEmpty)
{
    std::vector<FString> Items;
    // Empty text gives no items, even when empty items are kept.
    if (Text.empty())
        return Items;
    // An empty delimiter would be found at Start forever, so the text becomes a single item.
    if (Delimiter.empty())
    {
        Items.emplace_back(Text);
        return Items;
    }
    std::size_t Start = 0;
    while (true)
    {
        const std::size_t At = Text.find(Delimiter, Start);
        const std::string_view Item =
            Text.substr(Start, At == std::string_view::npos ? std::string_view::npos : At - Start);
        // Splitting "a,,b," at "," gives "a", "", "b" and "", or just "a" and "b" when empty items
        // are culled.
        if (!bCullEmpty || !Item.empty())
            Items.emplace_back(Item);
        if (At == std::string_view::npos)
            break;
        Start = At + Delimiter.size();
    }
    return Items;
}

FString Join(const std::vector<FString>& Items, std::string_view Separator)
{
    FString Result;
    for (std::size_t Index = 0; Index < Items.size(); ++Index)
    {
        if (Index > 0)
            Result.append(Separator);
        Result.append(Items[Index]);
    }
    return Result;
}

// Returns -1 for a byte that is no hex digit, which callers must rule out before combining digits.
int32 HexDigitValue(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

bool TryParseInt32(std::string_view Text, int32& OutValue)
{
    return TryParseWholeInteger(Text, OutValue);
}

bool TryParseInt64(std::string_view Text, int64& OutValue)
{
    return TryParseWholeInteger(Text, OutValue);
}

bool TryParseDouble(std::string_view Text, double& OutValue)
{
    // Parsing into a local keeps OutValue unchanged on failure.
    double Value = 0.0;
    const std::size_t Used = ReadDouble(Text, Value);
    if (Used == 0 || Used != Text.size())
        return false;
    // A value beyond double's range is refused rather than turned into infinity.
    if (std::isinf(Value) && !Contains(Text, "inf", ESearchCase::IgnoreCase))
        return false;
    OutValue = Value;
    return true;
}

// Has no way to report failure: "  42abc" gives 42, text without a leading number gives 0, and
// "99999999999" is clamped to 2147483647.
int32 Atoi(std::string_view Text)
{
    int32 Value = 0;
    bool bOverflow = false;
    ReadInteger(TrimStart(Text), Value, bOverflow);
    return Value;
}

int64 Atoi64(std::string_view Text)
{
    int64 Value = 0;
    bool bOverflow = false;
    ReadInteger(TrimStart(Text), Value, bOverflow);
    return Value;
}

// Unlike TryParseDouble, this lets an overflowing number through as infinity; text without a
// number gives 0.
double Atof(std::string_view Text)
{
    double Value = 0.0;
    ReadDouble(TrimStart(Text), Value);
    return Value;
}

// Folds with the same ToLowerAscii as Compare, so texts that are equal when case is ignored get
// equal hashes. Changing one folding without the other would break lookups that rely on both.
std::size_t HashIgnoreCase(std::string_view Text)
{
    uint64 Hash = 14695981039346656037ull;
    for (const char C : Text)
    {
        Hash ^= static_cast<unsigned char>(ToLowerAscii(C));
        Hash *= 1099511628211ull;
    }
    return static_cast<std::size_t>(Hash);
}
} // namespace StringUtils
