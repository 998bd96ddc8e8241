// Path-traced stills through the real session (test sky, few samples, small internal tiles). The run's
// rules on their own are in PathTracedRunTests.cpp.
#include <opencv2/imgcodecs.hpp>

#include "CaptureEngineFixture.h"
#include "CaptureMode.h"
#include "CaptureRuntime.h"
#include "LogText.h"
#include "PathTracedCapture.h"
#include "TestDenoisers.h"

#include "PathTracingDenoiser.h"
#include "RenderGraphUtils.h"
#include "RHI.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>

namespace
{
// Stores a failure text the first time it runs, and a second one after it.
class FFailingDenoiser final : public IPathTracingSpatialDenoiser
{
public:
    // Failure is reported through the record and not through the graph: the pass still writes its
    // output, so the frame itself stays valid and the capture has to notice the recorded text.
    void AddPasses(FRDGBuilder& GraphBuilder, const FSceneView& View,
                   const FPathTracingSpatialDenoiserInputs& Inputs) const override
    {
        // Settings can come without a record: BuildPathTracerExportSettings leaves it empty, as
        // SettingsClampTable checks.
        if (FDenoiserFailureRecord* Record = View.PathTracerExportSettings.FailureRecord.get())
        {
            // The two texts differ so that ADenoiserFailureFailsTheCaptureWithItsFirstText can
            // tell which one was kept. The first must win, since later failures are often only
            // consequences of it.
            SetFirstDenoiserFailure(*Record, "测试降噪器失败：第一次");
            SetFirstDenoiserFailure(*Record, "测试降噪器失败：第二次");
        }
        AddCopyTexturePass(GraphBuilder, Inputs.Color, Inputs.Output);
    }
};

} // namespace

// Registers no denoiser by itself. A test picks the pass-through one, the failing one or none at
// all, and a still started with none fails at its denoise.
class PathTracedCaptureTest : public CaptureEngineTest
{
protected:
    void SetUp() override
    {
        CaptureEngineTest::SetUp();
        // With adaptive sampling off each pixel takes exactly the requested samples, so images can
        // be compared exactly. One 64-pixel internal tile per slice makes the number of slices
        // easy to work out by hand. Tests that need other values set them again after this.
        SetCVar("r.RenderExport.PathTracer.AdaptiveSampling", "0");
        SetCVar("r.RenderExport.PathTracer.DispatchSize", "64");
        SetCVar("r.RenderExport.PathTracer.TilesPerSlice", "1");
    }
    void TearDown() override
    {
        // Runs for tests that registered nothing too, and before the base fixture takes the engine
        // down, so no test's denoiser reaches the next one.
        UnregisterPathTracingDenoiser(TestDenoiserName);
        CaptureEngineTest::TearDown();
    }
    void RegisterPassThrough() { RegisterPassThroughDenoiser(); }
    // Starts a still with the fixed camera that the tests share, so two calls differ only in the
    // arguments given here. The -1.0f and -1 near the end leave the error threshold and the bounce
    // count to the console variables. Callers check the result for null before use.
    URenderCaptureSession* PathTraced(FIntPoint Size, FIntPoint Tiles, ERenderOutputFormat Format,
                                      const FString& Path, int32 Spp = 4, bool bPostProcess = true)
    {
        return URenderExportLibrary::CaptureStill(
            World(), Size, Tiles, FVector(0, 0, 50), FRotator(10, 25, 0), 80.0f, Format, Path,
            ERenderCaptureTech::PathTracer, 0, false, 1.0f, Spp, 0.0f, false, 10.0f, false,
            EImageExportFormat::PNG, bPostProcess, FRenderCaptureExposure(), -1.0f, -1, false,
            EStillUpscaleInputResolution::Auto, false, false);
    }
    // Ticks until Predicate holds (bounded); false when the session ended first.
    template <typename PredicateType> bool TickUntil(URenderCaptureSession* Session, PredicateType Predicate)
    {
        // The predicate runs before each tick, so a state that already holds is not ticked past.
        // It runs once more after the loop, when the session may have ended, so predicates must
        // check GetRuntime() before they look inside it.
        for (int32 Frame = 0; Frame < 2000 && Session->IsRunning(); ++Frame)
        {
            if (Predicate())
                return true;
            Loop.Tick();
        }
        return Predicate();
    }
};

