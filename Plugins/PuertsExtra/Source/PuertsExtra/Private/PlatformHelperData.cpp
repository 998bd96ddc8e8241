// The machine and data functions of UPlatformHelper.
#include "PlatformHelper.h"

#include "PuertsExtraLog.h"

#include "HAL/PlatformMachine.h"
#include "Misc/Base64.h"
#include "Misc/Compression.h"
#include "Misc/SecureHash.h"
#include "RHI.h"
#include "String/StringUtils.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
// The cipher's block size in bytes. The chunk buffer in AESEncrypt has to stay a multiple of it.
constexpr size_t AesBlock = 16;
// zlib's deflate never shrinks data by more than this factor, so a larger announced size cannot be
// honest.
constexpr int64 MaxZlibRatio = 1032;
// A larger announced text would stall the frame and take gigabytes before zlib could say the stream
// is short; a script string cannot hold much more anyway.
constexpr int64 MaxUnzipBytes = int64(256) << 20;

std::array<uint8, 32> MakeKey(const FString& Password)
{
    // The password's bytes are the key as they stand: a shorter one is filled with zeros, and
    // bytes after the 32nd have no effect. AESEncrypt and AESDecrypt both build their key here, so
    // a change makes existing ciphertext unreadable.
    std::array<uint8, 32> Key{};
    std::memcpy(Key.data(), Password.data(), std::min(Password.size(), Key.size()));
    return Key;
}

void ZeroFillToBlocks(std::vector<uint8>& Bytes)
{
    // Rounds up to whole blocks: 17 bytes become (17 + 15) / 16 * 16 = 32, while 16 stay 16 and 0
    // stay 0.
    Bytes.resize((Bytes.size() + AesBlock - 1) / AesBlock * AesBlock, 0);
}

// AES-256 in ECB mode over whole blocks, no padding: each block on its own.
bool RunAes(const std::array<uint8, 32>& Key, bool bEncrypt, std::vector<uint8>& InOutBytes)
{
    if (InOutBytes.empty())
    {
        return true;
    }
    // The deleter frees the context on each return path, including the early ones.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> Context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    // Padding must be off before data is passed in. Left on, OpenSSL would expect padding bytes at
    // the end of the last block when deciphering, and the zero-filled text has none.
    if (!Context ||
        EVP_CipherInit_ex(Context.get(), EVP_aes_256_ecb(), nullptr, Key.data(), nullptr, bEncrypt ? 1 : 0) !=
            1 ||
        EVP_CIPHER_CTX_set_padding(Context.get(), 0) != 1)
    {
        return false;
    }
    // One spare block, since an update may write up to a block more than it was given.
    std::vector<uint8> Output(InOutBytes.size() + AesBlock);
    int Written = 0;
    int Final = 0;
    if (EVP_CipherUpdate(Context.get(), Output.data(), &Written, InOutBytes.data(),
                         static_cast<int>(InOutBytes.size())) != 1 ||
        EVP_CipherFinal_ex(Context.get(), Output.data() + Written, &Final) != 1)
    {
        return false;
    }
    // Cut to the bytes really produced. The caller's buffer is replaced only after success and
    // keeps its input on failure.
    Output.resize(static_cast<size_t>(Written + Final));
    InOutBytes = std::move(Output);
    return true;
}

FString TextUpToFirstZero(const uint8* Data, size_t Size)
{
    // Drops the zeros that filled the last block: "ab" followed by 14 zeros comes back as "ab".
    // Without a zero the full range is taken, and a text with a zero byte of its own ends there.
    const uint8* End = std::find(Data, Data + Size, uint8(0));
    return FString(reinterpret_cast<const char*>(Data), static_cast<size_t>(End - Data));
}
} // namespace

FString UPlatformHelper::GetIP()
{
    std::vector<FNetworkAdapterInfo> Adapters;
    // A failed listing gives an empty string.
    return FPlatformMachine::ListNetworkAdapters(Adapters) ? FPlatformMachine::SelectAdapterAddress(Adapters)
                                                           : FString();
}

FString UPlatformHelper::GetMachineID()
{
    // The ID is the joined text itself, so another order or separator changes what a machine
    // reports.
    return FPlatformMachine::GetLoginId() + " | " + FPlatformMachine::GetCPUBrand() + " | " + GRHIAdapterName;
}

