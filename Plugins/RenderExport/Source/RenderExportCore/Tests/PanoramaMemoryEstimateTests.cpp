/*
 * Pins the panorama memory estimate to exact byte counts, so a change to any term of the model
 * fails here. Each test hands face sizes, mode flags and output size to the estimator and reads
 * the stage figures, the peak and the needed bytes back from one result struct. The need is the
 * peak times a margin plus 536870912 bytes. The last two tests check the render-memory curve and
 * the upscale input sizes on their own.
 */
#include "PanoramaMemoryEstimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(PanoramaMemoryEstimate, InMemoryRunOfTheDefaultCore)
{
    FExportMemoryEstimate E;
    ASSERT_TRUE(EstimatePanoramaMemoryPeak(2536, 2536, false, true, false, 8192, 4096, 4096ull * 6304, E));
    EXPECT_EQ(E.FaceRender, FIntPoint(2536, 2536));
    EXPECT_FALSE(E.bUpscale);
    EXPECT_EQ(E.RenderBytes, 1985342572ull);
    EXPECT_EQ(E.UpscaleStageBytes, 0ull);
    EXPECT_EQ(E.EquirectBytes, 16ull * 8192 * 4096 + 4096ull * 6304);
    EXPECT_EQ(E.EncodeBytes, 10ull * 8192 * 4096 + 1048576);
    // The faces stage (while the sixth face renders) is the peak; resample and encode stages are lower.
    EXPECT_EQ(E.PredictedPeakBytes, 2562480236ull);
    // The resample stage holds the equirect, six faces at 8 bytes a pixel and a fixed 268435456.
    // The faces stage swaps the equirect for RenderBytes: 1985342572 + 308702208 + 268435456 =
    // 2562480236, which is larger.
    EXPECT_EQ(E.EquirectBytes + 6ull * 2536 * 2536 * 8 + 268435456, 1139829760ull);
    EXPECT_EQ(E.EncodeBytes + 16ull * 8192 * 4096 + 268435456, 1141899264ull);
    // The margin acts as a float: 1.2f is slightly above 1.2, and a double would give 3611847195
    // instead.
    EXPECT_EQ(E.NeedBytes, 3611847317ull); // default margin 1.2
    EXPECT_EQ(E.Detail, "panorama renderFace=2536 captureFace=2536 faceRender=2536x2536 tiled=0 upscale=0 "
                        "equirect=8192x4096 | faces(6th)=2.39GiB resample=1.06GiB encode=1.06GiB");
}

TEST(PanoramaMemoryEstimate, DiskSuperResolutionTiledAndRefusedRuns)
{
    FExportMemoryEstimate Disk;
    ASSERT_TRUE(EstimatePanoramaMemoryPeak(2536, 2536, false, false, false, 8192, 4096, 0, Disk));
    // A disk run keeps no faces in memory, so its peak is RenderBytes plus 268435456.
    EXPECT_EQ(Disk.PredictedPeakBytes, 2253778028ull);
    EXPECT_EQ(Disk.EquirectBytes, 0ull);
    EXPECT_EQ(Disk.EncodeBytes, 0ull);
    EXPECT_EQ(Disk.Detail, "panorama(disk) renderFace=2536 faceRender=2536x2536 faces=2.10GiB");

    FExportMemoryEstimate Sr;
    ASSERT_TRUE(EstimatePanoramaMemoryPeak(3096, 3840, true, true, false, 11520, 5760, 5760ull * 6304, Sr));
    EXPECT_EQ(Sr.FaceRender, FIntPoint(1920, 1920));
    EXPECT_EQ(Sr.RenderBytes, uint64(1.13 * 1073741824.0));
    EXPECT_EQ(Sr.UpscaleStageBytes, 1342177280ull);
    // With upscaling the larger upscale stage replaces RenderBytes: 1342177280, six 3096 faces
    // (460090368), one 3840 face (117964800) and 268435456.
    EXPECT_EQ(Sr.PredictedPeakBytes, 2188667904ull);

    FExportMemoryEstimate Tiled;
    ASSERT_TRUE(EstimatePanoramaMemoryPeak(3096, 3096, false, true, true, 11520, 5760, 0, Tiled));
    EXPECT_EQ(Tiled.RenderBytes, uint64(0.84 * 1073741824.0));

    for (const auto& [R, C] : {std::pair{0, 2536}, std::pair{2536, 0}, std::pair{-1, -1}})
    {
        FExportMemoryEstimate None;
        // Stale values show that a refused call clears the result instead of leaving old figures
        // behind.
        None.NeedBytes = 7;
        None.Detail = "old";
        EXPECT_FALSE(EstimatePanoramaMemoryPeak(R, C, false, true, false, 8192, 4096, 0, None));
        EXPECT_EQ(None.NeedBytes, 0ull);
        EXPECT_EQ(None.PredictedPeakBytes, 0ull);
        EXPECT_TRUE(None.Detail.empty());
    }
}

