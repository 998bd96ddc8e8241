// The video session against the running engine: a short camera path over the test sky is encoded,
// published from its temporary name and decoded back; refusals and failures leave no movie.
#include "CaptureEngineFixture.h"
#include "RenderExportVideoLibrary.h"
#include "Video/VideoOutputWriter.h"
#include "VideoCaptureSession.h"
#include "VideoDecode.h"

#include "LogText.h"
#include "Math/Quat.h"
#include "Math/Rotator.h"
#include "Misc/OutputDevice.h"
#include "SceneView.h"
#include "SceneViewExtension.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>

#include <sys/resource.h>

namespace
{
// Turns at a fixed position in equal yaw steps with both ends included: 6 frames from 0 to 150
// degrees give 0, 30, 60, 90, 120 and 150. A count of 0 gives an empty path, which the refusal
// cases use.
std::vector<FTransform> YawPath(int32 Count, double YawFrom, double YawTo)
{
    std::vector<FTransform> Frames;
    for (int32 I = 0; I < Count; ++I)
    {
        // A single frame stays at YawFrom; without the test on Count it would divide by zero.
        const double T = Count > 1 ? double(I) / (Count - 1) : 0.0;
        const FRotator Rotation(10.0, YawFrom + T * (YawTo - YawFrom), 0.0);
        Frames.emplace_back(FQuat(Rotation), FVector(0, 0, 50));
    }
    return Frames;
}

// Mean difference per byte on the 0 to 255 scale. Buffers that are empty or differ in size give
// -1, which no "greater than" check on a real difference can pass, so a broken decode does not
// look like a changed picture.
double MeanAbsDifference(const std::vector<uint8>& A, const std::vector<uint8>& B)
{
    if (A.size() != B.size() || A.empty())
        return -1.0;
    double Sum = 0.0;
    for (size_t I = 0; I < A.size(); ++I)
        Sum += std::abs(int(A[I]) - int(B[I]));
    return Sum / double(A.size());
}

// Counts the direct entries of a folder, subfolders included as one each. A missing folder counts
// as 0, so a result of 0 does not prove that the folder exists.
int32 FilesIn(const FString& Folder)
{
    std::error_code Error;
    if (!std::filesystem::exists(Folder, Error))
        return 0;
    int32 Count = 0;
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator(Folder))
        ++Count;
    return Count;
}
} // namespace

class VideoCaptureSessionTest : public CaptureEngineTest
{
protected:
    // One warm-up frame at the start and one per cut keep the runs short, and they fix the counts
    // that tests below spell out, such as the planned work units and the frames seen by view
    // extensions.
    void SetUp() override
    {
        CaptureEngineTest::SetUp();
        SetCVar("r.RenderExport.Video.WarmupFrames", "1");
        SetCVar("r.RenderExport.Video.CutWarmupFrames", "1");
    }

    FRenderCaptureParams MakeParams(FIntPoint Size) const
    {
        FRenderCaptureParams P;
        P.World = World();
        P.FullResolution = Size;
        P.FOV = 80.0f;
        P.NearClip = 10.0f;
        return P;
    }

    FString MovieFolder() const { return Project.Path("movies"); }
};

