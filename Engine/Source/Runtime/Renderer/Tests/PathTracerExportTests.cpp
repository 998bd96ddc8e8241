// The path tracer in export views: the capture's settings replace the console variables, the record's
// progress block and timing samples, the progress published to the shot notifier, and the mends (an
// empty view never completes).
#include "SceneRenderer.h"

#include "CountingDenoisers.h"
#include "HAL/IConsoleManager.h"
#include "Logging/LogCapture.h"
#include "PathTracingExport.h"
#include "PathTracingShotNotifier.h"
#include "RayTracing.h"
#include "RenderTestScenes.h"
#include "RHI.h"
#include "RHICapabilities.h"
#include "Scene.h"
#include "SceneViewState.h"
#include "ScopedCVar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace RendererTest;

namespace
{
// Pins a console variable for one scope and refreshes the render-thread copies both ways.
void BuildLitFloor(FScene& Scene)
{
    // The scene has no direct light, only this diffuse floor under the sky, so what reaches the
    // camera is sky radiance or its bounce off the quad.
    Scene.AddPrimitive(MakeQuad(500.0f, MakeDiffuse(0.5f)));
    FSceneEnvironment Sky;
    Sky.Type = EEnvironmentType::SkyLight;
    Scene.SetEnvironment(Sky);
}

// An export view looking down at the floor, with a record.
std::unique_ptr<FTestView> MakeExportView(int32 Width, int32 Height)
{
    auto View = MakeView(Width, Height, FVector(0, 0, 300), FRotator(-90, 0, 0), 60.0);
    View->Family.EngineShowFlags.PathTracing = true;
    // The view counts as an export view only while this flag, bIsOfflineRender and bExportPipeline
    // are all set. SettingsApplyOnlyToExportViews clears them one at a time to show that each is
    // needed.
    View->Family.bPathTracedExportFamily = true;
    View->View.bIsOfflineRender = true;
    View->View.bIsCaptureView = true;
    FPathTracerExportSettings& Export = View->View.PathTracerExportSettings;
    Export.bExportPipeline = true;
    Export.MaxBounces = 1;
    Export.DispatchSize = 64;
    // Slicing and GPU timing start switched off, so a test that needs either one sets it on the
    // returned view.
    Export.TilesPerSlice = 0;
    Export.bMeasureGPU = false;
    // Each view gets its own record. Tests read Progress and GpuTimingSamples through it after a
    // call, so a value seen there cannot come from another test's view.
    Export.FailureRecord = MakeDenoiserFailureRecord();
    Export.FailureRecord->CaptureName = "cap01";
    // A finished sweep adds one sample, so two sweeps complete the view unless a test sets another
    // count.
    View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 2;
    return View;
}

// Runs one path tracing call and drops the image. The accumulation lives in View.State, so
// repeated calls on the same view continue it, and tests judge a call by its result, the state and
// the record.
FPathTracingCallResult Trace(FScene& Scene, FTestView& View, FPathTracingDispatch Dispatch = {})
{
    FRenderImage Color;
    return RenderPathTracedView(Scene, View.View, Dispatch, Color);
}

int32 CountLines(const FScopedLogCapture& Capture, const FString& Prefix)
{
    int32 Count = 0;
    // rfind with a start position of 0 can match only at the beginning of the line, so this is a
    // prefix test. A prefix in the middle of a line is not counted.
    for (const FCapturedLogLine& Line : Capture.GetLines())
        Count += Line.Text.rfind(Prefix, 0) == 0 ? 1 : 0;
    return Count;
}
} // namespace

