// The shared exposure meter on the running engine: when it measures, when it is reused, when it goes,
// and the tiled still whose tiles share one exposure.
// OpenCV first: the engine defines a check macro that its headers use as a name.
#include <opencv2/imgcodecs.hpp>

#include "CaptureEngineFixture.h"
#include "CaptureExposureMeter.h"
#include "LogText.h"
#include "PanoramaCaptureTypes.h"

#include "Containers/Ticker.h"
#include "SceneViewState.h"

#include <cmath>

namespace
{
// Gives the tests one standard request to vary a field at a time, and makes sure that no meter
// survives from one test into the next.
class CaptureExposureMeterTest : public CaptureEngineTest
{
protected:
    void TearDown() override
    {
        // The meter is shared state that outlives a test body. It goes first, before the base
        // fixture takes down what it was measured with.
        ShutdownSharedExposureMeter();
        CaptureEngineTest::TearDown();
    }

    static FExposureMeterRequest Still(FRotator Rotation = FRotator(10, 25, 0))
    {
        FExposureMeterRequest Request;
        // Kind 2 meters a single forward view with one view state; the panorama test switches to
        // 1, which meters six faces.
        Request.Kind = 2;
        Request.Location = FVector(0, 0, 50);
        Request.Rotation = Rotation;
        Request.FOV = 80.0f;
        Request.Size = FIntPoint(1920, 1080);
        Request.Exposure.bOverride = true;
        return Request;
    }
};

// Largest difference of any channel between two 8-bit images of one size; -1 when they cannot be read
// or differ in size.
int32 MaxDifference(const FString& A, const FString& B)
{
    // IMREAD_COLOR brings both files to three 8-bit channels whatever they store. A file that
    // cannot be read gives an empty image, not an exception.
    const cv::Mat Ia = cv::imread(A, cv::IMREAD_COLOR), Ib = cv::imread(B, cv::IMREAD_COLOR);
    if (Ia.empty() || Ib.empty() || Ia.size() != Ib.size())
        return -1;
    cv::Mat Diff;
    cv::absdiff(Ia, Ib, Diff);
    double Max = 0;
    // minMaxLoc wants a single channel, so reshape(1) lays the colour channels out side by side
    // and one maximum covers them all.
    cv::minMaxLoc(Diff.reshape(1), nullptr, &Max);
    return int32(Max);
}
} // namespace

TEST_F(CaptureExposureMeterTest, AStillAtSixteenByNineMetersAt455x256AndReleasesItsTarget)
{
    // The target is 256 high and keeps the aspect: 256 * 1920 / 1080 = 455.1, so 455. A height of
    // 0 has no aspect to keep and must end up at the same 16:9 size instead of dividing by zero.
    for (const FIntPoint Size : {FIntPoint(1920, 1080), FIntPoint(640, 0)})
    {
        SCOPED_TRACE(Size.Y);
        FScopedLogCapture Log;
        FExposureMeterRequest Request = Still();
        Request.Size = Size;
        FSceneViewState* State = AcquireSharedExposureMeter(World(), Request);
        ASSERT_NE(State, nullptr);
        const FSharedExposureMeterStatus Status = GetSharedExposureMeterStatus();
        EXPECT_EQ(Status.LastTargetSize, FIntPoint(455, 256));
        EXPECT_EQ(Status.ViewStateCount, 1);
        EXPECT_EQ(Status.UserCount, 1);
        EXPECT_FALSE(Status.bHoldsRenderTarget); // released right after measuring
        // The result lives in the view state, so it stays readable after the render target is
        // gone.
        EXPECT_TRUE(State->HasValidEyeAdaptationBuffer());
        EXPECT_GT(State->GetEyeAdaptationState().EyeAdaptation, 0.0f);
        EXPECT_TRUE(LogHas(Log, "[StillMeter] 测光完成: 单图前向画面 rot=P=10.000000 Y=25.000000 R=0.000000 "
                                "fov=80.0 455x256 x 3 帧"));
        EXPECT_TRUE(
            LogHas(Log, "bufferValid=1 | 逐帧(滞后一帧, 看收敛): [StillMeter]#0=0.00000 [StillMeter]#1="));
        // Passing false drops the meter at once, where true leaves it idle for reuse. The next
        // round therefore starts without one.
        ReleaseSharedExposureMeter(State, false);
        EXPECT_FALSE(GetSharedExposureMeterStatus().bHasMeter);
    }
}