TEST_F(VideoCaptureSessionTest, APathIsEncodedPublishedAndDecodesToItsFramesInOrder)
{
    std::filesystem::create_directories(MovieFolder());
    const FString Movie = MovieFolder() + "/path.mp4";
    UVideoCaptureSession* Session = NewVideoCaptureSession();
    ASSERT_NE(Session, nullptr);
    std::vector<int32> FrameEvents;
    // Bound before the sequence begins so that the event of frame 0 cannot be missed.
    Session->OnVideoFrame.AddLambda([&FrameEvents](int32 Index, float) { FrameEvents.push_back(Index); });
    // Cut list: 0, out-of-range and duplicate entries are dropped; frame 3 cuts.
    ASSERT_TRUE(Session->BeginFrameSequence(MakeParams(FIntPoint(64, 48)), ERenderCaptureTech::Lumen,
                                            YawPath(6, 0.0, 150.0), {0, 3, 3, 6, -2}, 30, Movie));
    EXPECT_EQ(Session->GetRequestedFrameCount(), 6);
    EXPECT_EQ(Session->GetWarmupFrameCount(), 1);
    // One cut with one warm-up frame, one opening warm-up frame and six output frames make 8
    // units. A dropped cut entry that was counted after all would raise the sum.
    EXPECT_EQ(Session->GetPlannedWorkUnits(), 1 * 1 + 1 + 6);
    EXPECT_EQ(Session->GetMoviePath(), Movie);
    EXPECT_EQ(Session->GetOutputDirectory(), MovieFolder());
    // Copied now because the name is needed after completion, when the file must be gone.
    const FString Temp = Session->GetTempMoviePath();
    EXPECT_EQ(std::filesystem::path(Temp).parent_path().string(), MovieFolder());
    EXPECT_TRUE(Temp.ends_with(".partial.mp4")) << Temp;

    const FCompletion Done = RunToCompletion(Session);
    ASSERT_EQ(Done.Count, 1);
    ASSERT_EQ(Done.Result, ERenderCaptureResult::Success)
        << Session->GetFailurePhase() << ": " << Session->GetFailureReason();
    EXPECT_EQ(Done.Path, Movie);
    EXPECT_EQ(Session->GetSavedFrameCount(), 6);
    EXPECT_EQ(Session->GetRequestedFrameCount(), 0); // the frame list is dropped at completion
    EXPECT_EQ(Session->GetPhaseName(), "Done");
    EXPECT_FALSE(std::filesystem::exists(Temp));
    // The movie is the single entry left, so the temporary file was moved rather than copied and
    // no debug output landed beside it.
    EXPECT_EQ(FilesIn(MovieFolder()), 1);
    // One event per output frame, in order: neither the opening warm-up nor the one before the cut
    // at frame 3 adds an event of its own.
    EXPECT_EQ(FrameEvents, (std::vector<int32>{0, 1, 2, 3, 4, 5}));

    const FDecodedMovie Decoded = DecodeMovie(Movie);
    ASSERT_TRUE(Decoded.bOk);
    EXPECT_EQ(Decoded.Width, 64);
    EXPECT_EQ(Decoded.Height, 48);
    ASSERT_EQ(Decoded.Frames.size(), 6u);
    // The sky differs with direction: frames along the pan differ, more the further apart they are.
    const double Near = MeanAbsDifference(Decoded.Frames[0], Decoded.Frames[1]);
    const double Far = MeanAbsDifference(Decoded.Frames[0], Decoded.Frames[5]);
    // Frames 0 and 1 look 30 degrees apart, frames 0 and 5 look 150 apart. The floor of 0.5 keeps
    // tiny coding differences between otherwise equal pictures from passing as motion.
    EXPECT_GT(Near, 0.5);
    EXPECT_GT(Far, Near);
}

TEST_F(VideoCaptureSessionTest, RefusedSequencesStartNothingAndWriteNothing)
{
    std::filesystem::create_directories(MovieFolder());
    const FString Movie = MovieFolder() + "/refused.mp4";
    struct FCase
    {
        const char* Name;
        ERenderCaptureTech Tech;
        int32 Frames;
        int32 Fps;
        FString Path;
    };
    // Each case breaks one rule and keeps the rest valid; the path tracer case uses 60 fps, for
    // example, so the frame rate cannot be what refuses it.
    const FCase Cases[] = {
        {"fps 24", ERenderCaptureTech::Lumen, 3, 24, Movie},
        {"no frames", ERenderCaptureTech::Lumen, 0, 30, Movie},
        {"empty path", ERenderCaptureTech::Lumen, 3, 30, ""},
        {"path tracer", ERenderCaptureTech::PathTracer, 3, 60, Movie},
    };
    for (const FCase& Case : Cases)
    {
        UVideoCaptureSession* Session = NewVideoCaptureSession();
        EXPECT_FALSE(Session->BeginFrameSequence(MakeParams(FIntPoint(64, 64)), Case.Tech,
                                                 YawPath(Case.Frames, 0, 10), {}, Case.Fps, Case.Path))
            << Case.Name;
        EXPECT_FALSE(Session->IsRunning()) << Case.Name;
        // A refused session must not stay in the running count, since a running capture blocks the
        // next start, as the second half of this test shows.
        EXPECT_EQ(URenderCaptureSession::GetRunningCaptureCount(), 0) << Case.Name;
    }
    // A second sequence while one runs is refused and leaves the first alone.
    UVideoCaptureSession* First = NewVideoCaptureSession();
    ASSERT_TRUE(First->BeginFrameSequence(MakeParams(FIntPoint(64, 64)), ERenderCaptureTech::Lumen,
                                          YawPath(2, 0, 10), {}, 30, Movie));
    UVideoCaptureSession* Second = NewVideoCaptureSession();
    EXPECT_FALSE(Second->BeginFrameSequence(MakeParams(FIntPoint(64, 64)), ERenderCaptureTech::Lumen,
                                            YawPath(2, 0, 10), {}, 30, MovieFolder() + "/second.mp4"));
    EXPECT_TRUE(First->IsRunning());
    First->Cancel();
    const FCompletion Done = RunToCompletion(First);
    EXPECT_EQ(Done.Result, ERenderCaptureResult::Cancelled);
    EXPECT_TRUE(Done.Path.empty());
    // Covers the whole test at once: no file from the four refusals, none for second.mp4, and the
    // cancelled first run has removed its temporary movie.
    EXPECT_EQ(FilesIn(MovieFolder()), 0);
}

