// Adaptive sampling of path-traced exports: converged pixels and tiles stop taking samples, checks run
// on their schedule over several calls, and stalled growth or a failed read-back never completes.
#include "SceneRenderer.h"

#include "CountingDenoisers.h"
#include "Logging/LogCapture.h"
#include "PathTracingAdaptive.h"
#include "RenderTestScenes.h"
#include "RHIGPUReadback.h"
#include "Sampling.h"
#include "Scene.h"
#include "SceneViewState.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace RendererTest;

namespace
{
// Sky pixels have no variance and converge at the minimum; floor pixels keep sampling.
void BuildHalfSky(FScene& Scene)
{
    AddHalfSkyFloor(Scene);
}

std::unique_ptr<FTestView> MakeAdaptiveView(int32 Width, int32 Height, int32 Cap)
{
    // Level camera at 100 cm: the horizon runs across the middle of the picture.
    auto View = MakeView(Width, Height, FVector(0, 0, 100), FRotator(0, 0, 0), 60.0);
    View->Family.EngineShowFlags.PathTracing = true;
    View->Family.bPathTracedExportFamily = true;
    View->View.bIsOfflineRender = true;
    View->View.bIsCaptureView = true;
    FPathTracerExportSettings& Settings = View->View.PathTracerExportSettings;
    Settings.bExportPipeline = true;
    Settings.bAdaptiveSampling = true;
    Settings.AdaptiveMinSamples = 4;
    Settings.AdaptiveCheckInterval = 4;
    Settings.AdaptiveErrorThreshold = 0.002f;
    Settings.MaxBounces = 2;
    Settings.DispatchSize = 64;
    Settings.TilesPerSlice = 0;
    Settings.bMeasureGPU = false;
    Settings.FailureRecord = MakeDenoiserFailureRecord();
    View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = Cap;
    return View;
}

FPathTracingCallResult Trace(FScene& Scene, FTestView& View)
{
    FRenderImage Color;
    return RenderPathTracedView(Scene, View.View, FPathTracingDispatch(), Color);
}

const FPathTracerExportProgress& ProgressOf(const FTestView& View)
{
    return View.View.PathTracerExportSettings.FailureRecord->Progress;
}

struct FScopedStarvedTile
{
    explicit FScopedStarvedTile(int32 Tile) { SetExportAdaptiveStarvedTileForTests(Tile); }
    ~FScopedStarvedTile() { SetExportAdaptiveStarvedTileForTests(-1); }
};
} // namespace

TEST(PathTracerAdaptive, HalfSkyConvergesPixelByPixelAndSkipsConvergedTiles)
{
    FTempFolder Temp;
    FScene Scene;
    BuildHalfSky(Scene);
    // 128 x 128 in tiles of 64: tiles 0 and 1 are sky only, 2 and 3 floor and a little sky.
    auto View = MakeAdaptiveView(128, 128, 64);
    FScopedTestDenoiser Denoiser("OIDN", true, false);
    int32 Calls = 0;
    int32 DenoisedAtCall = -1;
    while (!ProgressOf(*View).bComplete && Calls < 2000)
    {
        Trace(Scene, *View);
        if (Denoiser.GetCalls().Spatial == 1 && DenoisedAtCall < 0)
            DenoisedAtCall = Calls;
        ++Calls;
    }
    const FPathTracerExportProgress& Progress = ProgressOf(*View);
    ASSERT_TRUE(Progress.bComplete) << "after " << Calls << " calls";
    EXPECT_TRUE(Progress.bAdaptiveActive);
    EXPECT_EQ(Progress.Phase, 3);
    EXPECT_EQ(Progress.InvalidPixels, 0u);
    EXPECT_EQ(Progress.ActivePixels, 0u);
    EXPECT_EQ(Progress.PixelCount, 128u * 128u);
    EXPECT_EQ(DenoisedAtCall, Calls - 1) << "one denoise, in the finalizing call";
    EXPECT_EQ(Denoiser.GetCalls().Spatial, 1);

    const std::vector<uint32>& Counts = View->State.Accumulation.SampleCount;
    uint64 Sum = 0;
    for (uint32 Count : Counts)
        Sum += Count;
    EXPECT_EQ(Progress.SppSum, Sum);
    const auto [MinIt, MaxIt] = std::minmax_element(Counts.begin(), Counts.end());
    EXPECT_EQ(static_cast<uint32>(Progress.MinSpp), *MinIt);
    EXPECT_EQ(static_cast<uint32>(Progress.MaxSpp), *MaxIt);
    EXPECT_LE(*MinIt, 8u) << "sky pixels stop soon after the minimum";
    EXPECT_GT(*MaxIt, 16u) << "lit floor pixels keep sampling";
    EXPECT_LE(*MaxIt, 64u);
    // The sky tiles converged at the first check and were not traced again.
    EXPECT_EQ(View->State.ExportAdaptive.TileActivity[0], 0u);
    EXPECT_EQ(Counts[0], *MinIt);
    EXPECT_LT(Counts[0], View->State.SampleIndex);

    // The sample-count map, for looking at.
    FRenderImage Map(128, 128);
    for (size_t I = 0; I < Counts.size(); ++I)
    {
        const float V = static_cast<float>(Counts[I]) / 64.0f;
        Map.Pixels[I] = FLinearColor(V, V, V, 1.0f);
    }
    EXPECT_TRUE(WritePng(Map, 4.0f, Temp.Dir() / "AdaptiveSampleCounts.png"));
    EXPECT_EQ(ReadPng(Temp.Dir() / "AdaptiveSampleCounts.png").Size(), FIntPoint(128, 128));
}

