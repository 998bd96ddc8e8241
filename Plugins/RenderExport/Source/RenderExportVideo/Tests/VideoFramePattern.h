// Generated frames that carry their index: the top half holds eight black or white blocks (the index's
// bits, lowest first), the bottom half one colour that moves with the index.
#pragma once
#include "CoreTypes.h"

#include <vector>

struct FPatternColor
{
    uint8 B, G, R;
};

inline FPatternColor PatternColor(int32 Index)
{
    return {uint8(40 + (Index * 7) % 170), uint8(200 - (Index * 3) % 150), uint8(30 + (Index * 11) % 190)};
}

inline std::vector<uint8> MakePatternFrame(int32 Width, int32 Height, int32 Index, int64 ExtraBytes = 0)
{
    std::vector<uint8> Pixels(size_t(Width) * Height * 4 + size_t(ExtraBytes), 0x5A);
    const FPatternColor Colour = PatternColor(Index);
    for (int32 Y = 0; Y < Height; ++Y)
        for (int32 X = 0; X < Width; ++X)
        {
            uint8* P = &Pixels[(size_t(Y) * Width + X) * 4];
            if (Y < Height / 2)
            {
                const int32 Bit = X * 8 / Width;
                const uint8 V = (Index >> Bit) & 1 ? 235 : 20;
                P[0] = P[1] = P[2] = V;
            }
            else
            {
                P[0] = Colour.B;
                P[1] = Colour.G;
                P[2] = Colour.R;
            }
            P[3] = 255;
        }
    return Pixels;
}

// The index read back from a decoded frame's bit blocks (block centres only, away from edges).
inline int32 ReadPatternIndex(const std::vector<uint8>& Bgra, int32 Width, int32 Height)
{
    int32 Index = 0;
    const int32 BlockW = Width / 8;
    for (int32 Bit = 0; Bit < 8; ++Bit)
    {
        double Sum = 0.0;
        int32 Count = 0;
        for (int32 Y = Height / 8; Y < Height * 3 / 8; Y += 2)
            for (int32 X = Bit * BlockW + BlockW / 4; X < Bit * BlockW + BlockW * 3 / 4; X += 2, ++Count)
                Sum += Bgra[(size_t(Y) * Width + X) * 4 + 1];
        if (Sum / Count > 128.0)
            Index |= 1 << Bit;
    }
    return Index;
}