TEST_F(VideoCaptureSessionTest, AFailedFramePreparationFailsBeforeRenderingAndRemovesTheTemporaryMovie)
{
    std::filesystem::create_directories(MovieFolder());
    const FString Movie = MovieFolder() + "/scene.mp4";
    UVideoCaptureSession* Session = NewVideoCaptureSession();
    // The failure is reported from inside the frame event, which is where a script would prepare
    // the scene. It names frame 2 while that frame is current and not yet rendered.
    Session->OnVideoFrame.AddLambda(
        [Session](int32 Index, float)
        {
            if (Index == 2)
                Session->ReportFramePreparationFailure(Index, "灯光没到位");
        });
    ASSERT_TRUE(Session->BeginFrameSequence(MakeParams(FIntPoint(64, 64)), ERenderCaptureTech::Lumen,
                                            YawPath(4, 0, 30), {}, 60, Movie));
    const FCompletion Done = RunToCompletion(Session);
    ASSERT_EQ(Done.Count, 1);
    EXPECT_EQ(Done.Result, ERenderCaptureResult::Failed);
    EXPECT_TRUE(Done.Path.empty());
    EXPECT_EQ(Session->GetFailurePhase(), "SceneApply");
    // The session puts the frame number in front of the text that the handler passed in.
    EXPECT_EQ(Session->GetFailureReason(), "第 2 帧场景应用失败：灯光没到位");
    // Frames 0 and 1 were handed over before the failure; frame 2 never was.
    EXPECT_EQ(Session->GetSavedFrameCount(), 2);
    EXPECT_EQ(FilesIn(MovieFolder()), 0);
}

// A movie that is encoded but cannot be committed fails after the sequence's own success; the error
// text callers read is then the commit's cause, not a generic stage text.
TEST_F(VideoCaptureSessionTest, CommitFailuresReportTheirCauseAsTheLastError)
{
    std::filesystem::create_directories(MovieFolder());
    // Runs a session that must fail and compares its phase, its reason and the last error. The
    // reason is matched by its start only, as the rest may carry details of the system error.
    const auto ExpectFailedWith =
        [&](UVideoCaptureSession* Session, const FString& Phase, const FString& ReasonStart)
    {
        SCOPED_TRACE(Phase);
        const FCompletion Done = RunToCompletion(Session);
        // A failed ASSERT leaves this lambda only, so the calling test goes on and still reaches
        // its clean-up lines.
        ASSERT_EQ(Done.Count, 1);
        EXPECT_EQ(Done.Result, ERenderCaptureResult::Failed);
        EXPECT_TRUE(Done.Path.empty());
        EXPECT_EQ(Session->GetFailurePhase(), Phase);
        EXPECT_TRUE(Session->GetFailureReason().starts_with(ReasonStart)) << Session->GetFailureReason();
        EXPECT_EQ(Session->GetLastError(), Session->GetFailureReason());
        EXPECT_FALSE(std::filesystem::exists(Session->GetTempMoviePath()));
    };

    // The final path is an existing folder: the encoded movie cannot be moved there.
    const FString Folder = MovieFolder() + "/taken.mp4";
    // A folder with the movie's own name is no obstacle to starting: the encoder writes to the
    // temporary name, and only the move at the end runs into it.
    std::filesystem::create_directories(Folder);
    UVideoCaptureSession* Commit = NewVideoCaptureSession();
    ASSERT_TRUE(Commit->BeginFrameSequence(MakeParams(FIntPoint(32, 32)), ERenderCaptureTech::Lumen,
                                           YawPath(2, 0, 10), {}, 30, Folder));
    ExpectFailedWith(Commit, "Mp4Commit", "MP4 已封装，但无法原子提交到最终路径");
    EXPECT_TRUE(std::filesystem::is_directory(Folder)); // left as it was

    // The movie may not grow once the encoder is open: the few frames stay buffered until the
    // trailer, so the finalize is what fails.
    UVideoCaptureSession* Finalize = NewVideoCaptureSession();
    ASSERT_TRUE(Finalize->BeginFrameSequence(MakeParams(FIntPoint(32, 32)), ERenderCaptureTech::Lumen,
                                             YawPath(2, 0, 10), {}, 30, MovieFolder() + "/full.mp4"));
    // Ticks until the encoder is open, because the size limit below must not hit the opening
    // itself. The loop is bounded, and the check after it tells a slow opening from a reached
    // phase.
    for (int32 Frame = 0; Frame < 5000 && Finalize->GetPhaseName() != "Warmup"; ++Frame)
    {
        Loop.Tick();
        std::this_thread::sleep_for(std::chrono::microseconds(200)); // the encoder opens on its own thread
    }
    ASSERT_EQ(Finalize->GetPhaseName(), "Warmup");
    rlimit Old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &Old), 0);
    // The default action of SIGXFSZ ends the process, which would take the whole test program
    // down.
    const auto OldSignal = std::signal(SIGXFSZ, SIG_IGN); // a refused write fails with EFBIG instead
    // Starts from the old values so that only the soft limit changes. A lowered hard limit could
    // not be raised again by an ordinary process.
    rlimit Limit = Old;
    // The limit is the size the temporary movie has right now, so a write that would extend the
    // file past this point is refused.
    Limit.rlim_cur = rlim_t(std::filesystem::file_size(Finalize->GetTempMoviePath()));
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &Limit), 0);
    ExpectFailedWith(Finalize, "Mp4Finalize", "Finalize:");
    // The limit holds for the whole process, so it has to be lifted before later tests write their
    // own files.
    setrlimit(RLIMIT_FSIZE, &Old);
    std::signal(SIGXFSZ, OldSignal);
    // The one entry is the folder taken.mp4 from the first half; neither full.mp4 nor a temporary
    // movie remains.
    EXPECT_EQ(FilesIn(MovieFolder()), 1);
}

