/*
 * Checks the cube-to-equirectangular resampler against faces whose right answer can be computed
 * without it. Rendered faces carry a sky that depends on direction alone, so an output pixel is
 * compared with the sky along its own direction; flat faces carry one colour each, so a pixel
 * shows which face it came from or how two were mixed. Most tests build six faces, fill an options
 * struct that may point at seam statistics and a seam map, run the resampler, then inspect the
 * returned size and pixels. The rest call the face table, the dominant-face pick and the
 * blend-width formula directly.
 */
#include "PanoramaResample.h"
#include "PanoramaTestSky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace PanoramaTestSky;

namespace
{
// Takes the worst of the four channels, alpha included, so an error in one channel cannot be
// averaged away by the other three.
float MaxChannelError(const FLinearColor& A, const FLinearColor& B)
{
    return std::max({std::fabs(A.R - B.R), std::fabs(A.G - B.G), std::fabs(A.B - B.B), std::fabs(A.A - B.A)});
}

// Six flat faces: face K shows K / 10 + 0.05 on every channel, so a pixel names its source face.
std::vector<FLinearColor> IndexColours()
{
    std::vector<FLinearColor> Colours;
    for (int32 K = 0; K < PanoramaFaceCount; ++K)
    {
        // Values run from 0.05 for face 0 to 0.55 for face 5. The 0.1 spacing is far wider than
        // half-float rounding, so the index survives storage in the face image.
        const float V = 0.05f + 0.1f * float(K);
        Colours.push_back(FLinearColor(V, V, V, 1.0f));
    }
    return Colours;
}

int32 FaceOfPixel(const FLinearColor& C)
{
    // Inverts IndexColours: 0.35 gives (0.35 - 0.05) * 10 = 3. Rounding absorbs the half-float
    // error. The answer means something only for an unblended pixel, since an even mix of faces 0
    // and 2 is 0.15 and would read as face 1.
    return int32(std::lround((C.R - 0.05f) * 10.0f));
}
} // namespace

TEST(PanoramaFaces, TableClampsItsIndexAndHoldsWorldAlignedAxes)
{
    // Out-of-range indices are pulled to the nearest end, -3 to face 0 and 9 to face 5, instead of
    // reading outside the table.
    EXPECT_EQ(GetPanoramaCubeFace(-3).Name, "PosX");
    EXPECT_EQ(GetPanoramaCubeFace(9).Name, "NegZ");
    const FPanoramaCubeFace& Up = GetPanoramaCubeFace(4);
    EXPECT_EQ(Up.Name, "PosZ");
    EXPECT_EQ(Up.Rotation.Pitch, 90.0);
    EXPECT_EQ(Up.Up, FVector(-1, 0, 0));
    // This order fixes the face numbers that the expected values in the placement and tie tests
    // below rely on.
    const char* Names[] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};
    for (int32 K = 0; K < PanoramaFaceCount; ++K)
    {
        const FPanoramaCubeFace& F = GetPanoramaCubeFace(K);
        EXPECT_EQ(F.Name, Names[K]);
        // Right x Up = Forward for each face, so the axes form one consistent frame.
        const FVector Cross(F.Right.Y * F.Up.Z - F.Right.Z * F.Up.Y, F.Right.Z * F.Up.X - F.Right.X * F.Up.Z,
                            F.Right.X * F.Up.Y - F.Right.Y * F.Up.X);
        // Compared exactly, so the axes must be stored as exact components. A Right of (0, 1, 0)
        // with the Up of (-1, 0, 0) checked above gives (0, 0, 1).
        EXPECT_EQ(Cross, F.Forward) << F.Name;
    }
}

