/*
 * Exercises the tent and Mitchell resizers through their public functions, checking averages,
 * constants, ramps, identity and refusals. The image tests write sources with SetLinear and read
 * results with GetLinear, so their expectations are in linear light whatever the pixel format. The
 * raw-buffer tests work on half-float bit patterns instead, and one of them compares the result
 * with weights computed in double precision from the kernel formula. Each test builds its own
 * images, so the tests can run in any order.
 */
#include "ImageCore.h"
#include "Math/Float16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
// Pixels with an odd X + Y are white and the rest black, so any block with an even side holds as
// many of one as of the other. Alpha is 1 throughout.
FImage Checker(int32 W, int32 H, ERawImageFormat Format)
{
    FImage Image(W, H, Format);
    for (int32 Y = 0; Y < H; ++Y)
        for (int32 X = 0; X < W; ++X)
            Image.SetLinear(X, Y, (X + Y) % 2 ? FLinearColor(1, 1, 1, 1) : FLinearColor(0, 0, 0, 1));
    return Image;
}
} // namespace

TEST(ImageCoreTest, ShrinkingAveragesInLinearLight)
{
    for (ERawImageFormat Format :
         {ERawImageFormat::BGRA8, ERawImageFormat::RGBA16F, ERawImageFormat::RGBA32F})
    {
        FImage Out;
        // 64 x 32 to 8 x 4 shrinks both axes by 8, so skipping source pixels instead of averaging
        // them would give black or white rather than grey.
        ASSERT_TRUE(FImageCore::ResizeImage(Checker(64, 32, Format), Out, 8, 4));
        ASSERT_TRUE(Out.IsValid());
        for (int32 Y = 0; Y < 4; ++Y)
            for (int32 X = 0; X < 8; ++X)
            {
                // Code 188 decodes to about 0.503, so the 8-bit tolerance has to cover rounding to
                // a code.
                const FLinearColor C = Out.GetLinear(X, Y);
                // A black and white checker is 0.5 in linear light (sRGB code 188, not 128).
                EXPECT_NEAR(C.R, 0.5f, Format == ERawImageFormat::BGRA8 ? 0.01f : 0.02f) << X << "," << Y;
                EXPECT_NEAR(C.A, 1.0f, 1e-3f);
            }
    }
}

TEST(ImageCoreTest, ConstantImagesStayConstantAndTheSameSizeIsAnIdentity)
{
    // 7 x 5 to 23 x 11 is not a whole ratio on either axis, so the taps fall at many different
    // fractions. The 2.0 in blue also shows that float values above 1 are not clamped.
    FImage Flat(7, 5, ERawImageFormat::RGBA32F);
    for (int32 Y = 0; Y < 5; ++Y)
        for (int32 X = 0; X < 7; ++X)
            Flat.SetLinear(X, Y, FLinearColor(0.25f, 0.5f, 2.0f, 0.75f));
    FImage Up;
    ASSERT_TRUE(FImageCore::ResizeImage(Flat, Up, 23, 11));
    for (int32 Y = 0; Y < 11; ++Y)
        for (int32 X = 0; X < 23; ++X)
            EXPECT_NEAR(Up.GetLinear(X, Y).B, 2.0f, 1e-5f);
    FImage Ramp(6, 1, ERawImageFormat::RGBA32F);
    for (int32 X = 0; X < 6; ++X)
        Ramp.SetLinear(X, 0, FLinearColor(float(X), 0, 0, 1));
    FImage Same;
    // At equal sizes each destination centre lands on a source centre and the tent is zero one
    // pixel away, so each output is a single source pixel.
    ASSERT_TRUE(FImageCore::ResizeImage(Ramp, Same, 6, 1));
    for (int32 X = 0; X < 6; ++X)
        EXPECT_FLOAT_EQ(Same.GetLinear(X, 0).R, float(X));
}

TEST(ImageCoreTest, InvalidInputsAreRefused)
{
    FImage Out;
    EXPECT_FALSE(FImageCore::ResizeImage(FImage(), Out, 4, 4));
    EXPECT_FALSE(FImageCore::ResizeImage(Checker(4, 4, ERawImageFormat::BGRA8), Out, 0, 4));
    // 4 x 4 BGRA8 needs 64 bytes. With 63 the size no longer matches the dimensions and IsValid
    // fails.
    FImage Short(4, 4, ERawImageFormat::BGRA8);
    Short.RawData.pop_back();
    EXPECT_FALSE(FImageCore::ResizeImage(Short, Out, 2, 2));
    EXPECT_FALSE(Out.IsValid());
}

