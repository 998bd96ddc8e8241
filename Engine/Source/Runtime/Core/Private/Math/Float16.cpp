#include "Math/Float16.h"

#include "Math/Float16Color.h"
#include "String/Printf.h"

#include <bit>
#include <cmath>
#include <ostream>

namespace
{
// Drops the low Shift bits of Significand, rounding to nearest with ties to even.
uint32 ShiftRoundNearestEven(uint32 Significand, uint32 Shift)
{
    const uint32 Kept = Significand >> Shift;
    const uint32 Rest = Significand & ((1u << Shift) - 1u);
    const uint32 Half = 1u << (Shift - 1u);
    return (Rest > Half || (Rest == Half && (Kept & 1u))) ? Kept + 1u : Kept;
}
} // namespace

uint16 FFloat16::FloatToHalfBits(float Value)
{
    const uint32 Bits = std::bit_cast<uint32>(Value);
    const uint32 Sign = (Bits >> 16) & 0x8000u;
    const uint32 Exponent = (Bits >> 23) & 0xFFu;
    const uint32 Mantissa = Bits & 0x7FFFFFu;

    if (Exponent == 0xFFu)
    {
        // Keep the top payload bits and force the quiet bit so a NaN never turns into infinity.
        if (Mantissa != 0)
            return uint16(Sign | 0x7C00u | 0x0200u | (Mantissa >> 13));
        return uint16(Sign | 0x7C00u);
    }

    const int32 Unbiased = int32(Exponent) - 127;
    if (Unbiased >= 16)
        return uint16(Sign | 0x7C00u);
    if (Unbiased >= -14)
    {
        // Rounding may carry into the exponent; from the largest exponent that yields infinity, as it should.
        const uint32 Rounded = ShiftRoundNearestEven((uint32(Unbiased + 15) << 23) | Mantissa, 13);
        return uint16(Sign | Rounded);
    }
    if (Unbiased >= -25)
    {
        // Subnormal half: the value is Significand * 2^(Unbiased - 23), the half unit is 2^-24.
        const uint32 Significand = Mantissa | 0x800000u;
        return uint16(Sign | ShiftRoundNearestEven(Significand, uint32(-Unbiased - 1)));
    }
    return uint16(Sign);
}

float FFloat16::HalfBitsToFloat(uint16 Half)
{
    const uint32 Sign = uint32(Half & 0x8000u) << 16;
    const uint32 Exponent = (Half >> 10) & 0x1Fu;
    const uint32 Mantissa = Half & 0x3FFu;
    if (Exponent == 0)
    {
        const float Magnitude = std::ldexp(float(Mantissa), -24);
        return Sign ? -Magnitude : Magnitude;
    }
    if (Exponent == 0x1Fu)
        return std::bit_cast<float>(Sign | 0x7F800000u | (Mantissa << 13));
    return std::bit_cast<float>(Sign | ((Exponent + 112u) << 23) | (Mantissa << 13));
}

FFloat16 FFloat16::FromBits(uint16 Bits)
{
    FFloat16 Result;
    Result.Encoded = Bits;
    return Result;
}

void FFloat16::SetFromFloat(float Value)
{
    Encoded = FloatToHalfBits(Value);
}

float FFloat16::GetFloat() const
{
    return HalfBitsToFloat(Encoded);
}

void PrintTo(const FFloat16& Value, std::ostream* OS)
{
    *OS << Printf("%.9g (0x%04X)", double(Value.GetFloat()), unsigned(Value.Encoded));
}

void PrintTo(const FFloat16Color& Color, std::ostream* OS)
{
    PrintTo(Color.GetFloats(), OS);
}