TEST(PathTracerExport, SlicesTheirTilesAndPublishEveryCallIntoTheRecord)
{
    FScene Scene;
    BuildLitFloor(Scene);
    // 300 x 100 with a dispatch size of 1, used as 64: 5 x 2 = 10 tiles, 3 per slice.
    auto View = MakeExportView(300, 100);
    // The tile counts are rounded up: 300 / 64 gives 5 columns and 100 / 64 gives 2 rows, with the
    // last column and row only partly filled.
    View->View.PathTracerExportSettings.DispatchSize = 1;
    View->View.PathTracerExportSettings.TilesPerSlice = 3;
    // A reference into the record, so every check in the loop sees what the latest call wrote.
    const FPathTracerExportProgress& Progress = View->View.PathTracerExportSettings.FailureRecord->Progress;
    // Each row holds the first tile, the end tile (exclusive) and the sample index after the call.
    // A slice does not run over into the next sweep: the fourth call takes tile 9 alone, and only
    // then does the sample index rise.
    const uint32 Expected[][3] = {{0, 3, 0}, {3, 6, 0}, {6, 9, 0}, {9, 10, 1},
                                  {0, 3, 1}, {3, 6, 1}, {6, 9, 1}, {9, 10, 2}};
    for (const auto& Step : Expected)
    {
        const FPathTracingCallResult Result = Trace(Scene, *View);
        EXPECT_EQ(Result.FirstTile, Step[0]);
        EXPECT_EQ(Result.EndTile, Step[1]);
        EXPECT_EQ(View->State.SampleIndex, Step[2]);
        EXPECT_EQ(Progress.InternalTileCount, 10);
        // The next tile wraps to 0 once a sweep ends, so a stored value of 10 would be wrong here.
        EXPECT_EQ(Progress.NextInternalTile, Step[1] == 10 ? 0 : static_cast<int32>(Step[1]));
        EXPECT_TRUE(Progress.bSliced);
        EXPECT_FALSE(Progress.bAdaptiveActive);
        // The cap is 2 samples, so only the last row completes. The end of the first sweep, in row
        // four, must not.
        EXPECT_EQ(Progress.bComplete, Step[2] == 2);
    }
    EXPECT_TRUE(Progress.bComplete);
    EXPECT_TRUE(Progress.Message.empty());
}

TEST(PathTracerExport, SettingsApplyOnlyToExportViews)
{
    FScene Scene;
    BuildLitFloor(Scene);
    struct FCase
    {
        const char* Name;
        bool bExportPipeline, bOffline, bExportFamily;
        uint32 ExpectedTiles; // export DispatchSize 64 on 128 x 128: 4 tiles; the caller's 2048: 1
    };
    const FCase Cases[] = {{"export view", true, true, true, 4},
                           {"pipeline off", false, true, true, 1},
                           {"not offline", true, false, true, 1},
                           {"not an export family", true, true, false, 1}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // A fresh view for each case also means a fresh record, so a tile count of 0 below shows
        // that the call left the record alone.
        auto View = MakeExportView(128, 128);
        View->View.PathTracerExportSettings.bExportPipeline = Case.bExportPipeline;
        View->View.bIsOfflineRender = Case.bOffline;
        View->Family.bPathTracedExportFamily = Case.bExportFamily;
        const FPathTracingCallResult Result = Trace(Scene, *View);
        // With tiles of 64 the 128 x 128 view splits into 2 x 2. The default dispatch passed by
        // Trace covers it with a single tile, which tells the two sources apart.
        EXPECT_EQ(Result.TileCount, Case.ExpectedTiles);
        const FPathTracerExportProgress& Progress =
            View->View.PathTracerExportSettings.FailureRecord->Progress;
        // Only export views write the record.
        EXPECT_EQ(Progress.InternalTileCount,
                  Case.bExportPipeline && Case.bOffline && Case.bExportFamily ? 4 : 0);
    }
}

TEST(PathTracerExport, BouncesComeFromTheSettingsInExportViewsAndTheConsoleElsewhere)
{
    // Resolving a call needs no scene or view state, so a bare view and family with the export
    // flags set are enough.
    FSceneView View;
    FSceneViewFamily Family;
    Family.EngineShowFlags.PathTracing = true;
    Family.bPathTracedExportFamily = true;
    View.Family = &Family;
    View.bIsOfflineRender = true;
    View.PathTracerExportSettings.bExportPipeline = true;
    // A decoy: 7 differs from every expected value, so the test fails if the post-process bounce
    // count wins over the export settings or over the console variable set to 2.
    View.FinalPostProcessSettings.PathTracingMaxBounces = 7;
    FScopedCVar Bounces("r.PathTracing.MaxBounces", 2);
    struct FCase
    {
        int32 Settings, Expected;
    };
    // Export bounces are clamped to 0..100: 250 becomes 100 and -1 becomes 0, while 8 passes
    // through. A negative count does not mean a default here, unlike the compaction depth.
    for (const FCase& Case : {FCase{250, 100}, FCase{-1, 0}, FCase{0, 0}, FCase{8, 8}})
    {
        View.PathTracerExportSettings.MaxBounces = Case.Settings;
        EXPECT_EQ(ResolvePathTracingCall(View, FPathTracingDispatch()).MaxBounces, Case.Expected)
            << Case.Settings;
    }
    // Clearing this one flag makes it an ordinary view, though the family and offline flags stay
    // set. The last settings value was 8, so a result of 2 can come only from the console.
    View.PathTracerExportSettings.bExportPipeline = false;
    EXPECT_EQ(ResolvePathTracingCall(View, FPathTracingDispatch()).MaxBounces, 2) << "the console value";
}