TEST(ImageCoreTest, MitchellResizeKeepsConstantsAndRampsAndFiltersFineDetail)
{
    const int32 S = 48;
    // This local Checker hides the helper function of the same name for the rest of the test.
    FImage Flat(S, S, ERawImageFormat::RGBA16F), Ramp(S, S, ERawImageFormat::RGBA32F),
        Checker(S, S, ERawImageFormat::RGBA16F);
    for (int32 Y = 0; Y < S; ++Y)
        for (int32 X = 0; X < S; ++X)
        {
            Flat.SetLinear(X, Y, FLinearColor(0.25f, 0.5f, 2.0f, 1.0f));
            Ramp.SetLinear(X, Y, FLinearColor(float(X), float(Y), 0.0f, 1.0f));
            const float V = float((X + Y) % 2);
            Checker.SetLinear(X, Y, FLinearColor(V, V, V, 1.0f));
        }
    FImage Out;
    ASSERT_TRUE(FImageCore::ResizeImageMitchell(Flat, Out, 40, 40));
    ASSERT_EQ(Out.Format, ERawImageFormat::RGBA16F);
    ASSERT_EQ(Out.SizeX, 40);
    // Half floats between 2 and 4 are 1/512 (about 0.00195) apart, so the tolerance allows one
    // such step.
    for (int32 Y = 0; Y < 40; ++Y)
        for (int32 X = 0; X < 40; ++X)
            ASSERT_NEAR(Out.GetLinear(X, Y).B, 2.0f, 2e-3f);

    // A symmetric kernel of unit sum reproduces a linear ramp away from the clamped borders.
    ASSERT_TRUE(FImageCore::ResizeImageMitchell(Ramp, Out, 40, 40));
    // Pixel centres sit at half coordinates: destination 20 maps to 20.5 * 1.2 - 0.5 = 24.1 in the
    // source, which is also the ramp's value there.
    const float Scale = float(S) / 40.0f;
    // The widened kernel reaches 2 * 1.2 = 2.4 source pixels. Destinations 6 to 33 map to 7.3 to
    // 39.7, so no tap is clamped at a border.
    for (int32 X = 6; X < 34; ++X)
        EXPECT_NEAR(Out.GetLinear(X, 20).R, (X + 0.5f) * Scale - 0.5f, 0.02f)
            << X; // discrete taps: near, not exact

    // A one-texel checkerboard shrunk by 1.2 must average out, not alias into stripes.
    ASSERT_TRUE(FImageCore::ResizeImageMitchell(Checker, Out, 40, 40));
    for (int32 Y = 4; Y < 36; ++Y)
        for (int32 X = 4; X < 36; ++X)
            ASSERT_NEAR(Out.GetLinear(X, Y).R, 0.5f, 0.12f) << X << "," << Y;

    // Out still holds the 40 x 40 result here, so the last check shows that a refused call empties
    // it.
    FImage Empty;
    EXPECT_FALSE(FImageCore::ResizeImageMitchell(Empty, Out, 4, 4));
    EXPECT_FALSE(FImageCore::ResizeImageMitchell(Flat, Out, 0, 4));
    EXPECT_FALSE(Out.IsValid());
}

namespace
{
// Mitchell-Netravali with B = C = 1/3 straight from its definition.
double MitchellReference(double X)
{
    X = std::fabs(X);
    const double B = 1.0 / 3.0, C = 1.0 / 3.0;
    // The two pieces meet at 1/18 for X = 1 and the outer one falls to 0 at X = 2. At X = 0 the
    // value is 8/9, so the kernel blurs slightly even without scaling.
    if (X < 1)
        return ((12 - 9 * B - 6 * C) * X * X * X + (-18 + 12 * B + 6 * C) * X * X + (6 - 2 * B)) / 6;
    if (X < 2)
        return ((-B - 6 * C) * X * X * X + (6 * B + 30 * C) * X * X + (-12 * B - 48 * C) * X +
                (8 * B + 24 * C)) /
               6;
    return 0;
}

// One output coordinate's weights over the source, the kernel widened by the shrink factor, edges clamped.
std::vector<double> ReferenceWeights(int32 Source, int32 Dest, int32 I)
{
    // Width stays at 1 when stretching: 4 to 9 gives Scale 0.444 and Width 1, while 11 to 7 gives
    // 1.571 for both.
    const double Scale = double(Source) / Dest, Width = std::max(Scale, 1.0);
    const double Centre = (I + 0.5) * Scale - 0.5;
    std::vector<double> Weights(size_t(Source), 0.0);
    double Sum = 0;
    for (int32 S = int32(std::floor(Centre - 2 * Width)) - 1; S <= int32(std::ceil(Centre + 2 * Width)) + 1;
         ++S)
    {
        const double W = MitchellReference((S - Centre) / Width);
        // Taps beyond an edge add their weight to the border pixel. For 4 to 9 and I = 0 the
        // centre is -0.278, so taps -2, -1 and 0 all count towards pixel 0.
        Weights[size_t(std::clamp(S, 0, Source - 1))] += W;
        Sum += W;
    }
    // Sampled at whole pixels, a widened kernel does not sum exactly to Width, so the weights are
    // divided by their sum to keep constants constant.
    for (double& W : Weights)
        W /= Sum;
    return Weights;
}
} // namespace

