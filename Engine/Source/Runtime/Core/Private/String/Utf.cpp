/*
 * Converts text between UTF-8 and UTF-16, one code point at a time, and validates UTF-8. A decoder
 * turns the units at an offset into an FDecoded, and an append function writes its code point in
 * the other encoding. Strict conversions stop at the first error, drop the partial text and report
 * where it happened; lenient ones write the replacement character and continue. Every loop
 * advances by the decoded Length, which is at least 1 even on error, so malformed input cannot
 * stall it.
 */
#include "String/Utf.h"

namespace Utf
{
namespace
{
struct FDecoded
{
    char32_t CodePoint = 0;
    // Bytes of the sequence; on error, the bytes of its maximal valid prefix (at least 1), which lenient
    // conversion replaces by one U+FFFD.
    std::size_t Length = 1;
    EUtfError Error = EUtfError::None;
};

bool IsContinuation(unsigned char Byte)
{
    return Byte >= 0x80 && Byte <= 0xBF;
}

// At must be below Text.size(), because the lead byte is read without a check.
FDecoded DecodeUtf8(std::string_view Text, std::size_t At)
{
    const unsigned char Lead = static_cast<unsigned char>(Text[At]);
    if (Lead < 0x80)
        return {Lead, 1, EUtfError::None};

    // The well-formed byte ranges: the second byte's range depends on the lead byte, so that overlong
    // forms, surrogates and values above U+10FFFF are caught at the second byte.
    std::size_t Need = 0;
    unsigned char Low = 0x80;
    unsigned char High = 0xBF;
    // This default is not reported for a continuation byte: unless a lead narrows the range below,
    // Low to High covers all of them.
    EUtfError OutOfRange = EUtfError::TruncatedSequence;
    char32_t Value = 0;
    // Two-byte forms start at 0xC2 because 0xC0 and 0xC1 could only encode values below 0x80.
    if (Lead >= 0xC2 && Lead <= 0xDF)
    {
        Need = 1;
        Value = Lead & 0x1F;
    }
    else if (Lead >= 0xE0 && Lead <= 0xEF)
    {
        Need = 2;
        Value = Lead & 0x0F;
        if (Lead == 0xE0)
        {
            // E0 A0 80 is U+0800, the first value that needs three bytes.
            Low = 0xA0;
            OutOfRange = EUtfError::OverlongEncoding;
        }
        else if (Lead == 0xED)
        {
            // ED 9F BF is U+D7FF, the last value before the surrogates.
            High = 0x9F;
            OutOfRange = EUtfError::EncodedSurrogate;
        }
    }
    else if (Lead >= 0xF0 && Lead <= 0xF4)
    {
        Need = 3;
        Value = Lead & 0x07;
        if (Lead == 0xF0)
        {
            // F0 90 80 80 is U+10000, the first value that needs four bytes.
            Low = 0x90;
            OutOfRange = EUtfError::OverlongEncoding;
        }
        else if (Lead == 0xF4)
        {
            // F4 8F BF BF is U+10FFFF, the last code point.
            High = 0x8F;
            OutOfRange = EUtfError::CodePointTooLarge;
        }
    }
    else if (Lead == 0xC0 || Lead == 0xC1)
        return {0, 1, EUtfError::OverlongEncoding};
    else if (Lead >= 0xF5 && Lead <= 0xF7)
        return {0, 1, EUtfError::CodePointTooLarge};
    else
        return {0, 1, EUtfError::InvalidLeadByte};

    if (At + 1 >= Text.size())
        return {0, 1, EUtfError::TruncatedSequence};
    const unsigned char Second = static_cast<unsigned char>(Text[At + 1]);
    // Only the lead is consumed, so the second byte is decoded afresh: in E2 41 the 'A' survives.
    if (Second < Low || Second > High)
        return {0, 1, IsContinuation(Second) ? OutOfRange : EUtfError::TruncatedSequence};
    // Each continuation byte adds six bits. E2 82 AC starts with 0x02, becomes 0x82 and ends as
    // 0x20AC, the euro sign.
    Value = (Value << 6) | (Second & 0x3F);
    // Index equals the number of bytes accepted so far, so it serves as the error length: E2 82 41
    // fails with Length 2, and decoding resumes at 41.
    for (std::size_t Index = 2; Index <= Need; ++Index)
    {
        if (At + Index >= Text.size() || !IsContinuation(static_cast<unsigned char>(Text[At + Index])))
            return {0, Index, EUtfError::TruncatedSequence};
        Value = (Value << 6) | (static_cast<unsigned char>(Text[At + Index]) & 0x3F);
    }
    return {Value, Need + 1, EUtfError::None};
}

void AppendUtf16(std::u16string& Out, char32_t CodePoint)
{
    if (CodePoint < 0x10000)
    {
        Out.push_back(static_cast<char16_t>(CodePoint));
        return;
    }
    // The offset has 20 bits, ten for each surrogate. U+1F600 has offset 0xF600, which splits into
    // 0x3D and 0x200 and gives D83D DE00.
    const char32_t Offset = CodePoint - 0x10000;
    Out.push_back(static_cast<char16_t>(0xD800 + (Offset >> 10)));
    Out.push_back(static_cast<char16_t>(0xDC00 + (Offset & 0x3FF)));
}

bool IsHighSurrogate(char16_t Unit)
{
    return Unit >= 0xD800 && Unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t Unit)
{
    return Unit >= 0xDC00 && Unit <= 0xDFFF;
}

// Decodes the code point starting at At; Length is 2 for a surrogate pair, else 1. An unpaired surrogate
// gives UnpairedSurrogate.
FDecoded DecodeUtf16(std::u16string_view Text, std::size_t At)
{
    const char16_t Unit = Text[At];
    if (IsHighSurrogate(Unit))
    {
        if (At + 1 < Text.size() && IsLowSurrogate(Text[At + 1]))
        {
            // Reverses the split in AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which
            // is 0x1F600.
            const char32_t CodePoint = 0x10000 + ((static_cast<char32_t>(Unit) - 0xD800) << 10) +
                                       (static_cast<char32_t>(Text[At + 1]) - 0xDC00);
            return {CodePoint, 2, EUtfError::None};
        }
        // Length 1 leaves the next unit to be decoded by itself, since it may be an ordinary
        // character.
        return {0, 1, EUtfError::UnpairedSurrogate};
    }
    if (IsLowSurrogate(Unit))
        return {0, 1, EUtfError::UnpairedSurrogate};
    return {Unit, 1, EUtfError::None};
}
} // namespace

// CodePoint must be a valid scalar value, as no check is made here. U+20AC takes the three-byte
// branch and gives E2 82 AC.
void AppendUtf8(FString& Out, char32_t CodePoint)
{
    if (CodePoint < 0x80)
    {
        Out.push_back(static_cast<char>(CodePoint));
    }
    else if (CodePoint < 0x800)
    {
        Out.push_back(static_cast<char>(0xC0 | (CodePoint >> 6)));
        Out.push_back(static_cast<char>(0x80 | (CodePoint & 0x3F)));
    }
    else if (CodePoint < 0x10000)
    {
        Out.push_back(static_cast<char>(0xE0 | (CodePoint >> 12)));
        Out.push_back(static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | (CodePoint & 0x3F)));
    }
    else
    {
        Out.push_back(static_cast<char>(0xF0 | (CodePoint >> 18)));
        Out.push_back(static_cast<char>(0x80 | ((CodePoint >> 12) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F)));
        Out.push_back(static_cast<char>(0x80 | (CodePoint & 0x3F)));
    }
}

