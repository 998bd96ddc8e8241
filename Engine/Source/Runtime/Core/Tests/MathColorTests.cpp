/*
 * Checks conversion between 8-bit sRGB colours and linear float colours, along with HSV, hex text,
 * byte layout and printing. Decoding is compared with a reference curve computed here in double
 * precision, and encoding is probed with inputs placed between two codes to show how each function
 * rounds. Two encoders are covered: ToFColor, which floors, and ToFColorSRGB, which rounds to
 * nearest. A round trip over the 256 byte values then ties decoding to both of them.
 */
#include "Math/Color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
// The curve is a straight line up to 0.04045 and a power curve above it; alpha does not go through
// it.
double ReferenceSRGBToLinear(int32 Code)
{
    const double C = Code / 255.0;
    return C <= 0.04045 ? C / 12.92 : std::pow((C + 0.055) / 1.055, 2.4);
}

// Linear value whose sRGB encoding is exactly Encoded / 255.
float LinearForSRGB(double Encoded)
{
    // Encoded may be fractional, unlike the integer code above, so a test can aim at 100.6 and see
    // which way it is quantised.
    const double C = Encoded / 255.0;
    return float(C <= 0.04045 ? C / 12.92 : std::pow((C + 0.055) / 1.055, 2.4));
}
} // namespace

TEST(LinearColor, SRGBTableMatchesTheCurve)
{
    // The comparison is exact: an entry must be the double result rounded once to float.
    for (int32 Code = 0; Code < 256; ++Code)
        EXPECT_EQ(FLinearColor::sRGBToLinearTable[Code], float(ReferenceSRGBToLinear(Code))) << Code;
    EXPECT_EQ(FLinearColor::sRGBToLinearTable[0], 0.0f);
    EXPECT_EQ(FLinearColor::sRGBToLinearTable[255], 1.0f);
}

TEST(LinearColor, DecodesFColorThroughTheTableWithLinearAlpha)
{
    const FLinearColor Color(FColor(128, 10, 255, 51));
    EXPECT_EQ(Color.R, FLinearColor::sRGBToLinearTable[128]);
    EXPECT_NEAR(Color.R, 0.2158605, 1e-7);         // published value of code 128
    // 10 / 255 is about 0.0392, below 0.04045, so the straight part of the curve applies.
    EXPECT_EQ(Color.G, float(10 / 255.0 / 12.92)); // linear segment of the curve
    EXPECT_EQ(Color.B, 1.0f);
    // Alpha is only divided by 255: 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(Color.A, 0.2f);
    EXPECT_EQ(FLinearColor::FromSRGBColor(FColor(128, 10, 255, 51)), Color);
    // No curve is applied here: 128 becomes about 0.502, against about 0.216 when decoded as sRGB.
    EXPECT_EQ(FColor(128, 10, 255, 51).ReinterpretAsLinear(),
              FLinearColor(128 / 255.0f, 10 / 255.0f, 1.0f, 0.2f));
}

