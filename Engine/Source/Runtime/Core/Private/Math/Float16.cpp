/*
 * Expands 16-bit half floats to 32-bit floats by rebuilding the bit pattern, and prints half
 * values.
 */
#include "Math/Float16.h"

#include "Math/Float16Color.h"
#include "String/Printf.h"

#include <bit>
#include <cmath>
#include <ostream>

float FFloat16::HalfBitsToFloat(uint16 Half)
{
    const uint32 Sign = uint32(Half & 0x8000u) << 16;
    const uint32 Exponent = (Half >> 10) & 0x1Fu;
    const uint32 Mantissa = Half & 0x3FFu;
    if (Exponent == 0)
    {
        // Zero and subnormals have no implicit leading 1, so the value is Mantissa * 2^-24.
        // Negating keeps -0.
        const float Magnitude = std::ldexp(float(Mantissa), -24);
        return Sign ? -Magnitude : Magnitude;
    }
    // Infinity has a zero mantissa; NaN keeps its mantissa bits.
    if (Exponent == 0x1Fu)
        return std::bit_cast<float>(Sign | 0x7F800000u | (Mantissa << 13));
    // Adding 112 moves the exponent bias from 15 to 127: 0x3C00 has exponent 15, becomes 127, and
    // reads as 1.0.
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
