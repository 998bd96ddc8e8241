// MD5, SHA-1 and SHA-256 digests, one-shot and incremental, plus hexadecimal text of bytes. Any thread;
// one hasher object must not be shared between threads.
#pragma once
#include "CoreTypes.h"

#include <array>
#include <cstddef>
#include <memory>

// Two digits per byte, high nibble first: upper case ("0-9A-F") and lower case ("0-9a-f").
FString BytesToHex(const uint8* Bytes, std::size_t Count);
FString BytesToHexLower(const uint8* Bytes, std::size_t Count);
// BytesToHex into Out (2 x Count characters, no terminator), for callers that fill a buffer of their own.
void WriteBytesAsHex(const uint8* Bytes, std::size_t Count, char* Out);

// A finished SHA-1 digest; ToString() is 40 upper-case hex digits, the form diagnostics print.
struct FSHAHash
{
    std::array<uint8, 20> Hash{};

    FString ToString() const { return BytesToHex(Hash.data(), Hash.size()); }
    bool operator==(const FSHAHash&) const = default;
};

// A finished MD5 digest; ToString() is 32 lower-case hex digits.
struct FMD5Hash
{
    std::array<uint8, 16> Bytes{};

    FString ToString() const { return BytesToHexLower(Bytes.data(), Bytes.size()); }
    bool operator==(const FMD5Hash&) const = default;
};

// A finished SHA-256 digest; ToString() is 64 lower-case hex digits.
struct FSHA256Signature
{
    std::array<uint8, 32> Signature{};

    FString ToString() const { return BytesToHexLower(Signature.data(), Signature.size()); }
    bool operator==(const FSHA256Signature&) const = default;
};

class FDigestContext;

// Incremental SHA-1: Update any number of times, then Final once; Final restarts the hasher.
class FSHA1
{
public:
    FSHA1();
    ~FSHA1();
    FSHA1(const FSHA1&) = delete;
    FSHA1& operator=(const FSHA1&) = delete;

    void Update(const uint8* Data, std::size_t Length);
    FSHAHash Final();

    static FSHAHash HashBuffer(const void* Data, std::size_t Length);

private:
    std::unique_ptr<FDigestContext> Context;
};

// Incremental MD5, same protocol as FSHA1.
class FMD5
{
public:
    FMD5();
    ~FMD5();
    FMD5(const FMD5&) = delete;
    FMD5& operator=(const FMD5&) = delete;

    void Update(const uint8* Data, std::size_t Length);
    FMD5Hash Final();

    static FMD5Hash HashBytes(const void* Data, std::size_t Length);
    // The digest of the text's UTF-8 bytes as 32 lower-case hex digits.
    static FString HashAnsiString(const FString& Text);

private:
    std::unique_ptr<FDigestContext> Context;
};

// Incremental SHA-256, same protocol as FSHA1.
class FSHA256
{
public:
    FSHA256();
    ~FSHA256();
    FSHA256(const FSHA256&) = delete;
    FSHA256& operator=(const FSHA256&) = delete;

    void Update(const uint8* Data, std::size_t Length);
    FSHA256Signature Final();

    static FSHA256Signature HashBuffer(const void* Data, std::size_t Length);

private:
    std::unique_ptr<FDigestContext> Context;
};