TEST(PanoramaResample, ReproducesTheSkyAtEveryPixelDirection)
{
    struct FCase
    {
        float HalfFovDeg;
        float EdgeBlend;
        float YawDeg;
    };
    // A half angle of 45 degrees gives faces that just meet; larger ones add overscan. The second
    // case asks for a blend without any overscan to blend in. The yaw values check that turning
    // the panorama moves the sampling directions and not merely whole columns.
    const FCase Cases[] = {{45.0f, 0.0f, 0.0f},  {45.0f, 2.0f, 0.0f},    {47.0f, 2.0f, 0.0f},
                           {47.0f, 0.0f, 37.5f}, {51.0f, 1.0f, -120.0f}, {47.0f, 3.0f, 90.0f}};
    for (const FCase& C : Cases)
    {
        const std::vector<FPanoramaFaceImage> Faces = RenderFaces(96, C.HalfFovDeg, SmoothSky);
        FPanoramaResampleOptions Options;
        Options.HalfFovDeg = C.HalfFovDeg;
        // The blend width is given in guard bands and depends on the field of view, so it must be
        // computed from the same half angle the faces were rendered with.
        Options.BlendNorm = ComputePanoramaBlendNorm(C.EdgeBlend, C.HalfFovDeg);
        Options.YawDeg = C.YawDeg;
        FPanoramaSeamStats Stats;
        Options.SeamStats = &Stats;
        int32 W = 0, H = 0;
        std::vector<FLinearColor> Pixels;
        ASSERT_TRUE(ResampleCubeToEquirect(Faces, 256, W, H, Pixels, Options));
        ASSERT_EQ(W, 256);
        ASSERT_EQ(H, 128);
        float Worst = 0.0f;
        for (int32 J = 0; J < H; ++J)
        {
            for (int32 I = 0; I < W; ++I)
            {
                double X, Y, Z;
                // Pixel centres are used: at width 256 and yaw 0, column 128 looks 0.7 degrees
                // past the forward axis, half of the 1.4 degree column step.
                PixelDirection(I, J, W, H, C.YawDeg, X, Y, Z);
                // Overlapping faces show the same sky along the same direction, so the expected
                // colour is the same with or without blending. A face sampled at a slightly wrong
                // place would show up here.
                Worst = std::max(Worst, MaxChannelError(Pixels[size_t(J) * W + I], SmoothSky(X, Y, Z)));
            }
        }
        // Bilinear error of this sky over a 96-texel face plus half-float rounding.
        EXPECT_LT(Worst, 4e-3f) << "half fov " << C.HalfFovDeg << " blend " << C.EdgeBlend << " yaw "
                                << C.YawDeg;
    }
}

TEST(PanoramaResample, DominantFacePlacement)
{
    const std::vector<FPanoramaFaceImage> Faces = FlatFaces(8, IndexColours());
    struct FCase
    {
        float YawDeg;
        int32 Column; // -1: centre column
        int32 Row;    // -1: centre row
        int32 ExpectedFace;
    };
    // Width 64 gives 32 rows. The centre pixel lies 2.8 degrees off the yaw direction, so yaw 90
    // must show PosY (2) and yaw 180 NegX (1). Column 0 at yaw 0 looks backwards. Row 0 is 2.8
    // degrees from the zenith and row 31 as close to the nadir, so they show faces 4 and 5
    // whatever the column or yaw.
    const FCase Cases[] = {
        {0.0f, -1, -1, 0}, {90.0f, -1, -1, 2}, {-90.0f, -1, -1, 3}, {180.0f, -1, -1, 1},
        {0.0f, 0, -1, 1},  {0.0f, 17, 0, 4},   {0.0f, 40, 31, 5},   {33.0f, 5, 0, 4},
    };
    for (const FCase& C : Cases)
    {
        FPanoramaResampleOptions Options;
        Options.YawDeg = C.YawDeg;
        int32 W = 0, H = 0;
        std::vector<FLinearColor> Pixels;
        ASSERT_TRUE(ResampleCubeToEquirect(Faces, 64, W, H, Pixels, Options));
        const int32 I = C.Column < 0 ? W / 2 : C.Column;
        const int32 J = C.Row < 0 ? H / 2 : C.Row;
        EXPECT_EQ(FaceOfPixel(Pixels[size_t(J) * W + I]), C.ExpectedFace)
            << "yaw " << C.YawDeg << " pixel " << I << "," << J;
    }
}

TEST(PanoramaResample, ExactTiesGoToTheLowerFace)
{
    struct FCase
    {
        double X, Y, Z;
        int32 Expected;
    };
    // Directions need not be unit length, as only the component sizes matter here. (0, -1, 1) ties
    // faces 3 and 4 and must give 3; (1, 1, 1) ties three faces and must give 0. The last two
    // entries have a single largest component and check the plain pick.
    const FCase Cases[] = {{1, 1, 0, 0},  {-1, 1, 0, 1}, {-1, -1, 0, 1}, {0, 1, 1, 2},
                           {0, -1, 1, 3}, {1, 1, 1, 0},  {0, 0, -1, 5},  {0.2, -0.9, 0.1, 3}};
    for (const FCase& C : Cases)
    {
        EXPECT_EQ(FindDominantPanoramaFace(C.X, C.Y, C.Z), C.Expected) << C.X << "," << C.Y << "," << C.Z;
    }
}