namespace
{
// Counts the capture frames the engine's extension list takes part in.
class FCountingExtension final : public ISceneViewExtension
{
public:
    void BeginRenderViewFamily(FSceneViewFamily& Family) override
    {
        // Only families whose first view is a capture view count, so ordinary viewport frames
        // drawn during the same ticks do not disturb the totals.
        if (!Family.Views.empty() && Family.Views[0]->bIsCaptureView)
            ++Families;
    }
    void PreRenderView_RenderThread(const FSceneView& View) override
    {
        if (View.bIsCaptureView)
            ++Views;
    }
    // Atomic because the view hook runs on the render thread while the test reads and resets the
    // counts from its own.
    std::atomic<int32> Families{0};
    std::atomic<int32> Views{0};
};
} // namespace

// The engine's scene-view extensions join a video's frames (unless switched off), never a still's.
TEST_F(VideoCaptureSessionTest, EngineViewExtensionsJoinOnlyVideoFramesWhenAsked)
{
    std::filesystem::create_directories(MovieFolder());
    const std::shared_ptr<FCountingExtension> Counter =
        FSceneViewExtensions::NewExtension<FCountingExtension>();
    // The local variable hides the fixture's method of the same name, hence the explicit "this".
    URenderCaptureSession* Still =
        this->Still(FIntPoint(32, 16), FIntPoint(2, 1), ERenderOutputFormat::PNG, Project.Path("still.png"));
    ASSERT_NE(Still, nullptr);
    ASSERT_EQ(RunToCompletion(Still).Result, ERenderCaptureResult::Success) << Still->GetLastError();
    EXPECT_EQ(Counter->Families.load(), 0);
    EXPECT_EQ(Counter->Views.load(), 0);

    struct FCase
    {
        const char* Gather;
        bool bJoins;
    };
    for (const FCase& Case : {FCase{"1", true}, FCase{"0", false}})
    {
        SCOPED_TRACE(Case.Gather);
        SetCVar("r.RenderExport.Video.GatherEngineViewExtensions", Case.Gather);
        // One extension serves both cases, so its counts start from zero again before each run.
        Counter->Families = 0;
        Counter->Views = 0;
        FScopedLogCapture Log;
        UVideoCaptureSession* Session = NewVideoCaptureSession();
        ASSERT_TRUE(Session->BeginFrameSequence(MakeParams(FIntPoint(32, 32)), ERenderCaptureTech::Lumen,
                                                YawPath(3, 0, 20), {}, 30,
                                                MovieFolder() + "/ve" + Case.Gather + ".mp4"));
        ASSERT_EQ(RunToCompletion(Session).Result, ERenderCaptureResult::Success)
            << Session->GetFailureReason();
        // One warm-up frame and three output frames, each begun and rendered once.
        EXPECT_EQ(Counter->Families.load(), Case.bJoins ? 4 : 0);
        EXPECT_EQ(Counter->Views.load(), Case.bJoins ? 4 : 0);
        // Exactly one line for the sequence, not one for each of its four rendered frames.
        EXPECT_EQ(LogCount(Log, "[SeqVE] gatherEngineVE="), 1);
        // With gathering on, the number is left open because extensions other than the counter may
        // be registered too; with it off, the number has to be 0.
        EXPECT_TRUE(LogHas(Log, Case.bJoins ? "[SeqVE] gatherEngineVE=1 挂进来的引擎 SVE="
                                            : "[SeqVE] gatherEngineVE=0 挂进来的引擎 SVE=0 个"));
    }
}

