// The hooks a derived session (video, panorama) replaces, and the panorama entries through doubles
// that record what the library hands them.
#include "CaptureEngineFixture.h"
#include "LogText.h"
#include "PanoramaCaptureTypes.h"

#include "Math/Transform.h"
#include "UObject/ReflectionBuilder.h"

#include <set>

// A session that notes each overridden hook by name and then gives a fixed answer or forwards to
// the base class. The names go into a multiset, so a repeated call raises its count and the test
// can check how often a hook ran as well as whether it did.
class UHookRecordingSession : public URenderCaptureSession
{
    VELMORA_CLASS(UHookRecordingSession, URenderCaptureSession)

    std::multiset<FString> Calls;
    // Number of times FinalizeBeforeComplete still says no. With 1, the first call refuses and
    // lowers it to 0, and the second call accepts, which makes the two calls the test expects.
    int32 FinalizeRefusals = 1;
    // Lets the test move a running session into the Custom state from outside, between two ticks;
    // RunCustomStep is the way back out of it.
    void TakeCustomStep() { EnterState(ERenderCaptureState::Custom); }
    // Written over the session's own result once the finalizer accepts, so a value other than the
    // natural outcome proves that the override reaches the completion.
    ERenderCaptureResult FinalizeResult = ERenderCaptureResult::Success;

    // The comma operator records the call first and then yields the value after it; the one-line
    // hooks below use the same form.
    bool IsSequence() const override { return Note("IsSequence"), false; }
    bool WantsExposureMeasurement() const override { return Note("WantsExposureMeasurement"), true; }
    bool KeepSharedExposure() const override { return Note("KeepSharedExposure"), true; }
    bool SkipInitTransition() const override { return Note("SkipInitTransition"), false; }
    void GetFrozenCaptureTime(double& A, double& B, float& C, float& D) const override
    {
        Note("GetFrozenCaptureTime");
        // The four values are outputs, so the base class has to fill them; recording the call
        // alone would leave them unset by this override.
        URenderCaptureSession::GetFrozenCaptureTime(A, B, C, D);
    }
    int32 MapOutputFrameIndex(int32 Frame) const override { return Note("MapOutputFrameIndex"), Frame; }
    bool GetPreviousViewTransform(FTransform&) const override
    {
        return Note("GetPreviousViewTransform"), false;
    }
    void RunCustomStep() override
    {
        Note("RunCustomStep");
        // Leaves the Custom state that TakeCustomStep entered, so that the capture can go on to
        // its end.
        EnterState(ERenderCaptureState::TileWarmup); // back to the tile loop
    }
    void OnFinishing(ERenderCaptureResult) override { Note("OnFinishing"); }
    bool FinalizeBeforeComplete(ERenderCaptureResult& InOutResult) override
    {
        Note("FinalizeBeforeComplete");
        if (FinalizeRefusals-- > 0)
            return false; // not yet: the teardown asks again next frame
        // The result is replaced only on the accepting call; a refusal leaves the caller's value
        // untouched.
        InOutResult = FinalizeResult;
        return true;
    }
    void OnFinishRepeated(ERenderCaptureResult) override { Note("OnFinishRepeated"); }
    void OnCaptureCompletedHook() override { Note("OnCaptureCompletedHook"); }
    int64 GetPlannedWorkUnits() const override
    {
        Note("GetPlannedWorkUnits");
        return URenderCaptureSession::GetPlannedWorkUnits();
    }

private:
    // Most of the hooks are const, so the record is written through a const_cast. This is valid
    // because the test creates the session as a non-const object.
    void Note(const char* Name) const { const_cast<UHookRecordingSession*>(this)->Calls.insert(Name); }
};

VELMORA_REGISTER_CLASS(UHookRecordingSession, "RenderExportTests") {}

// What a panorama double was last given. Both doubles write to the same record but not to the same
// fields: the orchestrator double leaves Quality and MeterRotation alone, so after its call those
// still hold the values of an earlier WebP call.
struct FPanoramaCall
{
    int32 Count = 0;
    int32 FaceSize = 0;
    int32 Quality = 0;
    ERenderCaptureTech Tech = ERenderCaptureTech::Lumen;
    FString Folder;
    FRotator MeterRotation;
    FIntPoint Viewport;
    // Starts as the opposite of what the test expects. Only the orchestrator double writes it, so
    // a false seen later must have come through that call.
    bool bKeepFaces = true;
};
// The record lives for the whole process, so a test has to assign a fresh one before it relies on
// the contents.
FPanoramaCall& LastPanoramaCall()
{
    static FPanoramaCall Call;
    return Call;
}

