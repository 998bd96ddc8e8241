/*
 * Converts bytes to padded Base64 text and back. The Encode overloads all end in the
 * pointer-and-length one, which turns three bytes into four characters. Both Decode overloads
 * share one template that differs only in the container it fills. The decode table is built at
 * compile time from the encode table, so the two directions cannot drift apart.
 */
#include "Misc/Base64.h"

#include <array>

namespace
{
constexpr char EncodeTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Real values run from 0 to 63, so 0xFF cannot be mistaken for one.
constexpr uint8 InvalidSextet = 0xFF;

constexpr std::array<uint8, 256> MakeDecodeTable()
{
    std::array<uint8, 256> Table{};
    for (uint8& Entry : Table)
    {
        Entry = InvalidSextet;
    }
    // Inverts the alphabet: 'A' maps to 0 and '/' to 63. '=' keeps the invalid mark, so padding
    // anywhere but at the very end is rejected during decoding.
    for (uint8 Index = 0; Index < 64; ++Index)
    {
        Table[static_cast<uint8>(EncodeTable[Index])] = Index;
    }
    return Table;
}

constexpr std::array<uint8, 256> DecodeTable = MakeDecodeTable();

// Decodes into any byte container with push_back; false on the first invalid character or padding.
template <typename ContainerType> bool DecodeInto(const FString& Source, ContainerType& OutDest)
{
    OutDest.clear();
    // Unpadded text is refused. The check also guarantees at least four characters when the source
    // is not empty, which the look at size() - 2 below relies on. Empty text passes and decodes to
    // nothing with a true result.
    if (Source.size() % 4 != 0)
    {
        return false;
    }
    std::size_t Padding = 0;
    if (!Source.empty() && Source.back() == '=')
    {
        Padding = (Source[Source.size() - 2] == '=') ? 2 : 1;
    }
    OutDest.reserve(Source.size() / 4 * 3);
    for (std::size_t Offset = 0; Offset < Source.size(); Offset += 4)
    {
        const bool bLastQuad = Offset + 4 == Source.size();
        const std::size_t DataChars = bLastQuad ? 4 - Padding : 4;
        uint32 Bits = 0;
        for (std::size_t Index = 0; Index < 4; ++Index)
        {
            uint8 Sextet = 0;
            // Padding places add six zero bits, so the real bits still sit at the top of the 24.
            // "TWE=" gives 19, 22, 4 and 0, which is 0x4D6100; with three data characters the
            // first two bytes, "Ma", are written.
            if (Index < DataChars)
            {
                Sextet = DecodeTable[static_cast<uint8>(Source[Offset + Index])];
                if (Sextet == InvalidSextet)
                {
                    // Bytes from earlier groups are already in the output, so they are dropped to
                    // avoid returning half a result.
                    OutDest.clear();
                    return false;
                }
            }
            Bits = (Bits << 6) | Sextet;
        }
        OutDest.push_back(static_cast<typename ContainerType::value_type>((Bits >> 16) & 0xFF));
        if (DataChars > 2)
        {
            OutDest.push_back(static_cast<typename ContainerType::value_type>((Bits >> 8) & 0xFF));
        }
        if (DataChars > 3)
        {
            OutDest.push_back(static_cast<typename ContainerType::value_type>(Bits & 0xFF));
        }
    }
    return true;
}
} // namespace

FString FBase64::Encode(const uint8* Source, std::size_t Length)
{
    FString Result;
    if (Length == 0)
    {
        return Result;
    }
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    Result.reserve((Length + 2) / 3 * 4);
    std::size_t Offset = 0;
    for (; Offset + 3 <= Length; Offset += 3)
    {
        const uint32 Bits =
            (uint32(Source[Offset]) << 16) | (uint32(Source[Offset + 1]) << 8) | Source[Offset + 2];
        Result.push_back(EncodeTable[(Bits >> 18) & 63]);
        Result.push_back(EncodeTable[(Bits >> 12) & 63]);
        Result.push_back(EncodeTable[(Bits >> 6) & 63]);
        Result.push_back(EncodeTable[Bits & 63]);
    }
    const std::size_t Remaining = Length - Offset;
    // One leftover byte gives two characters and "==", two give three characters and "=". The
    // missing bytes count as zero bits.
    if (Remaining > 0)
    {
        uint32 Bits = uint32(Source[Offset]) << 16;
        if (Remaining == 2)
        {
            Bits |= uint32(Source[Offset + 1]) << 8;
        }
        Result.push_back(EncodeTable[(Bits >> 18) & 63]);
        Result.push_back(EncodeTable[(Bits >> 12) & 63]);
        Result.push_back(Remaining == 2 ? EncodeTable[(Bits >> 6) & 63] : '=');
        Result.push_back('=');
    }
    return Result;
}

FString FBase64::Encode(const std::vector<uint8>& Source)
{
    return Encode(Source.data(), Source.size());
}

FString FBase64::Encode(const FString& Source)
{
    return Encode(reinterpret_cast<const uint8*>(Source.data()), Source.size());
}

bool FBase64::Decode(const FString& Source, std::vector<uint8>& OutDest)
{
    return DecodeInto(Source, OutDest);
}

bool FBase64::Decode(const FString& Source, FString& OutDest)
{
    return DecodeInto(Source, OutDest);
}
