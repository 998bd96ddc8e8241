// Text helpers over UTF-8 std::string / std::string_view. Any thread; they keep no state.
// Case-insensitive matching folds ASCII letters only: bytes of multi-byte UTF-8 sequences compare exactly.
// Default search cases follow the engine's string class: Equals and Compare are exact, while StartsWith,
// EndsWith, Find, Contains and Replace ignore case unless told otherwise.
#pragma once
#include "CoreTypes.h"
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class ESearchCase
{
    CaseSensitive,
    IgnoreCase
};

namespace StringUtils
{
// Case
char ToLowerAscii(char C);
char ToUpperAscii(char C);
FString ToLower(std::string_view Text);
FString ToUpper(std::string_view Text);

// Comparison. Compare returns <0, 0 or >0 in byte order (of the ASCII-lowered bytes for IgnoreCase).
int32 Compare(std::string_view A, std::string_view B, ESearchCase SearchCase = ESearchCase::CaseSensitive);
bool Equals(std::string_view A, std::string_view B, ESearchCase SearchCase = ESearchCase::CaseSensitive);
bool StartsWith(std::string_view Text, std::string_view Prefix,
                ESearchCase SearchCase = ESearchCase::IgnoreCase);
bool EndsWith(std::string_view Text, std::string_view Suffix,
              ESearchCase SearchCase = ESearchCase::IgnoreCase);

// Searching. Find returns the byte index of the first match at or after StartPosition, or INDEX_NONE;
// an empty SubText matches at StartPosition when that lies within the text.
int32 Find(std::string_view Text, std::string_view SubText, ESearchCase SearchCase = ESearchCase::IgnoreCase,
           int32 StartPosition = 0);
bool Contains(std::string_view Text, std::string_view SubText,
              ESearchCase SearchCase = ESearchCase::IgnoreCase);

// Editing. Replace substitutes every non-overlapping match, left to right; an empty From changes nothing.
FString Replace(std::string_view Text, std::string_view From, std::string_view To,
                ESearchCase SearchCase = ESearchCase::IgnoreCase);
// White space is ASCII space, tab, line feed, vertical tab, form feed and carriage return.
bool IsWhitespace(char C);
std::string_view TrimStart(std::string_view Text);
std::string_view TrimEnd(std::string_view Text);
std::string_view TrimStartAndEnd(std::string_view Text);

// Splits at every occurrence of Delimiter. An empty text gives no items; with bCullEmpty, empty items
// are dropped. An empty Delimiter cannot split, so the whole (non-empty) text is the only item.
std::vector<FString> ParseIntoArray(std::string_view Text, std::string_view Delimiter,
                                    bool bCullEmpty = true);
FString Join(const std::vector<FString>& Items, std::string_view Separator);

// Number parsing, independent of the C locale. The TryParse forms accept the whole text only (optional
// sign, no blanks) and leave OutValue alone on failure; integers fail on overflow, and TryParseDouble fails
// on a finite text beyond double's range but takes "inf" and "nan" spellings and rounds underflow to zero.
// Atoi/Atoi64/Atof read a leading number after blanks, ignore what follows, give 0 when there is none and
// saturate on overflow, as console arguments are read.
bool TryParseInt32(std::string_view Text, int32& OutValue);
bool TryParseInt64(std::string_view Text, int64& OutValue);
bool TryParseDouble(std::string_view Text, double& OutValue);
// The value of one hexadecimal digit (either case), or -1 when C is none.
int32 HexDigitValue(char C);
int32 Atoi(std::string_view Text);
int64 Atoi64(std::string_view Text);
double Atof(std::string_view Text);

// 64-bit FNV-1a of the ASCII-lowered bytes: equal for texts that Equals(IgnoreCase) calls equal.
std::size_t HashIgnoreCase(std::string_view Text);
} // namespace StringUtils

// Functors for unordered and ordered containers keyed by text without regard to ASCII case.
// They are transparent, so lookups may pass a std::string_view or a literal without building a string.
struct FCaseInsensitiveHash
{
    using is_transparent = void;
    std::size_t operator()(std::string_view Text) const { return StringUtils::HashIgnoreCase(Text); }
};

struct FCaseInsensitiveEqual
{
    using is_transparent = void;
    bool operator()(std::string_view A, std::string_view B) const
    {
        return StringUtils::Equals(A, B, ESearchCase::IgnoreCase);
    }
};

struct FCaseInsensitiveLess
{
    using is_transparent = void;
    bool operator()(std::string_view A, std::string_view B) const
    {
        return StringUtils::Compare(A, B, ESearchCase::IgnoreCase) < 0;
    }
};