FString UPlatformHelper::GetMD5(FString InContent)
{
    // Hashes the bytes as stored, without a closing zero.
    return FMD5::HashBytes(InContent.data(), InContent.size()).ToString();
}

FString UPlatformHelper::GetTimeStr(const FDateTime& InTime, FString InFormat)
{
    return InTime.ToString(InFormat);
}

FString UPlatformHelper::AESEncrypt(FString InContent, FString InPassword)
{
    const uint8* Text = reinterpret_cast<const uint8*>(InContent.data());
    // An empty password means plain hex without encryption or filling, so the result is exactly
    // twice the text's length. AESDecrypt makes the same distinction.
    if (InPassword.empty())
    {
        return BytesToHex(Text, InContent.size());
    }
    // Enciphered a chunk at a time straight into the hex text, so no copy of the whole text is made.
    const std::array<uint8, 32> Key = MakeKey(InPassword);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> Context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    // Padding is off because the tail block is filled with zeros by hand below.
    if (!Context || EVP_EncryptInit_ex(Context.get(), EVP_aes_256_ecb(), nullptr, Key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(Context.get(), 0) != 1)
    {
        return FString();
    }
    // A text of 20 bytes has 16 in whole blocks and 32 once padded, which gives 64 hex digits. For
    // a multiple of 16 both values agree and there is no tail; for an empty text the loop does not
    // run.
    const size_t WholeBlocks = InContent.size() / AesBlock * AesBlock;
    const size_t Padded = (InContent.size() + AesBlock - 1) / AesBlock * AesBlock;
    FString Hex;
    Hex.reserve(Padded * 2);
    // 4096 is a multiple of the block size, so no block is split between chunks. Each update
    // therefore returns all its output at once, and no final call is needed.
    uint8 Chunk[4096];
    char HexChunk[2 * sizeof(Chunk)];
    for (size_t Offset = 0; Offset < Padded; Offset += sizeof(Chunk))
    {
        size_t Count = std::min(sizeof(Chunk), Padded - Offset);
        const uint8* Source = Text + Offset;
        uint8 Tail[AesBlock] = {};
        // True just for the chunk that holds a partial block. With 4100 bytes the first chunk
        // takes 4096 and goes to the other branch; the second has no whole block, and its tail
        // holds 4 bytes and 12 zeros.
        if (Offset + Count > WholeBlocks)
        {
            // The last chunk: whole blocks first, then the zero-filled tail block.
            const size_t Whole = WholeBlocks - Offset;
            int Written = 0;
            if (Whole > 0 &&
                EVP_EncryptUpdate(Context.get(), Chunk, &Written, Source, static_cast<int>(Whole)) != 1)
            {
                return FString();
            }
            std::memcpy(Tail, Text + WholeBlocks, InContent.size() - WholeBlocks);
            // Written after the whole blocks in Chunk, so both parts are turned into hex in one
            // go.
            if (EVP_EncryptUpdate(Context.get(), Chunk + Whole, &Written, Tail, static_cast<int>(AesBlock)) !=
                1)
            {
                return FString();
            }
            Count = Whole + AesBlock;
        }
        else
        {
            int Written = 0;
            if (EVP_EncryptUpdate(Context.get(), Chunk, &Written, Source, static_cast<int>(Count)) != 1)
            {
                return FString();
            }
        }
        // Appended from a small buffer that stays in cache, so the text is written once, not zeroed first.
        WriteBytesAsHex(Chunk, Count, HexChunk);
        Hex.append(HexChunk, 2 * Count);
    }
    return Hex;
}

FString UPlatformHelper::AESDecrypt(FString InContent, FString InPassword)
{
    // Two digits make one byte, so an odd length cannot be complete hex text.
    if (InContent.size() % 2 != 0)
    {
        return FString();
    }
    std::vector<uint8> Bytes;
    Bytes.reserve(InContent.size() / 2);
    for (size_t Index = 0; Index < InContent.size(); Index += 2)
    {
        // A pair reads up to its first non-digit: "4x" is 4, "x4" is 0.
        int32 Value = 0;
        for (size_t Digit = Index; Digit < Index + 2; ++Digit)
        {
            const int32 DigitValue = StringUtils::HexDigitValue(InContent[Digit]);
            if (DigitValue < 0)
            {
                break;
            }
            // The first digit is the high half: "1f" gives 1 * 16 + 15 = 31.
            Value = Value * 16 + DigitValue;
        }
        Bytes.push_back(static_cast<uint8>(Value));
    }
    if (!InPassword.empty())
    {
        // The cipher takes whole blocks, and with padding off a partial one would make the final
        // step fail.
        ZeroFillToBlocks(Bytes);
        if (!RunAes(MakeKey(InPassword), false, Bytes))
        {
            return FString();
        }
    }
    // Applies to plain hex as well, so a zero byte ends the text even without a password.
    return TextUpToFirstZero(Bytes.data(), Bytes.size());
}

FString UPlatformHelper::DataToBase64(const std::vector<uint8>& InContent)
{
    return FBase64::Encode(InContent);
}

std::vector<uint8> UPlatformHelper::Base64ToData(FString InContent)
{
    std::vector<uint8> Bytes;
    if (!FBase64::Decode(InContent, Bytes))
    {
        // A failed decode may leave some bytes behind; the caller gets none instead of a part.
        Bytes.clear();
    }
    return Bytes;
}

FString UPlatformHelper::Zip(FString InContent)
{
    // The size has to fit the int32 used by the header and the compressor. An empty text gives an
    // empty string, which Unzip also turns into an empty string.
    if (InContent.empty() || InContent.size() > static_cast<size_t>(std::numeric_limits<int32>::max()))
    {
        return FString();
    }
    const int32 Size = static_cast<int32>(InContent.size());
    int32 Bound = FCompression::CompressMemoryBound(NAME_Zlib, Size);
    if (Bound <= 0)
    {
        return FString();
    }
    // Room for the 4-byte size header followed by the worst-case stream.
    std::vector<uint8> Buffer(4 + static_cast<size_t>(Bound));
    for (int32 Byte = 0; Byte < 4; ++Byte)
    {
        // Stores the unpacked size with the lowest byte first, whatever the machine's byte order:
        // 300 becomes 44, 1, 0, 0. Unzip relies on this layout to size its buffer.
        Buffer[static_cast<size_t>(Byte)] = static_cast<uint8>(static_cast<uint32>(Size) >> (8 * Byte));
    }
    // Bound goes in as the capacity and comes out as the compressed length, which is why the
    // buffer is cut to it afterwards.
    if (!FCompression::CompressMemory(NAME_Zlib, Buffer.data() + 4, Bound, InContent.data(), Size))
    {
        return FString();
    }
    Buffer.resize(4 + static_cast<size_t>(Bound));
    return FBase64::Encode(Buffer);
}

FString UPlatformHelper::Unzip(FString InContent)
{
    std::vector<uint8> Bytes;
    // Fewer than 4 bytes cannot hold the size header.
    if (!FBase64::Decode(InContent, Bytes) || Bytes.size() < 4)
    {
        return FString();
    }
    // Reverses the header: 44 | 1 << 8 gives 300. The bytes are widened to unsigned before the
    // shift, so the top one cannot overflow a signed int; a size with its highest bit set turns
    // negative and is refused below.
    const int32 Size =
        static_cast<int32>(static_cast<uint32>(Bytes[0]) | static_cast<uint32>(Bytes[1]) << 8 |
                           static_cast<uint32>(Bytes[2]) << 16 | static_cast<uint32>(Bytes[3]) << 24);
    const int64 StreamSize = static_cast<int64>(Bytes.size()) - 4;
    // Checked before any memory is reserved. A 10-byte stream may announce at most 10320 bytes,
    // and the product is computed in 64 bits so that it cannot overflow.
    if (Size <= 0 || StreamSize <= 0 || static_cast<int64>(Size) > MaxZlibRatio * StreamSize)
    {
        return FString();
    }
    if (static_cast<int64>(Size) > MaxUnzipBytes)
    {
        UE_LOG(LogPuertsExtra, Warning,
               "Unzip: %d bytes announced, more than the %lld allowed; nothing unpacked", Size,
               static_cast<long long>(MaxUnzipBytes));
        return FString();
    }
    std::vector<uint8> Text(static_cast<size_t>(Size), 0);
    // The announced size is passed as the size to unpack; if unpacking fails, the buffer is
    // discarded and no partial text is returned.
    if (!FCompression::UncompressMemory(NAME_Zlib, Text.data(), Size, Bytes.data() + 4,
                                        static_cast<int32>(StreamSize)))
    {
        return FString();
    }
    // A zero byte inside the original text ends the result there, although Zip packed the whole of
    // it.
    return TextUpToFirstZero(Text.data(), Text.size());
}
