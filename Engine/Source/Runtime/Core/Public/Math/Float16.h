// IEEE 754 binary16 value. Conversion from float rounds to nearest even, keeps infinities, NaN (as a
// quiet NaN with its sign) and subnormals; values beyond the largest half (65504) round to infinity.
// Any thread.
#pragma once
#include "CoreTypes.h"
#include <cstring>
#include <iosfwd>

class FFloat16
{
public:
    uint16 Encoded = 0;

    constexpr FFloat16() = default;
    FFloat16(float Value) { SetFromFloat(Value); }

    static FFloat16 FromBits(uint16 Bits);

    void SetFromFloat(float Value);
    // Exact: every half is representable as a float.
    float GetFloat() const;
    operator float() const { return GetFloat(); }
    FFloat16& operator=(float Value)
    {
        SetFromFloat(Value);
        return *this;
    }
    bool operator==(const FFloat16& Other) const { return Encoded == Other.Encoded; }

    // Bit-level conversions used by image code that works on raw buffers; FloatToHalfBits gives the
    // bits the processor's own conversion (F16C, nearest even) gives, and is inline because image
    // loops convert tens of millions of values.
    static uint16 FloatToHalfBits(float Value);
    static float HalfBitsToFloat(uint16 Bits);
};

inline uint16 FFloat16::FloatToHalfBits(float Value)
{
    uint32 X;
    std::memcpy(&X, &Value, 4);
    const uint32 Sign = (X >> 16) & 0x8000u;
    X &= 0x7FFFFFFFu;
    constexpr uint32 HalfOverflow = (127u + 16u) << 23;
    constexpr uint32 SmallestNormal = 113u << 23;
    if (X >= HalfOverflow)
    {
        // Infinity, or a NaN kept quiet with the top of its payload.
        if (X > 0x7F800000u)
            return uint16(Sign | 0x7E00u | ((X >> 13) & 0x3FFu));
        return uint16(Sign | 0x7C00u);
    }
    if (X < SmallestNormal)
    {
        // Adding 0.5 lets the float unit round the subnormal half to nearest even.
        constexpr uint32 DenormMagic = ((127u - 15u) + (23u - 10u) + 1u) << 23;
        float Magnitude, Magic;
        std::memcpy(&Magnitude, &X, 4);
        std::memcpy(&Magic, &DenormMagic, 4);
        const float Sum = Magnitude + Magic;
        uint32 R;
        std::memcpy(&R, &Sum, 4);
        return uint16(Sign | (R - DenormMagic));
    }
    // Rebias, then round the 13 dropped bits to nearest even; a carry rolls into the exponent.
    const uint32 MantissaOdd = (X >> 13) & 1u;
    X += ((15u - 127u) << 23) + 0xFFFu + MantissaOdd;
    return uint16(Sign | (X >> 13));
}

static_assert(sizeof(FFloat16) == 2, "FFloat16 must be two bytes");

void PrintTo(const FFloat16& Value, std::ostream* OS);
