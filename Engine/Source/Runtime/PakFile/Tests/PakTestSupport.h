// Helpers for pak tests: a key holder bound to the engine's key delegate for one scope, and
// bytes of a given size and pattern.
#pragma once
#include "PakFormat.h"

#include "Misc/CoreDelegates.h"
#include "Misc/SecureHash.h"

#include <optional>
#include <vector>

class FScopedPakKey
{
public:
    explicit FScopedPakKey(std::optional<FPakKey> InKey)
    {
        static std::optional<FPakKey> Current;
        Current = InKey;
        FCoreDelegates::GetPakEncryptionKeyDelegate().BindLambda(
            [](uint8* Out)
            {
                if (!Current)
                    return false;
                std::copy(Current->begin(), Current->end(), Out);
                return true;
            });
    }
    ~FScopedPakKey() { FCoreDelegates::GetPakEncryptionKeyDelegate().Unbind(); }
};

inline FPakKey MakeTestKey(uint8 Seed)
{
    FPakKey Key;
    for (int32 I = 0; I < PakFormat::KeySize; ++I)
        Key[I] = static_cast<uint8>(Seed * 31 + I * 7);
    return Key;
}

// Text-like bytes that compress, with a seed so files differ.
inline std::vector<uint8> MakeTestBytes(std::size_t Size, uint8 Seed)
{
    std::vector<uint8> Bytes(Size);
    for (std::size_t I = 0; I < Size; ++I)
        Bytes[I] = static_cast<uint8>('a' + (I / 7 + Seed) % 26);
    return Bytes;
}

// For a pak with a plain index: the byte position of each field of the entries' records, and a
// rewrite of the footer's index hash, so a test can change a record and still pass the hash check.
struct FPlainPakIndex
{
    struct FRecord
    {
        std::size_t StoredSizeAt = 0;
        std::size_t SizeAt = 0;
    };
    std::size_t IndexOffset = 0;
    std::size_t IndexSize = 0;
    std::vector<FRecord> Records;

    static uint64 ReadU64(const std::vector<uint8>& B, std::size_t At)
    {
        uint64 V = 0;
        for (int I = 0; I < 8; ++I)
            V |= uint64(B[At + I]) << (8 * I);
        return V;
    }
    static void PutU64(std::vector<uint8>& B, std::size_t At, uint64 V)
    {
        for (int I = 0; I < 8; ++I)
            B[At + I] = static_cast<uint8>(V >> (8 * I));
    }

    // False when Pak is too short or its footer points outside it.
    bool Parse(const std::vector<uint8>& Pak)
    {
        if (Pak.size() < std::size_t(PakFormat::HeaderSize + PakFormat::FooterSize))
            return false;
        const std::size_t Footer = Pak.size() - PakFormat::FooterSize;
        IndexOffset = static_cast<std::size_t>(ReadU64(Pak, Footer + 8));
        IndexSize = static_cast<std::size_t>(ReadU64(Pak, Footer + 16));
        if (IndexOffset > Footer || IndexSize > Footer - IndexOffset || IndexSize < 4)
            return false;
        const uint32 Count = uint32(Pak[IndexOffset]) | uint32(Pak[IndexOffset + 1]) << 8 |
                             uint32(Pak[IndexOffset + 2]) << 16 | uint32(Pak[IndexOffset + 3]) << 24;
        std::size_t At = IndexOffset + 4;
        const std::size_t End = IndexOffset + IndexSize;
        Records.clear();
        for (uint32 I = 0; I < Count; ++I)
        {
            if (End - At < 2)
                return false;
            const std::size_t PathLength = Pak[At] | Pak[At + 1] << 8;
            const std::size_t RecordSize = 2 + PathLength + 8 + 8 + 8 + 4 + PakFormat::IvSize + 32;
            if (End - At < RecordSize)
                return false;
            Records.push_back({At + 2 + PathLength + 8, At + 2 + PathLength + 16});
            At += RecordSize;
        }
        return true;
    }

    void Rehash(std::vector<uint8>& Pak) const
    {
        const FSHA256Signature Hash = FSHA256::HashBuffer(Pak.data() + IndexOffset, IndexSize);
        std::copy(Hash.Signature.begin(), Hash.Signature.end(), Pak.end() - 32);
    }
};
