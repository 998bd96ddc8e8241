// The filter's results: noise falls, edges stay, banded work equals unbanded work, alpha and auxiliary
// images are filtered on their own.
#include "OidnTestImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace OidnTest;

namespace
{
constexpr int RoomW = 96;
constexpr int RoomH = 64;

TEST(OidnDenoise, RoomAt16SppHalvesTheNoiseAgainstA64TimesRender)
{
    FRoom Noisy = RenderRoom(RoomW, RoomH, 16, 1);
    const FRoom Reference = RenderRoom(RoomW, RoomH, 16 * 64, 2);
    const double NoisyMse = MeanSquaredError(Noisy.Color, Reference.Color);
    std::vector<float> Denoised = Noisy.Color;
    DenoiseInPlace(Denoised, &Noisy.Albedo, &Noisy.Normal, RoomW, RoomH);
    const double DenoisedMse = MeanSquaredError(Denoised, Reference.Color);
    EXPECT_GT(NoisyMse, 0.0);
    EXPECT_LE(DenoisedMse, 0.5 * NoisyMse) << "noisy " << NoisyMse << " denoised " << DenoisedMse;

    // Without guides the colour alone still steers the filter.
    std::vector<float> Unguided = Noisy.Color;
    DenoiseInPlace(Unguided, nullptr, nullptr, RoomW, RoomH);
    EXPECT_LT(MeanSquaredError(Unguided, Reference.Color), NoisyMse);
}

// The mean contrast across the back wall's paint edge, per channel 0.
double EdgeContrast(const std::vector<float>& Color)
{
    double Sum = 0.0;
    int Rows = 0;
    for (int Y = int(RoomH * 0.2f); Y < int(RoomH * 0.6f); ++Y, ++Rows)
    {
        const size_t L = (size_t(Y) * RoomW + RoomW / 2 - 1) * 3;
        const size_t R = (size_t(Y) * RoomW + RoomW / 2) * 3;
        Sum += Color[L] - Color[R];
    }
    return Sum / Rows;
}

TEST(OidnDenoise, SharpAlbedoEdgeStaysSharp)
{
    FRoom Noisy = RenderRoom(RoomW, RoomH, 16, 3);
    const FRoom Reference = RenderRoom(RoomW, RoomH, 1024, 4);
    std::vector<float> Denoised = Noisy.Color;
    DenoiseInPlace(Denoised, &Noisy.Albedo, &Noisy.Normal, RoomW, RoomH, 0, OIDN_QUALITY_HIGH);
    const double Expected = EdgeContrast(Reference.Color);
    ASSERT_GT(Expected, 0.3);
    EXPECT_GT(EdgeContrast(Denoised), 0.9 * Expected);
    // Two pixels further from the edge on each side the wall is still its own paint.
    for (int Y = int(RoomH * 0.2f); Y < int(RoomH * 0.6f); ++Y)
    {
        const size_t L = (size_t(Y) * RoomW + RoomW / 2 - 2) * 3;
        const size_t R = (size_t(Y) * RoomW + RoomW / 2 + 1) * 3;
        EXPECT_GT(Denoised[L], 2.0f * Denoised[R]) << "row " << Y;
    }
}

TEST(OidnDenoise, HdrHighlightKeepsItsEnergy)
{
    FRoom Noisy = RenderRoom(RoomW, RoomH, 16, 5);
    std::vector<float> Denoised = Noisy.Color;
    DenoiseInPlace(Denoised, &Noisy.Albedo, &Noisy.Normal, RoomW, RoomH);
    // The lamp patch's inside stays at its value: its neighbours differ in albedo and log colour.
    const int X = int(RoomW * 0.75f), Y = int(RoomH * 0.15f);
    EXPECT_NEAR(Denoised[(size_t(Y) * RoomW + X) * 3], 20.0f, 0.5f);
}

TEST(OidnDenoise, BandedWorkIsBitIdenticalToUnbanded)
{
    // Wide enough that one MiB holds only a few rows, so the work runs in many bands.
    const int W = 2048, H = 40;
    FRoom Noisy = RenderRoom(W, H, 4, 6);
    std::vector<float> Whole = Noisy.Color;
    std::vector<float> Banded = Noisy.Color;
    DenoiseInPlace(Whole, &Noisy.Albedo, &Noisy.Normal, W, H);
    DenoiseInPlace(Banded, &Noisy.Albedo, &Noisy.Normal, W, H, 1);
    ASSERT_NE(Whole, Noisy.Color);
    EXPECT_EQ(0, std::memcmp(Whole.data(), Banded.data(), Whole.size() * sizeof(float)));
}

TEST(OidnDenoise, AlphaFilterTouchesOnlyTheAlphaChannel)
{
    const int W = 32, H = 16;
    std::vector<float> Rgba(size_t(W) * H * 4);
    std::mt19937 Rng(7);
    std::uniform_real_distribution<float> U(0.0f, 1.0f);
    for (float& V : Rgba)
        V = U(Rng);
    const std::vector<float> Before = Rgba;
    FDevice Device;
    OIDNFilter Filter = oidnNewFilter(Device.Handle, "RT");
    oidnSetSharedFilterImage(Filter, "color", Rgba.data(), OIDN_FORMAT_FLOAT, W, H, 12, 16, W * 16);
    oidnSetSharedFilterImage(Filter, "output", Rgba.data(), OIDN_FORMAT_FLOAT, W, H, 12, 16, W * 16);
    oidnSetFilterBool(Filter, "hdr", true);
    oidnCommitFilter(Filter);
    oidnExecuteFilter(Filter);
    EXPECT_EQ(OIDN_ERROR_NONE, oidnGetDeviceError(Device.Handle, nullptr));
    oidnReleaseFilter(Filter);
    double VarBefore = 0, VarAfter = 0;
    for (size_t I = 0; I < Rgba.size(); I += 4)
    {
        for (int C = 0; C < 3; ++C)
            EXPECT_EQ(Before[I + C], Rgba[I + C]);
        VarBefore += (Before[I + 3] - 0.5) * (Before[I + 3] - 0.5);
        VarAfter += (Rgba[I + 3] - 0.5) * (Rgba[I + 3] - 0.5);
    }
    EXPECT_LT(VarAfter, 0.5 * VarBefore);
}

TEST(OidnDenoise, PrefilterSmoothsAHalfFloatAlbedoInPlace)
{
    const int W = 24, H = 24;
    // RGBA half pixels, as the renderer holds them; noise on a flat albedo of 0.5.
    std::vector<uint16_t> Albedo(size_t(W) * H * 4);
    std::mt19937 Rng(8);
    for (size_t I = 0; I < Albedo.size(); ++I)
        Albedo[I] = ToHalf((I % 4 == 3) ? 1.0f : ((Rng() & 1) ? 0.5f : 0.625f));
    FDevice Device;
    OIDNFilter Filter = oidnNewFilter(Device.Handle, "RT");
    oidnSetSharedFilterImage(Filter, "albedo", Albedo.data(), OIDN_FORMAT_HALF3, W, H, 0, 8, W * 8);
    oidnSetSharedFilterImage(Filter, "output", Albedo.data(), OIDN_FORMAT_HALF3, W, H, 0, 8, W * 8);
    oidnSetFilterInt(Filter, "quality", OIDN_QUALITY_HIGH);
    oidnCommitFilter(Filter);
    oidnExecuteFilter(Filter);
    EXPECT_EQ(OIDN_ERROR_NONE, oidnGetDeviceError(Device.Handle, nullptr));
    oidnReleaseFilter(Filter);
    int Between = 0;
    for (size_t I = 0; I < Albedo.size(); I += 4)
    {
        EXPECT_EQ(ToHalf(1.0f), Albedo[I + 3]) << "the fourth half is not the filter's";
        if (Albedo[I] != ToHalf(0.5f) && Albedo[I] != ToHalf(0.625f))
            ++Between;
    }
    EXPECT_GT(Between, W * H / 2);
}
} // namespace
