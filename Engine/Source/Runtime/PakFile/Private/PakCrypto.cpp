/*
 * Runs AES-256-CBC through OpenSSL's EVP calls, with one routine for both directions because they
 * differ in a single flag, and leaves the output empty when a cipher step fails.
 */
#include "PakCrypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace
{
bool RunCipher(bool bEncrypt, const FPakKey& Key, const uint8* Iv, const uint8* Data, std::size_t Size,
               std::vector<uint8>& Out)
{
    Out.clear();
    if (Size > static_cast<std::size_t>(PakFormat::MaxEntrySize) + 32)
        return false;
    EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
    if (!Context)
        return false;
    bool bOk = EVP_CipherInit_ex(Context, EVP_aes_256_cbc(), nullptr, Key.data(), Iv, bEncrypt ? 1 : 0) == 1;
    // Padding adds 1 to 16 bytes, so the spare 32 are enough: 20 bytes encrypt to 32.
    Out.resize(Size + 32);
    int Written = 0;
    int Final = 0;
    bOk = bOk && EVP_CipherUpdate(Context, Out.data(), &Written, Data, static_cast<int>(Size)) == 1;
    // On decryption this call checks the padding and fails when it is wrong.
    bOk = bOk && EVP_CipherFinal_ex(Context, Out.data() + Written, &Final) == 1;
    EVP_CIPHER_CTX_free(Context);
    if (!bOk)
    {
        Out.clear();
        return false;
    }
    Out.resize(static_cast<std::size_t>(Written) + static_cast<std::size_t>(Final));
    return true;
}
} // namespace

namespace PakCrypto
{
bool Encrypt(const FPakKey& Key, const uint8* Iv, const uint8* Data, std::size_t Size,
             std::vector<uint8>& Out)
{
    return RunCipher(true, Key, Iv, Data, Size, Out);
}

bool Decrypt(const FPakKey& Key, const uint8* Iv, const uint8* Data, std::size_t Size,
             std::vector<uint8>& Out)
{
    // Padded ciphertext is never empty: even an empty input encrypts to one 16-byte block.
    if (Size == 0 || Size % 16 != 0)
        return false;
    return RunCipher(false, Key, Iv, Data, Size, Out);
}

bool RandomBytes(uint8* Out, std::size_t Size)
{
    return RAND_bytes(Out, static_cast<int>(Size)) == 1;
}
} // namespace PakCrypto
