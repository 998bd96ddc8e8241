// Helpers for pak tests: a key holder bound to the engine's key delegate for one scope, and
// bytes of a given size and pattern.
#pragma once
#include "PakFormat.h"

#include "Misc/CoreDelegates.h"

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
