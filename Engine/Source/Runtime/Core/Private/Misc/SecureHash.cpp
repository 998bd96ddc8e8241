/*
 * Encodes bytes as hexadecimal text and computes SHA-1, MD5 and SHA-256 digests through OpenSSL's
 * EVP interface. Each hasher class owns a digest context and forwards to it: Update may be called
 * repeatedly, and Final returns the digest and readies the same object for a new message. The
 * static helpers do all of this for a single buffer. A failing digest call ends the process
 * instead of returning an error.
 */
#include "Misc/SecureHash.h"

#include <openssl/evp.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdio>
#include <cstdlib>

namespace
{
// Digits must supply sixteen characters. The high nibble goes first, so 0xAF becomes "af" with
// lower-case digits.
FString BytesToHexWith(const uint8* Bytes, std::size_t Count, const char* Digits)
{
    FString Result(Count * 2, '0');
    for (std::size_t Index = 0; Index < Count; ++Index)
    {
        Result[2 * Index] = Digits[Bytes[Index] >> 4];
        Result[2 * Index + 1] = Digits[Bytes[Index] & 0x0F];
    }
    return Result;
}

// The default provider always holds these digests, so a failing call means the process itself is broken
// (out of memory, damaged library); carrying on would hand out a wrong digest as if it were right.
[[noreturn]] void FailDigest(const char* Step)
{
    std::fprintf(stderr, "Fatal: digest %s failed\n", Step);
    std::abort();
}
} // namespace

// Sixteen bytes at a time with SSE2: callers hex whole cipher outputs, which a byte-at-a-time encoder
// would make many times slower than the cipher itself.
void WriteBytesAsHex(const uint8* Bytes, std::size_t Count, char* Out)
{
    // Out needs room for 2 * Count characters, and no terminator is written.
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::size_t Index = 0;
#if defined(__SSE2__)
    const __m128i LowNibble = _mm_set1_epi8(0x0f);
    const __m128i Nine = _mm_set1_epi8(9);
    const __m128i Zero = _mm_set1_epi8('0');
    // The gap is 65 - 48 - 10 = 7, the distance from the character after '9' to 'A'. Nibble 12
    // becomes 12 + 48 + 7 = 67, which is 'C'.
    const __m128i LetterGap = _mm_set1_epi8('A' - '0' - 10);
    auto ToAscii = [&](__m128i Nibbles)
    {
        // The comparison is signed, which is fine for nibbles since they lie in 0 to 15. It yields
        // all ones for letters, so the AND below adds the gap to those alone.
        const __m128i IsLetter = _mm_cmpgt_epi8(Nibbles, Nine);
        return _mm_add_epi8(_mm_add_epi8(Nibbles, Zero), _mm_and_si128(IsLetter, LetterGap));
    };
    for (; Index + 16 <= Count; Index += 16)
    {
        const __m128i Value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes + Index));
        // SSE2 has no per-byte shift. The 16-bit shift drags bits in from the neighbouring byte,
        // and the mask removes them.
        const __m128i High = _mm_and_si128(_mm_srli_epi16(Value, 4), LowNibble);
        const __m128i Low = _mm_and_si128(Value, LowNibble);
        // Interleaving puts each high nibble before its low one. The low half of the register
        // yields the first 16 characters, the high half the next 16.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 2 * Index), ToAscii(_mm_unpacklo_epi8(High, Low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 2 * Index + 16),
                         ToAscii(_mm_unpackhi_epi8(High, Low)));
    }
#endif
    // Handles the last 0 to 15 bytes, or the whole input when SSE2 is not available.
    for (; Index < Count; ++Index)
    {
        Out[2 * Index] = Digits[Bytes[Index] >> 4];
        Out[2 * Index + 1] = Digits[Bytes[Index] & 0x0F];
    }
}

FString BytesToHex(const uint8* Bytes, std::size_t Count)
{
    FString Result(Count * 2, '0');
    WriteBytesAsHex(Bytes, Count, Result.data());
    return Result;
}