// The size 37 x 23 divides evenly by none of the grids along both axes, so the last row or column
// of tiles is short. That is where a wrong tile origin or a wrong crop would show.
TEST_F(PathTracedCaptureTest, TiledStillsEqualTheUntiledRenderInPngAndExr)
{
    RegisterPassThrough();
    struct FCase
    {
        ERenderOutputFormat Format;
        const char* Extension;
        FIntPoint Tiles;
        // Post-process materials widen the apron past the neighbours' cores; without them tiles take
        // the pixels their neighbours traced.
        bool bPostProcess;
    };
    const FCase Cases[] = {
        {ERenderOutputFormat::PNG, "png", {2, 2}, true},  {ERenderOutputFormat::PNG, "png", {3, 2}, true},
        {ERenderOutputFormat::EXR, "exr", {2, 2}, true},  {ERenderOutputFormat::EXR, "exr", {3, 2}, true},
        {ERenderOutputFormat::PNG, "png", {2, 2}, false}, {ERenderOutputFormat::PNG, "png", {3, 2}, false},
        {ERenderOutputFormat::EXR, "exr", {3, 2}, false}, {ERenderOutputFormat::EXR, "exr", {1, 3}, false}};
    const FIntPoint Size(37, 23);
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Printf("%s %dx%d post-process %d", Case.Extension, Case.Tiles.X, Case.Tiles.Y,
                            int32(Case.bPostProcess)));
        const FString Whole = Project.Path(Printf("whole.%s", Case.Extension));
        const FString Tiled =
            Project.Path(Printf("tiled%d%d.%s", Case.Tiles.X, Case.Tiles.Y, Case.Extension));
        // The untiled reference is rendered again for each case, because it has to share the
        // case's format and its post-process flag to be comparable.
        URenderCaptureSession* A = PathTraced(Size, {1, 1}, Case.Format, Whole, 4, Case.bPostProcess);
        ASSERT_NE(A, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
        ASSERT_TRUE(A->GetParams().PathTracerSettings.bExportPipeline);
        const FCompletion DoneA = RunToCompletion(A);
        ASSERT_EQ(DoneA.Result, ERenderCaptureResult::Success) << A->GetLastError();
        // Starts after the untiled run has finished, so the counts below hold the tiled run's
        // lines alone: a 3 x 2 grid must log six completed tiles.
        FScopedLogCapture Log;
        URenderCaptureSession* B = PathTraced(Size, Case.Tiles, Case.Format, Tiled, 4, Case.bPostProcess);
        ASSERT_NE(B, nullptr);
        const FCompletion DoneB = RunToCompletion(B);
        ASSERT_EQ(DoneB.Result, ERenderCaptureResult::Success) << B->GetLastError();
        EXPECT_EQ(DoneB.Count, 1);
        EXPECT_EQ(DoneB.Path, Tiled);
        const int32 Tiles = Case.Tiles.X * Case.Tiles.Y;
        EXPECT_EQ(LogCount(Log, "GPU-completed=4 spp; readback and composition complete."), Tiles);
        EXPECT_TRUE(LogHas(Log, Printf("readbacks=%d compositions=%d", Tiles, Tiles)));
        EXPECT_FALSE(HasTemporaryFile(Project.Path()));
        if (Case.Format == ERenderOutputFormat::PNG)
        {
            // IMREAD_UNCHANGED keeps the stored depth and channels, so no conversion can hide a
            // difference. NORM_INF is the largest difference of any channel, so 0.0 means
            // identical pixels. A file that cannot be read gives an empty image, which the size
            // checks catch.
            const cv::Mat ImageA = cv::imread(Whole, cv::IMREAD_UNCHANGED);
            const cv::Mat ImageB = cv::imread(Tiled, cv::IMREAD_UNCHANGED);
            ASSERT_EQ(ImageA.cols, Size.X);
            ASSERT_EQ(ImageA.rows, Size.Y);
            ASSERT_EQ(ImageB.size(), ImageA.size());
            ASSERT_EQ(ImageB.type(), ImageA.type());
            EXPECT_EQ(cv::norm(ImageA, ImageB, cv::NORM_INF), 0.0);
            // The sky is not flat: a tile showing another tile's pixels would show here.
            EXPECT_GT(cv::norm(ImageA.row(0), ImageA.row(Size.Y - 1), cv::NORM_INF), 0.0);
        }
        else
        {
            // EXR files are compared as raw bytes, which covers the header as well as the pixels.
            // Two empty reads would also be equal, hence the check on the first. EXPECT_TRUE
            // around the comparison keeps a failure from printing both files.
            const FString BytesA = FTempFolder::ReadFile(Whole), BytesB = FTempFolder::ReadFile(Tiled);
            ASSERT_FALSE(BytesA.empty());
            EXPECT_TRUE(BytesA == BytesB);
        }
    }
}

// With a slice budget a submission goes on rendering samples of its tile instead of waiting for the next
// engine frame: far fewer submissions, the same EXR bytes as one slice per submission.
TEST_F(PathTracedCaptureTest, ASliceBudgetRendersSeveralSlicesPerSubmissionWithTheSameImage)
{
    RegisterPassThrough();
    struct FCase
    {
        const char* BudgetMs;
        const char* File;
    };
    // A budget of 0 gives one slice per submission. 1000 ms is far more than these small slices
    // should need, so a submission can go on to further samples of its tile.
    const FCase Cases[] = {{"0", "one.exr"}, {"1000", "budget.exr"}};
    uint64 Submitted[2] = {}, Planned = 0;
    for (int32 Index = 0; Index < 2; ++Index)
    {
        SCOPED_TRACE(Cases[Index].BudgetMs);
        SetCVar("r.RenderExport.PathTracer.SliceBudgetMs", Cases[Index].BudgetMs);
        URenderCaptureSession* Session =
            PathTraced({37, 23}, {2, 2}, ERenderOutputFormat::EXR, Project.Path(Cases[Index].File), 16);
        ASSERT_NE(Session, nullptr);
        std::shared_ptr<FPathTracingExportSession> Run;
        // The lambda also stores the run in Run. That shared pointer keeps the run alive after the
        // session has let go of it, so TotalSubmitted can still be read once the capture is
        // complete.
        ASSERT_TRUE(TickUntil(
            Session, [&] { return Session->GetRuntime() && (Run = Session->GetRuntime()->PathTracedRun); }));
        // The second pass overwrites this value, and the check after the loop compares it with the
        // first pass's submissions. That works because the plan counts slices and does not depend
        // on the budget.
        Planned = uint64(Session->GetPlannedWorkUnits());
        FScopedLogCapture Log;
        const FCompletion Done = RunToCompletion(Session);
        ASSERT_EQ(Done.Result, ERenderCaptureResult::Success) << Session->GetLastError();
        EXPECT_EQ(LogCount(Log, "GPU-completed=16 spp; readback and composition complete."), 4);
        Submitted[Index] = Run->TotalSubmitted;
    }
    // Without the budget every planned slice is a submission of its own.
    EXPECT_EQ(Submitted[0], Planned);
    // Half is a loose bound on purpose: how many slices fit in a submission depends on the
    // machine's speed, while the image must not depend on it at all.
    EXPECT_LT(Submitted[1], Submitted[0] / 2);
    const FString One = FTempFolder::ReadFile(Project.Path("one.exr")),
                  Budget = FTempFolder::ReadFile(Project.Path("budget.exr"));
    ASSERT_FALSE(One.empty());
    EXPECT_TRUE(One == Budget);
}

