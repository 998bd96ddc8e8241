/*
 * Checks conversion between 32-bit floats and 16-bit halves in both directions, and a four-channel
 * colour built on it. Correct answers come from three sources that do not depend on each other: a
 * table of hand-picked bit patterns, a decoder written in double from the half's bit fields, and
 * the processor's own F16C instruction. Decoding is checked exhaustively, since there are just
 * 65536 halves. Encoding is sampled with strides and then probed closely around the rounding
 * midpoints, where errors are likeliest. Ties must go to the even mantissa throughout.
 */
#include "Math/Float16.h"
#include "Math/Float16Color.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
// Value of a half from its fields, worked out in double without the code under test.
double ReferenceHalfValue(uint16 Bits)
{
    // The factor is applied by multiplication, so a zero mantissa with the sign bit set yields
    // -0.0 rather than +0.0.
    const int Sign = (Bits & 0x8000) ? -1 : 1;
    const int Exponent = (Bits >> 10) & 0x1F;
    const int Mantissa = Bits & 0x3FF;
    // With a zero exponent field there is no implied leading 1: the mantissa counts steps of
    // 2^-24, so 0x0001 is 2^-24 and 0x03FF is 1023 * 2^-24.
    if (Exponent == 0)
        return Sign * std::ldexp(double(Mantissa), -24);
    if (Exponent == 31)
        return Mantissa ? std::numeric_limits<double>::quiet_NaN()
                        : Sign * std::numeric_limits<double>::infinity();
    // 0x2E66 has exponent 11 and mantissa 614, giving (1 + 614/1024) * 2^-4 = 0.0999755859375, the
    // half nearest to 0.1.
    return Sign * std::ldexp(1.0 + Mantissa / 1024.0, Exponent - 15);
}
} // namespace

TEST(Float16, EncodesTheEdgeValues)
{
    struct FCase
    {
        const char* Name;
        float Value;
        uint16 Expected;
    };
    const float Inf = std::numeric_limits<float>::infinity();
    // The expected values follow from tie-to-even. Near the top, halves are 32 apart, so 65520
    // lies midway between 65504 (0x7BFF, odd) and the next step, and it goes up to 0x7C00. At the
    // bottom, 1023.5 steps lies between 0x03FF (odd) and 0x0400 (even) and also goes up, so the
    // carry must cross from subnormal to normal.
    const FCase Cases[] = {
        {"zero", 0.0f, 0x0000},
        {"negative zero", -0.0f, 0x8000},
        {"one", 1.0f, 0x3C00},
        {"minus two", -2.0f, 0xC000},
        {"one tenth rounds down", 0.1f, 0x2E66},
        {"largest half", 65504.0f, 0x7BFF},
        {"just below the overflow tie", 65519.996f, 0x7BFF},
        {"overflow tie rounds to even, which is infinity", 65520.0f, 0x7C00},
        {"far too large", 1.0e6f, 0x7C00},
        {"negative far too large", -1.0e6f, 0xFC00},
        {"infinity", Inf, 0x7C00},
        {"negative infinity", -Inf, 0xFC00},
        {"smallest normal", std::ldexp(1.0f, -14), 0x0400},
        {"largest subnormal", 1023.0f * std::ldexp(1.0f, -24), 0x03FF},
        {"tie between largest subnormal and smallest normal", 1023.5f * std::ldexp(1.0f, -24), 0x0400},
        {"smallest subnormal", std::ldexp(1.0f, -24), 0x0001},
        {"half the smallest subnormal ties to zero", std::ldexp(1.0f, -25), 0x0000},
        {"above half the smallest subnormal", 1.5f * std::ldexp(1.0f, -25), 0x0001},
        {"tie between subnormals 1 and 2 goes to 2", 3.0f * std::ldexp(1.0f, -25), 0x0002},
        {"negative smallest subnormal", -std::ldexp(1.0f, -24), 0x8001},
        {"float subnormal flushes to zero", 1.0e-40f, 0x0000},
        {"tie above one goes down to even", 1.0f + std::ldexp(1.0f, -11), 0x3C00},
        {"tie above odd mantissa goes up to even", 1.0f + 3.0f * std::ldexp(1.0f, -11), 0x3C02},
        {"just above the tie goes up", 1.0f + std::ldexp(1.0f, -11) + std::ldexp(1.0f, -20), 0x3C01},
        {"rounding carries into the exponent", 2.0f - std::ldexp(1.0f, -12), 0x4000},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // The static function and the constructor are separate entry points and must give the same
        // bits.
        EXPECT_EQ(FFloat16::FloatToHalfBits(Case.Value), Case.Expected);
        EXPECT_EQ(FFloat16(Case.Value).Encoded, Case.Expected);
    }
}