TEST(PanoramaResample, OutputSizeRules)
{
    struct FCase
    {
        int32 FaceSize;
        int32 Requested;
        int32 W, H;
    };
    // A request of zero or less derives the width from the face size. The expected values fit pi
    // times that size taken up to an even number: 1000 gives 3141.6 and so 3142, 4 gives 12.6 and
    // so 14, 1 gives 3.1 and so 4. A positive odd request also goes up, 5 to 6, which keeps the
    // height exactly half the width.
    const FCase Cases[] = {{1000, 0, 3142, 1571}, {4, 5, 6, 3},   {4, 3, 4, 2},
                           {1, 0, 4, 2},          {4, -7, 14, 7}, {4, 64, 64, 32}};
    for (const FCase& C : Cases)
    {
        const std::vector<FPanoramaFaceImage> Faces = FlatFaces(C.FaceSize, IndexColours());
        int32 W = 0, H = 0;
        std::vector<FLinearColor> Pixels;
        ASSERT_TRUE(ResampleCubeToEquirect(Faces, C.Requested, W, H, Pixels))
            << C.FaceSize << "/" << C.Requested;
        EXPECT_EQ(W, C.W);
        EXPECT_EQ(H, C.H);
        EXPECT_EQ(Pixels.size(), size_t(C.W) * size_t(C.H));
    }
}

TEST(PanoramaResample, RefusesUnusableInputAndLeavesTheOutputsUntouched)
{
    auto Make = [] { return FlatFaces(8, IndexColours()); };
    std::vector<std::vector<FPanoramaFaceImage>> Sets;
    // No faces at all; the blocks below each spoil one property of an otherwise valid set.
    Sets.push_back({});
    {
        auto S = Make();
        S.pop_back();
        Sets.push_back(S);
    }
    {
        auto S = Make();
        // Seven faces: the count must match exactly, so surplus faces are refused and not ignored.
        S.push_back(S.front());
        Sets.push_back(S);
    }
    {
        auto S = Make();
        S[3] = FlatFaces(9, IndexColours())[3]; // one face a texel larger
        Sets.push_back(S);
    }
    {
        auto S = Make();
        S[5].Pixels.pop_back(); // not Size x Size
        Sets.push_back(S);
    }
    {
        auto S = Make();
        // Zero-sized faces with no pixels agree with each other and with Size x Size, so the
        // earlier kinds of check would let them pass; the size itself has to be tested.
        for (auto& F : S)
        {
            F.Size = 0;
            F.Pixels.clear();
        }
        Sets.push_back(S);
    }
    for (size_t N = 0; N < Sets.size(); ++N)
    {
        // These starting values cannot come from a successful run, so any write to the outputs
        // before the refusal shows. The requested width of 16 is valid, which leaves the faces as
        // the sole reason to refuse.
        int32 W = -1, H = -1;
        std::vector<FLinearColor> Pixels(3, FLinearColor::White);
        EXPECT_FALSE(ResampleCubeToEquirect(Sets[N], 16, W, H, Pixels)) << "set " << N;
        EXPECT_EQ(W, -1);
        EXPECT_EQ(H, -1);
        EXPECT_EQ(Pixels.size(), 3u);
    }
}

TEST(PanoramaResample, RefusesAWidthWhosePixelCountOverflows)
{
    const std::vector<FPanoramaFaceImage> Faces = FlatFaces(4, IndexColours());
    // 65538 x 32769 is 2147614722, just above the int32 maximum of 2147483647. The last width is
    // that maximum itself, and being odd it would overflow already when taken up to an even
    // number.
    for (int32 Width : {65538, 100000, 2147483647})
    {
        int32 W = -1, H = -1;
        std::vector<FLinearColor> Pixels;
        FPanoramaSeamStats Stats;
        FPanoramaResampleOptions Options;
        Options.SeamStats = &Stats;
        EXPECT_FALSE(ResampleCubeToEquirect(Faces, Width, W, H, Pixels, Options)) << Width;
        EXPECT_EQ(W, -1);
        EXPECT_TRUE(Pixels.empty());
    }
}

