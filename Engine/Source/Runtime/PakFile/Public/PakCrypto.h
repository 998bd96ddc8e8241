// AES-256-CBC with PKCS#7 padding over whole buffers, for pak entries and indexes. Any thread.
#pragma once
#include "CoreTypes.h"
#include "PakFormat.h"
#include <vector>

namespace PakCrypto
{
bool Encrypt(const FPakKey& Key, const uint8* Iv, const uint8* Data, std::size_t Size,
             std::vector<uint8>& Out);
// False for a wrong key (bad padding) or damaged data.
bool Decrypt(const FPakKey& Key, const uint8* Iv, const uint8* Data, std::size_t Size,
             std::vector<uint8>& Out);
// Fresh random bytes for an IV.
bool RandomBytes(uint8* Out, std::size_t Size);
} // namespace PakCrypto