TEST_F(VideoCaptureSessionTest, CaptureVideoRefusesInOrderWithItsOwnStartError)
{
    using L = URenderExportVideoLibrary;
    const std::vector<FTransform> Path = YawPath(3, 0, 20);
    struct FCase
    {
        const char* Name;
        bool bWorld;
        std::vector<FTransform> Frames;
        int32 Fps;
        ERenderCaptureTech Tech;
        FString Error;
    };
    // Later faults are left in on purpose to show the order of the checks: "no frames" also has a
    // bad rate and a bad technique, and "fps" also has a bad technique, yet each reports only the
    // first fault.
    const FCase Cases[] = {
        {"no world", false, Path, 30, ERenderCaptureTech::Lumen, "当前场景不可用，无法启动视频导出。"},
        {"no frames", true, {}, 24, ERenderCaptureTech::PathTracer, "相机帧列表为空，没有可导出的视频画面。"},
        {"fps", true, Path, 24, ERenderCaptureTech::PathTracer,
         "视频导出仅支持 30 或 60 fps，当前设置为 24 fps。"},
        {"tech", true, Path, 60, ERenderCaptureTech::PathTracer,
         "当前视频渲染方式不受支持，请选择默认渲染或光线追踪。"},
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(L::CaptureVideo(Case.bWorld ? World() : nullptr, FIntPoint(64, 64), Case.Frames, {},
                                  Case.Fps, 90.0f, 10.0f, MovieFolder() + "/x.mp4", Case.Tech),
                  nullptr)
            << Case.Name;
        EXPECT_EQ(L::GetLastCaptureStartError(), Case.Error) << Case.Name;
        EXPECT_FALSE(L::IsAnyCaptureRunning()) << Case.Name;
    }
    EXPECT_FALSE(std::filesystem::exists(MovieFolder())); // refusals before the folder step create nothing

    // A still capture running: busy, and the still library's start error is not touched.
    URenderCaptureSession* Still =
        this->Still(FIntPoint(16, 16), FIntPoint(1, 1), ERenderOutputFormat::PNG, Project.Path("still.png"));
    ASSERT_NE(Still, nullptr);
    // Taken before the refused call, so the comparison below shows that the video library's error
    // did not spill over into the still library's.
    const FString StillError = URenderExportLibrary::GetLastCaptureStartError();
    EXPECT_EQ(
        L::CaptureVideo(World(), FIntPoint(64, 64), Path, {}, 30, 90.0f, 10.0f, MovieFolder() + "/x.mp4"),
        nullptr);
    EXPECT_EQ(L::GetLastCaptureStartError(), "已有出图或视频导出任务正在运行，请等待完成后重试。");
    EXPECT_TRUE(L::IsAnyCaptureRunning());
    EXPECT_EQ(URenderExportLibrary::GetLastCaptureStartError(), StillError);
    // The still has not been ticked so far, which is why it was certain to be running above; it is
    // finished here so that nothing stays active past the test.
    RunToCompletion(Still);
}

