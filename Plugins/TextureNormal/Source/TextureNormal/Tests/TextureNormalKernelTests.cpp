/*
 * Checks the CPU side of the normal map generator: the output size, group count and scale limits,
 * the addressing of texels outside an axis, and then the kernel itself. The kernel test fills a
 * small random image, runs each group through RunGroup, and compares the half-float result with
 * NaiveNormals, which computes each pixel on its own from the same inputs. The output buffer is
 * larger than the image, so the same pass also shows whether a group wrote beyond its bounds.
 */
#include "GenerateTextureNormalCS.h"

#include "Math/Float16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

TEST(TextureNormalSize, Table)
{
    struct FCase
    {
        int32 SourceW, SourceH, MaxSize, OutW, OutH;
    };
    // The longer side is held to the limit and the other follows in proportion, rounded down:
    // 20x30 at 17 gives 20 * 17 / 30 = 11.33, so 11x17. Limits of 0 and 100000 act as 16 and 2048,
    // a smaller source is not enlarged, and neither side drops below 1, as 3000x1 and 0x0 show.
    const FCase Cases[] = {{4096, 1024, 1024, 1024, 256},
                           {4096, 1024, 0, 16, 4},
                           {4096, 1024, 100000, 2048, 512},
                           {300, 200, 2048, 300, 200},
                           {1, 1, 2048, 1, 1},
                           {3000, 1, 16, 16, 1},
                           {0, 0, 512, 1, 1},
                           {1000, 333, 100, 100, 33},
                           {20, 30, 17, 11, 17}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(testing::Message() << Case.SourceW << "x" << Case.SourceH << " max " << Case.MaxSize);
        const FIntPoint Size = ComputeTextureNormalSize(Case.SourceW, Case.SourceH, Case.MaxSize);
        EXPECT_EQ(Size.X, Case.OutW);
        EXPECT_EQ(Size.Y, Case.OutH);
    }
}

TEST(TextureNormalSize, DispatchScaleAndAddressing)
{
    // Groups cover 8x8 texels and partial ones count in full: 300 / 8 = 37.5 needs 38 groups,
    // while 200 / 8 is exactly 25.
    EXPECT_EQ(ComputeTextureNormalGroups(FIntPoint(1024, 256)), FIntVector(128, 32, 1));
    EXPECT_EQ(ComputeTextureNormalGroups(FIntPoint(300, 200)), FIntVector(38, 25, 1));
    EXPECT_EQ(ComputeTextureNormalGroups(FIntPoint(1, 1)), FIntVector(1, 1, 1));
    EXPECT_EQ(ClampTextureNormalScale(-5.f), 0.f);
    EXPECT_EQ(ClampTextureNormalScale(100.f), 32.f);
    EXPECT_EQ(ClampTextureNormalScale(2.5f), 2.5f);
    // NaN must come through the clamp unchanged rather than turn into one of the limits.
    EXPECT_TRUE(std::isnan(ClampTextureNormalScale(std::numeric_limits<float>::quiet_NaN())));
    struct FCase
    {
        int32 Index, Mode, Expected;
    };
    // Axis of 4 texels: wrap, clamp, mirror.
    const FCase Cases[] = {{-1, 0, 3}, {4, 0, 0}, {-5, 0, 3}, {-1, 1, 0}, {4, 1, 3},  {9, 1, 3},
                           {-1, 2, 0}, {4, 2, 3}, {5, 2, 2},  {8, 2, 0},  {-2, 2, 1}, {2, 2, 2}};
    for (const FCase& Case : Cases)
        EXPECT_EQ(AddressTextureNormalTexel(Case.Index, 4, Case.Mode), Case.Expected)
            << Case.Index << " mode " << Case.Mode;
}

