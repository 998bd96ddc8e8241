// UTF-8 validation and the path/text conversions every part of the library uses.
#include "Utf8.h"

#include "Failure.h"

#include <cstdint>

namespace Orvantis
{
namespace
{
// Length of the well-formed sequence starting at Pos, or 0 when it is malformed.
size_t SequenceLength(std::string_view Text, size_t Pos)
{
    // Plain char may be signed, so bytes from 0x80 up would compare as negative without the cast.
    const auto Byte = [&](size_t I) { return static_cast<uint8_t>(Text[I]); };
    const uint8_t Lead = Byte(Pos);
    if (Lead < 0x80)
    {
        return 1;
    }
    size_t Length = 0;
    uint8_t Low = 0x80;
    uint8_t High = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms; 0x80 to 0xBF are
    // continuation bytes and cannot lead.
    if (Lead >= 0xC2 && Lead <= 0xDF)
    {
        Length = 2;
    }
    else if (Lead >= 0xE0 && Lead <= 0xEF)
    {
        Length = 3;
        Low = Lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        High = Lead == 0xED ? 0x9F : 0xBF; // no surrogates
    }
    else if (Lead >= 0xF0 && Lead <= 0xF4)
    {
        Length = 4;
        Low = Lead == 0xF0 ? 0x90 : 0x80;
        High = Lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    }
    else
    {
        return 0;
    }
    // Has to precede the reads below, which would otherwise run past the end of a truncated
    // sequence.
    if (Pos + Length > Text.size())
    {
        return 0;
    }
    // Only the second byte has a range that depends on the lead; the later ones accept 0x80 to
    // 0xBF.
    if (Byte(Pos + 1) < Low || Byte(Pos + 1) > High)
    {
        return 0;
    }
    for (size_t I = 2; I < Length; ++I)
    {
        if (Byte(Pos + I) < 0x80 || Byte(Pos + I) > 0xBF)
        {
            return 0;
        }
    }
    return Length;
}
} // namespace

bool IsValidUtf8(std::string_view Text)
{
    // Empty text never enters the loop and counts as valid.
    for (size_t Pos = 0; Pos < Text.size();)
    {
        const size_t Length = SequenceLength(Text, Pos);
        if (Length == 0)
        {
            return false;
        }
        Pos += Length;
    }
    return true;
}

std::filesystem::path Utf8ToWide(std::string_view Text)
{
    if (!IsValidUtf8(Text))
    {
        throw Failure(ResultCode::BadArguments, "参数不是合法的 UTF-8");
    }
    return std::filesystem::path(std::string(Text));
}

std::string WideToUtf8(const std::filesystem::path& Path)
{
    const std::string& Native = Path.native();
    std::string Out;
    Out.reserve(Native.size());
    for (size_t Pos = 0; Pos < Native.size();)
    {
        const size_t Length = SequenceLength(Native, Pos);
        if (Length == 0)
        {
            // Skipping one byte lets decoding resume at the next possible lead. The truncated pair
            // E6 9C therefore gives two replacement characters, not one.
            Out += "\xEF\xBF\xBD";
            ++Pos;
            continue;
        }
        Out.append(Native, Pos, Length);
        Pos += Length;
    }
    return Out;
}
} // namespace Orvantis