TEST_F(VideoCaptureSessionTest, CaptureVideoCorrectsTheSizeForcesMp4AndClearsItsStartError)
{
    using L = URenderExportVideoLibrary;
    // An empty frame list makes this start fail first, so there is an error text for the next,
    // successful start to clear.
    EXPECT_EQ(L::CaptureVideo(World(), FIntPoint(64, 64), {}, {}), nullptr);
    EXPECT_FALSE(L::GetLastCaptureStartError().empty());

    // The size comes out as 66 x 64: 67 drops to the even 66, and 51 is raised to the minimum of
    // 64. The relative path goes under the video folder, and its "mov" ending becomes "mp4".
    UVideoCaptureSession* Session =
        L::CaptureVideo(World(), FIntPoint(67, 51), YawPath(3, 0, 60), {}, 30, 0.0f, 10.0f, "clips/a.mov");
    ASSERT_NE(Session, nullptr);
    EXPECT_TRUE(L::GetLastCaptureStartError().empty());
    const FString Expected =
        std::filesystem::absolute(
            FPaths::Combine(FPaths::ProjectSavedDir(), "RenderExport", "Video", "clips", "a.mp4"))
            .lexically_normal()
            .string();
    // Both sides are normalized, so the comparison is about the place and not about how the path
    // is spelled.
    EXPECT_EQ(std::filesystem::path(Session->GetMoviePath()).lexically_normal().string(), Expected);
    const FCompletion Done = RunToCompletion(Session);
    ASSERT_EQ(Done.Result, ERenderCaptureResult::Success) << Session->GetFailureReason();
    const FDecodedMovie Decoded = DecodeMovie(Done.Path);
    ASSERT_TRUE(Decoded.bOk);
    EXPECT_EQ(Decoded.Width, 66);
    EXPECT_EQ(Decoded.Height, 64);
    EXPECT_EQ(Decoded.Frames.size(), 3u);

    // The estimate follows the same correction and grows with the size.
    EXPECT_EQ(L::EstimateVideoVramMB(FIntPoint(5000, 3000)), L::EstimateVideoVramMB(FIntPoint(3840, 2160)));
    EXPECT_EQ(L::EstimateVideoVramMB(FIntPoint(10, 10)), L::EstimateVideoVramMB(FIntPoint(64, 64)));
    EXPECT_GT(L::EstimateVideoVramMB(FIntPoint(3840, 2160)), L::EstimateVideoVramMB(FIntPoint(1920, 1080)));
}

namespace
{
// Discards what a console command prints; the smoke command tests read their results from the
// captured log instead.
struct FNullOutput final : FOutputDevice
{
    void Serialize(std::string_view, ELogVerbosity, std::string_view) override {}
};
} // namespace

// The program quits while a video is encoding: the engine-exit abort tears the session down inside
// the exit, so the writer must be stopped there and the temporary movie removed.
class VideoQuitTest : public VideoCaptureSessionTest
{
protected:
    // Starts a 200-frame video, ticks until Ready says so, then quits the program the way "quit" does.
    void QuitWhen(const std::function<bool(UVideoCaptureSession&)>& Ready)
    {
        // 200 frames leave plenty of the movie unfinished when Ready turns true.
        UVideoCaptureSession* Session =
            URenderExportVideoLibrary::CaptureVideo(World(), FIntPoint(64, 64), YawPath(200, 0, 90), {}, 30,
                                                    90.0f, 10.0f, MovieFolder() + "/quit.mp4");
        ASSERT_NE(Session, nullptr) << URenderExportVideoLibrary::GetLastCaptureStartError();
        int32 Completions = 0;
        ERenderCaptureResult Result = ERenderCaptureResult::Success;
        // The handler writes to locals of this function, so the completion has to arrive before it
        // returns; the engine exit below delivers it.
        Session->OnCaptureCompletedNative.AddLambda(
            [&](ERenderCaptureResult InResult, const FString&)
            {
                ++Completions;
                Result = InResult;
            });
        for (int32 Frame = 0; Frame < 3000 && Session->IsRunning() && !Ready(*Session); ++Frame)
        {
            Loop.Tick();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The loop can also end at its bound or because the session finished, so both conditions
        // are checked again. Ready is therefore called repeatedly and must have no side effects.
        ASSERT_TRUE(Session->IsRunning() && Ready(*Session));
        const FString Temp = Session->GetTempMoviePath();
        // The temporary movie exists at this point, so an empty folder at the end means that it
        // was removed, not that it was never made.
        ASSERT_TRUE(std::filesystem::exists(Temp)) << Temp;

        FNullOutput Output;
        // The command only raises the exit request. The teardown happens in Loop.Exit, and so the
        // clock is started between the two.
        ASSERT_TRUE(IConsoleManager::Get().Exec(World(), "quit", Output));
        ASSERT_TRUE(IsEngineExitRequested());
        const auto ExitStart = std::chrono::steady_clock::now();
        Loop.Exit();
        ExitSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - ExitStart).count();

        EXPECT_EQ(Completions, 1);
        // An exit counts as a failure, unlike a cancel by the user, which ends with Cancelled.
        EXPECT_EQ(Result, ERenderCaptureResult::Failed);
        EXPECT_EQ(URenderCaptureSession::GetRunningCaptureCount(), 0);
        // A writer that outlived the wait ends on its own and removes what it wrote.
        for (int32 Poll = 0; Poll < 5000 && FVideoOutputWriter::ReapDetachedWriters() > 0; ++Poll)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(FVideoOutputWriter::ReapDetachedWriters(), 0);
        EXPECT_EQ(FilesIn(MovieFolder()), 0) << "left behind in " << MovieFolder();
    }