TEST_F(CaptureExposureMeterTest, MeterFramesAreClampedAndAManualSceneRendersNothing)
{
    // Pairs of setting and expected frame count: 0 is raised to 1 and 100 is lowered to 32.
    for (const auto& [Setting, Frames] : {std::pair<const char*, int32>{"0", 1}, {"100", 32}})
    {
        SCOPED_TRACE(Setting);
        SetCVar("r.RenderExport.Panorama.MeterFrames", Setting);
        FScopedLogCapture Log;
        FSceneViewState* State = AcquireSharedExposureMeter(World(), Still());
        ASSERT_NE(State, nullptr);
        EXPECT_TRUE(LogHas(Log, Printf("455x256 x %d 帧", Frames)));
        // Frames are numbered from 0, so 32 frames end at #31 and #32 must be missing. The "=" in
        // the pattern keeps #1 from matching #10 and the like.
        EXPECT_TRUE(LogHas(Log, Printf("[StillMeter]#%d=", Frames - 1)));
        EXPECT_FALSE(LogHas(Log, Printf("[StillMeter]#%d=", Frames)));
        ReleaseSharedExposureMeter(State, false);
    }
    FScopedLogCapture Log;
    FExposureMeterRequest Manual = Still();
    // With a manual exposure there is nothing to measure, so null is a regular outcome here and
    // callers have to accept it.
    Manual.Exposure.Method = AEM_Manual;
    EXPECT_EQ(AcquireSharedExposureMeter(World(), Manual), nullptr);
    EXPECT_TRUE(LogHas(Log, "[StillMeter] 曝光是确定值(手动曝光)，跳过测光（行为与本功能引入前完全一致）。"));
    EXPECT_FALSE(LogHas(Log, "测光完成"));
    EXPECT_FALSE(GetSharedExposureMeterStatus().bHasMeter);
}