TEST(PathTracerAdaptive, ChecksFollowTheirSchedule)
{
    FScene Scene;
    BuildHalfSky(Scene);
    auto View = MakeAdaptiveView(64, 64, 1000);
    FPathTracerExportSettings& Settings = View->View.PathTracerExportSettings;
    Settings.AdaptiveMinSamples = 16;
    Settings.AdaptiveCheckInterval = 4;
    Settings.AdaptiveErrorThreshold = 1e-6f; // nothing below the cap converges
    std::vector<uint32> ChecksAt;
    uint32 PreviousPhase = 0;
    for (int32 Call = 0; Call < 60 && ChecksAt.size() < 3; ++Call)
    {
        Trace(Scene, *View);
        const uint32 Phase = View->State.ExportAdaptive.Phase;
        if (Phase != 0 && PreviousPhase == 0)
            ChecksAt.push_back(View->State.SampleIndex);
        // While a check runs the sweep position stays where it was.
        if (PreviousPhase != 0 && Phase != 0)
        {
            EXPECT_EQ(View->State.SampleIndex, ChecksAt.back());
        }
        PreviousPhase = Phase;
    }
    EXPECT_EQ(ChecksAt, (std::vector<uint32>{16, 20, 24}));
}

TEST(PathTracerAdaptive, CapOfOneEndsAfterOneSweep)
{
    FScene Scene;
    BuildHalfSky(Scene);
    auto View = MakeAdaptiveView(128, 64, 1);
    View->View.PathTracerExportSettings.AdaptiveMinSamples = 16;
    // The sweep, the mask of the two tiles one per call, then the read-back.
    Trace(Scene, *View);
    EXPECT_EQ(View->State.SampleIndex, 1u);
    EXPECT_EQ(View->State.ExportAdaptive.Phase, 1u);
    Trace(Scene, *View);
    EXPECT_EQ(View->State.ExportAdaptive.Phase, 1u);
    Trace(Scene, *View);
    EXPECT_EQ(View->State.ExportAdaptive.Phase, 2u);
    EXPECT_FALSE(ProgressOf(*View).bComplete);
    Trace(Scene, *View);
    EXPECT_TRUE(ProgressOf(*View).bComplete);
    EXPECT_EQ(ProgressOf(*View).ActivePixels, 0u);
    EXPECT_EQ(ProgressOf(*View).MinSpp, 1);
    EXPECT_EQ(ProgressOf(*View).MaxSpp, 1);
    for (uint32 Count : View->State.Accumulation.SampleCount)
        ASSERT_EQ(Count, 1u);
}

