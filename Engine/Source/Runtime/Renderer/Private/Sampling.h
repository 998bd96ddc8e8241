// Random streams and the sampling routines the techniques share. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector.h"
#include <algorithm>
#include <cmath>

inline constexpr float RendererPi = 3.14159265358979323846f;

// Counter-based stream: the same (pixel, sample, seed) always yields the same numbers, whatever thread
// or tile traces the pixel.
class FPathSampleStream
{
public:
    FPathSampleStream() = default;
    FPathSampleStream(uint32 PixelX, uint32 PixelY, uint32 SampleIndex, uint32 Seed)
    {
        State = Hash(Hash(Hash(PixelX ^ 0x9E3779B9u) ^ PixelY) ^ Hash(SampleIndex + 0x632BE5ABu) ^ Seed);
        Increment = (Hash(State ^ 0x85EBCA6Bu) << 1) | 1u;
    }
    // Uniform in [0, 1).
    float Next()
    {
        State = State * 747796405u + Increment;
        uint32 Word = ((State >> ((State >> 28u) + 4u)) ^ State) * 277803737u;
        Word = (Word >> 22u) ^ Word;
        return static_cast<float>(Word >> 8) * (1.0f / 16777216.0f);
    }

private:
    static uint32 Hash(uint32 X)
    {
        X ^= X >> 16;
        X *= 0x7FEB352Du;
        X ^= X >> 15;
        X *= 0x846CA68Bu;
        X ^= X >> 16;
        return X;
    }
    uint32 State = 0;
    uint32 Increment = 1;
};

// Unit vector for vectors known to be non-degenerate, without the general helper's branches; zero
// stays zero.
inline FVector3f FastNormalize(const FVector3f& V)
{
    const float SquareSum = V.SizeSquared();
    return SquareSum > 0.0f ? V * (1.0f / std::sqrt(SquareSum)) : V;
}

// Orthonormal frame around a unit normal.
struct FShadingFrame
{
    FVector3f T, B, N;
    explicit FShadingFrame(const FVector3f& InN) : N(InN)
    {
        // Branchless basis (Duff et al.) so the frame is continuous except at one pole.
        const float Sign = std::copysign(1.0f, N.Z);
        const float A = -1.0f / (Sign + N.Z);
        const float C = N.X * N.Y * A;
        T = FVector3f(1.0f + Sign * N.X * N.X * A, Sign * C, -Sign * N.X);
        B = FVector3f(C, Sign + N.Y * N.Y * A, -N.Y);
    }
    FVector3f ToWorld(const FVector3f& L) const { return T * L.X + B * L.Y + N * L.Z; }
    FVector3f ToLocal(const FVector3f& W) const { return {W | T, W | B, W | N}; }
};

inline FVector3f SampleCosineHemisphere(float U1, float U2)
{
    const float R = std::sqrt(U1);
    const float Phi = 2.0f * RendererPi * U2;
    return {R * std::cos(Phi), R * std::sin(Phi), std::sqrt(std::max(0.0f, 1.0f - U1))};
}

// Uniform direction inside the cone of half angle acos(CosMax) around +Z.
inline FVector3f SampleUniformCone(float U1, float U2, float CosMax)
{
    const float CosTheta = 1.0f - U1 * (1.0f - CosMax);
    const float SinTheta = std::sqrt(std::max(0.0f, 1.0f - CosTheta * CosTheta));
    const float Phi = 2.0f * RendererPi * U2;
    return {SinTheta * std::cos(Phi), SinTheta * std::sin(Phi), CosTheta};
}

inline float PowerHeuristic(float PdfA, float PdfB)
{
    const float A2 = PdfA * PdfA;
    const float B2 = PdfB * PdfB;
    return A2 + B2 > 0.0f ? A2 / (A2 + B2) : 0.0f;
}

inline float Luminance(float R, float G, float B)
{
    return 0.2126f * R + 0.7152f * G + 0.0722f * B;
}