TEST_F(PathTracedCaptureTest, ProgressRisesToOneAndTheCaptureCompletesOnce)
{
    RegisterPassThrough();
    const FString Path = Project.Path("progress.png");
    URenderCaptureSession* Session = PathTraced({24, 16}, {2, 2}, ERenderOutputFormat::PNG, Path);
    ASSERT_NE(Session, nullptr);
    // Planned units: tiles x samples x slices per sample (one internal 64-pixel tile here).
    EXPECT_EQ(Session->GetPlannedWorkUnits(), 4 * 4);
    // The delegate holds the list by shared pointer, so a late progress event can never write into
    // a dead local.
    auto Fractions = std::make_shared<std::vector<float>>();
    Session->OnCaptureProgressNative.AddLambda([Fractions](float F) { Fractions->push_back(F); });
    const FCompletion Done = RunToCompletion(Session);
    EXPECT_EQ(Done.Result, ERenderCaptureResult::Success) << Session->GetLastError();
    EXPECT_EQ(Done.Count, 1);
    ASSERT_FALSE(Fractions->empty());
    // Equal neighbours are allowed, since an event may arrive without new work being done; a drop
    // is not. The check for an empty list above also protects the call to back() below.
    for (size_t I = 1; I < Fractions->size(); ++I)
        EXPECT_GE((*Fractions)[I], (*Fractions)[I - 1]);
    EXPECT_FLOAT_EQ(Fractions->back(), 1.0f);
    EXPECT_TRUE(std::filesystem::exists(Path));
}