FString BytesToHexLower(const uint8* Bytes, std::size_t Count)
{
    return BytesToHexWith(Bytes, Count, "0123456789abcdef");
}

// One EVP digest context, restarted after every Final.
class FDigestContext
{
public:
    explicit FDigestContext(const EVP_MD* InAlgorithm) : Algorithm(InAlgorithm), Context(EVP_MD_CTX_new())
    {
        if (Context == nullptr)
        {
            FailDigest("context allocation");
        }
        Restart();
    }
    ~FDigestContext() { EVP_MD_CTX_free(Context); }
    // The context is an owning raw pointer, so a copy would free it twice.
    FDigestContext(const FDigestContext&) = delete;
    FDigestContext& operator=(const FDigestContext&) = delete;

    void Update(const void* Data, std::size_t Length)
    {
        // Empty input leaves the digest unchanged and skips the call, so Data may be null when
        // Length is 0.
        if (Length > 0 && EVP_DigestUpdate(Context, Data, Length) != 1)
        {
            FailDigest("update");
        }
    }

    void Final(uint8* OutDigest, std::size_t ExpectedLength)
    {
        unsigned int Written = 0;
        // OpenSSL writes the full digest before the length is compared, so OutDigest must already
        // be large enough for the algorithm.
        if (EVP_DigestFinal_ex(Context, OutDigest, &Written) != 1 || Written != ExpectedLength)
        {
            FailDigest("final");
        }
        // A finalised EVP context cannot take more data until it is initialised again.
        Restart();
    }

private:
    void Restart()
    {
        if (EVP_DigestInit_ex(Context, Algorithm, nullptr) != 1)
        {
            FailDigest("init");
        }
    }

    const EVP_MD* Algorithm;
    EVP_MD_CTX* Context;
};

FSHA1::FSHA1() : Context(std::make_unique<FDigestContext>(EVP_sha1())) {}
// Defaulted here, where FDigestContext is complete, because std::unique_ptr needs the full type to
// delete it.
FSHA1::~FSHA1() = default;

void FSHA1::Update(const uint8* Data, std::size_t Length)
{
    Context->Update(Data, Length);
}

FSHAHash FSHA1::Final()
{
    FSHAHash Result;
    Context->Final(Result.Hash.data(), Result.Hash.size());
    return Result;
}

FSHAHash FSHA1::HashBuffer(const void* Data, std::size_t Length)
{
    FSHA1 Hasher;
    Hasher.Update(static_cast<const uint8*>(Data), Length);
    return Hasher.Final();
}

FMD5::FMD5() : Context(std::make_unique<FDigestContext>(EVP_md5())) {}
FMD5::~FMD5() = default;

void FMD5::Update(const uint8* Data, std::size_t Length)
{
    Context->Update(Data, Length);
}

FMD5Hash FMD5::Final()
{
    FMD5Hash Result;
    Context->Final(Result.Bytes.data(), Result.Bytes.size());
    return Result;
}

FMD5Hash FMD5::HashBytes(const void* Data, std::size_t Length)
{
    FMD5 Hasher;
    Hasher.Update(static_cast<const uint8*>(Data), Length);
    return Hasher.Final();
}

FString FMD5::HashAnsiString(const FString& Text)
{
    // Hashes the string's bytes as stored, without a terminator.
    return HashBytes(Text.data(), Text.size()).ToString();
}

FSHA256::FSHA256() : Context(std::make_unique<FDigestContext>(EVP_sha256())) {}
FSHA256::~FSHA256() = default;

void FSHA256::Update(const uint8* Data, std::size_t Length)
{
    Context->Update(Data, Length);
}

FSHA256Signature FSHA256::Final()
{
    FSHA256Signature Result;
    Context->Final(Result.Signature.data(), Result.Signature.size());
    return Result;
}

FSHA256Signature FSHA256::HashBuffer(const void* Data, std::size_t Length)
{
    FSHA256 Hasher;
    Hasher.Update(static_cast<const uint8*>(Data), Length);
    return Hasher.Final();
}