TEST(PanoramaResample, InactiveBlendingLeavesStatisticsEmpty)
{
    struct FCase
    {
        float HalfFovDeg;
        float BlendNorm;
    };
    // Overscan 0 disables blending whatever the width; width 0 disables it with overscan.
    const FCase Cases[] = {{45.0f, 0.5f}, {47.0f, 0.0f}, {47.0f, -1.0f}};
    std::vector<FLinearColor> Colours = IndexColours();
    for (const FCase& C : Cases)
    {
        const std::vector<FPanoramaFaceImage> Faces = FlatFaces(16, Colours);
        FPanoramaSeamStats Stats;
        Stats.OverlapPixels = 99; // must be overwritten
        std::vector<FLinearColor> SeamMap;
        FPanoramaResampleOptions Options;
        Options.HalfFovDeg = C.HalfFovDeg;
        Options.BlendNorm = C.BlendNorm;
        Options.SeamStats = &Stats;
        Options.SeamMap = &SeamMap;
        int32 W = 0, H = 0;
        std::vector<FLinearColor> Pixels;
        ASSERT_TRUE(ResampleCubeToEquirect(Faces, 32, W, H, Pixels, Options));
        EXPECT_EQ(Stats.TotalPixels, int64(W) * H);
        EXPECT_EQ(Stats.BlendedPixels, 0);
        EXPECT_EQ(Stats.OverlapPixels, 0);
        EXPECT_EQ(Stats.MaxDiff, 0.0f);
        EXPECT_EQ(Stats.MeanDiff, 0.0f);
        for (const FPanoramaSeamEdge& E : Stats.Edges)
        {
            // 255 lies outside the face range 0..5 and marks an edge that was not measured.
            EXPECT_EQ(E.FaceA, 255);
            EXPECT_EQ(E.FaceB, 255);
            EXPECT_EQ(E.Count, 0);
        }
        // A requested seam map is still filled to full size when nothing overlaps, in opaque
        // black, so a caller can index it like the panorama.
        ASSERT_EQ(SeamMap.size(), size_t(W) * H);
        for (const FLinearColor& P : SeamMap)
        {
            ASSERT_EQ(P, FLinearColor(0, 0, 0, 1));
        }
        // Every pixel is one face's colour: no cross-fade happened.
        for (const FLinearColor& P : Pixels)
        {
            // A cross-faded pixel would generally fall between the index colours: a quarter of
            // face 2 in face 0 gives 0.10, which is 0.05 from the nearest one and far outside the
            // tolerance.
            ASSERT_NEAR(P.R, Colours[size_t(FaceOfPixel(P))].R, 1e-3f);
        }
    }
}

// One face brighter by a constant: that offset shows as MeanDc, first face minus second, on exactly
// the four edges the face touches; the other edges measure overlap with no difference.
TEST(PanoramaResample, ConstantFaceOffsetShowsOnTheEdgesItTouches)
{
    const float Base = 0.4f;
    const float Bright = 0.5f;
    // The per-edge figures are expected in 8-bit sRGB steps, while MaxDiff below is a linear
    // difference, so the offset is converted here the same way.
    const int32 Delta = int32(FLinearColor(Bright, Bright, Bright, 1).ToFColorSRGB().R) -
                        int32(FLinearColor(Base, Base, Base, 1).ToFColorSRGB().R);
    // With a zero offset the sign and edge checks below would pass without proving anything.
    ASSERT_GT(Delta, 0);
    // One face from each axis is raised in turn.
    for (int32 Bumped : {0, 2, 5})
    {
        std::vector<FLinearColor> Colours(PanoramaFaceCount, FLinearColor(Base, Base, Base, 1));
        Colours[size_t(Bumped)] = FLinearColor(Bright, Bright, Bright, 1);
        const std::vector<FPanoramaFaceImage> Faces = FlatFaces(64, Colours);
        FPanoramaSeamStats Stats;
        FPanoramaResampleOptions Options;
        Options.HalfFovDeg = 47.0f;
        Options.BlendNorm = ComputePanoramaBlendNorm(2.0f, 47.0f);
        Options.SeamStats = &Stats;
        int32 W = 0, H = 0;
        std::vector<FLinearColor> Pixels;
        ASSERT_TRUE(ResampleCubeToEquirect(Faces, 512, W, H, Pixels, Options));
        EXPECT_EQ(Stats.TotalPixels, int64(W) * H);
        EXPECT_GT(Stats.OverlapPixels, 0);
        EXPECT_GE(Stats.BlendedPixels, Stats.OverlapPixels);
        EXPECT_NEAR(Stats.MaxDiff, Bright - Base, 1e-3f);
        EXPECT_GT(Stats.MeanDiff, 0.0f);
        // Overlaps between two plain faces add zeros to the mean, which pulls it below the
        // maximum.
        EXPECT_LE(Stats.MeanDiff, Stats.MaxDiff);
        // Summed to compare with OverlapPixels after the loop: near a cube corner three faces
        // overlap, and a pixel booked on more than one edge would make this total too large.
        int64 EdgeCounts = 0;
        for (int32 E = 0; E < PanoramaEdgeCount; ++E)
        {
            const FPanoramaSeamEdge& Edge = Stats.Edges[size_t(E)];
            uint8 A, B;
            GetPanoramaEdgeFaces(E, A, B);
            ASSERT_EQ(Edge.FaceA, A);
            ASSERT_EQ(Edge.FaceB, B);
            EXPECT_GT(Edge.Count, 0) << E;
            EdgeCounts += Edge.Count;
            // The sign follows the edge's face order: the raised face as FaceA gives +Delta, as
            // FaceB -Delta, and an edge between two plain faces 0. Median and Max are magnitudes,
            // hence the absolute values below.
            const float Expected =
                Edge.FaceA == Bumped ? float(Delta) : (Edge.FaceB == Bumped ? -float(Delta) : 0);
            EXPECT_NEAR(Edge.MeanDc, Expected, 1e-4f) << "edge " << int32(A) << "/" << int32(B);
            EXPECT_EQ(Edge.Median, std::fabs(Expected)) << E;
            EXPECT_EQ(Edge.Max, std::fabs(Expected)) << E;
        }
        // With 2 degrees of overscan only adjacent faces overlap.
        EXPECT_EQ(EdgeCounts, Stats.OverlapPixels);
    }
}

