// Standard Base64 (RFC 4648 alphabet, "=" padding) for bytes and UTF-8 text. Any thread; no state.
#pragma once
#include "CoreTypes.h"

#include <cstddef>
#include <vector>

class FBase64
{
public:
    // Padded text, no line breaks; empty input gives an empty string.
    static FString Encode(const uint8* Source, std::size_t Length);
    static FString Encode(const std::vector<uint8>& Source);
    static FString Encode(const FString& Source);

    // Strict decode: the length must be a multiple of 4, only alphabet characters, and at most two "="
    // at the very end. Returns false on anything else and then leaves OutDest empty.
    static bool Decode(const FString& Source, std::vector<uint8>& OutDest);
    static bool Decode(const FString& Source, FString& OutDest);
};