    // Names the phases before the movie is open and accepts all others. "Done" would pass as well,
    // but QuitWhen also requires a running session.
    static bool EncoderOpen(UVideoCaptureSession& Session)
    {
        const FString Phase = Session.GetPhaseName();
        return Phase != "EncoderOpening" && Phase != "Cooldown" && Phase != "Init";
    }

    // A member rather than a return value, because ASSERT macros need the helper to return void.
    double ExitSeconds = 0.0;
};

TEST_F(VideoQuitTest, QuittingMidEncodeLeavesNoMovie)
{
    SetCVar("r.RenderExport.Video.Test.WriteDelayMs", "5"); // the writer is busy with a frame at the quit
    // With at least 5 ms per frame, 20 encoded frames of 200 put the quit well inside the
    // encoding, with frames both behind and ahead of it.
    QuitWhen([](UVideoCaptureSession& Session) { return Session.GetEncodedFrameCount() >= 20; });
}

TEST_F(VideoQuitTest, QuittingRightAfterTheMovieOpensLeavesNoMovie)
{
    QuitWhen(&VideoQuitTest::EncoderOpen);
}

TEST_F(VideoQuitTest, AWriterStuckAtTheQuitIsLetGoAfterTheFinalizeWait)
{
    SetCVar("r.RenderExport.Video.WriterTimeout.FinalizeSeconds", "0.05");
    // The delay of 0.8 s is far above the finalize limit of 0.05 s, and the bound of 0.6 s below
    // lies between them: an exit that waited for the writer would exceed it. The detached writer
    // then ends during the polling in QuitWhen.
    SetCVar("r.RenderExport.Video.Test.WriteDelayMs", "800");
    // Frame 0 is handed over, so the writer sleeps in its frame write when the quit comes.
    QuitWhen([](UVideoCaptureSession& Session) { return Session.GetSavedFrameCount() >= 1; });
    EXPECT_LT(ExitSeconds, 0.6); // the exit waited for the finalize limit, not for the writer
}