TEST(PathTracerAdaptive, MaskBuildIsSlicedLikeTheSweep)
{
    FScene Scene;
    BuildHalfSky(Scene);
    // 256 x 192 in tiles of 64: 12 tiles; one slice of the mask per call when TilesPerSlice is 0.
    auto View = MakeAdaptiveView(256, 192, 1);
    Trace(Scene, *View);
    std::set<uint32> MaskTiles;
    int32 MaskCalls = 0;
    while (View->State.ExportAdaptive.Phase == 1 && MaskCalls < 20)
    {
        MaskTiles.insert(View->State.ExportAdaptive.MaskNextTile);
        Trace(Scene, *View);
        ++MaskCalls;
    }
    EXPECT_EQ(MaskCalls, 12);
    EXPECT_EQ(MaskTiles.size(), 12u);
    EXPECT_EQ(View->State.ExportAdaptive.Phase, 2u);
}

TEST(PathTracerAdaptive, AStarvedTileFailsTheGrowthCheckAndNeverCompletes)
{
    FScene Scene;
    BuildHalfSky(Scene);
    auto View = MakeAdaptiveView(128, 128, 64);
    View->View.PathTracerExportSettings.AdaptiveErrorThreshold = 1e-6f;
    FScopedTestDenoiser Denoiser("OIDN", true, false);
    FScopedLogCapture Capture;
    {
        // Tile 2 (floor) stays active after the first check but takes no more samples.
        FScopedStarvedTile Starved(2);
        for (int32 Call = 0; Call < 40; ++Call)
            Trace(Scene, *View);
    }
    const FPathTracerExportProgress& Progress = ProgressOf(*View);
    EXPECT_EQ(Progress.Phase, 3);
    EXPECT_GT(Progress.InvalidPixels, 0u);
    EXPECT_FALSE(Progress.bComplete);
    EXPECT_EQ(Denoiser.GetCalls().Spatial, 0) << "a refused accumulation is never denoised";
    int32 Errors = 0;
    for (const FCapturedLogLine& Line : Capture.GetLines())
        if (Line.Verbosity == ELogVerbosity::Error &&
            Line.Text.rfind("[PTExportAdaptive] sample growth failure tile=2 ", 0) == 0)
            ++Errors;
    EXPECT_GE(Errors, 1);
    for (int32 Call = 0; Call < 5; ++Call)
        Trace(Scene, *View);
    EXPECT_FALSE(ProgressOf(*View).bComplete);
}

TEST(PathTracerAdaptive, AHeldReadBackStaysInPhaseTwoAndAFailedLockEndsInvalid)
{
    FScene Scene;
    BuildHalfSky(Scene);
    auto View = MakeAdaptiveView(64, 64, 1);
    Trace(Scene, *View); // the sweep that reaches the cap
    Trace(Scene, *View); // the mask of the one tile
    ASSERT_EQ(View->State.ExportAdaptive.Phase, 2u);
    {
        FScopedBufferReadbackTestHooks Hold(true, false);
        for (int32 Call = 0; Call < 5; ++Call)
        {
            Trace(Scene, *View);
            EXPECT_EQ(ProgressOf(*View).Phase, 2);
            EXPECT_EQ(View->State.SampleIndex, 1u);
            EXPECT_FALSE(ProgressOf(*View).bComplete);
        }
    }
    {
        FScopedBufferReadbackTestHooks FailLock(false, true);
        Trace(Scene, *View);
    }
    EXPECT_EQ(ProgressOf(*View).Phase, 3);
    EXPECT_EQ(ProgressOf(*View).InvalidPixels, 1u);
    EXPECT_FALSE(ProgressOf(*View).bComplete);
}

TEST(PathTracerAdaptive, PixelErrorIsTheRelativeStandardErrorOfTheMean)
{
    // Four samples of 1, 1, 3, 3: mean 2, variance 1, standard error of the mean 1/2.
    EXPECT_NEAR(ExportAdaptivePixelError(8.0, 20.0, 4), 0.5 / 2.001, 1e-12);
    // Sixteen of the same: a quarter of the error, so a pixel needs four times the samples to halve it.
    EXPECT_NEAR(ExportAdaptivePixelError(32.0, 80.0, 16), 0.25 / 2.001, 1e-12);
    EXPECT_EQ(ExportAdaptivePixelError(8.0, 16.0, 4), 0.0) << "constant pixels have no error";
    EXPECT_FALSE(std::isfinite(ExportAdaptivePixelError(0.0, 0.0, 0)));
}