TEST(PathTracerExport, CompactionDepthResolvesAgainstTheBounces)
{
    FSceneView View;
    FSceneViewFamily Family;
    Family.EngineShowFlags.PathTracing = true;
    Family.bPathTracedExportFamily = true;
    View.Family = &Family;
    View.bIsOfflineRender = true;
    View.PathTracerExportSettings.bExportPipeline = true;
    View.PathTracerExportSettings.MaxBounces = 8;
    // A negative depth means all bounces, so -1 gives 8. Zero is a real value and stays 0, and a
    // depth above the bounce count is cut to it, so 20 gives 8 as well.
    for (const auto& [Depth, Expected] :
         {std::pair{-1, 8}, std::pair{0, 0}, std::pair{3, 3}, std::pair{20, 8}})
    {
        View.PathTracerExportSettings.CompactionDepth = Depth;
        EXPECT_EQ(ResolvePathTracingCall(View, FPathTracingDispatch()).CompactionDepth, Expected) << Depth;
    }
}

TEST(PathTracerExport, MaxPathIntensityIsRoundedToHalfPrecision)
{
    const float Inf = std::numeric_limits<float>::infinity();
    // Used only as an input. The expected output is 0, which == can check, whereas NaN compares
    // unequal even to itself.
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    struct FCase
    {
        // The largest finite half is 65504 and the step there is 32, so plain rounding would turn
        // 65520 and above into infinity; the result stays at 65504 instead. Negative input and NaN
        // give 0. Tiny values keep their subnormal half: 1e-7 is about 1.68 steps of 2^-24 and
        // rounds to two, 1.1920929e-07.
        float In, Out;
    };
    // 24.3 lies between the halves 24.296875 and 24.3125; the nearer one is taken.
    for (const FCase& Case :
         {FCase{24.0f, 24.0f}, FCase{24.3f, 24.296875f}, FCase{65504.0f, 65504.0f}, FCase{65519.0f, 65504.0f},
          FCase{65520.0f, 65504.0f}, FCase{1e30f, 65504.0f}, FCase{Inf, 65504.0f}, FCase{-5.0f, 0.0f},
          FCase{NaN, 0.0f}, FCase{1e-7f, 1.1920929e-07f}})
        EXPECT_EQ(RoundMaxPathIntensity(Case.In), Case.Out) << Case.In;

    FSceneView View;
    View.FinalPostProcessSettings.PathTracingMaxPathIntensity = 100000.0f;
    // With the console variable at 0 the post-process value is the one resolved. It is above the
    // half range, so getting 65504 shows that resolving a call applies the same rounding.
    FScopedCVar Intensity("r.PathTracing.MaxPathIntensity", 0.0f);
    EXPECT_EQ(ResolvePathTracingCall(View, FPathTracingDispatch()).MaxPathIntensity, 65504.0f);
}

TEST(PathTracerExport, SlicingIsOffForSeveralGPUsWithOneWarningPerReset)
{
    FScene Scene;
    BuildLitFloor(Scene);
    auto View = MakeExportView(300, 100);
    View->View.PathTracerExportSettings.TilesPerSlice = 2;
    // Two bits set stand for two GPUs, the number the expected warning names.
    View->View.GPUMask.Mask = 0b11;
    // The capture has to exist before the first call, because that call starts the accumulation
    // and logs the warning.
    FScopedLogCapture Capture;
    for (int32 Call = 0; Call < 2; ++Call)
    {
        const FPathTracingCallResult Result = Trace(Scene, *View);
        EXPECT_TRUE(Result.bSweepCompleted) << "whole sweeps";
        // The view has 10 tiles, so with slicing still active the first call would end at tile 2.
        EXPECT_EQ(Result.EndTile, Result.TileCount);
    }
    // The second call continues the same accumulation, so it must not add a second warning.
    EXPECT_EQ(CountLines(Capture, "[PTExport] internal slicing disabled for 2 GPUs; using whole samples."),
              1);
    EXPECT_FALSE(View->View.PathTracerExportSettings.FailureRecord->Progress.bSliced);
}

