#include "Misc/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Base64, EncodesBytesWithPadding)
{
    struct FCase
    {
        std::vector<uint8> Bytes;
        const char* Text;
    };
    // RFC 4648 section 10 vectors, plus bytes that use the last two alphabet characters and zero bytes.
    const FCase Cases[] = {{{}, ""},
                           {{'f'}, "Zg=="},
                           {{'f', 'o'}, "Zm8="},
                           {{'f', 'o', 'o'}, "Zm9v"},
                           {{'f', 'o', 'o', 'b'}, "Zm9vYg=="},
                           {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
                           {{0x00, 0xFF, 0x10}, "AP8Q"},
                           {{0xFB, 0xFF}, "+/8="}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Text);
        EXPECT_EQ(FBase64::Encode(Case.Bytes), Case.Text);
        std::vector<uint8> Decoded = {0x42};
        ASSERT_TRUE(FBase64::Decode(Case.Text, Decoded));
        EXPECT_EQ(Decoded, Case.Bytes);
    }
}

TEST(Base64, TextRoundTripKeepsUtf8AndZeroBytes)
{
    const std::string Text = std::string("价格\0é", 9);
    const FString Encoded = FBase64::Encode(Text);
    FString Decoded;
    ASSERT_TRUE(FBase64::Decode(Encoded, Decoded));
    EXPECT_EQ(Decoded, Text);
}

TEST(Base64, RejectsMalformedText)
{
    const char* Cases[] = {
        "Zg",       // unpadded
        "Zg=",      // length not a multiple of four
        "Zm9v\n",   // line break
        "Zm 9",     // space
        "Zm9-",     // URL-safe alphabet is not accepted
        "Z===",     // three padding characters
        "====",     // padding only
        "Zg==Zm9v", // padding before the end
        "Z=g=",     // padding inside a quad
        "=Zm9",     // padding first
        "Zm9\x80",  // byte outside ASCII
    };
    for (const char* Text : Cases)
    {
        SCOPED_TRACE(Text);
        std::vector<uint8> Bytes = {1, 2, 3};
        EXPECT_FALSE(FBase64::Decode(Text, Bytes));
        EXPECT_TRUE(Bytes.empty());
        FString Decoded = "stale";
        EXPECT_FALSE(FBase64::Decode(Text, Decoded));
        EXPECT_TRUE(Decoded.empty());
    }
}

TEST(Base64, DecodesThirtyTwoByteKeyText)
{
    std::vector<uint8> Key(32);
    for (std::size_t Index = 0; Index < Key.size(); ++Index)
    {
        Key[Index] = static_cast<uint8>(Index * 7 + 1);
    }
    const FString Text = FBase64::Encode(Key);
    EXPECT_EQ(Text.size(), 44u);
    std::vector<uint8> Decoded;
    ASSERT_TRUE(FBase64::Decode(Text, Decoded));
    EXPECT_EQ(Decoded, Key);
}
