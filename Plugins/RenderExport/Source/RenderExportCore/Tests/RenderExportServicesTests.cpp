/*
 * Checks small helpers of the export against worked values: the input size for an upscale, the
 * peak memory estimate, the panorama cube faces, extended-length paths and the text describing the
 * denoise state. The tests share no fixture or state and can run in any order.
 */
#include "PanoramaFaces.h"
#include "PanoramaMemoryEstimate.h"
#include "RenderExportServices.h"

#include <gtest/gtest.h>

#include <cmath>

// Odd sizes lose their fraction: 3841 / 2 gives 1920. The QHD cases fit a factor of 2/3, where -7
// becomes -4.67 and then -4, which rounding down would have made -5.
TEST(RenderExportServicesTest, UpscaleRenderSizeDividesTowardZero)
{
    struct FCase
    {
        EStillUpscaleInputResolution Input;
        FIntPoint Output;
        FIntPoint Expected;
    } Cases[] = {
        {EStillUpscaleInputResolution::Auto, {3840, 2160}, {1920, 1080}},
        {EStillUpscaleInputResolution::Scale2x, {3841, 2161}, {1920, 1080}},
        {EStillUpscaleInputResolution::Scale4x, {7680, 4320}, {1920, 1080}},
        {EStillUpscaleInputResolution::QHD, {3840, 2160}, {2560, 1440}},
        {EStillUpscaleInputResolution::QHD, {-7, 5}, {-4, 3}},
    };
    for (const FCase& Case : Cases)
        EXPECT_EQ(GetUpscaleInputSize(Case.Output, Case.Input), Case.Expected);
}

TEST(RenderExportServicesTest, PeakMemoryCurveInterpolatesAndExtrapolatesTheTable)
{
    // Below the first table point, 2.0736, the estimate stays at 0.84 and does not run on down the
    // slope.
    EXPECT_DOUBLE_EQ(EstimateRenderMemoryGiB(0.0), 0.84);
    EXPECT_DOUBLE_EQ(EstimateRenderMemoryGiB(2.0736), 0.84);
    EXPECT_DOUBLE_EQ(EstimateRenderMemoryGiB(8.2944), 2.27);
    EXPECT_NEAR(EstimateRenderMemoryGiB((2.0736 + 3.6864) / 2), (0.84 + 1.13) / 2, 1e-12);
    EXPECT_DOUBLE_EQ(EstimateRenderMemoryGiB(33.1776), 6.95);
    // Past the last point the estimate keeps rising in a line: 10 units more add about 1.66,
    // giving about 8.61.
    EXPECT_NEAR(EstimateRenderMemoryGiB(43.1776), 6.95 + 10 * 0.16603284832451504, 1e-12);
}

TEST(RenderExportServicesTest, CubeFacesAreClampedAndOrthonormal)
{
    const char* Names[] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};
    for (int32 I = 0; I < 6; ++I)
    {
        const FPanoramaCubeFace& Face = GetPanoramaCubeFace(I);
        EXPECT_EQ(Face.Name, Names[I]);
        EXPECT_NEAR(FVector::DotProduct(Face.Forward, Face.Right), 0.0, 1e-12);
        EXPECT_NEAR(FVector::DotProduct(Face.Forward, Face.Up), 0.0, 1e-12);
        EXPECT_NEAR(Face.Forward.Size(), 1.0, 1e-12);
    }
    // Comparing addresses shows that an index out of range yields the very entry at the nearest
    // end, 9 giving face 5 and -3 giving face 0.
    EXPECT_EQ(&GetPanoramaCubeFace(9), &GetPanoramaCubeFace(5));
    EXPECT_EQ(&GetPanoramaCubeFace(-3), &GetPanoramaCubeFace(0));
    EXPECT_EQ(GetPanoramaCubeFace(4).Rotation.Pitch, 90.0);
    EXPECT_EQ(GetPanoramaCubeFace(3).Rotation.Yaw, -90.0);
}

TEST(RenderExportServicesTest, ExtendedLengthPathsTakeTheirPrefixOnce)
{
    // Windows does not convert forward slashes in a path with this prefix, so they must become
    // backslashes when it is added.
    EXPECT_EQ(MakeExtendedLengthPath("C:/a/b.png"), "\\\\?\\C:\\a\\b.png");
    EXPECT_EQ(MakeExtendedLengthPath("\\\\server/share/x"), "\\\\?\\UNC\\server\\share\\x");
    EXPECT_EQ(MakeExtendedLengthPath("\\\\?\\C:\\done"), "\\\\?\\C:\\done");
}

TEST(RenderExportServicesTest, LumenDenoiseStateNamesEveryVariableInOrder)
{
    const FString Text = DescribeLumenDenoiseState();
    const char* Keys[] = {
        "rrMode=",        " dlss=",           " taaUpscaler=",   " reflBilateral=",   " reflReconstruction=",
        " reflTemporal=", " shadowDenoiser=", " sampledDirect=", " sampledIndirect=", " shortRangeAO=",
        " gbuffer=",      " lumenHWRT=",      " rtShadows=",     " rtEffects="};
    size_t At = 0;
    for (const char* Key : Keys)
    {
        // Each search starts at the previous match, so a key that is present but out of order is
        // not found.
        const size_t Found = Text.find(Key, At);
        ASSERT_NE(Found, FString::npos) << Key << " in " << Text;
        At = Found;
    }
    // With position 0, rfind can match only at the very start of the text.
    EXPECT_EQ(Text.rfind("rrMode=", 0), 0u);
}
