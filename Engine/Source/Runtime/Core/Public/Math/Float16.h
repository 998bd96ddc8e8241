// IEEE 754 binary16 value. Conversion from float rounds to nearest even, keeps infinities, NaN (as a
// quiet NaN with its sign) and subnormals; values beyond the largest half (65504) round to infinity.
// Any thread.
#pragma once
#include "CoreTypes.h"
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

    // Bit-level conversions used by image code that works on raw buffers.
    static uint16 FloatToHalfBits(float Value);
    static float HalfBitsToFloat(uint16 Bits);
};

static_assert(sizeof(FFloat16) == 2, "FFloat16 must be two bytes");

void PrintTo(const FFloat16& Value, std::ostream* OS);