TEST_F(CaptureExposureMeterTest, ReuseWithinTolerancesAndMeasuringAgainOutsideThem)
{
    FScopedLogCapture Log;
    // Held through the whole loop below, so each case meets a meter that is in use and the user
    // count rests at 1.
    FSceneViewState* First = AcquireSharedExposureMeter(World(), Still(FRotator(10, 25, 0)));
    ASSERT_NE(First, nullptr);
    struct FCase
    {
        const char* Name;
        std::function<void(FExposureMeterRequest&)> Change;
        bool bReused;
    };
    // The cases lie on both sides of the tolerances: 0.05 degree passes and 0.2 does not, a move
    // of 0.9 passes and 1.5 does not. Yaw is compared as an angle, so 385 equals 25. The near clip
    // plays no part in the match.
    const FCase Cases[] = {
        {"turned 0.05 degree", [](FExposureMeterRequest& R) { R.Rotation.Yaw += 0.05; }, true},
        {"yaw wrapped by 360", [](FExposureMeterRequest& R) { R.Rotation.Yaw += 360.0; }, true},
        {"moved 0.9", [](FExposureMeterRequest& R) { R.Location.X += 0.9; }, true},
        {"near clip", [](FExposureMeterRequest& R) { R.NearClip = 1.0f; }, true},
        {"turned 0.2 degree", [](FExposureMeterRequest& R) { R.Rotation.Yaw += 0.2; }, false},
        {"wider by 0.02", [](FExposureMeterRequest& R) { R.FOV += 0.02f; }, false},
        {"other size", [](FExposureMeterRequest& R) { R.Size.X += 1; }, false},
        {"other bias", [](FExposureMeterRequest& R) { R.Exposure.Bias = 0.5f; }, false},
        {"moved 1.5", [](FExposureMeterRequest& R) { R.Location.Z += 1.5; }, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Starts from the standard request each time, so that a case differs from the held one in
        // its own change only.
        FExposureMeterRequest Request = Still();
        Case.Change(Request);
        // Checks the comparison by itself first; the acquire below must then come to the same
        // decision.
        EXPECT_EQ(MeterRequestsMatch(Request, Still()), Case.bReused);
        // While the first capture holds it: reuse, or no metering at all (never a second meter).
        FScopedLogCapture CaseLog;
        FSceneViewState* Second = AcquireSharedExposureMeter(World(), Request);
        if (Case.bReused)
        {
            EXPECT_EQ(Second, First);
            EXPECT_TRUE(LogHas(CaseLog, "[Meter] 复用上一次的测光结果（同一取景+同一曝光设置, 距上次 "));
            EXPECT_EQ(GetSharedExposureMeterStatus().UserCount, 2);
            // Balances the second acquire. Without it the count would climb from case to case and
            // the meter would never become idle.
            ReleaseSharedExposureMeter(Second, true);
        }
        else
        {
            // The first capture still reads from the held view state, so it cannot be replaced.
            // Null adds no user and needs no release.
            EXPECT_EQ(Second, nullptr);
            EXPECT_TRUE(LogHas(CaseLog,
                               "[Meter] 另一项抓图仍在使用共享曝光，当前请求的测光设置不同；为避免悬空 view "
                               "state，本次不测光。"));
        }
        EXPECT_EQ(GetSharedExposureMeterStatus().UserCount, 1);
    }
    // Once idle, a different request measures anew.
    ReleaseSharedExposureMeter(First, true);
    EXPECT_TRUE(GetSharedExposureMeterStatus().bIdleReleasePending);
    // One degree of yaw away from the idle meter, well outside the tolerance, so that one is
    // dropped and a new one measured. First must not be used after this.
    FExposureMeterRequest Turned = Still(FRotator(10, 26, 0));
    FScopedLogCapture Again;
    FSceneViewState* Third = AcquireSharedExposureMeter(World(), Turned);
    ASSERT_NE(Third, nullptr);
    // The release is logged under the panorama tag even though a still was metered.
    EXPECT_TRUE(LogHas(Again, "[PanoMeter] 释放测光 view state。"));
    EXPECT_TRUE(LogHas(Again, "[StillMeter] 测光完成"));
    EXPECT_FALSE(GetSharedExposureMeterStatus().bIdleReleasePending); // acquiring cancels the idle release
    ReleaseSharedExposureMeter(Third, false);
}

TEST_F(CaptureExposureMeterTest, AnIdleMeterIsDiscardedByTheCoreTickerOrAtOnce)
{
    SetCVar("r.RenderExport.Panorama.MeterShareIdleSeconds", "2");
    FSceneViewState* State = AcquireSharedExposureMeter(World(), Still());
    ASSERT_NE(State, nullptr);
    ReleaseSharedExposureMeter(nullptr, true); // ignored
    FSceneViewState Stranger;
    // Were a foreign pointer accepted, the count would fall to 0 while State is still in use.
    ReleaseSharedExposureMeter(&Stranger, true); // not the meter's: ignored
    EXPECT_EQ(GetSharedExposureMeterStatus().UserCount, 1);
    ReleaseSharedExposureMeter(State, true);
    FSharedExposureMeterStatus Status = GetSharedExposureMeterStatus();
    EXPECT_TRUE(Status.bHasMeter);
    EXPECT_TRUE(Status.bIdleReleasePending);
    ReleaseSharedExposureMeter(State, true); // no user left: ignored
    // 1.0 s is within the 2 s idle time; the next tick brings the total to 2.5 s and the meter
    // goes.
    FTSTicker::GetCoreTicker().Tick(1.0f);
    EXPECT_TRUE(GetSharedExposureMeterStatus().bHasMeter);
    FTSTicker::GetCoreTicker().Tick(1.5f);
    Status = GetSharedExposureMeterStatus();
    EXPECT_FALSE(Status.bHasMeter);
    EXPECT_FALSE(Status.bIdleReleasePending);

    // Idle seconds 0: never reused, discarded when the last user leaves.
    SetCVar("r.RenderExport.Panorama.MeterShareIdleSeconds", "0");
    State = AcquireSharedExposureMeter(World(), Still());
    ASSERT_NE(State, nullptr);
    // Even true, which asks to keep the meter, leaves nothing behind when the idle time is 0.
    ReleaseSharedExposureMeter(State, true);
    EXPECT_FALSE(GetSharedExposureMeterStatus().bHasMeter);

    // Switching the meter off discards it and meters nothing.
    SetCVar("r.RenderExport.Panorama.MeterShareIdleSeconds", "60");
    State = AcquireSharedExposureMeter(World(), Still());
    ASSERT_NE(State, nullptr);
    ReleaseSharedExposureMeter(State, true);
    EXPECT_TRUE(GetSharedExposureMeterStatus().bHasMeter);
    SetCVar("r.RenderExport.Panorama.AutoExposureMeter", "0");
    // The idle meter matches this request exactly, yet it must not be handed out once the switch
    // is off.
    EXPECT_EQ(AcquireSharedExposureMeter(World(), Still()), nullptr);
    EXPECT_FALSE(GetSharedExposureMeterStatus().bHasMeter);

    // The cleanup of its world discards it.
    SetCVar("r.RenderExport.Panorama.AutoExposureMeter", "1");
    State = AcquireSharedExposureMeter(World(), Still());
    ASSERT_NE(State, nullptr);
    ReleaseSharedExposureMeter(State, true);
    // Nothing else runs between the release and the check, so the cleanup itself has to drop the
    // meter.
    World()->CleanupWorld();
    EXPECT_FALSE(GetSharedExposureMeterStatus().bHasMeter);
}

TEST_F(CaptureExposureMeterTest, APanoramaMetersTheWholeSphereOnceForAllItsFaces)
{
    FScopedLogCapture Log;
    FExposureMeterRequest Request = Still();
    Request.Kind = 1;
    FSceneViewState* State = AcquireSharedExposureMeter(World(), Request);
    ASSERT_NE(State, nullptr);
    const FSharedExposureMeterStatus Status = GetSharedExposureMeterStatus();
    // One view state for each cube face. The faces of 256 x 256 are packed three across and two
    // down: 3 * 256 = 768 and 2 * 256 = 512.
    EXPECT_EQ(Status.ViewStateCount, 6);
    EXPECT_EQ(Status.LastTargetSize, FIntPoint(768, 512));
    EXPECT_TRUE(LogHas(Log, "[PanoMeter] 测光完成: 整球 6 面 256^2 拼屏 768x512 x 3 帧"));
    // The other five faces reuse it: direction and size do not count for a panorama.
    for (int32 Face = 1; Face < 6; ++Face)
    {
        // Changes just the fields that would rule out reuse for a still. The same pointer comes
        // back each time, and the users grow from 1 to 6.
        FExposureMeterRequest Other = Request;
        Other.Rotation = FRotator(0, 90.0 * Face, 0);
        Other.Size = FIntPoint(16, 9);
        EXPECT_EQ(AcquireSharedExposureMeter(World(), Other), State);
    }
    EXPECT_EQ(GetSharedExposureMeterStatus().UserCount, 6);
    // A discard asked while users hold it waits for the last release.
    DiscardSharedMeter();
    EXPECT_TRUE(GetSharedExposureMeterStatus().bHasMeter);
    EXPECT_TRUE(GetSharedExposureMeterStatus().bReleasePending);
    // One release for each of the six acquires. They pass true, which would normally leave the
    // meter idle, but the pending discard takes precedence once the last user leaves.
    for (int32 Face = 0; Face < 6; ++Face)
        ReleaseSharedExposureMeter(State, true);
    EXPECT_FALSE(GetSharedExposureMeterStatus().bHasMeter);
}

TEST_F(CaptureExposureMeterTest, ATiledStillWithAutomaticExposureHasNoSeamAgainstItsUntiledCapture)
{
    FRenderCaptureExposure Exposure;
    Exposure.bOverride = true;
    Exposure.Method = AEM_Histogram;
    Exposure.Bias = 1.0f;
    // Captures the same view with a given tiling. The size of 96 x 48 is that of the whole
    // picture, so the files can be compared pixel by pixel.
    const auto Capture = [&](FIntPoint Tiles, const FString& Name)
    {
        URenderCaptureSession* Session = URenderExportLibrary::CaptureStill(
            World(), {96, 48}, Tiles, FVector(0, 0, 50), FRotator(10, 25, 0), 80.0f, ERenderOutputFormat::PNG,
            Project.Path(Name), ERenderCaptureTech::Lumen, 2, false, 1.0f, 0, -1.0f, false, 10.0f, false,
            EImageExportFormat::PNG, true, Exposure, -1.0f, -1, false, EStillUpscaleInputResolution::Auto,
            false, false);
        // A fatal assertion returns void and cannot be used in a lambda that returns a value,
        // hence the expectation followed by a null check.
        EXPECT_NE(Session, nullptr);
        if (Session)
        {
            EXPECT_EQ(RunToCompletion(Session).Result, ERenderCaptureResult::Success);
        }
        return Session;
    };
    FScopedLogCapture Log;
    Capture({1, 1}, "untiled.png");
    // Two tiles side by side put the seam in the middle of the picture, at column 48.
    URenderCaptureSession* Tiled = Capture({2, 1}, "tiled.png");
    ASSERT_NE(Tiled, nullptr);
    EXPECT_TRUE(LogHas(Log, "[StillMeter] 测光完成"));
    EXPECT_TRUE(LogHas(Log, "借用外部曝光=1"));
    const int32 Metered = MaxDifference(Project.Path("untiled.png"), Project.Path("tiled.png"));
    // Rules out the -1 of a failed read or a size mismatch, which would otherwise pass the upper
    // limit below.
    ASSERT_GE(Metered, 0);

    // Without the meter every tile adapts to its own half of the sky: a step at the seam.
    SetCVar("r.RenderExport.Panorama.AutoExposureMeter", "0");
    Capture({2, 1}, "seamed.png");
    EXPECT_TRUE(LogHas(Log, "[Exposure] 分块出图 + 自动曝光，但没拿到共享曝光"));
    const int32 Unmetered = MaxDifference(Project.Path("untiled.png"), Project.Path("seamed.png"));
    // At most 2 of 255 levels may differ with the shared exposure. The second check guards the
    // first: had this scene shown no step without the meter, a small difference would prove
    // nothing.
    EXPECT_LE(Metered, 2) << "unmetered difference " << Unmetered;
    EXPECT_GT(Unmetered, 8);
}

TEST_F(CaptureExposureMeterTest, APanoramaRunLendsItsMeterToEveryFaceAndHandsItBackOnce)
{
    std::vector<URenderCaptureSession*> Faces;
    // Replaces the start of a face with a bare session that renders nothing, so the test can look
    // at what the run hands over and decide when the face ends.
    FPanoramaFaceSessionSeams::Start() = [&Faces](const FPanoramaFaceRequest&) -> URenderCaptureSession*
    {
        URenderCaptureSession* Session = NewObject<URenderCaptureSession>(GetTransientPackage());
        // The vector is invisible to the garbage collector, so rooting keeps the sessions alive
        // until RemoveFromRoot at the end.
        Session->AddToRoot();
        Faces.push_back(Session);
        return Session;
    };
    UPanoramaCaptureOrchestrator* Run = NewObject<UPanoramaCaptureOrchestrator>(GetTransientPackage());
    ASSERT_TRUE(Run->Begin(World(), FVector(0, 0, 50), false, 1.0f, 32, 2, Project.Path("pano"), false,
                           ERenderCaptureTech::Lumen, 0.0f, 0, -1.0f, FRenderCaptureExposure(), false,
                           FRotator(), 90.0f, FIntPoint(16, 9), -1.0f, false,
                           EStillUpscaleInputResolution::Scale2x));
    // The run does its work over several ticks and meters before it asks for a face. The limit of
    // 20 keeps a run that never gets there from hanging the test.
    for (int32 Frame = 0; Frame < 20 && Faces.empty(); ++Frame)
        Loop.Tick();
    // The first face never reports completion, so no second one has been started.
    ASSERT_EQ(Faces.size(), 1u);
    FSceneViewState* Metered = Run->SharedMeterState;
    ASSERT_NE(Metered, nullptr);
    EXPECT_EQ(GetSharedExposureMeterStatus().ViewStateCount, 6);
    // The face borrows the view state for its exposure without being counted as a user; the single
    // user is the run.
    EXPECT_EQ(Faces[0]->GetMeasuredExposure(), Metered);
    EXPECT_TRUE(Faces[0]->GetParams().bUseMeasuredExposure);
    EXPECT_FALSE(Faces[0]->GetParams().bForceManualExposure);
    EXPECT_EQ(Faces[0]->GetSharedExposureMeter(), nullptr); // the run, not the face, hands it back
    EXPECT_EQ(GetSharedExposureMeterStatus().UserCount, 1);
    Run->Cancel();
    // The bare session reports nothing by itself, so the test sends the completion that a
    // cancelled face would send, and the run can wind down.
    Faces[0]->OnCaptureCompletedNative.Broadcast(ERenderCaptureResult::Cancelled, FString());
    for (int32 Frame = 0; Frame < 40 && Run->IsRunning(); ++Frame)
        Loop.Tick();
    EXPECT_FALSE(Run->IsRunning());
    EXPECT_EQ(Run->SharedMeterState, nullptr);
    const FSharedExposureMeterStatus Status = GetSharedExposureMeterStatus();
    // Zero users and a cleared pointer show that the run gave the meter back once, also on the
    // cancelled path.
    EXPECT_EQ(Status.UserCount, 0);
    EXPECT_TRUE(Status.bHasMeter); // kept for the next panorama from this spot
    EXPECT_TRUE(Status.bIdleReleasePending);
    for (URenderCaptureSession* Face : Faces)
        Face->RemoveFromRoot();
    // The replacement refers to the local vector, so it has to be taken out before that goes out
    // of scope.
    FPanoramaFaceSessionSeams::Reset();
}
