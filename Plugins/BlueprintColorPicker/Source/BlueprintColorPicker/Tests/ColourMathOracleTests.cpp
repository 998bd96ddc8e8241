// The colour maths the picker relies on, against tables from an independent implementation (Python's
// colorsys and the IEC sRGB formulas), generated at build time.
#include "ColourOracle.h"
#include "Math/Color.h"

#include <gtest/gtest.h>

// Hue comes back in the R channel in degrees, while the table stores it as a fraction of a turn,
// so it is divided by 360: 120 degrees is compared as 0.3333.
TEST(ColourMathOracle, LinearRgbToHsvMatchesColorsys)
{
    for (const FColourOracleRow& Row : ColourOracle)
    {
        const FLinearColor Hsv =
            FLinearColor(float(Row.R), float(Row.G), float(Row.B), 0.5f).LinearRGBToHSV();
        EXPECT_NEAR(Hsv.R / 360.0, Row.H, 1e-6) << Row.R << " " << Row.G << " " << Row.B;
        EXPECT_NEAR(Hsv.G, Row.S, 1e-6);
        EXPECT_NEAR(Hsv.B, Row.V, 1e-6);
        EXPECT_EQ(Hsv.A, 0.5f) << "alpha passes through";
    }
}

TEST(ColourMathOracle, HsvToLinearRgbMatchesColorsys)
{
    for (const FColourOracleRow& Row : ColourOracle)
    {
        // The inverse direction scales the table's hue up to degrees first; passing 0.5 unscaled
        // would mean half a degree instead of 180.
        const FLinearColor Rgb =
            FLinearColor(float(Row.H * 360.0), float(Row.S), float(Row.V), 1.0f).HSVToLinearRGB();
        EXPECT_NEAR(Rgb.R, Row.R, 1e-6) << Row.H;
        EXPECT_NEAR(Rgb.G, Row.G, 1e-6);
        EXPECT_NEAR(Rgb.B, Row.B, 1e-6);
    }
}

TEST(ColourMathOracle, SrgbEncodingRoundsToTheNearestByte)
{
    for (const FColourOracleRow& Row : ColourOracle)
    {
        // An alpha of 0.25 gives 63.75, so 64 rules out truncation (63) as well as sRGB encoding
        // of alpha (about 137).
        const FColor Bytes = FLinearColor(float(Row.R), float(Row.G), float(Row.B), 0.25f).ToFColorSRGB();
        EXPECT_EQ(Bytes.R, Row.SrgbR) << Row.R;
        EXPECT_EQ(Bytes.G, Row.SrgbG) << Row.G;
        EXPECT_EQ(Bytes.B, Row.SrgbB) << Row.B;
        EXPECT_EQ(Bytes.A, 64) << "alpha is linear: 0.25 * 255 rounded";
    }
}

TEST(ColourMathOracle, SrgbToLinearTableMatchesTheFormula)
{
    // Covers every byte value, so no entry of the decode table goes unchecked.
    for (int Index = 0; Index < 256; ++Index)
    {
        EXPECT_NEAR(FLinearColor::sRGBToLinearTable[Index], SrgbDecodeOracle[Index], 1e-6) << Index;
    }
}