// Stands in for the WebP handle. The library creates the instance and starts it within one call,
// so the test cannot configure the object itself; the answer and the error text are therefore
// static and must be set before the entry is called.
class UPanoramaHandleDouble : public UPanoramaWebPCaptureHandle
{
    VELMORA_CLASS(UPanoramaHandleDouble, UPanoramaWebPCaptureHandle)
    static bool& Answer()
    {
        static bool bAnswer = false;
        return bAnswer;
    }
    static FString& Text()
    {
        static FString Value;
        return Value;
    }
    bool Begin(UObject*, FVector, int32 FaceSize, int32 Quality, ERenderCaptureTech Tech, int32, float, int32,
               const FString& Folder, bool, float, float, const FRenderCaptureExposure&,
               FRotator MeterRotation, float, FIntPoint ViewportSize, float, bool,
               EStillUpscaleInputResolution) override
    {
        FPanoramaCall& Call = LastPanoramaCall();
        ++Call.Count;
        Call.FaceSize = FaceSize, Call.Quality = Quality, Call.Tech = Tech, Call.Folder = Folder;
        Call.MeterRotation = MeterRotation, Call.Viewport = ViewportSize;
        // The error text is set whatever the answer is, which lets the test pair a refusal with an
        // empty message or with a specific one.
        LastError = Text();
        return Answer();
    }
};
VELMORA_REGISTER_CLASS(UPanoramaHandleDouble, "RenderExportTests") {}

// An orchestrator whose start is refused each time, with both a message and a failure code, so
// that the test can check what the caller still gets back after a refusal.
class UOrchestratorDouble : public UPanoramaCaptureOrchestrator
{
    VELMORA_CLASS(UOrchestratorDouble, UPanoramaCaptureOrchestrator)
    bool Begin(UObject*, FVector, bool, float, int32 FaceSize, int32, const FString& Folder, bool bKeepFaces,
               ERenderCaptureTech Tech, float, int32, float, const FRenderCaptureExposure&, bool, FRotator,
               float, FIntPoint ViewportSize, float, bool, EStillUpscaleInputResolution) override
    {
        FPanoramaCall& Call = LastPanoramaCall();
        ++Call.Count;
        Call.FaceSize = FaceSize, Call.Folder = Folder, Call.bKeepFaces = bKeepFaces, Call.Tech = Tech;
        Call.Viewport = ViewportSize;
        LastError = "系统内存不足";
        FailureReason = ERenderCaptureFailureReason::InsufficientSystemMemory;
        return false;
    }
};
VELMORA_REGISTER_CLASS(UOrchestratorDouble, "RenderExportTests") {}

// Runs a two-tile still with the recording session through a custom step, a delayed finalization
// and a changed result, then reads the recorded calls.
TEST_F(CaptureEngineTest, DerivedSessionHooksAreCalledAndFinalizeCanHoldTheCompletion)
{
    UHookRecordingSession* Session = NewObject<UHookRecordingSession>(GetTransientPackage());
    FRenderCaptureParams Params;
    Params.World = World();
    Params.FullResolution = {24, 16};
    Params.TileCount = {2, 1};
    Params.FixedWarmupOverride = 1;
    Params.OutputPath = Project.Path("hooks.png");
    Params.OutputFormat = ERenderOutputFormat::PNG;
    Session->FinalizeResult = ERenderCaptureResult::Cancelled; // a finalizer may change the result
    ASSERT_TRUE(Session->Begin(Params, ERenderCaptureTech::Lumen));
    // The custom step is taken only after the cooldown, when the session is already under way, so
    // the run has to return from it and still complete.
    TickPastCooldown(Session);
    Session->TakeCustomStep(); // the subclass takes a step of its own
    const FCompletion Done = RunToCompletion(Session);
    EXPECT_EQ(Done.Count, 1);
    EXPECT_EQ(Done.Result, ERenderCaptureResult::Cancelled);
    // These hooks need only one call each, because how often some of them run depends on the
    // number of frames and tiles.
    for (const char* Hook :
         {"IsSequence", "WantsExposureMeasurement", "SkipInitTransition", "GetFrozenCaptureTime",
          "MapOutputFrameIndex", "GetPreviousViewTransform", "RunCustomStep", "OnFinishing",
          "FinalizeBeforeComplete", "OnCaptureCompletedHook", "GetPlannedWorkUnits"})
        EXPECT_GT(Session->Calls.count(Hook), 0u) << Hook;
    EXPECT_EQ(Session->Calls.count("FinalizeBeforeComplete"), 2u); // refused once, then done
    EXPECT_EQ(Session->Calls.count("OnCaptureCompletedHook"), 1u);
    // A failure reported after the finish is a repeated finish.
    Session->Finish(ERenderCaptureResult::Failed);
    EXPECT_EQ(Session->Calls.count("OnFinishRepeated"), 0u); // nothing happens once done
}