TEST(Float16, KeepsNaNAsQuietNaNWithItsSign)
{
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const float SignalingPayload = std::bit_cast<float>(0x7F800001u); // payload only in the low bits
    for (const float Value : {NaN, -NaN, SignalingPayload})
    {
        // Keeping just the top ten mantissa bits of 0x7F800001 would leave 0x7C00, which is
        // infinity. The encoder therefore has to make the mantissa non-zero by itself.
        const uint16 Bits = FFloat16::FloatToHalfBits(Value);
        EXPECT_EQ(Bits & 0x7C00, 0x7C00);
        EXPECT_NE(Bits & 0x03FF, 0) << "a NaN must not become infinity";
        EXPECT_EQ((Bits & 0x8000) != 0, std::signbit(Value));
        EXPECT_TRUE(std::isnan(FFloat16::HalfBitsToFloat(Bits)));
    }
}

TEST(Float16, DecodesEveryHalfExactlyAndReencodesIt)
{
    // The counter is wider than 16 bits because a uint16 would wrap from 0xFFFF to 0 and the loop
    // would never end.
    for (uint32 Bits = 0; Bits <= 0xFFFF; ++Bits)
    {
        const uint16 Half = uint16(Bits);
        const float Decoded = FFloat16::HalfBitsToFloat(Half);
        const double Expected = ReferenceHalfValue(Half);
        // NaN compares unequal even to itself, so it needs its own check and must skip the
        // equality tests below.
        if (std::isnan(Expected))
        {
            ASSERT_TRUE(std::isnan(Decoded)) << Bits;
            continue;
        }
        ASSERT_EQ(double(Decoded), Expected) << Bits;
        // 0.0 == -0.0 holds, so the value comparison above cannot tell 0x0000 from 0x8000; the
        // sign needs its own check.
        ASSERT_EQ(std::signbit(Decoded), (Half & 0x8000) != 0) << Bits;
        // A float holds each non-NaN half exactly, so encoding the decoded value involves no
        // rounding and must return the same bits.
        ASSERT_EQ(FFloat16::FloatToHalfBits(Decoded), Half) << Bits;
    }
}

TEST(Float16, PicksTheNearestHalfWithTiesToEven)
{
    // Every 1021st positive float up to the overflow threshold; sign is symmetric and tested above.
    const uint32 Limit = std::bit_cast<uint32>(65520.0f);
    // Bit patterns of positive floats rise with their values, so counting them walks from 0 up to
    // the limit. Starting at 65520 the result would be infinity, where an error distance has no
    // meaning. The odd stride keeps varying the low mantissa bits.
    for (uint32 Bits = 0; Bits < Limit; Bits += 1021)
    {
        // Distances are taken in double so that float rounding does not blur a near-tie into a
        // tie.
        const double Value = std::bit_cast<float>(Bits);
        const uint16 Half = FFloat16::FloatToHalfBits(float(Value));
        const double Chosen = ReferenceHalfValue(Half);
        const double ChosenError = std::abs(Value - Chosen);
        for (const int Step : {-1, 1})
        {
            // Adjacent bit patterns of non-negative halves are adjacent values, even across
            // exponent boundaries. The signed type lets the step below 0 become -1 and be skipped;
            // the upper bound keeps infinity out.
            const int Neighbour = int(Half) + Step;
            if (Neighbour < 0 || Neighbour > 0x7BFF)
                continue;
            const double NeighbourError = std::abs(Value - ReferenceHalfValue(uint16(Neighbour)));
            ASSERT_LE(ChosenError, NeighbourError) << "float bits " << Bits;
            // 1 + 2^-11 is equally far from 0x3C00 and 0x3C01, so the even pattern 0x3C00 has to
            // win.
            if (ChosenError == NeighbourError)
            {
                ASSERT_EQ(Half & 1, 0) << "tie not resolved to even, float bits " << Bits;
            }
        }
    }
}

