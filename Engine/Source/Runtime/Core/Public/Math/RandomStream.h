// A seeded stream of pseudo-random numbers: the same seed gives the same sequence on every machine,
// which is what makes generated sample sets reproducible. Owner's thread.
#pragma once
#include "CoreTypes.h"

class FRandomStream
{
public:
    FRandomStream() = default;
    explicit FRandomStream(int32 InSeed) { Initialize(InSeed); }

    void Initialize(int32 InSeed)
    {
        InitialSeed = InSeed;
        Seed = static_cast<uint32>(InSeed);
    }
    void Reset() { Seed = static_cast<uint32>(InitialSeed); }
    int32 GetInitialSeed() const { return InitialSeed; }
    uint32 GetCurrentSeed() const { return Seed; }

    // Uniform in [0, 1): 23 random mantissa bits under the exponent of 1.0.
    float GetFraction()
    {
        Advance();
        const uint32 Bits = 0x3F800000u | (Seed >> 9);
        float Value;
        __builtin_memcpy(&Value, &Bits, sizeof(Value));
        return Value - 1.0f;
    }
    uint32 GetUnsignedInt()
    {
        Advance();
        return Seed;
    }
    // Uniform in [Min, Max].
    int32 RandRange(int32 Min, int32 Max)
    {
        const int32 Range = Max - Min + 1;
        return Range > 0 ? Min + static_cast<int32>(GetFraction() * static_cast<float>(Range)) : Min;
    }

private:
    void Advance() { Seed = Seed * 196314165u + 907633515u; }

    int32 InitialSeed = 0;
    uint32 Seed = 0;
};