TEST_F(CaptureEngineTest, PanoramaEntriesHandTheirArgumentsToTheRunsAndKeepTheirRefusals)
{
    // The class overrides are global, so they go in before the first entry is called and are put
    // back at the end for the tests that need the real classes.
    FPanoramaClassOverrides::WebPHandleClass() = UPanoramaHandleDouble::StaticClass();
    FPanoramaClassOverrides::OrchestratorClass() = UOrchestratorDouble::StaticClass();
    LastPanoramaCall() = FPanoramaCall();
    UPanoramaHandleDouble::Answer() = true;
    UPanoramaWebPCaptureHandle* Handle = URenderExportLibrary::CaptureEquirectPanoramaWebP(
        World(), FVector(1, 2, 3), 30.0f, ERenderCaptureTech::PathTracer, 8, 250, 16, 2.0f, 3, "pano",
        FRenderCaptureExposure(), -5.0f, 2.0f, 80.0f, -1.0f, false, EStillUpscaleInputResolution::Scale2x);
    ASSERT_NE(Handle, nullptr);
    EXPECT_TRUE(Handle->IsA<UPanoramaHandleDouble>());
    EXPECT_EQ(LastPanoramaCall().FaceSize, 8); // passed unclamped: the run clamps
    EXPECT_EQ(LastPanoramaCall().Quality, 250);
    EXPECT_EQ(LastPanoramaCall().Tech, ERenderCaptureTech::PathTracer);
    // The relative name is resolved by the library before the run sees it.
    EXPECT_EQ(LastPanoramaCall().Folder, URenderExportLibrary::ResolveExportPath("pano"));
    // The meter rotation is assembled from separate arguments: yaw 30 comes early in the call,
    // pitch -5 and roll 2 follow the exposure.
    EXPECT_EQ(LastPanoramaCall().MeterRotation, FRotator(-5, 30, 2));
    EXPECT_EQ(LastPanoramaCall().Viewport, FIntPoint(8, 8)); // the game viewport's size
    EXPECT_EQ(URenderExportLibrary::GetLastCaptureStartError(), "");

    // A refusal without a message: the entry returns null and supplies a general error text, so
    // the caller is not left with an empty reason.
    UPanoramaHandleDouble::Answer() = false;
    UPanoramaHandleDouble::Text() = "";
    EXPECT_EQ(URenderExportLibrary::CaptureEquirectPanoramaWebP(
                  World(), FVector::ZeroVector, 0, ERenderCaptureTech::Lumen, 2048, 100, 0, -1, 0, "",
                  FRenderCaptureExposure(), 0, 0, 90, -1, false, EStillUpscaleInputResolution::Scale2x),
              nullptr);
    EXPECT_EQ(URenderExportLibrary::GetLastCaptureStartError(), "全景任务无法启动，未收到更详细的错误原因。");
    // When the run gives its own reason, that text replaces the general one.
    UPanoramaHandleDouble::Text() = "全景显存不足";
    URenderExportLibrary::CaptureEquirectPanoramaWebP(
        World(), FVector::ZeroVector, 0, ERenderCaptureTech::Lumen, 2048, 100, 0, -1, 0, "",
        FRenderCaptureExposure(), 0, 0, 90, -1, false, EStillUpscaleInputResolution::Scale2x);
    EXPECT_EQ(URenderExportLibrary::GetLastCaptureStartError(), "全景显存不足");
    // The call passed an empty folder, so the library made up one below the project's Saved
    // folder.
    EXPECT_NE(LastPanoramaCall().Folder.find("/Saved/RenderExport/PanoWebP_"), FString::npos);

    UPanoramaCaptureOrchestrator* Orchestrator =
        URenderExportLibrary::CapturePanoramaAllFaces(World(), 512, 2, "");
    ASSERT_NE(Orchestrator, nullptr); // returned even when its start is refused
    // Unlike the WebP entry, which returns null on refusal, this one hands back the object, and
    // the caller has to ask it whether it runs and why it failed.
    EXPECT_FALSE(Orchestrator->IsRunning());
    EXPECT_EQ(Orchestrator->GetFailureReasonCode(), ERenderCaptureFailureReason::InsufficientSystemMemory);
    EXPECT_EQ(LastPanoramaCall().Tech, ERenderCaptureTech::Panorama);
    EXPECT_FALSE(LastPanoramaCall().bKeepFaces);
    EXPECT_NE(LastPanoramaCall().Folder.find("/Saved/RenderExport/Pano_"), FString::npos);

    FPanoramaClassOverrides::WebPHandleClass() = UPanoramaWebPCaptureHandle::StaticClass();
    FPanoramaClassOverrides::OrchestratorClass() = UPanoramaCaptureOrchestrator::StaticClass();
    // The real panorama runs are covered by the panorama tests.
}