TEST(PathTracerExport, RestartsOnSamplingChangesButNotOnFlushOrCompaction)
{
    FScene Scene;
    BuildLitFloor(Scene);
    struct FCase
    {
        const char* Name;
        // A plain function pointer is enough because none of the lambdas below captures anything.
        void (*Change)(FPathTracerExportSettings&);
        bool bRestarts;
    };
    const FCase Cases[] = {
        {"tiles per slice", [](FPathTracerExportSettings& S) { S.TilesPerSlice = 1; }, true},
        {"dispatch size", [](FPathTracerExportSettings& S) { S.DispatchSize = 128; }, true},
        {"bounces", [](FPathTracerExportSettings& S) { S.MaxBounces = 3; }, true},
        {"fast sampler", [](FPathTracerExportSettings& S) { S.bFastSampler = true; }, true},
        {"flush", [](FPathTracerExportSettings& S) { S.FlushDispatch = 0; }, false},
        {"compaction", [](FPathTracerExportSettings& S) { S.CompactionDepth = 0; }, false},
        {"indirect", [](FPathTracerExportSettings& S) { S.bIndirectDispatch = true; }, false},
        {"measure", [](FPathTracerExportSettings& S) { S.bMeasureGPU = true; }, false},
        {"hints", [](FPathTracerExportSettings& S) { S.bGraphDispatchHints = false; }, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // The view is a single tile at size 64 and also at 128, and one tile per slice still
        // covers it. The first two cases therefore restart because the setting changed, not
        // because the tiling did.
        auto View = MakeExportView(64, 64);
        // The cap leaves room for the second call to trace, so a sample index of 1 can only mean a
        // restart.
        View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 8;
        Trace(Scene, *View);
        ASSERT_EQ(View->State.SampleIndex, 1u);
        Case.Change(View->View.PathTracerExportSettings);
        Trace(Scene, *View);
        // The restarting call traces a sample of its own, so a restart reads 1 and not 0.
        // Continuing reads 2.
        EXPECT_EQ(View->State.SampleIndex, Case.bRestarts ? 1u : 2u);
    }
}

TEST(PathTracerExport, TimesOneCallInThirtyTwo)
{
    FScene Scene;
    BuildLitFloor(Scene);
    auto View = MakeExportView(16, 16);
    View->View.PathTracerExportSettings.bMeasureGPU = true;
    // The cap is far above the 64 calls, so the view does not complete and every call still
    // traces.
    View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 1000;
    const FDenoiserFailureRecord& Record = *View->View.PathTracerExportSettings.FailureRecord;
    std::vector<int32> Timed;
    for (int32 Call = 0; Call < 64; ++Call)
    {
        Trace(Scene, *View);
        // An untimed call leaves the list empty, so samples found here belong to this call and not
        // to an earlier one.
        if (Record.GpuTimingSamples.empty())
            continue;
        Timed.push_back(Call);
        // One trace-work pair, then the display pair, each stamped in order.
        ASSERT_EQ(Record.GpuTimingSamples.size(), 2u);
        EXPECT_EQ(Record.GpuTimingSamples[0].Kind, FPathTracerGpuTimingSample::TraceWork);
        EXPECT_EQ(Record.GpuTimingSamples[1].Kind, FPathTracerGpuTimingSample::Display);
        for (const FPathTracerGpuTimingSample& Sample : Record.GpuTimingSamples)
        {
            uint64 Begin = 0, End = 0;
            // Both stamps start at 0, so without these assertions a query that returned nothing
            // would pass the order check as 0 <= 0.
            ASSERT_TRUE(RHIGetRenderQueryResult(Sample.BeginQuery.get(), Begin, false));
            ASSERT_TRUE(RHIGetRenderQueryResult(Sample.EndQuery.get(), End, false));
            EXPECT_LE(Begin, End);
        }
    }
    // Each block of 32 counters times one call, and the slot moves on by one per block: block 0
    // picks 0 and block 1 picks 32 + 1 = 33. Block 2 would pick 66, beyond these 64 calls.
    EXPECT_EQ(Timed, (std::vector<int32>{0, 33}));
    // Forty blocks take the slot past its wrap: block 31 picks slot 31, then block 32 picks slot 0
    // again, which is counter 1024.
    for (int32 Counter = 0; Counter < 32 * 40; Counter += 32)
    {
        int32 Sampled = 0;
        for (int32 I = Counter; I < Counter + 32; ++I)
            Sampled += IsSampledTimingCounter(I) ? 1 : 0;
        EXPECT_EQ(Sampled, 1) << "block " << Counter / 32;
        // The count above shows that there is one pick per block; this line pins down which one it
        // is.
        EXPECT_TRUE(IsSampledTimingCounter(Counter + (Counter / 32) % 32));
    }

    // Two GPUs: nothing is timed, and a view without a record keeps its list untouched.
    View->View.GPUMask.Mask = 0b11;
    View->State.InvalidatePathTracingState();
    Trace(Scene, *View);
    EXPECT_TRUE(Record.GpuTimingSamples.empty());
}

TEST(PathTracerExport, AnEmptyViewTracesNothingAndNeverCompletes)
{
    FScene Scene;
    BuildLitFloor(Scene);
    auto View = MakeExportView(64, 64);
    // Both X bounds are 10, so the rect has no width although it is 30 high. One empty dimension
    // is enough to leave nothing to trace.
    View->View.UnscaledViewRect = FIntRect(10, 10, 10, 40);
    FDenoiserFailureRecord& Record = *View->View.PathTracerExportSettings.FailureRecord;
    Record.Progress.bComplete = true; // left over from an earlier call
    // Repeating the call shows that an empty view does not creep towards its sample cap.
    for (int32 Call = 0; Call < 3; ++Call)
    {
        const FPathTracingCallResult Result = Trace(Scene, *View);
        EXPECT_FALSE(Result.bTraced);
        EXPECT_FALSE(Result.bComplete);
        EXPECT_EQ(View->State.SampleIndex, 0u);
        EXPECT_FALSE(Record.Progress.bComplete);
        EXPECT_EQ(Record.Progress.InternalTileCount, 0);
    }
}

TEST(PathTracerExport, PublishesProgressToTheShotNotifier)
{
    FScene Scene;
    BuildLitFloor(Scene);
    // The notifier is one shared instance, not part of the view, so the values read below are
    // simply the last ones published.
    FPathTracingGlobalsThread& Notifier = PathTracingGlobalsThreadInstance();
    auto View = MakeExportView(64, 64);
    View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = 4;
    // One tile per call and a cap of 4 give steps of a quarter. Quarters are exact in binary, so
    // they can be compared with ==.
    const float Expected[] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (float Fraction : Expected)
    {
        Trace(Scene, *View);
        EXPECT_EQ(Notifier.GetLatestProgress(), Fraction);
        EXPECT_EQ(Notifier.GetLatestStillRendering(), Fraction < 1.0f);
    }
    // A reset starts again from nothing.
    View->State.InvalidatePathTracingState();
    // No call is traced between the reset and these checks, so the reset itself has to publish the
    // new state.
    EXPECT_TRUE(Notifier.GetLatestStillRendering());
    EXPECT_EQ(Notifier.GetLatestProgress(), 0.0f);
    EXPECT_TRUE(Notifier.WaitForWorkerParked(false, 5000));
}

TEST(PathTracerExport, LogsTheEffectiveConfigurationOnAFreshStart)
{
    FScene Scene;
    BuildLitFloor(Scene);
    auto View = MakeExportView(64, 32);
    View->View.PathTracerExportSettings.bAdaptiveSampling = true;
    // Two GPUs refuse adaptive sampling, with one warning on the fresh start.
    View->View.GPUMask.Mask = 0b11;
    FScopedLogCapture Capture;
    Trace(Scene, *View);
    Trace(Scene, *View);
    // The trailing space matters: without it the prefix would also match a cap of 20 or 200. The
    // second call continues the accumulation and logs no new configuration line.
    EXPECT_EQ(CountLines(Capture, "[PTExportEffective] resolution=64x32 sppCap=2 "), 1);
    EXPECT_EQ(CountLines(Capture, "[PTExport] adaptive disabled for this view"), 1);
    EXPECT_FALSE(View->View.PathTracerExportSettings.FailureRecord->Progress.bAdaptiveActive);
    auto Single = MakeExportView(64, 32);
    Single->View.PathTracerExportSettings.bAdaptiveSampling = true;
    Trace(Scene, *Single);
    // The capture still holds the two-GPU view's warning, so a count that stays at 1 means this
    // single-GPU view added none.
    EXPECT_EQ(CountLines(Capture, "[PTExport] adaptive disabled for this view"), 1);
    bool bAdaptiveLine = false;
    for (const FCapturedLogLine& Line : Capture.GetLines())
        bAdaptiveLine |= Line.Text.find(" tilesPerSlice=0 adaptive=1 minSpp=64 ") != FString::npos;
    EXPECT_TRUE(bAdaptiveLine);
    EXPECT_TRUE(Single->View.PathTracerExportSettings.FailureRecord->Progress.bAdaptiveActive);
    // The field sits inside the line, so this searches the whole text instead of using CountLines.
    // Both views carry the name cap01, and a line from either one satisfies the check.
    bool bNamesCapture = false;
    for (const FCapturedLogLine& Line : Capture.GetLines())
        bNamesCapture |= Line.Text.find(" capture=cap01 ") != FString::npos;
    EXPECT_TRUE(bNamesCapture);
}

TEST(PathTracerExport, EachFamilyRenderedWithRayTracingNotifiesOneShot)
{
    FScene Scene;
    BuildLitFloor(Scene);
    std::vector<bool> Values;
    // The lambda holds Values by reference, so the delegate has to be replaced before the vector
    // is destroyed at the end of the test.
    SetPathTracingShotDelegate(
        FPathTracingShotDelegate::CreateLambda([&Values](bool bValue) { Values.push_back(bValue); }));
    auto View = MakeView(16, 16, FVector(0, 0, 300), FRotator(-90, 0, 0), 60.0);
    // The shot is tied to rendering the family with ray tracing enabled, not to the path tracing
    // flag: both passes must notify once, each with false.
    for (bool bPathTracing : {true, false})
    {
        View->Family.EngineShowFlags.PathTracing = bPathTracing;
        RenderViewFamily(Scene, View->Family);
    }
    EXPECT_EQ(Values, (std::vector<bool>{false, false}));
    {
        FScopedCVar Disabled("r.Raytracing.Enable", 0);
        RenderViewFamily(Scene, View->Family);
    }
    EXPECT_EQ(Values.size(), 2u) << "no shot while ray tracing is off";
    // The inner scope has ended, so this confirms that the console variable is back before the
    // last render.
    EXPECT_TRUE(IsRayTracingAllowed());
    SetPathTracingShotDelegate(FPathTracingShotDelegate());
    RenderViewFamily(Scene, View->Family); // adopts the unbound delegate before Values goes
}

TEST(PathTracerExport, DeviceCapabilitiesGateTimingAndIndirectDispatch)
{
    FScene Scene;
    BuildLitFloor(Scene);
    auto View = MakeExportView(16, 16);
    View->View.PathTracerExportSettings.bMeasureGPU = true;
    View->View.PathTracerExportSettings.bIndirectDispatch = true;
    // Checked before the capabilities are limited, so the false result further down can be put
    // down to the device and not to the settings.
    EXPECT_TRUE(ResolvePathTracingCall(View->View, FPathTracingDispatch()).bIndirectDispatch);
    FRHICapabilities Limited;
    Limited.bSupportsRayTracingDispatchIndirect = false;
    Limited.bSupportsTimestampRenderQueries = false;
    FScopedRHICapabilitiesOverride Override(Limited);
    EXPECT_FALSE(ResolvePathTracingCall(View->View, FPathTracingDispatch()).bIndirectDispatch);
    Trace(Scene, *View); // counter 0: would be timed
    EXPECT_TRUE(View->View.PathTracerExportSettings.FailureRecord->GpuTimingSamples.empty());
}

TEST(PathTracerExport, BounceDispatchesGiveTheWholeSweepImageForEveryShape)
{
    FScene Scene;
    BuildLitFloor(Scene);
    FMeshPrimitiveDesc Ball = MakeSphere(60.0f, 24, MakeDiffuse(0.7f));
    Ball.LocalToWorld = FTransform(FVector(0, 0, 60));
    Scene.AddPrimitive(Ball);
    FLightDesc Point;
    Point.Location = FVector(100, 100, 250);
    Point.Intensity = 300.0f;
    Point.SourceRadius = 10.0f;
    Scene.AddLight(Point);
    constexpr int32 Width = 150, Height = 100, Spp = 2, Bounces = 4;

    // The reference: a viewport render of the same camera, whole sweeps traced path by path.
    auto Reference = MakeView(Width, Height, FVector(0, 0, 300), FRotator(-90, 0, 0), 60.0);
    Reference->Family.EngineShowFlags.PathTracing = true;
    Reference->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = Spp;
    Reference->View.FinalPostProcessSettings.PathTracingMaxBounces = Bounces;
    FPathTracingDispatch Whole;
    Whole.DispatchSize = 2048;
    // Each call overwrites the image with the accumulation so far, so after the loop it holds the
    // mean of both samples.
    FRenderImage Expected;
    for (int32 Call = 0; Call < Spp; ++Call)
        RenderPathTracedView(Scene, Reference->View, Whole, Expected);

    struct FCase
    {
        int32 DispatchSize, TilesPerSlice, CompactionDepth;
        bool bIndirect;
        int32 Flush;
    };
    // At tile size 64 the view has 3 x 2 = 6 tiles, so slices of 4 give uneven calls of 4 and 2
    // tiles. The cases also mix all three flush modes with direct and indirect dispatch.
    const FCase Cases[] = {{2048, 0, -1, false, 0}, {64, 0, -1, false, 1}, {64, 1, 0, false, 2},
                           {64, 4, 2, true, 1},     {100, 3, 3, true, 2},  {64, 2, -1, true, 0}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "dispatch " << Case.DispatchSize << " slice " << Case.TilesPerSlice << " compaction "
                     << Case.CompactionDepth << " indirect " << Case.bIndirect << " flush " << Case.Flush);
        auto View = MakeExportView(Width, Height);
        FPathTracerExportSettings& Settings = View->View.PathTracerExportSettings;
        Settings.DispatchSize = Case.DispatchSize;
        Settings.TilesPerSlice = Case.TilesPerSlice;
        Settings.CompactionDepth = Case.CompactionDepth;
        Settings.bIndirectDispatch = Case.bIndirect;
        Settings.FlushDispatch = Case.Flush;
        Settings.MaxBounces = Bounces;
        View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = Spp;
        // Repeats the depth rule so the dispatch counts can be predicted: with 4 bounces, -1 gives
        // 4, while 0, 2 and 3 stay as they are.
        const int32 C =
            Case.CompactionDepth < 0 || Case.CompactionDepth > Bounces ? Bounces : Case.CompactionDepth;
        FRenderImage Color;
        for (int32 Call = 0;
             Call < 100 && !View->View.PathTracerExportSettings.FailureRecord->Progress.bComplete; ++Call)
        {
            // The submit count keeps running across calls, so only the difference around this call
            // is meaningful.
            const uint64 SubmitsBefore = RHIGetCommandListStats().NumSubmits;
            const FPathTracingCallResult Result =
                RenderPathTracedView(Scene, View->View, FPathTracingDispatch(), Color);
            const uint32 Tiles = Result.EndTile - Result.FirstTile;
            // Each tile takes C + 1 dispatches, and one of them is never indirect. For the case
            // {64, 4, 2, true, 1} the first call has 4 tiles: 4 * 3 = 12 dispatches, 4 * 2 = 8 of
            // them indirect, and 12 flushes.
            EXPECT_EQ(Result.BounceDispatches, Tiles * (C + 1));
            EXPECT_EQ(Result.IndirectDispatches, Case.bIndirect ? Tiles * C : 0u);
            EXPECT_EQ(Result.IndirectArgsSnapshots, Result.IndirectDispatches)
                << "one snapshot per indirect dispatch";
            // Mode 1 flushes after each bounce dispatch, mode 2 once per tile and mode 0 not at
            // all.
            const uint32 ExpectedFlushes = Case.Flush == 1 ? Tiles * (C + 1) : Case.Flush == 2 ? Tiles : 0;
            EXPECT_EQ(Result.Flushes, ExpectedFlushes);
            // Only a lower bound, since a call may submit command lists for reasons other than
            // these flushes.
            EXPECT_GE(RHIGetCommandListStats().NumSubmits - SubmitsBefore, ExpectedFlushes);
        }
        // The loop also ends after 100 calls, so this makes sure the view finished before its
        // image is compared.
        ASSERT_EQ(View->State.SampleIndex, static_cast<uint32>(Spp));
        ASSERT_EQ(Color.Size(), Expected.Size());
        for (size_t I = 0; I < Color.Pixels.size(); ++I)
            ASSERT_TRUE(Color.Pixels[I].R == Expected.Pixels[I].R &&
                        Color.Pixels[I].G == Expected.Pixels[I].G &&
                        Color.Pixels[I].B == Expected.Pixels[I].B)
                << "pixel " << I;
    }
}

