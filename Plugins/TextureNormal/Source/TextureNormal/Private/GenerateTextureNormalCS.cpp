/*
 * Turns the brightness of a texture into a normal map on the CPU, one thread group at a time. The
 * size helper fixes the output dimensions, the group helper says how many groups cover them, and
 * the kernel maps each output pixel to a source texel, takes central differences of luminance
 * around it and packs the unit normal into 0..1 half floats. No state is kept between calls, and
 * groups write separate pixels, so they can run in parallel.
 */
#include "GenerateTextureNormalCS.h"

#include "Math/Float16.h"

#include <algorithm>
#include <cmath>

IMPLEMENT_GLOBAL_SHADER(FGenerateTextureNormalCS, "/Plugin/TextureNormal/Private/GenerateTextureNormal.usf",
                        "MainCS");

FIntPoint ComputeTextureNormalSize(int32 SourceWidth, int32 SourceHeight, int32 MaxSize)
{
    const int32 Width = std::max(SourceWidth, 1);
    const int32 Height = std::max(SourceHeight, 1);
    const int32 Limit = MaxSize <= 16 ? 16 : std::min(MaxSize, 2048);
    // The cap at 1 prevents enlargement. A 20 x 9 source with MaxSize 16 gets scale 0.8 and
    // becomes 16 x 7, since 7.2 rounds to 7.
    const float Scale = std::min(1.f, float(Limit) / float(std::max(Width, Height)));
    // Nearest integer, halves up.
    const int32 OutW = std::max(1, int32(std::floor(float(Width) * Scale + 0.5f)));
    const int32 OutH = std::max(1, int32(std::floor(float(Height) * Scale + 0.5f)));
    return FIntPoint(OutW, OutH);
}

FIntVector ComputeTextureNormalGroups(FIntPoint OutputSize)
{
    constexpr int32 Group = FGenerateTextureNormalCS::ThreadGroupSize;
    // Rounds up so that a partial group covers the remainder: 16 x 7 pixels need 2 x 1 groups.
    return FIntVector((OutputSize.X + Group - 1) / Group, (OutputSize.Y + Group - 1) / Group, 1);
}

float ClampTextureNormalScale(float Scale)
{
    if (std::isnan(Scale))
        return Scale;
    return std::clamp(Scale, 0.f, 32.f);
}

int32 AddressTextureNormalTexel(int32 Index, int32 Size, int32 Mode)
{
    if (Mode == 1)
        return std::clamp(Index, 0, Size - 1);
    if (Mode == 2)
    {
        // Mirroring repeats the edge texel. With Size 4 the period is 8: index -1 becomes 7 and
        // gives 0, index 4 gives 3.
        const int32 Period = 2 * Size;
        const int32 M = ((Index % Period) + Period) % Period;
        return M < Size ? M : Period - 1 - M;
    }
    // The remainder of a negative index is negative in C++, hence the added Size: for Size 4, -1
    // becomes 3.
    return ((Index % Size) + Size) % Size;
}

void FGenerateTextureNormalCS::RunGroup(const FParameters& P, const FTexels& T, int32 GroupX,
                                        int32 GroupY) const
{
    const int32 SourceW = P.SourceSize.X, SourceH = P.SourceSize.Y;
    auto Luminance = [&](int32 X, int32 Y)
    {
        const int32 U = AddressTextureNormalTexel(X, SourceW, P.AddressMode.X);
        const int32 V = AddressTextureNormalTexel(Y, SourceH, P.AddressMode.Y);
        const float* Texel = reinterpret_cast<const float*>(reinterpret_cast<const uint8*>(T.Source) +
                                                            size_t(V) * T.SourceStride) +
                             size_t(U) * 4;
        return 0.2126f * Texel[0] + 0.7152f * Texel[1] + 0.0722f * Texel[2];
    };
    const int32 X0 = GroupX * ThreadGroupSize, Y0 = GroupY * ThreadGroupSize;
    const int32 X1 = std::min(X0 + ThreadGroupSize, P.OutputSize.X);
    const int32 Y1 = std::min(Y0 + ThreadGroupSize, P.OutputSize.Y);
    for (int32 Y = Y0; Y < Y1; ++Y)
    {
        const int32 CentreY =
            std::min(int32((float(Y) + 0.5f) * float(SourceH) / float(P.OutputSize.Y)), SourceH - 1);
        FFloat16* Row = reinterpret_cast<FFloat16*>(T.Output + size_t(Y) * T.OutputStride);
        for (int32 X = X0; X < X1; ++X)
        {
            const int32 CentreX =
                std::min(int32((float(X) + 0.5f) * float(SourceW) / float(P.OutputSize.X)), SourceW - 1);
            const float Dx = 0.5f * (Luminance(CentreX + 1, CentreY) - Luminance(CentreX - 1, CentreY));
            const float Dy = 0.5f * (Luminance(CentreX, CentreY + 1) - Luminance(CentreX, CentreY - 1));
            // The minus signs tilt the normal away from the brighter side. The constant 1 for Z
            // keeps the length at 1 or more, so the divisions below cannot hit zero.
            const float Nx = -Dx * P.ConversionScale, Ny = -Dy * P.ConversionScale;
            const float Length = std::sqrt(Nx * Nx + Ny * Ny + 1.f);
            FFloat16* Out = Row + size_t(X) * 4;
            Out[0] = FFloat16(Nx / Length * 0.5f + 0.5f);
            Out[1] = FFloat16(Ny / Length * 0.5f + 0.5f);
            Out[2] = FFloat16(1.f / Length * 0.5f + 0.5f);
            Out[3] = FFloat16(1.f);
        }
    }
}
