/*
 * Checks the MD5, SHA-1 and SHA-256 hashers and the hex formatters against fixed answers. One
 * table of inputs and expected digest texts feeds the one-shot test, while the split and restart
 * tests pick rows from it by index, so the order of its rows matters. The remaining tests reuse a
 * hasher after Final, compare raw digest bytes with their text, and check the two hex formatters
 * against each other.
 */
#include "Misc/SecureHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <string>

namespace
{
// The texts follow each ToString: lower case for MD5 and SHA-256, upper case for SHA-1. The
// comparison is exact, so a digest in the wrong case fails.
struct FDigestCase
{
    const char* Name;
    std::string Input;
    const char* MD5;
    const char* SHA1;
    const char* SHA256;
};

// Published test vectors (RFC 1321, FIPS 180-2 examples); the non-ASCII row was taken from an
// independent implementation over the same UTF-8 bytes.
const FDigestCase DigestCases[] = {
    {"empty", "", "d41d8cd98f00b204e9800998ecf8427e", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72", "A9993E364706816ABA3E25717850C26C9CD0D89D",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"million a", std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
     "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// The pointer lasts only as long as Text; a temporary made from a literal lives until the end of
// the calling statement.
const uint8* BytesOf(const std::string& Text)
{
    return reinterpret_cast<const uint8*>(Text.data());
}
} // namespace

TEST(SecureHash, OneShotDigestsMatchKnownVectors)
{
    for (const FDigestCase& Case : DigestCases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(FMD5::HashBytes(Case.Input.data(), Case.Input.size()).ToString(), Case.MD5);
        EXPECT_EQ(FMD5::HashAnsiString(Case.Input), Case.MD5);
        EXPECT_EQ(FSHA1::HashBuffer(Case.Input.data(), Case.Input.size()).ToString(), Case.SHA1);
        EXPECT_EQ(FSHA256::HashBuffer(Case.Input.data(), Case.Input.size()).ToString(), Case.SHA256);
    }
}

TEST(SecureHash, Md5OfNonAsciiTextCoversAllUtf8Bytes)
{
    EXPECT_EQ(FMD5::HashAnsiString("价格 é"), "1e1831d4d3a1dd33517c37da9c85c983");
}

TEST(SecureHash, IncrementalUpdatesEqualOneShotWhateverTheSplit)
{
    const std::string& Input = DigestCases[2].Input;
    // All three hashes work on 64-byte blocks, so 63, 64 and 65 end the first update just before,
    // on and just past a block edge. 0 and Input.size() make one of the two updates empty.
    const std::size_t Splits[] = {0, 1, 63, 64, 65, 500000, Input.size()};
    for (std::size_t Split : Splits)
    {
        SCOPED_TRACE(Split);
        FSHA1 Sha1;
        FSHA256 Sha256;
        FMD5 Md5;
        Sha1.Update(BytesOf(Input), Split);
        Sha1.Update(BytesOf(Input) + Split, Input.size() - Split);
        Sha256.Update(BytesOf(Input), Split);
        Sha256.Update(BytesOf(Input) + Split, Input.size() - Split);
        Md5.Update(BytesOf(Input), Split);
        Md5.Update(BytesOf(Input) + Split, Input.size() - Split);
        EXPECT_EQ(Sha1.Final().ToString(), DigestCases[2].SHA1);
        EXPECT_EQ(Sha256.Final().ToString(), DigestCases[2].SHA256);
        EXPECT_EQ(Md5.Final().ToString(), DigestCases[2].MD5);
    }
}

TEST(SecureHash, FinalRestartsTheHasher)
{
    FSHA256 Hasher;
    Hasher.Update(BytesOf("ignored"), 7);
    Hasher.Final();
    Hasher.Update(BytesOf("abc"), 3);
    EXPECT_EQ(Hasher.Final().ToString(), DigestCases[1].SHA256);
    // Nothing was added since the last Final, so this must be the digest of the empty message, row
    // 0.
    EXPECT_EQ(Hasher.Final().ToString(), DigestCases[0].SHA256);
}

TEST(SecureHash, DigestBytesAgreeWithTheirText)
{
    const FSHAHash Hash = FSHA1::HashBuffer("abc", 3);
    EXPECT_EQ(Hash.Hash[0], 0xA9);
    EXPECT_EQ(Hash.Hash[19], 0x9D);
    EXPECT_EQ(Hash, FSHA1::HashBuffer("abc", 3));
    EXPECT_FALSE(Hash == FSHA1::HashBuffer("abd", 3));
}

TEST(BytesToHex, WritesHighNibbleFirstInTheRequestedCase)
{
    const uint8 Bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
    EXPECT_EQ(BytesToHex(Bytes, 4), "000FA5FF");
    EXPECT_EQ(BytesToHexLower(Bytes, 4), "000fa5ff");
    EXPECT_EQ(BytesToHex(Bytes, 0), "");
    // Every byte value, through the sixteen-at-a-time path and its scalar tail.
    uint8 All[259];
    // 7 is odd, so the first 256 steps give each byte value once modulo 256. 259 is 16 * 16 + 3,
    // which leaves three bytes for the tail.
    for (int32 Index = 0; Index < 259; ++Index)
        All[Index] = uint8(Index * 7 + 3);
    FString Upper = BytesToHexLower(All, 259);
    std::transform(Upper.begin(), Upper.end(), Upper.begin(), [](char C) { return char(std::toupper(C)); });
    EXPECT_EQ(BytesToHex(All, 259), Upper);
}