// A tile's apron past the image's edge is not traced: only the image rect takes samples, its pixels are
// those of the whole view bit for bit, the adaptive statistics count only it, and the denoiser sees the
// rest as the rect's edge pixels.
TEST(PathTracerExport, OnlyTheImageRectIsTracedAndTheDenoiserSeesItsEdgeBeyond)
{
    FScene Scene;
    BuildLitFloor(Scene);
    FMeshPrimitiveDesc Ball = MakeSphere(60.0f, 24, MakeDiffuse(0.7f));
    Ball.LocalToWorld = FTransform(FVector(0, 0, 60));
    Scene.AddPrimitive(Ball);
    FScopedTestDenoiser Denoiser("RectTestDenoiser", true, false);
    constexpr int32 Width = 90, Height = 70, Spp = 3;
    // The maximum is exclusive, so the rect is 73 x 61 = 4453 pixels of the 6300 in the view. It
    // leaves a margin on the left, right and bottom but touches the top edge.
    const FIntRect Inside(7, 0, 80, 61);
    auto Render = [&](bool bRect, bool bAdaptive)
    {
        auto View = MakeExportView(Width, Height);
        FPathTracerExportSettings& Settings = View->View.PathTracerExportSettings;
        Settings.MaxBounces = 3;
        Settings.bAdaptiveSampling = bAdaptive;
        // The view takes only 3 samples, so the adaptive checks have to begin at 2 and run at
        // every sample to happen at all.
        Settings.AdaptiveMinSamples = 2;
        Settings.AdaptiveCheckInterval = 1;
        if (bRect)
            Settings.ImageRect = Inside;
        View->View.FinalPostProcessSettings.PathTracingSamplesPerPixel = Spp;
        uint64 Rays = 0;
        for (int32 Call = 0; Call < 200 && !Settings.FailureRecord->Progress.bComplete; ++Call)
            Rays += Trace(Scene, *View).RaysTraced;
        EXPECT_TRUE(Settings.FailureRecord->Progress.bComplete);
        // The view is handed back along with the ray count because the checks below read its state
        // and its record.
        return std::make_pair(std::move(View), Rays);
    };
    auto [Whole, WholeRays] = Render(false, false);
    auto [Rect, RectRays] = Render(true, false);
    EXPECT_LT(RectRays, WholeRays);
    // These refer into the views owned by Whole and Rect, which therefore have to stay alive
    // through the comparison.
    const FSceneViewState& A = Whole->State;
    const FSceneViewState& B = Rect->State;
    for (int32 Y = 0; Y < Height; ++Y)
        for (int32 X = 0; X < Width; ++X)
        {
            const size_t I = size_t(Y) * Width + X;
            const bool bInside =
                X >= Inside.Min.X && X < Inside.Max.X && Y >= Inside.Min.Y && Y < Inside.Max.Y;
            ASSERT_EQ(B.Accumulation.SampleCount[I], bInside ? uint32(Spp) : 0u) << X << "," << Y;
            // The nearest pixel inside the rect: (3, 10) maps to (7, 10) and (85, 65) to (79, 60).
            // Inside the rect a pixel maps to itself, so one comparison covers both the traced
            // pixels and the filled border.
            const int32 SX = std::clamp(X, Inside.Min.X, Inside.Max.X - 1),
                        SY = std::clamp(Y, Inside.Min.Y, Inside.Max.Y - 1);
            const FLinearColor& Expected = A.PathTracingRadiance.At(SX, SY);
            const FLinearColor& Got = B.PathTracingRadiance.At(X, Y);
            ASSERT_TRUE(Got.R == Expected.R && Got.G == Expected.G && Got.B == Expected.B) << X << "," << Y;
            const FLinearColor& Albedo = B.PathTracingAlbedo.At(X, Y);
            ASSERT_TRUE(Albedo.R == A.PathTracingAlbedo.At(SX, SY).R) << X << "," << Y;
        }
    EXPECT_GT(Denoiser.GetCalls().Spatial, 0);

    auto [Adaptive, AdaptiveRays] = Render(true, true);
    const FPathTracerExportProgress& Progress =
        Adaptive->View.PathTracerExportSettings.FailureRecord->Progress;
    EXPECT_EQ(Progress.InvalidPixels, 0u);
    EXPECT_EQ(Progress.PixelCount, uint64(Inside.Area()));
    // Untraced pixels have 0 samples, so counting even one of them would pull this minimum below
    // 2.
    EXPECT_GE(Progress.MinSpp, 2);
}
