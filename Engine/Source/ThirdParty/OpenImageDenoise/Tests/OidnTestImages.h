// Small images for the library's tests: a Monte-Carlo "room" whose noise falls with the sample count, and
// helpers to share float images with a filter.
#pragma once
#include "OpenImageDenoise/oidn.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace OidnTest
{
struct FRoom
{
    int Width = 0;
    int Height = 0;
    std::vector<float> Color;  // RGB, packed
    std::vector<float> Albedo; // RGB
    std::vector<float> Normal; // RGB
};

// A box room seen from inside: floor, back wall split into two albedos by a sharp vertical edge, a side
// wall, and a bright patch (HDR). Every pixel is estimated from Spp samples of a cosine-weighted sky-light
// integral whose visibility is random, so its noise is honest Monte-Carlo noise with variance ~ 1/Spp.
inline FRoom RenderRoom(int Width, int Height, int Spp, uint32_t Seed)
{
    FRoom Room;
    Room.Width = Width;
    Room.Height = Height;
    Room.Color.resize(size_t(Width) * Height * 3);
    Room.Albedo.resize(Room.Color.size());
    Room.Normal.resize(Room.Color.size());
    std::mt19937 Rng(Seed);
    std::uniform_real_distribution<float> U(0.0f, 1.0f);
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X)
        {
            const size_t I = (size_t(Y) * Width + X) * 3;
            float A[3], N[3], Light;
            const float FX = (X + 0.5f) / Width, FY = (Y + 0.5f) / Height;
            if (FY > 0.7f) // floor
            {
                A[0] = 0.6f, A[1] = 0.5f, A[2] = 0.4f;
                N[0] = 0, N[1] = 0, N[2] = 1;
                Light = 0.4f + 0.6f * (1.0f - FY);
            }
            else if (FX < 0.15f) // side wall
            {
                A[0] = 0.2f, A[1] = 0.6f, A[2] = 0.2f;
                N[0] = 1, N[1] = 0, N[2] = 0;
                Light = 0.5f + FX;
            }
            else // back wall, two paints meeting at the edge
            {
                const bool bLeft = X < Width / 2;
                A[0] = bLeft ? 0.85f : 0.15f, A[1] = bLeft ? 0.85f : 0.2f, A[2] = bLeft ? 0.8f : 0.6f;
                N[0] = 0, N[1] = 1, N[2] = 0;
                Light = 0.7f + 0.3f * FY;
            }
            const bool bLamp = FX > 0.7f && FX < 0.8f && FY > 0.1f && FY < 0.2f;
            float Sum = 0.0f;
            for (int S = 0; S < Spp; ++S)
            {
                // One light path: reaches the sky with probability 0.5 and then carries 2 × Light.
                const float Visible = U(Rng) < 0.5f ? 2.0f : 0.0f;
                const float Cos = std::sqrt(U(Rng)) * 1.5f; // mean 1
                Sum += Light * Visible * Cos;
            }
            const float E = Sum / float(Spp);
            for (int C = 0; C < 3; ++C)
            {
                Room.Color[I + C] = bLamp ? 20.0f : A[C] * E;
                Room.Albedo[I + C] = bLamp ? 1.0f : A[C];
                Room.Normal[I + C] = N[C];
            }
        }
    return Room;
}

inline double MeanSquaredError(const std::vector<float>& A, const std::vector<float>& B)
{
    double Sum = 0.0;
    for (size_t I = 0; I < A.size(); ++I)
        Sum += double(A[I] - B[I]) * double(A[I] - B[I]);
    return Sum / double(A.size());
}

// Exact for the simple values the tests use.
inline uint16_t ToHalf(float F)
{
    uint32_t Bits;
    std::memcpy(&Bits, &F, 4);
    if ((Bits & 0x7FFFFFFFu) == 0)
        return uint16_t((Bits >> 16) & 0x8000u);
    const uint32_t Sign = (Bits >> 16) & 0x8000u;
    const int Exp = int((Bits >> 23) & 0xFF) - 127 + 15;
    return uint16_t(Sign | uint32_t(Exp) << 10 | ((Bits >> 13) & 0x3FFu));
}

// A committed device, released at scope end.
struct FDevice
{
    OIDNDevice Handle = nullptr;
    FDevice()
    {
        Handle = oidnNewDevice(OIDN_DEVICE_TYPE_DEFAULT);
        oidnCommitDevice(Handle);
    }
    ~FDevice()
    {
        if (Handle)
            oidnReleaseDevice(Handle);
    }
    FDevice(const FDevice&) = delete;
    FDevice& operator=(const FDevice&) = delete;
};

// Denoises Color in place with the given guides (null for none).
inline void DenoiseInPlace(std::vector<float>& Color, std::vector<float>* Albedo, std::vector<float>* Normal,
                           int Width, int Height, int MaxMemoryMB = 0, int Quality = OIDN_QUALITY_DEFAULT)
{
    FDevice Device;
    OIDNFilter Filter = oidnNewFilter(Device.Handle, "RT");
    oidnSetSharedFilterImage(Filter, "color", Color.data(), OIDN_FORMAT_FLOAT3, Width, Height, 0, 0, 0);
    oidnSetSharedFilterImage(Filter, "output", Color.data(), OIDN_FORMAT_FLOAT3, Width, Height, 0, 0, 0);
    if (Albedo)
        oidnSetSharedFilterImage(Filter, "albedo", Albedo->data(), OIDN_FORMAT_FLOAT3, Width, Height, 0, 0,
                                 0);
    if (Normal)
        oidnSetSharedFilterImage(Filter, "normal", Normal->data(), OIDN_FORMAT_FLOAT3, Width, Height, 0, 0,
                                 0);
    oidnSetFilterBool(Filter, "hdr", true);
    if (MaxMemoryMB > 0)
        oidnSetFilterInt(Filter, "maxMemoryMB", MaxMemoryMB);
    if (Quality != OIDN_QUALITY_DEFAULT)
        oidnSetFilterInt(Filter, "quality", Quality);
    oidnCommitFilter(Filter);
    oidnExecuteFilter(Filter);
    oidnReleaseFilter(Filter);
}
} // namespace OidnTest