// The stopping rule's promise: a pixel that stops before the cap has reached the threshold as a relative
// standard error of its mean. A smooth lit floor has little noise per sample but must still sample past
// the minimum until its mean is that close; the open sky, with none, stops at the minimum.
TEST(PathTracerAdaptive, PixelsThatStopBeforeTheCapHaveReachedTheThreshold)
{
    FScene Scene;
    BuildHalfSky(Scene);
    constexpr int32 Cap = 64, MinSamples = 8;
    constexpr double Threshold = 0.01;
    auto View = MakeAdaptiveView(64, 36, Cap);
    FPathTracerExportSettings& Settings = View->View.PathTracerExportSettings;
    Settings.AdaptiveMinSamples = MinSamples;
    Settings.AdaptiveErrorThreshold = static_cast<float>(Threshold);
    for (int32 Call = 0; Call < 2000 && !ProgressOf(*View).bComplete; ++Call)
        Trace(Scene, *View);
    ASSERT_TRUE(ProgressOf(*View).bComplete);

    const FPathTracingAccumulation& Acc = View->State.Accumulation;
    int32 AtMinimum = 0, Between = 0, Early = 0;
    double WorstError = 0.0;
    for (size_t I = 0; I < Acc.SampleCount.size(); ++I)
    {
        const uint32 N = Acc.SampleCount[I];
        ASSERT_GE(N, static_cast<uint32>(MinSamples));
        if (N >= static_cast<uint32>(Cap))
            continue;
        const double Mean = Acc.LuminanceSum[I] / N;
        const double Variance = std::max(0.0, Acc.LuminanceSquaredSum[I] / N - Mean * Mean);
        const double StandardError = std::sqrt(Variance / N);
        const double Relative = StandardError / (std::abs(Mean) + 1e-3);
        Early += Relative > Threshold ? 1 : 0;
        WorstError = std::max(WorstError, Relative);
        AtMinimum += N == static_cast<uint32>(MinSamples) ? 1 : 0;
        Between += N > static_cast<uint32>(MinSamples) ? 1 : 0;
    }
    EXPECT_EQ(Early, 0) << "pixels stopped above the threshold; worst relative error " << WorstError;
    EXPECT_GT(AtMinimum, 64 * 36 / 4) << "the sky stops at the minimum";
    EXPECT_GT(Between, 0) << "some floor pixels reach the threshold between the minimum and the cap";
}