class VideoSmokeCommandTest : public VideoCaptureSessionTest
{
protected:
    void Exec(const FString& Line)
    {
        FNullOutput Output;
        ASSERT_TRUE(IConsoleManager::Get().Exec(World(), Line, Output)) << Line;
    }
    // Ticks until no capture runs (bounded).
    void Drain()
    {
        // Gives up quietly at the bound; the log checks after the call then fail for want of the
        // final line.
        for (int32 Frame = 0; Frame < 2000 && URenderCaptureSession::GetRunningCaptureCount() > 0; ++Frame)
        {
            Loop.Tick();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // A few more ticks leave room for work that follows the drop of the running count, before
        // the caller reads the log.
        for (int32 Frame = 0; Frame < 3; ++Frame)
            Loop.Tick();
    }
};

TEST_F(VideoSmokeCommandTest, ASmokeRunPassesThenRefusesItsOwnFolderAndReportsStatus)
{
    ASSERT_NE(World()->GetFirstPlayerController(), nullptr);
    const FString Folder = Project.Path("smoke");
    {
        FScopedLogCapture Log;
        // The technique is given in lower case and logged as "Lumen", so the word is matched
        // without regard to case. The other words are size, frame count, rate, pan in degrees and
        // folder.
        Exec("RenderExport.VideoSmoke mp4 lumen 64 64 5 30 40 " + Folder);
        EXPECT_TRUE(LogHas(
            Log, "VideoSmoke started: sink=mp4 tech=Lumen requested=5 fps=30 yawDelta=40.000 size=64x64"));
        // A second capture inside the first: Busy sees only the lines from here on, while Log
        // keeps collecting until the final PASS line.
        FScopedLogCapture Busy;
        // No tick has passed since the first command, so the first run is certain to be still
        // active.
        Exec("RenderExport.VideoSmoke mp4 Lumen 64 64 5 30 40 " + Folder);
        EXPECT_TRUE(LogHas(Busy, "VIDEO_SMOKE FAIL phase=Start frame=-1 reason=smoke_already_running"));
        Exec("RenderExport.VideoSmokeStatus");
        EXPECT_TRUE(LogHas(Busy, "VIDEO_SMOKE STATUS state=Running phase="));
        Drain();
        EXPECT_TRUE(LogHas(
            Log, "VIDEO_SMOKE PASS sink=mp4 tech=Lumen requested=5 saved=5 size=64x64 output=" + Folder +
                     "/VideoSmoke.mp4"));
    }
    const FDecodedMovie Decoded = DecodeMovie(Folder + "/VideoSmoke.mp4");
    ASSERT_TRUE(Decoded.bOk);
    EXPECT_EQ(Decoded.Frames.size(), 5u);
    {
        FScopedLogCapture Log;
        Exec("RenderExport.VideoSmokeStatus");
        EXPECT_TRUE(LogHas(Log, "VIDEO_SMOKE STATUS state=Succeeded frame=5/5 saved=5/5 output=" + Folder +
                                    "/VideoSmoke.mp4"));
        // The same folder again: a finished movie is never overwritten by a smoke run, the start
        // is refused instead.
        Exec("RenderExport.VideoSmoke mp4 Lumen 64 64 5 30 40 " + Folder);
        EXPECT_TRUE(LogHas(Log, "VIDEO_SMOKE FAIL phase=Start frame=-1 reason=output_movie_exists"));
        Exec("RenderExport.VideoSmokeStatus");
        // The refused start replaces the status of the earlier success, counts included, although
        // that run's movie is still on disk.
        EXPECT_TRUE(LogHas(Log, "VIDEO_SMOKE STATUS state=Failed phase=Start frame=-1/0 saved=0/0 "
                                "reason=output_movie_exists"));
    }
}

TEST_F(VideoSmokeCommandTest, ArgumentRefusalsAndCancelRunsLeaveNoMovie)
{
    const FString Folder = Project.Path("cancel");
    struct FCase
    {
        FString Args;
        FString Reason;
    };
    // The first four share one reason: an odd width, an unsupported rate, two frames with no pan,
    // and a word too many after the optional cancel count. A wrong sink or technique has a reason
    // of its own.
    const FCase Cases[] = {
        {"mp4 Lumen 1279 720 4 30 90 x", "phase=Args frame=-1 reason=invalid_args"},
        {"mp4 Lumen 1280 720 4 25 90 x", "phase=Args frame=-1 reason=invalid_args"},
        {"mp4 Lumen 1280 720 2 30 0 x", "phase=Args frame=-1 reason=invalid_args"},
        {"mp4 Lumen 1280 720 4 30 90 x 1 2", "phase=Args frame=-1 reason=invalid_args"},
        {"avi Lumen 1280 720 4 30 90 x", "phase=Args frame=-1 reason=unsupported_sink"},
        {"mp4 PathTracer 1280 720 4 30 90 x", "phase=Args frame=-1 reason=unsupported_tech"},
    };
    for (const FCase& Case : Cases)
    {
        FScopedLogCapture Log;
        Exec("RenderExport.VideoSmoke " + Case.Args);
        EXPECT_TRUE(LogHas(Log, "VIDEO_SMOKE FAIL " + Case.Reason)) << Case.Args;
    }
    {
        FScopedLogCapture Log;
        // The last word is the number of saved frames after which the run cancels itself; 0 stops
        // it before any frame is saved, and that still counts as a pass.
        Exec("RenderExport.VideoSmoke mp4 Lumen 64 64 6 30 30 " + Folder + "/zero 0");
        Drain();
        EXPECT_TRUE(LogHas(Log, "VIDEO_SMOKE PASS mode=cancel requested=6 cancelAfter=0 saved=0 noOutput=1"));
        // Holds whether or not the run created the folder, as a missing one also counts as empty.
        EXPECT_EQ(FilesIn(Folder + "/zero"), 0);
    }
    {
        FScopedLogCapture Log;
        Exec("RenderExport.VideoSmoke mp4 Lumen 64 64 8 30 30 " + Folder + "/two 2");
        Drain();
        // The cancel takes effect exactly at the asked count: 2 of 8 frames saved, none after.
        EXPECT_TRUE(LogHas(Log, "VIDEO_SMOKE PASS mode=cancel requested=8 cancelAfter=2 saved=2 noOutput=1"));
        EXPECT_EQ(FilesIn(Folder + "/two"), 0);
    }
}