TEST(PanoramaMemoryEstimate, MarginBelowOneOrNotANumberCountsAsOne)
{
    // NaN fails ordinary comparisons, so a clamp written the wrong way round would let it through
    // into NeedBytes.
    for (double Margin : {1.0, 0.5, -3.0, std::numeric_limits<double>::quiet_NaN()})
    {
        FExportMemoryEstimate E;
        ASSERT_TRUE(EstimatePanoramaMemoryPeak(2536, 2536, false, false, false, 8192, 4096, 0, Margin, E));
        EXPECT_EQ(E.NeedBytes, 2253778028ull + 536870912ull) << Margin;
    }
    FExportMemoryEstimate Wide;
    ASSERT_TRUE(EstimatePanoramaMemoryPeak(2536, 2536, false, false, false, 8192, 4096, 0, 2.0, Wide));
    EXPECT_EQ(Wide.NeedBytes, 2ull * 2253778028ull + 536870912ull);
}

TEST(PanoramaMemoryEstimate, MoveTakesEveryFieldAndEmptiesTheSourceDetail)
{
    FExportMemoryEstimate A;
    ASSERT_TRUE(EstimatePanoramaMemoryPeak(2536, 2536, false, true, false, 8192, 4096, 0, A));
    const FString Detail = A.Detail;
    FExportMemoryEstimate B(std::move(A));
    // This run has no extra equirect bytes, yet needs the same as the first test, because the
    // faces stage sets the peak.
    EXPECT_EQ(B.NeedBytes, 3611847317ull - 0);
    EXPECT_EQ(B.Detail, Detail);
    EXPECT_TRUE(A.Detail.empty()); // NOLINT(bugprone-use-after-move): the moved-from state is specified
    FExportMemoryEstimate C;
    C = std::move(B);
    EXPECT_EQ(C.RenderBytes, 1985342572ull);
    EXPECT_TRUE(B.Detail.empty()); // NOLINT(bugprone-use-after-move)
}

TEST(PanoramaMemoryEstimate, RenderMemoryCurve)
{
    struct FCase
    {
        double Megapixels, GiB;
    };
    // Values between measured points are linear: 2.88 lies midway between 2.0736 and 3.6864,
    // giving (0.84 + 1.13) / 2 = 0.985. Small, negative and NaN sizes get the 0.84 floor.
    const FCase Cases[] = {{1.0, 0.84},    {2.0736, 0.84}, {2.88, 0.985},
                           {3.6864, 1.13}, {4.6656, 1.45}, {33.1776, 6.95},
                           {40.0, 8.0827}, {-5.0, 0.84},   {std::nan(""), 0.84}};
    for (const FCase& C : Cases)
    {
        EXPECT_NEAR(EstimateRenderMemoryGiB(C.Megapixels), C.GiB, 1e-4) << C.Megapixels;
    }
    // Continuous at the measured points.
    EXPECT_NEAR(EstimateRenderMemoryGiB(8.2944 - 1e-9), EstimateRenderMemoryGiB(8.2944 + 1e-9), 1e-6);
}

TEST(PanoramaMemoryEstimate, UpscaleInputSizes)
{
    struct FCase
    {
        FIntPoint Out;
        EStillUpscaleInputResolution Mode;
        FIntPoint In;
    };
    // QHD divides by 1.5 and fractions are dropped: 1001 / 1.5 = 667.3 gives 667. Nothing raises a
    // tiny result to one, so 3 / 4 gives 0.
    const FCase Cases[] = {{{3840, 2160}, EStillUpscaleInputResolution::Auto, {1920, 1080}},
                           {{3840, 2160}, EStillUpscaleInputResolution::Scale2x, {1920, 1080}},
                           {{3840, 2160}, EStillUpscaleInputResolution::QHD, {2560, 1440}},
                           {{3840, 2160}, EStillUpscaleInputResolution::Scale4x, {960, 540}},
                           {{1001, 1001}, EStillUpscaleInputResolution::QHD, {667, 667}},
                           {{7, 3}, EStillUpscaleInputResolution::Scale4x, {1, 0}}};
    for (const FCase& C : Cases)
    {
        EXPECT_EQ(GetUpscaleInputSize(C.Out, C.Mode), C.In);
    }
}
