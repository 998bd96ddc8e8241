// SHA-256 through the crypto library's message-digest interface.
#include "Sha256.h"

#include "Failure.h"
#include "FileIo.h"
#include "Utf8.h"

#include <memory>
#include <openssl/evp.h>

namespace Orvantis
{
// Hashes a byte buffer in one pass and writes the digest as text, high half of each byte first.
// Sha256File only adds the reading, so both give the same text for the same bytes.
std::string Sha256Hex(const std::vector<uint8_t>& Bytes)
{
    // The deleter frees the context on the throwing path too.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int DigestLength = 0;
    // The steps run in this order and stop at the first failure, so a null context is never used.
    if (!Context || EVP_DigestInit_ex(Context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(Context.get(), Bytes.data(), Bytes.size()) != 1 ||
        EVP_DigestFinal_ex(Context.get(), Digest, &DigestLength) != 1 || DigestLength != 32)
    {
        throw Failure(ResultCode::LoadFailure, "sha256 计算失败");
    }
    static constexpr char Hex[] = "0123456789abcdef";
    std::string Text;
    Text.reserve(64);
    for (unsigned int I = 0; I < DigestLength; ++I)
    {
        // Byte 0xAF becomes "a" from the shift, then "f" from the mask.
        Text += Hex[Digest[I] >> 4];
        Text += Hex[Digest[I] & 0x0F];
    }
    return Text;
}

std::string Sha256File(const std::filesystem::path& Path)
{
    std::vector<uint8_t> Bytes;
    if (!ReadFileBytes(Path, Bytes))
    {
        throw Failure(ResultCode::LoadFailure, "无法读取文件: " + WideToUtf8(Path));
    }
    return Sha256Hex(Bytes);
}
} // namespace Orvantis