TEST(LinearColor, ToFColorQuantisesWithFloorOf255Point999)
{
    struct FCase
    {
        const char* Name;
        FLinearColor Color;
        bool bSRGB;
        FColor Expected;
    };
    // NaN fails ordered comparisons, so its result depends on how the clamp is written; the last
    // case fixes it at 255.
    const float NaN = std::nanf("");
    // Alpha skips the curve even when bSRGB is set: 0.5 * 255.999 = 127.9995, which floors to 127,
    // while the colour channels give 188.
    const FCase Cases[] = {
        // sRGB(0.5) = 0.735357; 0.735357 * 255.999 = 188.25.
        {"mid grey through the curve", {0.5f, 0.5f, 0.5f, 0.5f}, true, {188, 188, 188, 127}},
        {"mid grey linear", {0.5f, 0.5f, 0.5f, 0.5f}, false, {127, 127, 127, 127}},
        {"clamped below and above", {-1.0f, 2.0f, 1.0f, 7.0f}, true, {0, 255, 255, 255}},
        // On the linear segment: 0.003 * 12.92 * 255.999 = 9.92.
        {"linear segment of the curve", {0.003f, 0.0f, 0.0f, 1.0f}, true, {9, 0, 0, 255}},
        // sRGB value 100.6/255 quantises to 100.6 * 255.999/255 = 100.994: floor keeps 100.
        {"floor, not round", {LinearForSRGB(100.6), 0.0f, 0.0f, 1.0f}, true, {100, 0, 0, 255}},
        {"NaN clamps to the top", {NaN, 0.0f, 0.0f, 1.0f}, false, {255, 0, 0, 255}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_EQ(Case.Color.ToFColor(Case.bSRGB), Case.Expected);
    }
}

TEST(LinearColor, ToFColorSRGBRoundsToTheNearestCode)
{
    // Here alpha 0.5 gives 127.5 and rounds up to 128, where ToFColor gives 127. The red and green
    // inputs sit on either side of a half step, so 100.7 becomes 101 and 100.3 becomes 100.
    EXPECT_EQ(FLinearColor(LinearForSRGB(100.7), LinearForSRGB(100.3), 0.5f, 0.5f).ToFColorSRGB(),
              FColor(101, 100, 188, 128));
    EXPECT_EQ(FLinearColor(-1.0f, 2.0f, 1.0f, 0.0f).ToFColorSRGB(), FColor(0, 255, 255, 0));
}

TEST(LinearColor, EveryByteSurvivesDecodeAndEncode)
{
    for (int32 Code = 0; Code < 256; ++Code)
    {
        const uint8 Byte = uint8(Code);
        const FLinearColor Linear(FColor(Byte, Byte, Byte, Byte));
        // Flooring still returns the same code because scaling by 255.999 lands slightly above it:
        // code 100 becomes about 100.39, which leaves room for float error.
        EXPECT_EQ(Linear.ToFColor(true), FColor(Byte, Byte, Byte, Byte)) << Code;
        EXPECT_EQ(Linear.ToFColorSRGB(), FColor(Byte, Byte, Byte, Byte)) << Code;
    }
}

TEST(LinearColor, ConvertsToAndFromHSV)
{
    struct FCase
    {
        const char* Name;
        FLinearColor Rgb;
        FLinearColor Hsv;
    };
    // Hue in degrees, saturation and value are stored in R, G and B, and alpha passes through. For
    // (1, 0, 0.5) the hue is 60 * (0 - 0.5) = -30, which wraps to 330. For (2, 1, 1) the value is
    // 2 and the saturation (2 - 1) / 2 = 0.5, so values above one are not clamped.
    const FCase Cases[] = {
        {"red", {1, 0, 0, 1}, {0, 1, 1, 1}},
        {"green", {0, 1, 0, 0.5f}, {120, 1, 1, 0.5f}},
        {"blue", {0, 0, 1, 1}, {240, 1, 1, 1}},
        {"magenta", {1, 0, 1, 1}, {300, 1, 1, 1}},
        {"red towards blue wraps below 360", {1, 0, 0.5f, 1}, {330, 1, 1, 1}},
        {"grey has no hue", {0.5f, 0.5f, 0.5f, 1}, {0, 0, 0.5f, 1}},
        {"black has no saturation", {0, 0, 0, 1}, {0, 0, 0, 1}},
        {"above one", {2, 1, 1, 1}, {0, 0.5f, 2, 1}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        EXPECT_TRUE(Case.Rgb.LinearRGBToHSV().Equals(Case.Hsv, 1e-5f))
            << Case.Rgb.LinearRGBToHSV().ToString();
        EXPECT_TRUE(Case.Hsv.HSVToLinearRGB().Equals(Case.Rgb, 1e-5f))
            << Case.Hsv.HSVToLinearRGB().ToString();
    }
}

TEST(LinearColor, HSVWrapsHuesOutsideZeroTo360)
{
    const FLinearColor Magenta(1, 0, 1, 1);
    // -60 + 360 and 660 - 360 both give 300, the hue of magenta, and 360 is the same as 0, red.
    EXPECT_TRUE(FLinearColor(-60, 1, 1, 1).HSVToLinearRGB().Equals(Magenta));
    EXPECT_TRUE(FLinearColor(660, 1, 1, 1).HSVToLinearRGB().Equals(Magenta));
    EXPECT_TRUE(FLinearColor(360, 1, 1, 1).HSVToLinearRGB().Equals(FLinearColor(1, 0, 0, 1)));
}

TEST(Color, StoresBytesInBGRAOrder)
{
    const FColor Color(0x11, 0x22, 0x33, 0x44);
    unsigned char Bytes[4];
    // The constructor takes red first, but blue is first in memory, so code that copies raw bytes
    // must expect that order.
    std::memcpy(Bytes, &Color, 4);
    EXPECT_EQ(Bytes[0], 0x33);
    EXPECT_EQ(Bytes[1], 0x22);
    EXPECT_EQ(Bytes[2], 0x11);
    EXPECT_EQ(Bytes[3], 0x44);
    // Read as a little-endian word, the same bytes give alpha, red, green, blue from the top byte
    // down.
    EXPECT_EQ(Color.DWColor(), 0x44112233u);
}

TEST(Color, WritesAndParsesHex)
{
    // The text order is red, green, blue, alpha, unlike memory, and 0x01 keeps its leading zero.
    EXPECT_EQ(FColor(0x01, 0xAB, 0xCD, 0xEF).ToHex(), "01ABCDEF");
    EXPECT_EQ(FColor(0, 0, 0, 0).ToHex(), "00000000");

    struct FCase
    {
        const char* Text;
        FColor Expected;
    };
    // Three digits are doubled, so F80 means FF8800, and a missing alpha becomes FF. An
    // unsupported length gives zero in the four channels, alpha included. Characters that are not
    // hex digits count as zero: zz10G0 reads as 00, 10, 00. Only one leading # is dropped, so
    // ##F80 leaves four characters and fails.
    const FCase Cases[] = {
        {"#F80", {0xFF, 0x88, 0x00, 0xFF}},
        {"F80", {0xFF, 0x88, 0x00, 0xFF}},
        {"ff8800", {0xFF, 0x88, 0x00, 0xFF}},
        {"#FF880080", {0xFF, 0x88, 0x00, 0x80}},
        {"12345", {0, 0, 0, 0}},
        {"#", {0, 0, 0, 0}},
        {"", {0, 0, 0, 0}},
        {"zz10G0", {0x00, 0x10, 0x00, 0xFF}},
        {"##F80", {0, 0, 0, 0}},
        {"01abcdef", {0x01, 0xAB, 0xCD, 0xEF}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Text);
        EXPECT_EQ(FColor::FromHex(Case.Text), Case.Expected);
    }
}

TEST(Color, PrintsForLogs)
{
    EXPECT_EQ(FColor(1, 2, 3, 4).ToString(), "(R=1,G=2,B=3,A=4)");
    EXPECT_EQ(FLinearColor(0.5f, 1, 0, 0.25f).ToString(), "(R=0.500000,G=1.000000,B=0.000000,A=0.250000)");
    // The test printer shows nine significant digits, enough to tell neighbouring floats apart,
    // where ToString stops at six decimals.
    EXPECT_EQ(::testing::PrintToString(FLinearColor(0.1f, 0, 0, 1)), "(R=0.100000001, G=0, B=0, A=1)");
}