// A dark floor under a roof, lit only by paths that bounce in from the bright sky outside: at the
// minimum most of its pixels have caught no light at all and estimate no variance. Adaptive sampling
// must keep them going, and at uniform sampling's total samples its error must stay at or below
// uniform's on the dark floor and close to it elsewhere.
TEST(PathTracerAdaptive, ADarkFloorUnderABrightSkyKeepsSamplingAndBeatsUniformPerRegion)
{
    FScene Scene;
    Scene.AddPrimitive(MakeQuad(3000.0f, MakeDiffuse(0.5f)));
    FMeshPrimitiveDesc Roof = MakeBox(FVector3f(2000.0f, 2000.0f, 10.0f), MakeDiffuse(0.5f));
    Roof.LocalToWorld = FTransform(FVector(-2000.0, 0.0, 160.0));
    Scene.AddPrimitive(Roof);
    FSceneEnvironment Sky;
    Sky.Type = EEnvironmentType::SkyLight;
    Sky.Color = FLinearColor(4.0f, 4.0f, 4.0f, 1.0f);
    Scene.SetEnvironment(Sky);
    constexpr int32 Width = 64, Height = 32, MinSamples = 8;
    // Deep under the roof, looking out at its open edge 12 m away: a band of sky and lit floor across the
    // middle, the roof's underside above it and the dark floor below.
    auto Setup = [&](int32 Cap, bool bAdaptive)
    {
        auto View = MakeAdaptiveView(Width, Height, Cap);
        View->View.ViewLocation = FVector(-1200, 0, 80);
        View->View.ViewRotation = FRotator(-5, 0, 0);
        FPathTracerExportSettings& Settings = View->View.PathTracerExportSettings;
        Settings.bAdaptiveSampling = bAdaptive;
        Settings.AdaptiveMinSamples = MinSamples;
        Settings.AdaptiveCheckInterval = 8;
        Settings.AdaptiveErrorThreshold = 0.001f;
        Settings.MaxBounces = 3;
        return View;
    };
    auto Run = [&](FTestView& View)
    {
        for (int32 Call = 0; Call < 5000 && !ProgressOf(View).bComplete; ++Call)
            Trace(Scene, View);
        ASSERT_TRUE(ProgressOf(View).bComplete);
    };
    auto Reference = Setup(1024, false);
    Run(*Reference);
    auto Adaptive = Setup(256, true);
    Run(*Adaptive);
    uint64 Samples = 0;
    for (const uint32 N : Adaptive->State.Accumulation.SampleCount)
        Samples += N;
    const int32 EqualSpp = static_cast<int32>((Samples + Width * Height - 1) / (Width * Height));
    auto Uniform = Setup(EqualSpp, false);
    Run(*Uniform);

    // Regions by the reference: the dark floor is below a tenth of the picture's mean luminance.
    const auto& Ref = Reference->State.PathTracingRadiance.Pixels;
    double MeanLuminance = 0.0;
    for (const FLinearColor& C : Ref)
        MeanLuminance += Luminance(C.R, C.G, C.B) / Ref.size();
    struct FRegion
    {
        double AdaptiveSquares = 0.0, UniformSquares = 0.0;
        uint64 Pixels = 0, AtMinimum = 0;
    } Dark, Bright;
    for (size_t I = 0; I < Ref.size(); ++I)
    {
        FRegion& Region = Luminance(Ref[I].R, Ref[I].G, Ref[I].B) < 0.1 * MeanLuminance ? Dark : Bright;
        const FLinearColor& A = Adaptive->State.PathTracingRadiance.Pixels[I];
        const FLinearColor& U = Uniform->State.PathTracingRadiance.Pixels[I];
        for (int32 C = 0; C < 3; ++C)
        {
            const double R = (&Ref[I].R)[C];
            Region.AdaptiveSquares += ((&A.R)[C] - R) * ((&A.R)[C] - R);
            Region.UniformSquares += ((&U.R)[C] - R) * ((&U.R)[C] - R);
        }
        ++Region.Pixels;
        Region.AtMinimum += Adaptive->State.Accumulation.SampleCount[I] <= MinSamples ? 1 : 0;
    }
    ASSERT_GT(Dark.Pixels, Ref.size() / 8) << "the view must hold a dark region";
    ASSERT_GT(Bright.Pixels, Ref.size() / 8) << "and a bright one";
    EXPECT_LT(Dark.AtMinimum, Dark.Pixels / 10) << "dark pixels stopped at the minimum";
    auto Rmse = [](double Squares, uint64 Pixels) { return std::sqrt(Squares / (3.0 * Pixels)); };
    // The samples the dark floor needs come from the bright region, which may lose a little.
    EXPECT_LE(Rmse(Dark.AdaptiveSquares, Dark.Pixels), Rmse(Dark.UniformSquares, Dark.Pixels))
        << "dark floor";
    EXPECT_LE(Rmse(Bright.AdaptiveSquares, Bright.Pixels), 1.15 * Rmse(Bright.UniformSquares, Bright.Pixels))
        << "sky and lit floor";
    // The stopping rule weighs relative error, not the absolute error of the bright band, so the whole
    // picture may trail uniform a little at equal samples (stopping dark pixels at the minimum: 1.5x).
    EXPECT_LE(Rmse(Dark.AdaptiveSquares + Bright.AdaptiveSquares, Ref.size()),
              1.1 * Rmse(Dark.UniformSquares + Bright.UniformSquares, Ref.size()))
        << "whole picture";
}