// The cross-fade turns the face-to-face offset into a ramp: no pair of neighbouring pixels steps by
// more than a fraction of it, where the hard pick steps by all of it.
TEST(PanoramaResample, BlendedSeamsHaveNoVisibleStep)
{
    std::vector<FLinearColor> Colours(PanoramaFaceCount, FLinearColor(0.4f, 0.4f, 0.4f, 1));
    Colours[0] = FLinearColor(0.5f, 0.5f, 0.5f, 1);
    const std::vector<FPanoramaFaceImage> Faces = FlatFaces(128, Colours);
    auto LargestStep = [&](float BlendNorm)
    {
        FPanoramaResampleOptions Options;
        Options.HalfFovDeg = 47.0f;
        Options.BlendNorm = BlendNorm;
        int32 W = 0, H = 0;
        std::vector<FLinearColor> Pixels;
        // EXPECT and not ASSERT, because a googletest ASSERT returns without a value and this
        // lambda returns a float.
        EXPECT_TRUE(ResampleCubeToEquirect(Faces, 1024, W, H, Pixels, Options));
        float Step = 0.0f;
        for (int32 J = 0; J < H; ++J)
        {
            // Compares neighbours within a row, stopping one short so that I + 1 stays inside it.
            for (int32 I = 0; I + 1 < W; ++I)
            {
                Step =
                    std::max(Step, std::fabs(Pixels[size_t(J) * W + I + 1].R - Pixels[size_t(J) * W + I].R));
            }
        }
        return Step;
    };
    EXPECT_NEAR(LargestStep(0.0f), 0.1f, 1e-3f);
    // Faces reaching 47 degrees share about 4 degrees at the equator, some 11 pixels at width
    // 1024. An even fade over them steps by about 0.009, well under this limit of 0.025.
    EXPECT_LT(LargestStep(ComputePanoramaBlendNorm(2.0f, 47.0f)), 0.1f * 0.25f);
}

