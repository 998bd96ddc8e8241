/*
 * Checks the conversion between linear colours and raw pixel bytes for the supported formats,
 * along with their byte sizes and enum numbers. The round trip test encodes a colour and decodes
 * it with the same format and sRGB flag, which alone would miss a channel swap made in both
 * directions. The byte order test covers that by looking at the encoded bytes directly.
 */
#include "PixelConversion.h"

#include "Math/Float16.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(PixelFormat, RoundTripsThroughLinearColour)
{
    struct FCase
    {
        const char* Name;
        EPixelFormat Format;
        bool bSRGB;
        FLinearColor Color;
        float Tolerance; // 8-bit rows quantise to 1/255 of the encoded value
    };
    // The float rows allow no error because their values fit the format: 0.5, 2 and -1 are exact
    // as halves, and 123456.75 needs fewer than 24 significant bits. The sRGB row is looser than
    // 1/255, about 0.0039, since one byte step near linear 0.5 is already about 0.006 once
    // decoded.
    const FCase Cases[] = {
        {"bgra linear", PF_B8G8R8A8, false, {1.f, 0.f, 0.2f, 1.f}, 1.f / 255.f},
        {"bgra srgb", PF_B8G8R8A8, true, {0.5f, 0.25f, 0.f, 0.5f}, 0.01f},
        {"rgba linear", PF_R8G8B8A8, false, {0.f, 1.f, 0.6f, 0.f}, 1.f / 255.f},
        {"half", PF_FloatRGBA, false, {0.5f, 2.f, -1.f, 1.f}, 0.f},
        {"float", PF_A32B32G32R32F, false, {0.1f, 100.f, -3.5f, 0.25f}, 0.f},
        // One channel keeps red exactly (depths run to millions); the rest reads as 0, 0, 1.
        {"single float", PF_R32_FLOAT, false, {123456.75f, 0.f, 0.f, 1.f}, 0.f},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Sixteen bytes hold the widest format in the table, four 32-bit floats. Narrower formats
        // use the front of the buffer.
        uint8 Pixel[16] = {};
        EncodeLinearToPixel(Case.Color, Case.Format, Case.bSRGB, Pixel);
        const FLinearColor Back = DecodePixelToLinear(Pixel, Case.Format, Case.bSRGB);
        EXPECT_NEAR(Back.R, Case.Color.R, Case.Tolerance);
        EXPECT_NEAR(Back.G, Case.Color.G, Case.Tolerance);
        EXPECT_NEAR(Back.B, Case.Color.B, Case.Tolerance);
        EXPECT_NEAR(Back.A, Case.Color.A, Case.Tolerance);
    }
}

TEST(PixelFormat, ByteOrderOfEightBitFormats)
{
    uint8 Bgra[4] = {};
    EncodeLinearToPixel({1.f, 0.f, 0.f, 1.f}, PF_B8G8R8A8, false, Bgra);
    // Pure red makes the order visible: blue is byte 0 and stays 0, while red is byte 2 and
    // becomes 255. The RGBA case below is the mirror image.
    EXPECT_EQ(Bgra[0], 0);
    EXPECT_EQ(Bgra[2], 255);
    uint8 Rgba[4] = {};
    EncodeLinearToPixel({1.f, 0.f, 0.f, 1.f}, PF_R8G8B8A8, false, Rgba);
    EXPECT_EQ(Rgba[0], 255);
    EXPECT_EQ(Rgba[2], 0);
    uint16 Half[4] = {};
    EncodeLinearToPixel({0.5f, 0.5f, 1.f, 0.5f}, PF_FloatRGBA, false, reinterpret_cast<uint8*>(Half));
    // In half precision 0x3800 has a stored exponent of 14 with a bias of 15, so it is 2^-1 = 0.5.
    // 0x3C00 has exponent 15 and is 1.0, found at index 2 because blue is the third channel.
    EXPECT_EQ(Half[0], 0x3800);
    EXPECT_EQ(Half[2], 0x3C00);
}

TEST(PixelFormat, NumbersSeenInLogsAndBufferSizes)
{
    // Logs and the export's layouts name formats 2 and 10 by number.
    EXPECT_EQ(static_cast<int>(PF_B8G8R8A8), 2);
    EXPECT_EQ(static_cast<int>(PF_FloatRGBA), 10);
    EXPECT_EQ(GetPixelFormatBytes(PF_B8G8R8A8), 4);
    EXPECT_EQ(GetPixelFormatBytes(PF_FloatRGBA), 8);
    EXPECT_EQ(GetPixelFormatBytes(PF_A32B32G32R32F), 16);
    EXPECT_EQ(GetPixelFormatBytes(PF_R32_FLOAT), 4);
    // An unknown format has size 0, so a buffer sized from it comes out empty.
    EXPECT_EQ(GetPixelFormatBytes(PF_Unknown), 0);
}