TEST_F(CaptureEngineTest, PanoramaFaceIsAStillOfTheLegacyModeWithItsOverscan)
{
    URenderCaptureSession* Face = URenderExportLibrary::CapturePanoramaFace(World(), 9, 16, 1, "");
    ASSERT_NE(Face, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
    EXPECT_TRUE(Face->GetParams().bIsPanoramaFace);
    EXPECT_EQ(Face->GetParams().FullResolution, FIntPoint(24, 24));   // core 16, overscan 6 degrees
    // The clamped index shows in two places, the downward pitch of -90 here and the 5 in the file
    // name below.
    EXPECT_EQ(Face->GetParams().CameraRotation, FRotator(-90, 0, 0)); // face 9 is clamped to NegZ
    EXPECT_NE(Face->GetParams().OutputPath.find("/Saved/RenderExport/PanoFace_5_NegZ.exr"), FString::npos);
    EXPECT_EQ(RunToCompletion(Face).Result, ERenderCaptureResult::Success);
}

// Each entry's translation of its arguments into the request, read from the started session and then
// cancelled before its first frame.
TEST_F(CaptureEngineTest, EntriesTranslateTheirArgumentsIntoTheRequest)
{
    // Ends a session that was started only to read its parameters. The assertion inside leaves
    // just this lambda, which is why the callers check for null themselves before they read the
    // parameters.
    const auto CancelNow = [this](URenderCaptureSession* Session)
    {
        ASSERT_NE(Session, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
        // Outside the tick, without a guard yet, a cancel finishes at once; a path-traced export still
        // drains through its teardown frames first.
        Session->Cancel();
        if (Session->GetParams().PathTracerSettings.bExportPipeline)
        {
            EXPECT_EQ(RunToCompletion(Session).Count, 1);
        }
        EXPECT_FALSE(Session->IsRunning());
        EXPECT_EQ(Session->GetResult(), ERenderCaptureResult::Cancelled);
        // The count must be back at zero, so that a session of one block cannot affect the start
        // in the next.
        EXPECT_EQ(URenderCaptureSession::GetRunningCaptureCount(), 0);
    };
    {
        URenderCaptureSession* S = URenderExportLibrary::CaptureLumenStill(World(), {3840, 2160}, true,
                                                                           ERenderOutputFormat::PNG, "");
        ASSERT_NE(S, nullptr);
        EXPECT_EQ(S->GetParams().TileCount, FIntPoint(3, 3));
        EXPECT_EQ(S->GetParams().WarmupMax, 128);
        EXPECT_EQ(S->GetParams().FixedWarmupOverride,
                  64);                               // simple Lumen stills warm a fixed 64 frames a tile
        EXPECT_EQ(S->GetParams().ApronRatio, 0.35f); // the Lumen apron variable wins over the request
        EXPECT_NE(S->GetParams().OutputPath.find("/Saved/RenderExport/RE_"), FString::npos);
        CancelNow(S);
    }
    {
        // One pixel narrower than the block above: the still stays in a single tile and the
        // warm-up ceiling falls from 128 to 64, which fixes the switch at a width of 3840 for this
        // height.
        URenderCaptureSession* S = URenderExportLibrary::CaptureLumenStill(World(), {3839, 2160}, true,
                                                                           ERenderOutputFormat::EXR, "a.exr");
        ASSERT_NE(S, nullptr);
        EXPECT_EQ(S->GetParams().TileCount, FIntPoint(1, 1));
        EXPECT_EQ(S->GetParams().WarmupMax, 64);
        EXPECT_EQ(S->GetParams().ExportFormatOverride, EImageExportFormat::EXR);
        CancelNow(S);
    }
    // A zero width is refused with a null session, so there is nothing to cancel.
    EXPECT_EQ(URenderExportLibrary::CaptureLumenStill(World(), {0, 10}, true, ERenderOutputFormat::PNG, ""),
              nullptr);
    // The ceilings agree with twice the samples plus 8, but at least 64: 100 samples give 208,
    // while 0 is raised to 1, which would give only 10 and so stays at 64.
    for (const auto& [Spp, WarmupMax] : {std::pair{0, 64}, std::pair{100, 208}})
    {
        URenderCaptureSession* S = URenderExportLibrary::CapturePathTracerStill(
            World(), {64, 64}, Spp, 0.0f, true, ERenderOutputFormat::PNG, "pt.png");
        ASSERT_NE(S, nullptr);
        EXPECT_EQ(S->GetParams().PathTracerSpp, std::max(Spp, 1));
        EXPECT_EQ(S->GetParams().WarmupMin, 1);
        EXPECT_EQ(S->GetParams().WarmupMax, WarmupMax);
        EXPECT_EQ(S->GetParams().PathTracerMaxPathIntensity, 8.0f); // 0 keeps the default
        CancelNow(S);
    }
    {
        FRenderCaptureExposure Manual;
        Manual.Method = AEM_Manual; // clears the forced manual exposure even without bOverride
        URenderCaptureSession* S = URenderExportLibrary::CaptureStill(
            World(), {32, 32}, {1, 1}, FVector::ZeroVector, FRotator(0, 0, 0), 1.0f, ERenderOutputFormat::EXR,
            "", ERenderCaptureTech::PathTracer, 30, false, 1.0f, 0, -1.0f, false, -5.0f, true,
            EImageExportFormat::WebP, true, Manual, -1.0f, -1, false, EStillUpscaleInputResolution::Auto,
            false, true);
        ASSERT_NE(S, nullptr);
        // A field of view of 1.0 is replaced by 90 degrees, while the next block shows that 1.5 is
        // kept. The near clip of -5 is likewise replaced, by 1.
        EXPECT_EQ(S->GetParams().FOV, 90.0f);
        EXPECT_EQ(S->GetParams().NearClip, 1.0f);
        EXPECT_EQ(S->GetParams().PathTracerSpp, 256);
        // The same relation as for the simple path-traced stills: 2 * 256 + 8 = 520.
        EXPECT_EQ(S->GetParams().WarmupMax, 520);
        EXPECT_EQ(S->GetParams().FixedWarmupOverride,
                  0); // a fixed warm-up does not apply to path-traced stills
        EXPECT_FALSE(S->GetParams().bForceManualExposure);
        EXPECT_FALSE(S->GetParams().bUsePanoramaPathTracingExport);
        // The call names EXR as output format and WebP as export format, with no path; the
        // generated name takes its extension from the export format.
        EXPECT_EQ(S->GetParams().OutputPath.substr(S->GetParams().OutputPath.size() - 5), ".webp");
        EXPECT_EQ(S->GetParams().CaptureId.size(), 32u);
        EXPECT_EQ(URenderExportLibrary::GetLastCaptureStartError(), "");
        CancelNow(S);
    }
    {
        URenderCaptureSession* S = URenderExportLibrary::CaptureStill(
            World(), {32, 32}, {1, 1}, FVector::ZeroVector, FRotator(0, 0, 0), 1.5f, ERenderOutputFormat::PNG,
            "b.png", ERenderCaptureTech::Lumen, 0, false, 1.0f, 0, -1.0f, false, 10.0f, false,
            EImageExportFormat::PNG, true, FRenderCaptureExposure(), -1.0f, -1, false,
            EStillUpscaleInputResolution::Auto, false, false);
        ASSERT_NE(S, nullptr);
        EXPECT_EQ(S->GetParams().FOV, 1.5f);
        // With a default exposure the forced manual exposure stays on; the block above turned it
        // off by choosing the manual method.
        EXPECT_TRUE(S->GetParams().bForceManualExposure);
        CancelNow(S);
    }
    // A super-resolution request of another technique is refused with the upscaler's reason and leaves
    // nothing running.
    EXPECT_EQ(URenderExportLibrary::CaptureStill(
                  World(), {3840, 2160}, {1, 1}, FVector::ZeroVector, FRotator(0, 0, 0), 90.0f,
                  ERenderOutputFormat::PNG, "c.png", ERenderCaptureTech::Lumen, 0, false, 1.0f, 0, -1.0f,
                  false, 10.0f, false, EImageExportFormat::PNG, true, FRenderCaptureExposure(), -1.0f, -1,
                  true, EStillUpscaleInputResolution::Auto, false, false),
              nullptr);
    EXPECT_EQ(URenderExportLibrary::GetLastCaptureStartError(), "超分仅支持路径追踪出图。");
    EXPECT_EQ(URenderCaptureSession::GetRunningCaptureCount(), 0);
}