TEST(PanoramaResample, SeamMapMarksTheOverlapBandAmplified)
{
    std::vector<FLinearColor> Colours(PanoramaFaceCount, FLinearColor(0.4f, 0.4f, 0.4f, 1));
    Colours[2] = FLinearColor(0.45f, 0.45f, 0.45f, 1);
    const std::vector<FPanoramaFaceImage> Faces = FlatFaces(32, Colours);
    FPanoramaSeamStats Stats;
    std::vector<FLinearColor> SeamMap;
    FPanoramaResampleOptions Options;
    Options.HalfFovDeg = 50.0f;
    Options.BlendNorm = ComputePanoramaBlendNorm(1.0f, 50.0f);
    Options.SeamStats = &Stats;
    Options.SeamMap = &SeamMap;
    int32 W = 0, H = 0;
    std::vector<FLinearColor> Pixels;
    ASSERT_TRUE(ResampleCubeToEquirect(Faces, 256, W, H, Pixels, Options));
    ASSERT_EQ(SeamMap.size(), size_t(W) * H);
    int64 Marked = 0;
    for (const FLinearColor& P : SeamMap)
    {
        EXPECT_EQ(P.A, 1.0f);
        // Black covers both pixels outside the overlap and overlaps of equal faces, so a positive
        // value picks out the seams of face 2.
        if (P.R > 0.0f)
        {
            ++Marked;
            // Both overlap faces are flat, so the difference is 0.05 (PosY) or 0 (two plain faces).
            EXPECT_NEAR(P.R, 8.0f * 0.05f, 2e-3f);
        }
    }
    EXPECT_GT(Marked, 0);
    // Strictly fewer, because overlaps between two plain faces count in the statistics but stay
    // black in the map.
    EXPECT_LT(Marked, Stats.OverlapPixels);
}

TEST(PanoramaResample, ParallelRowsMatchTheSingleThreadedRunBitForBit)
{
    const std::vector<FPanoramaFaceImage> Faces = RenderFaces(48, 47.0, SmoothSky);
    // Both runs share everything but the threading flag, so any difference comes from how the rows
    // are divided.
    auto Run = [&](bool bSingle, FPanoramaSeamStats& Stats, std::vector<FLinearColor>& SeamMap)
    {
        FPanoramaResampleOptions Options;
        Options.HalfFovDeg = 47.0f;
        Options.BlendNorm = ComputePanoramaBlendNorm(2.0f, 47.0f);
        Options.YawDeg = 12.0f;
        Options.SeamStats = &Stats;
        Options.SeamMap = &SeamMap;
        Options.bForceSingleThread = bSingle;
        int32 W = 0, H = 0;
        std::vector<FLinearColor> Pixels;
        EXPECT_TRUE(ResampleCubeToEquirect(Faces, 300, W, H, Pixels, Options));
        return Pixels;
    };
    FPanoramaSeamStats S1, S2;
    std::vector<FLinearColor> M1, M2;
    const std::vector<FLinearColor> A = Run(true, S1, M1);
    const std::vector<FLinearColor> B = Run(false, S2, M2);
    ASSERT_EQ(A.size(), B.size());
    // Compares raw bytes, so even a last-bit difference in one channel fails.
    EXPECT_EQ(std::memcmp(A.data(), B.data(), A.size() * sizeof(FLinearColor)), 0);
    EXPECT_EQ(std::memcmp(M1.data(), M2.data(), M1.size() * sizeof(FLinearColor)), 0);
    EXPECT_EQ(S1.OverlapPixels, S2.OverlapPixels);
    EXPECT_EQ(S1.MaxDiff, S2.MaxDiff);
    // Float sums depend on the order of addition. Exact equality therefore requires partial
    // results to be combined in the same order no matter which thread finishes first.
    EXPECT_EQ(S1.MeanDiff, S2.MeanDiff);
    for (int32 E = 0; E < PanoramaEdgeCount; ++E)
    {
        EXPECT_EQ(S1.Edges[size_t(E)].Count, S2.Edges[size_t(E)].Count);
        EXPECT_EQ(S1.Edges[size_t(E)].MeanDc, S2.Edges[size_t(E)].MeanDc);
    }
}

TEST(PanoramaResample, BlendNormIsTheGuardBandFraction)
{
    EXPECT_EQ(ComputePanoramaBlendNorm(2.0f, 45.0f), 0.0f);
    EXPECT_EQ(ComputePanoramaBlendNorm(-1.0f, 50.0f), 0.0f);
    // In a face reaching 47 degrees, the 45 degree line lies at 1 / tan(47) = 0.9325 of the half
    // width. The strip beyond it is 0.5 - 0.4663 = 0.0337 of the full width, and a blend of 2
    // doubles that to 0.0675. At 45 degrees the strip vanishes, and a negative blend counts as
    // zero.
    const double Band = 0.5 - 0.5 / std::tan(47.0 * M_PI / 180.0);
    EXPECT_NEAR(ComputePanoramaBlendNorm(2.0f, 47.0f), 2.0 * Band, 1e-7);
    EXPECT_NEAR(ComputePanoramaBlendNorm(1.0f, 47.0f), Band, 1e-7);
}