TEST(ImageCoreTest, RawMitchellOnHalfFloatsMatchesTheKernelDefinition)
{
    // Shrinking one axis (widened kernel) and stretching the other, with clamped borders.
    const int32 SX = 11, SY = 4, DX = 7, DY = 9;
    // The samples are multiples of 0.25 from 0 to 2.5, which half floats hold exactly, so the
    // input adds no rounding error.
    std::vector<uint16> In(size_t(SX) * SY * 4);
    for (int32 Y = 0; Y < SY; ++Y)
        for (int32 X = 0; X < SX; ++X)
            for (int32 C = 0; C < 4; ++C)
                In[(size_t(Y) * SX + X) * 4 + C] =
                    FFloat16::FloatToHalfBits(float((X * 7 + Y * 3 + C * 5) % 11) / 4.0f);
    std::vector<uint16> Out(size_t(DX) * DY * 4);
    ASSERT_TRUE(FImageCore::ResizeRawMitchell(In.data(), SX, SY, ERawImageFormat::RGBA16F, false, Out.data(),
                                              DX, DY));
    for (int32 Y = 0; Y < DY; ++Y)
    {
        const std::vector<double> WY = ReferenceWeights(SY, DY, Y);
        for (int32 X = 0; X < DX; ++X)
        {
            const std::vector<double> WX = ReferenceWeights(SX, DX, X);
            for (int32 C = 0; C < 4; ++C)
            {
                // The filter is separable, so the weight of source pixel (U, V) is the product of
                // its column and row weights.
                double Expected = 0;
                for (int32 V = 0; V < SY; ++V)
                    for (int32 U = 0; U < SX; ++U)
                        Expected += WY[size_t(V)] * WX[size_t(U)] *
                                    FFloat16::HalfBitsToFloat(In[(size_t(V) * SX + U) * 4 + C]);
                EXPECT_NEAR(FFloat16::HalfBitsToFloat(Out[(size_t(Y) * DX + X) * 4 + C]), Expected,
                            2e-3 * std::max(1.0, std::fabs(Expected)))
                    << X << "," << Y << " c" << C;
            }
        }
    }
    EXPECT_FALSE(
        FImageCore::ResizeRawMitchell(nullptr, SX, SY, ERawImageFormat::RGBA16F, false, Out.data(), DX, DY));
    EXPECT_FALSE(
        FImageCore::ResizeRawMitchell(In.data(), SX, SY, ERawImageFormat::RGBA16F, false, Out.data(), 0, DY));
}

TEST(ImageCoreTest, HalfResizeKeepsEveryFiniteHalfValue)
{
    // A 1 x 1 image scaled to 1 x 1 passes each value through the decode table and the encoder: every
    // finite half value (subnormals and signs included) comes back as itself.
    std::vector<uint16> In(4), Out(4);
    // The counter is 32 bits wide because a uint16 would wrap to 0 before reaching 65536 and the
    // loop would not end.
    for (uint32 Bits = 0; Bits < 65536; Bits += 1)
    {
        const float V = FFloat16::HalfBitsToFloat(uint16(Bits));
        if (!std::isfinite(V))
            continue; // a zero-weight tap times infinity is NaN in any filter
        std::fill(In.begin(), In.end(), uint16(Bits));
        ASSERT_TRUE(FImageCore::ResizeRawMitchell(In.data(), 1, 1, ERawImageFormat::RGBA16F, false,
                                                  Out.data(), 1, 1));
        // Comparing floats rather than bits lets the two zeros match. All four channels were
        // filled with the same bits, and the first stands for them.
        ASSERT_EQ(FFloat16::HalfBitsToFloat(Out[0]), V) << Bits; // -0 may come back as +0
    }
}