TUtfConversion<std::u16string> Utf8ToUtf16Strict(std::string_view Text)
{
    TUtfConversion<std::u16string> Result;
    // UTF-16 never needs more units than the UTF-8 form has bytes, so this is enough for the whole
    // result.
    Result.Text.reserve(Text.size());
    for (std::size_t At = 0; At < Text.size();)
    {
        const FDecoded Decoded = DecodeUtf8(Text, At);
        if (Decoded.Error != EUtfError::None)
        {
            Result.Text.clear();
            Result.Error = Decoded.Error;
            Result.ErrorOffset = At;
            return Result;
        }
        AppendUtf16(Result.Text, Decoded.CodePoint);
        At += Decoded.Length;
    }
    return Result;
}

TUtfConversion<FString> Utf16ToUtf8Strict(std::u16string_view Text)
{
    TUtfConversion<FString> Result;
    // Just a starting size, since one unit can become three bytes.
    Result.Text.reserve(Text.size());
    for (std::size_t At = 0; At < Text.size();)
    {
        const FDecoded Decoded = DecodeUtf16(Text, At);
        if (Decoded.Error != EUtfError::None)
        {
            Result.Text.clear();
            Result.Error = Decoded.Error;
            // The offset counts UTF-16 units here, whereas Utf8ToUtf16Strict reports bytes.
            Result.ErrorOffset = At;
            return Result;
        }
        AppendUtf8(Result.Text, Decoded.CodePoint);
        At += Decoded.Length;
    }
    return Result;
}

std::u16string Utf8ToUtf16Lenient(std::string_view Text)
{
    std::u16string Result;
    Result.reserve(Text.size());
    for (std::size_t At = 0; At < Text.size();)
    {
        const FDecoded Decoded = DecodeUtf8(Text, At);
        // One replacement stands for the whole rejected prefix, so E2 82 41 becomes a single
        // replacement character followed by 'A'.
        AppendUtf16(Result, Decoded.Error == EUtfError::None ? Decoded.CodePoint : ReplacementCharacter);
        At += Decoded.Length;
    }
    return Result;
}

FString Utf16ToUtf8Lenient(std::u16string_view Text)
{
    FString Result;
    Result.reserve(Text.size());
    for (std::size_t At = 0; At < Text.size();)
    {
        const FDecoded Decoded = DecodeUtf16(Text, At);
        AppendUtf8(Result, Decoded.Error == EUtfError::None ? Decoded.CodePoint : ReplacementCharacter);
        At += Decoded.Length;
    }
    return Result;
}

bool IsValidUtf8(std::string_view Text)
{
    for (std::size_t At = 0; At < Text.size();)
    {
        const FDecoded Decoded = DecodeUtf8(Text, At);
        if (Decoded.Error != EUtfError::None)
            return false;
        At += Decoded.Length;
    }
    return true;
}

const char* DescribeUtfError(EUtfError Error)
{
    switch (Error)
    {
    case EUtfError::None:
        return "no error";
    case EUtfError::InvalidLeadByte:
        return "invalid UTF-8 lead byte";
    case EUtfError::TruncatedSequence:
        return "truncated UTF-8 sequence";
    case EUtfError::OverlongEncoding:
        return "overlong UTF-8 encoding";
    case EUtfError::EncodedSurrogate:
        return "surrogate code point encoded in UTF-8";
    case EUtfError::CodePointTooLarge:
        return "code point above U+10FFFF";
    case EUtfError::UnpairedSurrogate:
        return "unpaired UTF-16 surrogate";
    }
    // Reached only by a value outside the listed enumerators, such as one cast from an integer.
    return "unknown UTF error";
}
} // namespace Utf
