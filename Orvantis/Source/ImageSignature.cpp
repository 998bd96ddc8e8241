// Signature sniffing and header size reading for the formats the decoder accepts.
#include "ImageSignature.h"

#include <cstdlib>

namespace Orvantis
{
namespace
{
bool HasPrefix(const std::vector<uint8_t>& Bytes, size_t Offset, const char* Text, size_t Length)
{
    if (Bytes.size() < Offset + Length)
    {
        return false;
    }
    for (size_t I = 0; I < Length; ++I)
    {
        if (Bytes[Offset + I] != static_cast<uint8_t>(Text[I]))
        {
            return false;
        }
    }
    return true;
}

uint32_t Le16(const std::vector<uint8_t>& B, size_t At)
{
    return B[At] | (uint32_t(B[At + 1]) << 8);
}
uint32_t Le24(const std::vector<uint8_t>& B, size_t At)
{
    return Le16(B, At) | (uint32_t(B[At + 2]) << 16);
}
uint32_t Le32(const std::vector<uint8_t>& B, size_t At)
{
    return Le24(B, At) | (uint32_t(B[At + 3]) << 24);
}
uint32_t Be32(const std::vector<uint8_t>& B, size_t At)
{
    return (uint32_t(B[At]) << 24) | (uint32_t(B[At + 1]) << 16) | (uint32_t(B[At + 2]) << 8) | B[At + 3];
}

bool IsPnmSpace(uint8_t Byte)
{
    return Byte == ' ' || Byte == '\t' || Byte == '\n' || Byte == '\r' || Byte == '\v' || Byte == '\f';
}

// Netpbm: "P1" to "P6", then white space. The float forms ("PF", "Pf") are left out: OpenCV reads
// them only from a temporary copy of the input, and they are no photograph format.
bool IsPnm(const std::vector<uint8_t>& Bytes)
{
    if (Bytes.size() < 3 || Bytes[0] != 'P' || !IsPnmSpace(Bytes[2]))
    {
        return false;
    }
    return Bytes[1] >= '1' && Bytes[1] <= '6';
}

// One decimal field of a Netpbm header after white space and comments; values are capped so that
// no digit run can overflow. A '#' touching the digits is refused: OpenCV takes the byte that ends a
// number as part of it, so for "2000#100000" it reads the "comment" as the next field, and a
// reader that skipped it would see another size than the decoder.
bool ReadPnmField(const std::vector<uint8_t>& Bytes, size_t& Pos, int64_t& Value)
{
    while (Pos < Bytes.size())
    {
        if (Bytes[Pos] == '#')
        {
            while (Pos < Bytes.size() && Bytes[Pos] != '\n' && Bytes[Pos] != '\r')
            {
                ++Pos;
            }
        }
        else if (IsPnmSpace(Bytes[Pos]))
        {
            ++Pos;
        }
        else
        {
            break;
        }
    }
    const size_t Start = Pos;
    Value = 0;
    while (Pos < Bytes.size() && Bytes[Pos] >= '0' && Bytes[Pos] <= '9')
    {
        if (Value < (int64_t(1) << 40))
        {
            Value = Value * 10 + (Bytes[Pos] - '0');
        }
        ++Pos;
    }
    return Pos > Start && (Pos == Bytes.size() || Bytes[Pos] != '#');
}

bool ReadWebPSize(const std::vector<uint8_t>& Bytes, FDeclaredSize& Size)
{
    if (HasPrefix(Bytes, 12, "VP8 ", 4) && Bytes.size() >= 30)
    {
        // Lossy: a 3-byte frame tag, the start code, then 14-bit width and height.
        if (Bytes[23] != 0x9D || Bytes[24] != 0x01 || Bytes[25] != 0x2A)
        {
            return false;
        }
        Size.Width = Le16(Bytes, 26) & 0x3FFF;
        Size.Height = Le16(Bytes, 28) & 0x3FFF;
        return true;
    }
    if (HasPrefix(Bytes, 12, "VP8L", 4) && Bytes.size() >= 25)
    {
        // Lossless: a signature byte, then width - 1 and height - 1 in 14 bits each.
        if (Bytes[20] != 0x2F)
        {
            return false;
        }
        const uint32_t Bits = Le32(Bytes, 21);
        Size.Width = int64_t(Bits & 0x3FFF) + 1;
        Size.Height = int64_t((Bits >> 14) & 0x3FFF) + 1;
        return true;
    }
    if (HasPrefix(Bytes, 12, "VP8X", 4) && Bytes.size() >= 30)
    {
        // Extended: the canvas size, width - 1 and height - 1 in 24 bits each.
        Size.Width = int64_t(Le24(Bytes, 24)) + 1;
        Size.Height = int64_t(Le24(Bytes, 27)) + 1;
        return true;
    }
    return false;
}
} // namespace

EImageSignature SniffImageSignature(const std::vector<uint8_t>& Bytes)
{
    if (HasPrefix(Bytes, 0, "II*\0", 4) || HasPrefix(Bytes, 0, "MM\0*", 4))
    {
        return EImageSignature::Tiff;
    }
    if (HasPrefix(Bytes, 0, "\xFF\xD8\xFF", 3))
    {
        return EImageSignature::Jpeg;
    }
    if (HasPrefix(Bytes, 0, "\x89PNG\r\n\x1A\n", 8))
    {
        return EImageSignature::Png;
    }
    if (HasPrefix(Bytes, 0, "BM", 2))
    {
        return EImageSignature::Bmp;
    }
    if (HasPrefix(Bytes, 0, "RIFF", 4) && HasPrefix(Bytes, 8, "WEBP", 4))
    {
        return EImageSignature::WebP;
    }
    if (IsPnm(Bytes))
    {
        return EImageSignature::Pnm;
    }
    return EImageSignature::Unknown;
}

bool ReadDeclaredSize(const std::vector<uint8_t>& Bytes, EImageSignature Signature, FDeclaredSize& Size)
{
    switch (Signature)
    {
    case EImageSignature::Png:
        // The first chunk must be IHDR: width and height as big-endian 32-bit values.
        if (Bytes.size() < 24 || !HasPrefix(Bytes, 12, "IHDR", 4))
        {
            return false;
        }
        Size.Width = Be32(Bytes, 16);
        Size.Height = Be32(Bytes, 20);
        return true;
    case EImageSignature::Bmp:
    {
        if (Bytes.size() < 26)
        {
            return false;
        }
        const uint32_t HeaderSize = Le32(Bytes, 14);
        if (HeaderSize == 12)
        {
            Size.Width = Le16(Bytes, 18);
            Size.Height = Le16(Bytes, 20);
            return true;
        }
        if (HeaderSize < 36)
        {
            return false;
        }
        // Signed: a negative height stores the rows top-down.
        Size.Width = static_cast<int32_t>(Le32(Bytes, 18));
        Size.Height = std::llabs(static_cast<int64_t>(static_cast<int32_t>(Le32(Bytes, 22))));
        return Size.Width >= 0;
    }
    case EImageSignature::WebP:
        return ReadWebPSize(Bytes, Size);
    case EImageSignature::Pnm:
    {
        size_t Pos = 2;
        return ReadPnmField(Bytes, Pos, Size.Width) && ReadPnmField(Bytes, Pos, Size.Height);
    }
    default:
        return false;
    }
}
} // namespace Orvantis