// An adaptive run reports adaptive figures: each progress event carries the run's own counters, the
// stages name what the path tracer is doing, and the log speaks of rounds rather than frames.
TEST_F(PathTracedCaptureTest, AnAdaptiveRunReportsItsOwnCountersStagesAndLines)
{
    // The image is larger than in the other small tests and the cap is 128 samples with a minimum
    // of 8, which leaves room for both kinds of progress event: those before the first error check
    // and those after it.
    RegisterPassThrough();
    SetCVar("r.RenderExport.PathTracer.AdaptiveSampling", "1");
    SetCVar("r.RenderExport.PathTracer.AdaptiveMinSamples", "8");
    // An interval this short makes the heartbeat due at practically each chance to log, so a run
    // of well under a second still writes the progress lines expected below.
    SetCVar("r.RenderExport.Log.HeartbeatSeconds", "0.000001");
    FScopedLogCapture Log;
    const FString Path = Project.Path("adaptive.png");
    URenderCaptureSession* Session = URenderExportLibrary::CaptureStill(
        World(), FIntPoint(64, 36), FIntPoint(2, 2), FVector(0, 0, 50), FRotator(10, 25, 0), 80.0f,
        ERenderOutputFormat::PNG, Path, ERenderCaptureTech::PathTracer, 0, false, 1.0f, 128, 0.0f, false,
        10.0f, false, EImageExportFormat::PNG, true, FRenderCaptureExposure(), 0.02f, -1, false,
        EStillUpscaleInputResolution::Auto, false, false);
    ASSERT_NE(Session, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
    ASSERT_TRUE(Session->GetParams().PathTracerSettings.bAdaptiveSampling);

    struct FSeen
    {
        // Events counts all progress events, Adaptive those whose figures were compared with the
        // run, and Checked those of them that came after an error check. The last two prove that
        // the comparisons in the callback really ran.
        int32 Events = 0, Adaptive = 0, Checked = 0;
        std::set<FString> Stages;
        bool bGenericAfterSampling = false; // a frame-loop stage name once the run samples
    };
    auto Seen = std::make_shared<FSeen>();
    Session->OnCaptureProgress.AddLambda(
        [Session, Seen](const FRenderCaptureProgress& P)
        {
            ++Seen->Events;
            const FString& Stage = P.PathTraceTime.Stage;
            // The earlier stages are looked at before this one is inserted. TileWarmup is accepted
            // until sampling has been seen, as the frame loop still runs before the path-traced
            // run exists; after that it counts as a fault.
            if (Seen->Stages.count("PathTracingSampling") && (Stage == "TileWarmup" || Stage == "TileFinal"))
                Seen->bGenericAfterSampling = true;
            Seen->Stages.insert(Stage);
            const FPathTracingExportSession* Run =
                Session->GetRuntime() ? Session->GetRuntime()->PathTracedRun.get() : nullptr;
            // The figures are compared only while the run is idle. During a busy submission its
            // counters may move between the making of the event and the reads below, and the two
            // would differ for no fault.
            if (P.Phase != ERenderCapturePhase::TileWarmup || !Run || Run->bBusy.load())
                return;
            const FPathTracerExportProgress& Done = Run->CompletedProgress;
            EXPECT_EQ(P.bAdaptiveSampling, Done.bAdaptiveActive);
            EXPECT_EQ(P.PathTraceTime.Sweeps, int32(Run->CompletedSpp.load()));
            EXPECT_EQ(P.PathTraceTime.SampleCap, 128);
            // Tiles not yet started count at the full cap: in this 2 x 2 grid, during the tile
            // with index 1, that is (4 - 1 - 1) * 128 = 256.
            const double LaterTiles = double(P.TileCount - P.TileIndex - 1) * 128.0;
            if (!P.bAdaptiveSampling)
                return;
            ++Seen->Adaptive;
            // Before the first error check there are no pixel figures, so sweeps stand in for them
            // and the two unknown values are -1. After 5 sweeps of the first tile the completed
            // work is 5 and the remaining work is 384 + 128 - 5 = 507.
            if (Done.PixelCount == 0)
            {
                const double Completed = std::min(double(Run->CompletedSpp.load()), 128.0);
                EXPECT_DOUBLE_EQ(P.CompletedWork, Completed);
                EXPECT_DOUBLE_EQ(P.RemainingWork, LaterTiles + 128.0 - Completed);
                EXPECT_EQ(P.PathTraceTime.CheckedSamples, -1.0);
                EXPECT_EQ(P.PathTraceTime.ActiveFraction, -1.0);
                return;
            }
            ++Seen->Checked;
            const double Checked = double(Done.PixelCount);
            // After a check the work is a mean per pixel. With 200 pixels, 4000 samples in total,
            // a minimum of 16 and 50 pixels still active, 4000 / 200 = 20 is complete and (128 -
            // 16) * 50 / 200 = 28 remains in this tile. Converged pixels add nothing to what
            // remains, and a minimum above the cap counts as zero.
            EXPECT_DOUBLE_EQ(P.CompletedWork, double(Done.SppSum) / Checked);
            EXPECT_DOUBLE_EQ(P.RemainingWork,
                             double(std::max(128 - Done.MinSpp, 0)) * double(Done.ActivePixels) / Checked +
                                 LaterTiles);
            EXPECT_DOUBLE_EQ(P.PathTraceTime.CheckedSamples, double(Done.SppSum));
            EXPECT_DOUBLE_EQ(P.PathTraceTime.ActiveFraction, double(Done.ActivePixels) / Checked);
        });
    const FCompletion Done = RunToCompletion(Session);
    ASSERT_EQ(Done.Result, ERenderCaptureResult::Success) << Session->GetLastError();
    EXPECT_GT(Seen->Adaptive, 0);
    EXPECT_GT(Seen->Checked, 0);
    // Path-traced stages once the run exists, never the frame loop's generic names.
    for (const char* Stage : {"PathTracingSampling", "GPUFinalAndDenoise", "GPUReadback", "CPUComposition"})
        EXPECT_TRUE(Seen->Stages.count(Stage)) << Stage << " in " << testing::PrintToString(Seen->Stages);
    // TileWarmup may appear before sampling begins, so it is judged by order. TileFinal may not
    // appear at any time, so the next line looks for it in the whole set.
    EXPECT_FALSE(Seen->bGenericAfterSampling);
    EXPECT_FALSE(Seen->Stages.count("TileFinal"));

    struct FLine
    {
        FString Text;
        bool bPresent;
    };
    // Rows marked false must be absent. An adaptive run normally ends before its planned frame
    // count, so the log must call the plan a reference and must not report a mismatch with it. The
    // generic save line must give way to the [PTExport] one.
    const FLine Lines[] = {
        {" (自适应；计划帧数仅为完整采样参考) -> ", true},
        {"(与计划不符!)", false},
        {"[Capture] 进行中 PT adaptive 轮数=", true},
        {" 采样上限=128 检查均值=", true},
        {"PT adaptive sweeps", false},
        {"[PTExport] save=success path=" + Path, true},
        {"[Capture] 落盘完成", false},
        {"kind=operation-nested name=RenderFrameCPUAndWait ", true},
        {"kind=operation-nested name=ExposureMetering ", true},
        {" adaptive=1 adaptivePhase=", true},
        {" secondsSinceSamplingAdvance=", true},
    };
    // Comparing with bPresent checks wanted and unwanted lines in one loop, and the streamed text
    // names the row that failed.
    for (const FLine& Line : Lines)
        EXPECT_EQ(LogHas(Log, Line.Text), Line.bPresent) << Line.Text;
}

// Everything a still held in video memory is given back once it has released its resources: the
// render target, read-backs, view states and the path-traced run's read-back.
TEST_F(PathTracedCaptureTest, VideoMemoryReturnsToItsBaselineAfterTheRelease)
{
    RegisterPassThrough();
    struct FCase
    {
        const char* Name;
        ERenderCaptureTech Tech;
        FIntPoint Tiles;
    };
    const FCase Cases[] = {
        {"path traced 2x2", ERenderCaptureTech::PathTracer, {2, 2}},
        {"path traced 1x1", ERenderCaptureTech::PathTracer, {1, 1}},
        {"lumen 2x1", ERenderCaptureTech::Lumen, {2, 1}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // A few idle ticks and a flush let releases still queued from the engine's start or from
        // the previous case finish. The baseline is taken anew for each case, because a late
        // release would otherwise lower the usage and break the exact comparison below.
        for (int32 Frame = 0; Frame < 3; ++Frame)
            Loop.Tick();
        FlushRenderingCommands();
        const uint64 Baseline = RHIGetVideoMemoryInfo().UsageBytes;
        // The Lumen case takes the fixture's ordinary still, so the release is checked without a
        // path-traced run as well.
        URenderCaptureSession* Session = Case.Tech == ERenderCaptureTech::PathTracer
                                             ? PathTraced({48, 32}, Case.Tiles, ERenderOutputFormat::PNG,
                                                          Project.Path(Case.Name + FString(".png")))
                                             : Still({48, 32}, Case.Tiles, ERenderOutputFormat::PNG,
                                                     Project.Path(Case.Name + FString(".png")));
        ASSERT_NE(Session, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
        uint64 Peak = 0, AtCompletion = 0;
        // Both callbacks capture locals by reference. This holds because the session is run to
        // completion before the locals go out of scope.
        Session->OnCaptureProgress.AddLambda([&Peak](const FRenderCaptureProgress&)
                                             { Peak = std::max(Peak, RHIGetVideoMemoryInfo().UsageBytes); });
        // The completion comes after the release and before the render state itself is destroyed.
        Session->OnCaptureCompletedNative.AddLambda([&AtCompletion](ERenderCaptureResult, const FString&)
                                                    { AtCompletion = RHIGetVideoMemoryInfo().UsageBytes; });
        ASSERT_EQ(RunToCompletion(Session).Result, ERenderCaptureResult::Success) << Session->GetLastError();
        EXPECT_GT(Peak, Baseline); // the capture did hold video memory
        // Exact equality, with no tolerance: even one small texture or read-back buffer kept alive
        // fails the case.
        EXPECT_EQ(AtCompletion, Baseline);
    }
}

// The planned count is known as soon as the capture has started, so both captures are cancelled
// instead of rendered. The first is still run to completion, since a cancelled session needs ticks
// to end before the next one can start.
TEST_F(PathTracedCaptureTest, PlannedWorkUnitsCountSlicesPerSample)
{
    // 130 x 70 in 64-pixel internal tiles: 3 x 2 per sample, one per slice, and spp 0 counts as 256.
    URenderCaptureSession* Session =
        PathTraced({130, 70}, {1, 1}, ERenderOutputFormat::PNG, Project.Path("u.png"), 3);
    ASSERT_NE(Session, nullptr);
    EXPECT_EQ(Session->GetPlannedWorkUnits(), 3 * 6);
    Session->Cancel();
    RunToCompletion(Session);
    SetCVar("r.RenderExport.PathTracer.TilesPerSlice", "4");
    Session = PathTraced({130, 70}, {1, 1}, ERenderOutputFormat::PNG, Project.Path("u.png"), 0);
    ASSERT_NE(Session, nullptr);
    EXPECT_EQ(Session->GetParams().PathTracerSpp, 256);
    // Six internal tiles at four per slice need two slices, the second one partly filled, so the
    // count rounds up: 256 * 2 = 512.
    EXPECT_EQ(Session->GetPlannedWorkUnits(), 256 * 2);
    Session->Cancel();
    EXPECT_EQ(RunToCompletion(Session).Result, ERenderCaptureResult::Cancelled);
}

// RegisterPassThrough is left out on purpose. Denoising is requested but nothing can do it, and
// the still must fail instead of saving a noisy image.
TEST_F(PathTracedCaptureTest, WithoutADenoiserEveryViewSaysSoAndTheCaptureFailsKeepingTheOldFile)
{
    // The old content is the witness: if it is unchanged at the end, the failed capture never
    // wrote to its target path.
    Project.Write("none.png", "old");
    const FString Path = Project.Path("none.png");
    FScopedLogCapture Log;
    URenderCaptureSession* Session = PathTraced({16, 16}, {2, 1}, ERenderOutputFormat::PNG, Path);
    ASSERT_NE(Session, nullptr);
    const FCompletion Done = RunToCompletion(Session);
    EXPECT_EQ(Done.Count, 1);
    EXPECT_EQ(Done.Result, ERenderCaptureResult::Failed);
    EXPECT_EQ(Session->GetFailureReasonCode(), ERenderCaptureFailureReason::DenoiseFailed);
    EXPECT_EQ(Session->GetLastError(),
              "路径追踪降噪失败：已启用降噪，但没有可用的降噪器。请检查降噪插件和模型是否随安装包完整发布。");
    // The two reasons are kept apart in the log: a denoise that was requested but found no
    // denoiser must not be logged under the other reason.
    EXPECT_TRUE(LogHas(Log, "reason=no_registered_denoiser"));
    EXPECT_FALSE(LogHas(Log, "reason=denoise_requested"));
    EXPECT_EQ(FTempFolder::ReadFile(Path), "old");
    EXPECT_FALSE(HasTemporaryFile(Project.Path()));
}

TEST_F(PathTracedCaptureTest, ADenoiserFailureFailsTheCaptureWithItsFirstText)
{
    // Uses the same name as the pass-through denoiser, so the fixture's TearDown removes this one
    // too.
    RegisterPathTracingSpatialDenoiser(std::make_unique<FFailingDenoiser>(), TestDenoiserName);
    Project.Write("fail.exr", "old");
    const FString Path = Project.Path("fail.exr");
    FScopedLogCapture Log;
    URenderCaptureSession* Session = PathTraced({16, 16}, {1, 1}, ERenderOutputFormat::EXR, Path, 2);
    ASSERT_NE(Session, nullptr);
    const FCompletion Done = RunToCompletion(Session);
    EXPECT_EQ(Done.Count, 1);
    EXPECT_EQ(Done.Result, ERenderCaptureResult::Failed);
    EXPECT_EQ(Session->GetFailureReasonCode(), ERenderCaptureFailureReason::DenoiseFailed);
    // The denoiser's own text becomes the session's error unchanged, with no prefix and without
    // the second text.
    EXPECT_EQ(Session->GetLastError(), "测试降噪器失败：第一次");
    EXPECT_EQ(FTempFolder::ReadFile(Path), "old");
    EXPECT_FALSE(HasTemporaryFile(Project.Path()));
}

TEST_F(PathTracedCaptureTest, InvalidPixelsAStallAndAFailedReadbackEndTheCaptureWithTheirTexts)
{
    RegisterPassThrough();
    struct FCase
    {
        const char* Name;
        // Installed as the run's RecordTestHook, it gets the failure record and the completed
        // sample count by reference and can overwrite both, which stages faults that a healthy run
        // would not produce.
        std::function<void(FDenoiserFailureRecord&, uint32&)> Hook;
        const char* VideoMemoryMB;
        ERenderCaptureFailureReason Reason;
        FString Text;
    };
    const FCase Cases[] = {
        {"invalid", [](FDenoiserFailureRecord& R, uint32&) { R.Progress.InvalidPixels = 7; }, nullptr,
         ERenderCaptureFailureReason::RenderFailed, "路径追踪采样数据无效（7 个像素/记录），已停止出图。"},
        {"stall",
         [](FDenoiserFailureRecord& R, uint32& Spp)
         {
             // Clearing the progress and holding the count at 1 makes the run look as if it never
             // advances, so it has to give up by itself. The text then reports 1 of the 64
             // requested samples.
             R.Progress = FPathTracerExportProgress();
             R.Progress.bSliced = true;
             Spp = 1;
         },
         nullptr, ERenderCaptureFailureReason::RenderFailed,
         "路径追踪采样停止推进（1/64 采样），无法生成完整图片。"},
        // The target fits the simulated budget, the copies the denoise and the read-back need do not:
        // the denoise, which comes first, fails the capture.
        {"video memory", nullptr, "2", ERenderCaptureFailureReason::DenoiseFailed,
         "路径追踪降噪失败：显存不足，降噪步骤“Upload "
         "PathTracer.Radiance”未能执行。请降低分辨率或增加分块后重试。"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Nothing in the loop sets these variables back, so a row with a memory limit has to stay
        // last; rows after it would run under the same limit.
        if (Case.VideoMemoryMB)
        {
            SetCVar("r.RHI.SimulatedVideoMemoryMB", Case.VideoMemoryMB);
            SetCVar("r.RenderExport.TileBlend.Lock", "0");
        }
        const FString Path = Project.Path(Printf("%s.exr", Case.Name));
        Project.Write(Printf("%s.exr", Case.Name), "old");
        // The memory row needs large tiles to exceed its budget and takes one sample to stay
        // quick. The hook rows need a tiny image but many samples, so that the run is still
        // sampling when the hook acts.
        URenderCaptureSession* Session =
            Case.VideoMemoryMB ? PathTraced({700, 700}, {2, 2}, ERenderOutputFormat::EXR, Path, 1)
                               : PathTraced({32, 32}, {1, 1}, ERenderOutputFormat::EXR, Path, 64);
        ASSERT_NE(Session, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
        if (Case.Hook)
        {
            // The run exists after its first step, which submits nothing yet.
            ASSERT_TRUE(TickUntil(Session, [&]
                                  { return Session->GetRuntime() && Session->GetRuntime()->PathTracedRun; }));
            // The hook has to be in place before the first submission. Otherwise real progress
            // could be recorded first and the case would depend on timing.
            ASSERT_EQ(Session->GetRuntime()->PathTracedRun->Submitted, 0u);
            Session->GetRuntime()->PathTracedRun->RecordTestHook = Case.Hook;
        }
        const FCompletion Done = RunToCompletion(Session, 4000);
        EXPECT_EQ(Done.Count, 1);
        EXPECT_EQ(Done.Result, ERenderCaptureResult::Failed);
        EXPECT_EQ(Session->GetFailureReasonCode(), Case.Reason);
        EXPECT_EQ(Session->GetLastError(), Case.Text);
        EXPECT_TRUE(FTempFolder::ReadFile(Path) == "old");
        EXPECT_FALSE(HasTemporaryFile(Project.Path()));
    }
}

TEST_F(PathTracedCaptureTest, CancelMidTileCompletesOnceAfterTheDrain)
{
    RegisterPassThrough();
    // One slice per submission, so the tile is still sampling after three of them.
    SetCVar("r.RenderExport.PathTracer.SliceBudgetMs", "0");
    Project.Write("cancel.png", "old");
    const FString Path = Project.Path("cancel.png");
    URenderCaptureSession* Session = PathTraced({32, 32}, {2, 2}, ERenderOutputFormat::PNG, Path, 64);
    ASSERT_NE(Session, nullptr);
    // Waits for real submissions, so the cancel meets a tile in the middle of its work: three
    // slices are far from the 64 samples the first of four tiles needs.
    ASSERT_TRUE(TickUntil(Session,
                          [&]
                          {
                              return Session->GetRuntime() && Session->GetRuntime()->PathTracedRun &&
                                     Session->GetRuntime()->PathTracedRun->Submitted >= 3;
                          }));
    // Path-traced sampling runs under the TileWarmup state, so this shows that the tile has not
    // moved on to its final frame.
    EXPECT_EQ(Session->GetState(), ERenderCaptureState::TileWarmup);
    FScopedLogCapture Log;
    // Cancel only makes the request. The slice already handed to the GPU is drained during later
    // ticks, and the completion, still exactly one, follows after that.
    Session->Cancel();
    const FCompletion Done = RunToCompletion(Session);
    EXPECT_EQ(Done.Count, 1);
    EXPECT_EQ(Done.Result, ERenderCaptureResult::Cancelled);
    EXPECT_TRUE(LogHas(Log, "[PTExportPerf] cancel accepted on game thread; draining current slice."));
    EXPECT_TRUE(LogHas(Log, "[PTExportPerf] cancel drained cancelDrainMs="));
    EXPECT_EQ(FTempFolder::ReadFile(Path), "old");
}

TEST_F(PathTracedCaptureTest, CancelDuringTheSaveTaskKeepsTheOutputAndRemovesTheTemporary)
{
    RegisterPassThrough();
    Project.Write("save.png", "old");
    const FString Path = Project.Path("save.png");
    URenderCaptureSession* Session = PathTraced({24, 24}, {1, 1}, ERenderOutputFormat::PNG, Path, 2);
    ASSERT_NE(Session, nullptr);
    // By now rendering is over and the save has begun, which is the last moment at which a cancel
    // can matter. The result must still be Cancelled although a whole image exists.
    ASSERT_TRUE(TickUntil(
        Session, [&] { return Session->GetRuntime() && Session->GetRuntime()->bPathTracedSaveStarted; }));
    Session->Cancel();
    const FCompletion Done = RunToCompletion(Session);
    EXPECT_EQ(Done.Count, 1);
    EXPECT_EQ(Done.Result, ERenderCaptureResult::Cancelled);
    // The save must write to a temporary file first. A cancel at this point then costs nothing but
    // that file: the old output stays and the temporary is removed.
    EXPECT_EQ(FTempFolder::ReadFile(Path), "old");
    EXPECT_FALSE(HasTemporaryFile(Project.Path()));
}

// Each row sets one console variable, builds the settings with the image's own threshold and
// bounce count, and checks one field. The rows pin the clamping and the order of precedence
// between image and console.
TEST_F(PathTracedCaptureTest, SettingsClampTable)
{
    struct FRow
    {
        const char* Variable;
        const char* Value;
        // A positive image threshold overrides the console and is capped at 1, so 5 becomes 1.
        // Zero, negative and NaN values fall back to the console. There 0 is raised to 1e-6, and a
        // value that is not a number gives 0.001.
        float ImageThreshold;
        // Only a negative count falls back to the console here. Zero is a real choice and stays 0,
        // unlike a zero threshold, and 150 is cut to 100.
        int32 ImageBounces;
        std::function<void(const FPathTracerExportSettings&)> Check;
    };
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const FRow Rows[] = {
        {"r.RenderExport.PathTracer.AdaptiveErrorThreshold", "0.02", 0.0f, -1,
         [](const auto& S) { EXPECT_FLOAT_EQ(S.AdaptiveErrorThreshold, 0.02f); }},
        {"r.RenderExport.PathTracer.AdaptiveErrorThreshold", "0.02", -1.0f, -1,
         [](const auto& S) { EXPECT_FLOAT_EQ(S.AdaptiveErrorThreshold, 0.02f); }},
        {"r.RenderExport.PathTracer.AdaptiveErrorThreshold", "0.02", NaN, -1,
         [](const auto& S) { EXPECT_FLOAT_EQ(S.AdaptiveErrorThreshold, 0.02f); }},
        {"r.RenderExport.PathTracer.AdaptiveErrorThreshold", "0.02", 5.0f, -1,
         [](const auto& S) { EXPECT_FLOAT_EQ(S.AdaptiveErrorThreshold, 1.0f); }},
        {"r.RenderExport.PathTracer.AdaptiveErrorThreshold", "0", -1.0f, -1,
         [](const auto& S) { EXPECT_FLOAT_EQ(S.AdaptiveErrorThreshold, 1e-6f); }},
        {"r.RenderExport.PathTracer.AdaptiveErrorThreshold", "nan", -1.0f, -1,
         [](const auto& S) { EXPECT_FLOAT_EQ(S.AdaptiveErrorThreshold, 0.001f); }},
        {"r.RenderExport.PathTracer.MaxBounces", "5", -1.0f, -1,
         [](const auto& S) { EXPECT_EQ(S.MaxBounces, 5); }},
        {"r.RenderExport.PathTracer.MaxBounces", "5", -1.0f, 150,
         [](const auto& S) { EXPECT_EQ(S.MaxBounces, 100); }},
        {"r.RenderExport.PathTracer.MaxBounces", "5", -1.0f, 0,
         [](const auto& S) { EXPECT_EQ(S.MaxBounces, 0); }},
        {"r.RenderExport.PathTracer.DispatchSize", "10", -1.0f, -1,
         [](const auto& S) { EXPECT_EQ(S.DispatchSize, 64); }},
        {"r.RenderExport.PathTracer.DispatchSize", "5000", -1.0f, -1,
         [](const auto& S) { EXPECT_EQ(S.DispatchSize, 2048); }},
        {"r.RenderExport.PathTracer.TilesPerSlice", "-3", -1.0f, -1,
         [](const auto& S) { EXPECT_EQ(S.TilesPerSlice, 0); }},
        {"r.RenderExport.PathTracer.CompactionDepth", "-7", -1.0f, -1,
         [](const auto& S) { EXPECT_EQ(S.CompactionDepth, -1); }},
        {"r.RenderExport.PathTracer.FlushDispatch", "9", -1.0f, -1,
         [](const auto& S) { EXPECT_EQ(S.FlushDispatch, 2); }},
        {"r.RenderExport.PathTracer.AdaptiveMinSamples", "1", -1.0f, -1,
         [](const auto& S) { EXPECT_EQ(S.AdaptiveMinSamples, 2); }},
        {"r.RenderExport.PathTracer.AdaptiveCheckInterval", "5000", -1.0f, -1,
         [](const auto& S) { EXPECT_EQ(S.AdaptiveCheckInterval, 1024); }},
        {"r.RenderExport.PathTracer.AdaptiveIndirectDispatch", "7", -1.0f, -1,
         [](const auto& S) { EXPECT_EQ(S.AdaptiveIndirectDispatch, 2); }},
    };
    for (const FRow& Row : Rows)
    {
        SCOPED_TRACE(Printf("%s=%s image=%g/%d", Row.Variable, Row.Value, double(Row.ImageThreshold),
                            Row.ImageBounces));
        // Values set by earlier rows stay in force, so a row's check must read no field but its
        // own.
        SetCVar(Row.Variable, Row.Value);
        const FPathTracerExportSettings S =
            BuildPathTracerExportSettings(Row.ImageThreshold, Row.ImageBounces);
        EXPECT_TRUE(S.bSamplePassFlag);
        // The builder only translates settings. The failure record belongs to a single capture, so
        // a shared one here would let one capture's failure reach another.
        EXPECT_FALSE(S.FailureRecord);
        Row.Check(S);
    }
}

TEST_F(PathTracedCaptureTest, AdaptiveNeedsThePipelineAndTurnsTheFastSamplerOff)
{
    SetCVar("r.RenderExport.PathTracer.AdaptiveSampling", "1");
    SetCVar("r.RenderExport.PathTracer.FastSampler", "1");
    {
        // The inner block ends this log capture before the second build, so each set of
        // expectations sees the lines of its own build.
        FScopedLogCapture Log;
        const FPathTracerExportSettings S = BuildPathTracerExportSettings(-1.0f, -1);
        EXPECT_TRUE(S.bAdaptiveSampling);
        EXPECT_FALSE(S.bFastSampler);
        EXPECT_TRUE(LogHas(
            Log,
            "[PTExport] adaptive uses per-pixel progressive Sobol; FastSampler disabled for this export."));
        // The arguments -1.0f and -1 leave both values to the console, whose defaults give an
        // error of 0.001 and 8 bounces.
        EXPECT_TRUE(
            LogHas(Log, "[PTExport] thresholdSource=console effectiveError=0.001000 adaptiveActive=1"));
        EXPECT_TRUE(LogHas(Log, "[PTExport] maxBouncesSource=console maxBounces=8 exportOverrideActive=1"));
    }
    // Adaptive sampling is still requested here, but it needs the export pipeline. Without it
    // adaptive stays off, and the fast sampler that was asked for is used after all.
    SetCVar("r.RenderExport.PathTracer.ExportPipeline", "0");
    FScopedLogCapture Log;
    const FPathTracerExportSettings S = BuildPathTracerExportSettings(0.5f, 3);
    EXPECT_FALSE(S.bExportPipeline);
    EXPECT_FALSE(S.bAdaptiveSampling);
    EXPECT_TRUE(S.bFastSampler);
    // The image's threshold is still resolved and logged, though adaptiveActive=0 says that it has
    // no effect in this run.
    EXPECT_TRUE(LogHas(Log, "[PTExport] thresholdSource=image effectiveError=0.500000 adaptiveActive=0"));
    EXPECT_TRUE(LogHas(Log, "[PTExport] maxBouncesSource=image maxBounces=3 exportOverrideActive=0"));
}

TEST_F(PathTracedCaptureTest, TheFinalReportCarriesTheBounceLinesAndNoCancel)
{
    RegisterPassThrough();
    FScopedLogCapture Log;
    URenderCaptureSession* Session =
        PathTraced({16, 16}, {1, 1}, ERenderOutputFormat::PNG, Project.Path("perf.png"), 2);
    ASSERT_NE(Session, nullptr);
    EXPECT_EQ(RunToCompletion(Session).Result, ERenderCaptureResult::Success) << Session->GetLastError();
    EXPECT_EQ(LogCount(Log, "[PTExportPerf] FINAL tile=1 spp="), 1);
    // -1.0 marks a run that was never cancelled, so it cannot be confused with a drain that took
    // no time.
    EXPECT_TRUE(LogHas(Log, "cancelDrainMs=-1.0"));
    // The gap line is written along with each performance report, the final one included, so both
    // counts must agree however many reports the run's speed produces.
    EXPECT_EQ(LogCount(Log, "[PTExportSliceGap] traceGapCount="), LogCount(Log, "[PTExportPerf] "));
    // Bounce lines only in the final report: none before the FINAL line.
    bool bFinalSeen = false;
    for (const FCapturedLogLine& Line : Log.GetLines())
    {
        // The flag is updated before the bounce check and never goes back to false, so the order
        // of the lines is what is tested. A run without bounce lines passes as well.
        bFinalSeen |= Line.Text.find("[PTExportPerf] FINAL") != FString::npos;
        if (Line.Text.find("[PTExportBounceGPU]") != FString::npos)
        {
            EXPECT_TRUE(bFinalSeen) << Line.Text;
        }
    }
}

// With the export pipeline off no sliced run does the sampling. The frame loop accumulates samples
// and must stop exactly at the requested three, and the still has to complete once and succeed as
// with the pipeline.
TEST_F(PathTracedCaptureTest, WithThePipelineOffTheFrameLoopEndsAtTheSampleTarget)
{
    RegisterPassThrough();
    SetCVar("r.RenderExport.PathTracer.ExportPipeline", "0");
    FScopedLogCapture Log;
    URenderCaptureSession* Session =
        PathTraced({16, 16}, {1, 1}, ERenderOutputFormat::PNG, Project.Path("legacy.png"), 3);
    ASSERT_NE(Session, nullptr);
    EXPECT_FALSE(Session->GetParams().PathTracerSettings.bExportPipeline);
    const FCompletion Done = RunToCompletion(Session);
    EXPECT_EQ(Done.Count, 1);
    EXPECT_EQ(Done.Result, ERenderCaptureResult::Success) << Session->GetLastError();
    EXPECT_TRUE(LogHas(Log, "PathTracer: tile converged at 3 samples (target 3)"));
}