namespace
{
// The attribute enables the F16C instruction for this function alone, without a build flag for the
// whole file. Callers must first confirm processor support, or the instruction faults.
__attribute__((target("f16c"))) uint16 ProcessorHalf(float Value)
{
    // The rounding mode is given explicitly, so the result does not depend on the thread's current
    // floating-point rounding setting.
    return uint16(_mm_extract_epi16(_mm_cvtps_ph(_mm_set_ss(Value), _MM_FROUND_TO_NEAREST_INT), 0));
}
} // namespace

// The processor's conversion is the reference: a strided sweep over every float bit pattern (all
// exponents, NaN payloads and subnormals), then for each half value the float just below, at and
// just above both midpoints around it, where rounding decides.
TEST(Float16, MatchesTheProcessorsConversion)
{
    // This has to come before the first use of ProcessorHalf.
    if (!__builtin_cpu_supports("f16c"))
        GTEST_SKIP() << "no F16C on this processor";
    uint64 Mismatches = 0;
    uint32 FirstMismatch = 0;
    const auto Compare = [&](uint32 Bits)
    {
        const float Value = std::bit_cast<float>(Bits);
        // The increment runs only when the results differ, because && stops early otherwise.
        // Counting and keeping the first pattern gives one report instead of a failure for each
        // mismatch.
        if (FFloat16::FloatToHalfBits(Value) != ProcessorHalf(Value) && Mismatches++ == 0)
            FirstMismatch = Bits;
    };
    // The 64-bit counter can pass 0xFFFFFFFF and end the loop, where a 32-bit one would wrap. The
    // stride leaves about 44 million comparisons.
    for (uint64 Bits = 0; Bits <= 0xFFFFFFFFull; Bits += 97)
        Compare(uint32(Bits));
    for (uint32 Half = 0; Half < 0x10000; ++Half)
    {
        // 0x3C00 decodes to 0x3F800000, and adding 0x1000 gives 1 + 2^-11, the midpoint to the
        // next half. For half 0 a negative offset wraps to a NaN pattern such as 0xFFFFEFFF, which
        // is still a valid input to compare.
        const uint32 Float = std::bit_cast<uint32>(FFloat16::HalfBitsToFloat(uint16(Half)));
        // 13 dropped bits for normal halves: the midpoint is 0x1000 above; subnormals are covered by
        // the neighbours of their exact values.
        for (const int32 Offset : {-0x1001, -0x1000, -0xFFF, -1, 0, 1, 0xFFF, 0x1000, 0x1001})
            Compare(uint32(int64(Float) + Offset));
    }
    EXPECT_EQ(Mismatches, 0u) << "first at bits 0x" << std::hex << FirstMismatch;
}

TEST(Float16Color, ConvertsEachChannelAndBack)
{
    // The four channels cover an exact value, a negative one, one that must be rounded and one
    // beyond the half range, which becomes infinity.
    const FFloat16Color Color(FLinearColor(0.5f, -1.0f, 0.1f, 70000.0f));
    EXPECT_EQ(Color.R.Encoded, 0x3800);
    EXPECT_EQ(Color.G.Encoded, 0xBC00);
    EXPECT_EQ(Color.B.Encoded, 0x2E66);
    EXPECT_EQ(Color.A.Encoded, 0x7C00);
    const FLinearColor Back = Color.GetFloats();
    EXPECT_EQ(Back.R, 0.5f);
    EXPECT_EQ(Back.G, -1.0f);
    // 0.1f does not survive the trip; what comes back is the half nearest to it.
    EXPECT_EQ(Back.B, float(ReferenceHalfValue(0x2E66)));
    EXPECT_TRUE(std::isinf(Back.A));
}