namespace
{
// A straightforward per-pixel version of the filter, for comparison with the group kernel.
std::vector<float> NaiveNormals(const std::vector<float>& Rgba, int32 W, int32 H, int32 OutW, int32 OutH,
                                int32 ModeX, int32 ModeY, float Scale)
{
    auto Wrapped = [](int32 I, int32 N, int32 Mode)
    {
        if (Mode == 1)
            return I < 0 ? 0 : (I >= N ? N - 1 : I);
        if (Mode == 2)
        {
            // Reflection repeats the edge texel, and an index far outside may need several folds:
            // with N = 4, index 8 becomes -1 and then 0.
            while (I < 0 || I >= N)
                I = I < 0 ? -I - 1 : 2 * N - 1 - I;
            return I;
        }
        // The remainder of a negative number is negative in C++, so N is added before the second
        // remainder: -5 with N = 4 gives -1, then 3.
        return ((I % N) + N) % N;
    };
    auto Lum = [&](int32 X, int32 Y)
    {
        const float* P = &Rgba[(size_t(Wrapped(Y, H, ModeY)) * W + Wrapped(X, W, ModeX)) * 4];
        return 0.2126f * P[0] + 0.7152f * P[1] + 0.0722f * P[2];
    };
    std::vector<float> Out;
    for (int32 Y = 0; Y < OutH; ++Y)
        for (int32 X = 0; X < OutW; ++X)
        {
            // Samples at the centre of the output pixel: from 13 to 7 columns, X = 1 gives 1.5 *
            // 13 / 7 = 2.79, so source column 2. The min keeps a result rounded up to W inside the
            // image.
            const int32 Cx = std::min(int32((X + 0.5f) * W / OutW), W - 1);
            const int32 Cy = std::min(int32((Y + 0.5f) * H / OutH), H - 1);
            // Half the difference between the two neighbours is the slope at the centre texel; the
            // minus sign tilts the normal away from rising luminance. Neighbours beyond an edge go
            // through Wrapped, so the address mode affects border pixels.
            const double Nx = -0.5 * (Lum(Cx + 1, Cy) - Lum(Cx - 1, Cy)) * Scale;
            const double Ny = -0.5 * (Lum(Cx, Cy + 1) - Lum(Cx, Cy - 1)) * Scale;
            const double L = std::sqrt(Nx * Nx + Ny * Ny + 1.0);
            // Maps each component from -1..1 to 0..1, so a flat area is stored as 0.5, 0.5, 1.
            for (double V : {Nx / L, Ny / L, 1.0 / L})
                Out.push_back(float(V * 0.5 + 0.5));
            Out.push_back(1.f);
        }
    return Out;
}
} // namespace

TEST(TextureNormalKernel, MatchesANaivePerPixelFilterAndWritesOnlyInside)
{
    const int32 W = 13, H = 11;
    // The fixed seed repeats the same image on every run, which keeps a failure reproducible.
    std::mt19937 Random(7);
    std::uniform_real_distribution<float> Unit(0.f, 1.f);
    std::vector<float> Source(size_t(W) * H * 4);
    for (float& Value : Source)
        Value = Unit(Random);
    const FGenerateTextureNormalCS Shader;
    struct FCase
    {
        int32 OutW, OutH, ModeX, ModeY;
        float Scale;
    };
    // The cases mix the address modes per axis and cover equal size, a reduction at the top scale
    // of 32, and scale 0, where every normal must come out flat.
    for (const FCase& Case : {FCase{13, 11, 0, 1, 4.f}, FCase{7, 5, 2, 0, 32.f}, FCase{13, 11, 1, 2, 0.f}})
    {
        SCOPED_TRACE(testing::Message()
                     << Case.OutW << "x" << Case.OutH << " modes " << Case.ModeX << Case.ModeY);
        FGenerateTextureNormalCS::FParameters P;
        P.OutputSize = FIntPoint(Case.OutW, Case.OutH);
        P.SourceSize = FIntPoint(W, H);
        P.AddressMode = FIntPoint(Case.ModeX, Case.ModeY);
        P.ConversionScale = Case.Scale;
        // Rows wider than the output and one extra row, filled with a marker that must survive.
        const uint32 Stride = uint32(Case.OutW + 3) * 8;
        std::vector<uint8> Output(size_t(Stride) * (Case.OutH + 1), 0xAB);
        // Both strides are in bytes: a source texel is four floats, 16 bytes, and an output texel
        // four half floats, 8 bytes.
        FGenerateTextureNormalCS::FTexels T{Source.data(), uint32(W * 16), Output.data(), Stride};
        const FIntVector Groups = ComputeTextureNormalGroups(P.OutputSize);
        // For 13x11 the 2x2 groups span 16x16 texels, so the edge groups must skip the texels
        // outside the output.
        for (int32 Gy = 0; Gy < Groups.Y; ++Gy)
            for (int32 Gx = 0; Gx < Groups.X; ++Gx)
                Shader.RunGroup(P, T, Gx, Gy);
        const std::vector<float> Expected =
            NaiveNormals(Source, W, H, Case.OutW, Case.OutH, Case.ModeX, Case.ModeY, Case.Scale);
        for (int32 Y = 0; Y <= Case.OutH; ++Y)
            for (int32 X = 0; X < Case.OutW + 3; ++X)
            {
                const uint8* Texel = Output.data() + size_t(Y) * Stride + size_t(X) * 8;
                // Padding columns and the extra row must still hold the marker in every byte; only
                // texels inside the output are compared with the reference.
                if (X >= Case.OutW || Y >= Case.OutH)
                {
                    for (int32 Byte = 0; Byte < 8; ++Byte)
                        ASSERT_EQ(Texel[Byte], 0xAB) << "written outside at " << X << "," << Y;
                    continue;
                }
                const FFloat16* Half = reinterpret_cast<const FFloat16*>(Texel);
                for (int32 C = 0; C < 4; ++C)
                    // Half floats near 1 step by 1/2048; the reference works in double.
                    ASSERT_NEAR(Half[C].GetFloat(), Expected[(size_t(Y) * Case.OutW + X) * 4 + C], 1.0 / 1024)
                        << X << "," << Y << " channel " << C;
            }
    }
}
