/*
 * Creates, parses, prints and hashes 128-bit identifiers held as four 32-bit words. NewGuid fills
 * the words with random bits and then stamps the UUID version and variant. Text comes in two
 * forms, 32 digits or 36 characters with hyphens; ToString writes either and Parse tells them
 * apart by length. The hyphenated groups do not line up with the words, so B and C are each split
 * across two groups.
 */
#include "Misc/Guid.h"

#include "String/Printf.h"
#include "String/StringUtils.h"

#include <ostream>
#include <random>

#include <sys/random.h>

namespace
{
// Reads exactly Text.size() (at most 8) hexadecimal digits.
bool ReadHex(std::string_view Text, uint32& OutValue)
{
    uint32 Value = 0;
    for (const char C : Text)
    {
        const int32 Digit = StringUtils::HexDigitValue(C);
        if (Digit < 0)
            return false;
        Value = (Value << 4) | static_cast<uint32>(Digit);
    }
    // Set only when every character was a digit.
    OutValue = Value;
    return true;
}

void FillRandom(uint32 (&Words)[4])
{
    unsigned char* Bytes = reinterpret_cast<unsigned char*>(Words);
    std::size_t Filled = 0;
    // getrandom may return fewer bytes than asked, so the loop continues from where the last call
    // stopped.
    while (Filled < sizeof(Words))
    {
        const ssize_t Got = getrandom(Bytes + Filled, sizeof(Words) - Filled, 0);
        if (Got <= 0)
            break;
        Filled += static_cast<std::size_t>(Got);
    }
    if (Filled == sizeof(Words))
        return;
    // getrandom is missing or was interrupted for good: the library's device is the next best source.
    std::random_device Device;
    // Replaces all four words, including bytes getrandom had already filled.
    for (uint32& Word : Words)
        Word = static_cast<uint32>(Device());
}
} // namespace

FGuid FGuid::NewGuid()
{
    uint32 Words[4] = {};
    FillRandom(Words);
    FGuid Guid(Words[0], Words[1], Words[2], Words[3]);
    // Version 4 in the top nibble of the third group, variant 10xx in the fourth, as random UUIDs carry.
    Guid.B = (Guid.B & 0xFFFF0FFFu) | 0x00004000u;
    // Clears the top two bits and sets them to 10, so the fourth group starts with 8, 9, A or B:
    // 0xFFFFFFFF becomes 0xBFFFFFFF.
    Guid.C = (Guid.C & 0x3FFFFFFFu) | 0x80000000u;
    return Guid;
}

// Accepts exactly the two lengths, so braces or surrounding spaces make it fail. The words are
// gathered in a local value, and OutGuid stays unchanged unless the whole text is valid.
bool FGuid::Parse(std::string_view Text, FGuid& OutGuid)
{
    FGuid Result;
    if (Text.size() == 32)
    {
        if (!ReadHex(Text.substr(0, 8), Result.A) || !ReadHex(Text.substr(8, 8), Result.B) ||
            !ReadHex(Text.substr(16, 8), Result.C) || !ReadHex(Text.substr(24, 8), Result.D))
            return false;
    }
    else if (Text.size() == 36)
    {
        // The length is already known to be 36, so these fixed positions exist. They separate
        // groups of 8, 4, 4, 4 and 12 digits.
        if (Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-')
            return false;
        uint32 B1 = 0, B2 = 0, C1 = 0, C2 = 0;
        if (!ReadHex(Text.substr(0, 8), Result.A) || !ReadHex(Text.substr(9, 4), B1) ||
            !ReadHex(Text.substr(14, 4), B2) || !ReadHex(Text.substr(19, 4), C1) ||
            !ReadHex(Text.substr(24, 4), C2) || !ReadHex(Text.substr(28, 8), Result.D))
            return false;
        // The earlier group is the upper half: 1234 and 5678 give 0x12345678.
        Result.B = (B1 << 16) | B2;
        Result.C = (C1 << 16) | C2;
    }
    else
    {
        return false;
    }
    OutGuid = Result;
    return true;
}

FString FGuid::ToString(EGuidFormats Format) const
{
    // The last group of twelve digits is the low half of C followed by all of D, which is why no
    // hyphen stands between them.
    if (Format == EGuidFormats::DigitsWithHyphens)
        return Printf("%08X-%04X-%04X-%04X-%04X%08X", A, B >> 16, B & 0xFFFFu, C >> 16, C & 0xFFFFu, D);
    return Printf("%08X%08X%08X%08X", A, B, C, D);
}

std::size_t GetTypeHash(const FGuid& Guid)
{
    // The words are random for new identifiers, so a simple mix keeps buckets even.
    uint64 Hash = (static_cast<uint64>(Guid.A) << 32) | Guid.B;
    Hash ^= ((static_cast<uint64>(Guid.C) << 32) | Guid.D) * 0x9E3779B97F4A7C15ull;
    // Folds high bits into the low ones, which matter most to tables that pick a bucket from the
    // low bits.
    return static_cast<std::size_t>(Hash ^ (Hash >> 29));
}

void PrintTo(const FGuid& Guid, std::ostream* Stream)
{
    *Stream << Guid.ToString();
}
