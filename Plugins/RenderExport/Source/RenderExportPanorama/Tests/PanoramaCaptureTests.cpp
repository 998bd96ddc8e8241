// The panorama orchestrator and WebP handle over a face-session stand-in (the test completes each
// face). The runs on the CPU renderer are in PanoramaRendererTests.cpp.
// OpenCV first: the engine defines a check macro that its headers would trip over.
#include <opencv2/imgcodecs.hpp>

#include "CaptureEngineFixture.h"
#include "PanoramaCaptureTypes.h"
#include "PanoramaExportServices.h"
#include "PanoramaTestSky.h"
#include "PanoramaWebPFiles.h"
#include "RenderExportVideoLibrary.h"
#include "RHI.h"
#include "VideoCaptureSession.h"

#include "Engine/WorldDelegates.h"
#include "UObject/ObjectGlobals.h"

#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>

// A face session the test completes itself, keeping the failure a still session would keep.
class UFaceSessionDouble : public URenderCaptureSession
{
    VELMORA_CLASS(UFaceSessionDouble, URenderCaptureSession)
    void KeepFailure(const FString& Text, ERenderCaptureFailureReason Reason)
    {
        // The completion broadcast carries only a result and a path, so the text and reason have
        // to sit on the session for the orchestrator to read. FailuresDuringTheRun finds "显存不足"
        // again behind the face prefix of the run's error.
        Refuse(Text, Reason, FString());
    }
};
VELMORA_REGISTER_CLASS(UFaceSessionDouble, "RenderExportPanoramaTests") {}

namespace
{
// Records every service call in order; can refuse admission or one memory check.
class FRecordingServices : public FPanoramaExportServices
{
public:
    // One string per call, a verb followed by the name or tag. Tests compare these strings whole,
    // so a changed wording here breaks their expectations.
    std::vector<FString> Calls;
    // Stays set until a test clears it; RefusalsAtBeginLeaveNothingBehind does so before each
    // case.
    bool bRefuseAdmission = false;
    // Compared whole with the stage name, so one memory check can be refused while the others
    // still pass.
    FString RefuseStage;

    bool AdmitMemoryReservation(const FExportMemoryEstimate& Estimate, const FString& Name,
                                uint64& Committed) override
    {
        // Nine characters keep exactly "Panorama:" and drop the rest of the name, so the log entry
        // doesn't depend on the run's parameters.
        Calls.push_back("admit " + Name.substr(0, 9));
        // A refusal reports half the need as committed, so the caller gets a defined figure below
        // its estimate to build its message from.
        Committed = bRefuseAdmission ? Estimate.NeedBytes / 2 : Estimate.NeedBytes;
        return !bRefuseAdmission;
    }
    void ReleaseMemoryReservation(uint64 Bytes, const FString& Tag) override
    {
        // Only whether something was given back is logged. The exact byte count follows the memory
        // estimate, and a change of that estimate shouldn't break the order checks.
        Calls.push_back("release " + Tag + (Bytes > 0 ? " >0" : " 0"));
    }
    void ResumeMemoryReservation(const FString& Tag) override { Calls.push_back("resume " + Tag); }
    void OpenProbeStage(const FString&, const FString& Stage) override { Calls.push_back("stage " + Stage); }
    void CloseProbe(const FString&, const FString& ResultName) override
    {
        Calls.push_back("close " + ResultName);
    }
    bool CheckUpscaleMemoryBudget(uint64, uint64, const FString& Stage, FString& Error,
                                  ERenderCaptureFailureReason& Reason) override
    {
        // Logged before the decision, so a refused check appears in the record too.
        Calls.push_back("check " + Stage);
        // Error and Reason are written only on the refusing path; a passing check leaves the
        // caller's values as they were.
        if (Stage != RefuseStage)
            return true;
        // FailuresDuringTheRun expects this text unchanged as the run's last error, without a face
        // number in front, unlike the failures that come from a face session.
        Error = "系统内存不足，已停止本次导出。请关闭部分程序或增大 Windows 虚拟内存后重试。";
        Reason = ERenderCaptureFailureReason::InsufficientSystemMemory;
        return false;
    }
};

// Replaces three process-wide hooks for the length of a test: the null-device flag, the export
// services and the face-session seams. A tick makes the orchestrator call the Start seam, the test
// ends that face through CompleteFace, and an in-memory run then fetches the pixels through the
// ReadHalf seam. Requests and Sessions tie these steps together, since their last entries stand
// for the current face.
class PanoramaCaptureTest : public CaptureEngineTest
{
public:
    void SetUp() override
    {
        CaptureEngineTest::SetUp();
        // The orchestration is under test, not the viewport: without a device the isolation is ready
        // inside Acquire and restored at once on release.
        GUsingNullRHI = true;
        // The orchestrator works with this member through a bare pointer, so TearDown has to clear
        // it before the fixture is destroyed.
        FPanoramaExportServices::Set(&Services);
        FPanoramaFaceSessionSeams::Start() =
            [this](const FPanoramaFaceRequest& Request) -> URenderCaptureSession*
        {
            // Recorded before the refusal, so a start that returns null still counts as a request.
            // The "face fails to start" case therefore ends with one request and no new session.
            Requests.push_back(Request);
            if (bRefuseStart)
                return nullptr;
            UFaceSessionDouble* Session = NewObject<UFaceSessionDouble>(GetTransientPackage());
            // Sessions holds raw pointers, which by themselves don't keep an object from garbage
            // collection. Rooting does, until TearDown undoes it.
            Session->AddToRoot();
            Sessions.push_back(Session);
            return Session;
        };
        // Paints the face from the analytic sky instead of reading the session, which never
        // rendered anything. The face is chosen by how many requests were made, not by the session
        // passed in.
        FPanoramaFaceSessionSeams::ReadHalf() =
            [this](URenderCaptureSession*, std::vector<FFloat16Color>& Pixels, FIntPoint& Size)
        {
            if (bFailRead)
                return false;
            const FPanoramaFaceRequest& R = Requests.back();
            // With ReadSizeError at 1, a 24 pixel face comes back as 25 x 25, which the
            // orchestrator must reject because it doesn't match the size it asked for.
            const int32 S = R.FullResolution.X + ReadSizeError;
            // The second argument is half the field of view in degrees with overscan included: 47
            // for a 94 degree face. All six faces are rendered on each read and one is kept, which
            // is affordable only at the small sizes these tests complete.
            const auto Faces = PanoramaTestSky::RenderFaces(S, R.FOV / 2.0, PanoramaTestSky::RendererSky);
            // Valid only for 0 to 5, so a test that runs a second in-memory panorama has to clear
            // Requests first; otherwise its first face would pick a later image or run past the
            // six.
            const int32 Index = int32(Requests.size()) - 1;
            Pixels = Faces[size_t(Index)].Pixels;
            Size = FIntPoint(S, S);
            return true;
        };
    }
    void TearDown() override
    {
        // Goes over every session the test ever made. That is why tests clear Requests between
        // runs but leave Sessions alone: a dropped entry would stay rooted.
        for (URenderCaptureSession* Session : Sessions)
            Session->RemoveFromRoot();
        // The seam lambdas capture this fixture, so they must be gone before it is destroyed.
        FPanoramaFaceSessionSeams::Reset();
        FPanoramaExportServices::Set(nullptr);
        // Set to a plain false rather than to a remembered value, so tests here rely on the flag
        // being false outside the fixture.
        GUsingNullRHI = false;
        CaptureEngineTest::TearDown();
    }

    UPanoramaCaptureOrchestrator* NewOrchestrator()
    {
        UPanoramaCaptureOrchestrator* O = NewObject<UPanoramaCaptureOrchestrator>(GetTransientPackage());
        // Bound before Begin so that no completion can be missed. All orchestrators of a test
        // share these counters, and a test with several runs resets Completions itself.
        O->OnCompletedNative.AddLambda(
            [this](ERenderCaptureResult R, const FString& Dir)
            {
                ++Completions;
                LastResult = R;
                LastDir = Dir;
            });
        return O;
    }

    bool BeginRun(UPanoramaCaptureOrchestrator* O, bool bInMemory, int32 Core = 64,
                  ERenderCaptureTech Tech = ERenderCaptureTech::Lumen, float Yaw = 0.0f, bool bSr = false)
    {
        // The 2 after Core is the fixed warm-up, which the disk-mode test passes as 3 and finds
        // again in FixedWarmup. Scale2x is fixed here, so bSr alone decides whether super
        // resolution is requested.
        return O->Begin(World(), FVector(0, 0, 50), false, 1.0f, Core, 2, Project.Path("pano"), bInMemory,
                        Tech, Yaw, 0, -1.0f, FRenderCaptureExposure(), false, FRotator(0, Yaw, 0), 90.0f,
                        FIntPoint(16, 9), -1.0f, bSr, EStillUpscaleInputResolution::Scale2x);
    }

    // Completes the current face as the still session would.
    void CompleteFace(ERenderCaptureResult Result, const FString& Error = "",
                      ERenderCaptureFailureReason Reason = ERenderCaptureFailureReason::None)
    {
        UFaceSessionDouble* S = Sessions.back();
        // Must precede the broadcast: the orchestrator handles the completion inside it and reads
        // the failure there. After the sixth face the whole run, stitching included, is over when
        // the broadcast returns.
        S->KeepFailure(Error, Reason);
        S->OnCaptureCompletedNative.Broadcast(Result, Requests.back().OutputPath);
    }

    void Frames(int32 N)
    {
        // One tick is enough to start the next face, so tests call Frames(1) before each
        // CompleteFace.
        for (int32 I = 0; I < N; ++I)
            Loop.Tick();
    }

    FRecordingServices Services;
    // Grows by one per start attempt. Its size minus one is the index of the current face, on
    // which the ReadHalf seam relies.
    std::vector<FPanoramaFaceRequest> Requests;
    // Rooted by the Start seam and released in TearDown; the last entry is the session that
    // CompleteFace finishes.
    std::vector<UFaceSessionDouble*> Sessions;
    bool bRefuseStart = false;
    bool bFailRead = false;
    // Pixels added to the edge of the returned face; zero gives the size that was requested.
    int32 ReadSizeError = 0;
    int32 Completions = 0;
    ERenderCaptureResult LastResult = ERenderCaptureResult::Failed;
    FString LastDir;
};

// Returns the largest absolute difference of any colour channel over the whole image, not a mean,
// so a single misplaced seam or face edge is enough to fail a test. Yaw is in degrees and has to
// match the one the panorama was started with.
float WorstSkyError(const std::vector<FLinearColor>& Pixels, int32 W, int32 H, double Yaw)
{
    float Worst = 0.0f;
    for (int32 J = 0; J < H; ++J)
        for (int32 I = 0; I < W; ++I)
        {
            double X, Y, Z;
            PanoramaTestSky::PixelDirection(I, J, W, H, Yaw, X, Y, Z);
            // The row offset is computed as size_t, so the product can't overflow int32 for large
            // images.
            const FLinearColor E = PanoramaTestSky::RendererSky(X, Y, Z), &P = Pixels[size_t(J) * W + I];
            Worst = std::max({Worst, std::fabs(P.R - E.R), std::fabs(P.G - E.G), std::fabs(P.B - E.B)});
        }
    return Worst;
}
} // namespace

TEST(PanoramaOrchestratorRules, YawNormalisationAndRenderFaceSizes)
{
    struct FYaw
    {
        float In, Out;
    };
    const float Inf = std::numeric_limits<float>::infinity();
    // Whole turns are removed: 540 - 360 = 180, -190 + 360 = 170 and 725 - 720 = 5. Both ends of
    // the range are kept as they are, so 180 and -180 stay distinct. Infinity and NaN have no
    // angle and become 0.
    const FYaw Yaws[] = {{540.0f, 180.0f}, {-190.0f, 170.0f}, {180.0f, 180.0f}, {-180.0f, -180.0f},
                         {725.0f, 5.0f},   {Inf, 0.0f},       {-Inf, 0.0f},     {std::nanf(""), 0.0f}};
    for (const FYaw& Y : Yaws)
        EXPECT_EQ(UPanoramaCaptureOrchestrator::NormalizeYaw(Y.In), Y.Out) << Y.In;
    // Huge finite yaws end in range at once instead of looping.
    const float Huge = UPanoramaCaptureOrchestrator::NormalizeYaw(1e10f);
    // Only the range is checked. Near 1e10 neighbouring floats are 1024 apart, more than two full
    // turns, so no particular angle would mean anything.
    EXPECT_GE(Huge, -180.0f);
    EXPECT_LE(Huge, 180.0f);

    struct FSize
    {
        int32 Core;
        float Overscan;
        int64 Render;
    };
    // The edge grows by tan(45 + overscan) and is rounded up to a multiple of 8. For 2048 and 6
    // degrees, 2048 * tan(51) is about 2529.1, giving 2536; for 16 it is 19.8, giving 24. Without
    // overscan 2048 stays 2048. A result too large for an image is reported as -1.
    const FSize Sizes[] = {{2048, 6, 2536}, {2048, 2, 2200}, {2880, 2, 3096}, {3840, 2, 4120},
                           {2048, 0, 2048}, {16, 6, 24},     {INT_MAX, 6, -1}};
    for (const FSize& S : Sizes)
        EXPECT_EQ(UPanoramaCaptureOrchestrator::ComputeRenderFaceSize(S.Core, S.Overscan), S.Render)
            << S.Core;
}

TEST_F(PanoramaCaptureTest, DiskModeRunsTheSixFacesInOrderAndNamesTheirFiles)
{
    UPanoramaCaptureOrchestrator* O = NewOrchestrator();
    // Asks for a core of 10, below the smallest accepted size, to show that it is raised to 16.
    // The warm-up of 3 and the location (1, 2, 3) are distinct values that can be recognised in
    // every face request.
    ASSERT_TRUE(O->Begin(World(), FVector(1, 2, 3), false, 1.0f, 10, 3, Project.Path("pano"), false,
                         ERenderCaptureTech::Panorama, 0.0f, 0, -1.0f, FRenderCaptureExposure(), true,
                         FRotator(), 90.0f, FIntPoint(16, 9), -1.0f, false,
                         EStillUpscaleInputResolution::Scale2x));
    EXPECT_TRUE(O->IsRunning());
    EXPECT_TRUE(O->IsRooted());
    // The folder exists as soon as Begin returns, before any face has been started.
    EXPECT_TRUE(std::filesystem::is_directory(Project.Path("pano")));
    // A second Begin while running changes nothing.
    EXPECT_FALSE(BeginRun(O, true));
    // 10 was raised to 16. Had the refused second Begin touched the state, this would be its core
    // size of 64.
    EXPECT_EQ(O->CoreFaceSize, 16);
    EXPECT_TRUE(Requests.empty()); // nothing starts before the viewport is ready
    for (int32 Face = 0; Face < 6; ++Face)
    {
        Frames(1);
        ASSERT_EQ(Requests.size(), size_t(Face + 1));
        const FPanoramaFaceRequest& R = Requests.back();
        const FPanoramaCubeFace& F = GetPanoramaCubeFace(Face);
        EXPECT_EQ(R.CameraRotation, F.Rotation);
        // 90 + 2 * 6 = 102.
        EXPECT_EQ(R.FOV, 102.0f); // 6 degrees of overscan each side
        // 16 * tan(51) is about 19.8, rounded up to 24.
        EXPECT_EQ(R.FullResolution, FIntPoint(24, 24));
        EXPECT_EQ(R.TileCount, FIntPoint(1, 1));
        EXPECT_EQ(R.CameraLocation, FVector(1, 2, 3));
        EXPECT_EQ(R.FixedWarmup, 3);
        EXPECT_FALSE(R.bSkipDiskSave);
        EXPECT_EQ(R.OutputFormat, ERenderOutputFormat::EXR);
        // The index in front of the face name keeps the files in capture order when sorted by
        // name.
        EXPECT_EQ(R.OutputPath, Project.Path("pano/" + Printf("Face_%d_%s.exr", Face, F.Name.c_str())));
        EXPECT_TRUE(Sessions.back()->SkipsGarbageCollectOnRelease());
        // Checked before each face is completed, the sixth included, so the run can't report its
        // end early.
        EXPECT_EQ(Completions, 0);
        CompleteFace(ERenderCaptureResult::Success);
    }
    EXPECT_EQ(Completions, 1);
    EXPECT_EQ(LastResult, ERenderCaptureResult::Success);
    EXPECT_EQ(LastDir, Project.Path("pano"));
    // Disk mode hands over six paths and builds no image, which is why Equirect stays empty below.
    EXPECT_EQ(O->FacePaths.size(), 6u);
    EXPECT_TRUE(O->Equirect.empty());
    EXPECT_FALSE(O->IsRunning());
    EXPECT_FALSE(O->IsRooted());
    // Further ticks after the end must neither start a seventh face nor report completion again.
    Frames(3);
    EXPECT_EQ(Completions, 1);
}

TEST_F(PanoramaCaptureTest, InMemoryRunStitchesTheFacesIntoTheSky)
{
    UPanoramaCaptureOrchestrator* O = NewOrchestrator();
    std::vector<FPanoramaCaptureProgress> Progress;
    O->OnProgressNative.AddLambda([&](const FPanoramaCaptureProgress& P) { Progress.push_back(P); });
    ASSERT_TRUE(BeginRun(O, true, 64, ERenderCaptureTech::Lumen, 30.0f));
    // Filled inside the lambda and checked afterwards. Without it, the expectations in the lambda
    // would pass unnoticed if the lambda were never called.
    int32 EquirectSeen = 0;
    O->OnCompletedNative.AddLambda(
        [&](ERenderCaptureResult, const FString&)
        {
            // The image is readable inside the broadcast and gone after it.
            EquirectSeen = int32(O->Equirect.size());
            // The width is four times the core face and the height twice: 4 * 64 = 256 and 2 * 64
            // = 128.
            EXPECT_EQ(O->EquirectWidth, 256);
            EXPECT_EQ(O->EquirectHeight, 128);
            // The yaw of 30 given to BeginRun has to be used here as well, or the reference sky
            // would be turned against the image.
            EXPECT_LT(WorstSkyError(O->Equirect, 256, 128, 30.0), 5e-3f);
        });
    for (int32 Face = 0; Face < 6; ++Face)
    {
        Frames(1);
        ASSERT_EQ(Requests.size(), size_t(Face + 1));
        EXPECT_TRUE(Requests.back().bSkipDiskSave);
        FRenderCaptureProgress P;
        P.Frame = 2;
        // A session may report zero tiles and a zero frame target. The relayed progress must raise
        // both to 1, so that a listener can divide by them, while Frame passes through as 2.
        P.TileCount = 0;
        P.FrameTarget = 0;
        Sessions.back()->OnCaptureProgress.Broadcast(P);
        CompleteFace(ERenderCaptureResult::Success);
    }
    EXPECT_EQ(Completions, 1);
    EXPECT_EQ(LastResult, ERenderCaptureResult::Success) << O->GetLastError();
    EXPECT_EQ(EquirectSeen, 256 * 128);
    EXPECT_TRUE(O->Equirect.empty());
    // Six broadcasts give exactly six relayed events, so the orchestrator adds none of its own.
    ASSERT_EQ(Progress.size(), 6u);
    for (int32 Face = 0; Face < 6; ++Face)
    {
        EXPECT_EQ(Progress[size_t(Face)].FaceIndex, Face);
        EXPECT_EQ(Progress[size_t(Face)].FaceCount, 6);
        EXPECT_EQ(Progress[size_t(Face)].TileCount, 1);
        EXPECT_EQ(Progress[size_t(Face)].FrameTarget, 1);
        EXPECT_EQ(Progress[size_t(Face)].Frame, 2);
    }
    // The reservation is yielded and resumed around each stage, in this order.
    std::vector<FString> Got = Services.Calls;
    // Admission comes before every other service call; the name was cut to nine characters by the
    // recorder.
    EXPECT_EQ(Got.front(), "admit Panorama:");
    for (int32 Face = 0; Face < 6; ++Face)
    {
        const FString Stage = Printf("stage Face%d_%s", Face, GetPanoramaCubeFace(Face).Name.c_str());
        const auto At = std::find(Got.begin(), Got.end(), Stage);
        ASSERT_NE(At, Got.end()) << Stage;
        // Each face: its stage opens, then the face-done resume, then the check before retaining it.
        EXPECT_EQ(*(At + 1), "resume PanoramaFaceDone") << Stage;
        EXPECT_EQ(*(At + 2), "check PanoramaRetainFace") << Stage;
    }
    // The loop above looks only at the calls right after each stage. The totals rule out extra
    // ones elsewhere.
    EXPECT_EQ(std::count(Got.begin(), Got.end(), "resume PanoramaFaceDone"), 6);
    EXPECT_EQ(std::count(Got.begin(), Got.end(), "check PanoramaRetainFace"), 6);
    // Counts back from the end, so the 7 has to change along with the list below whenever a
    // service call is added to the final stages.
    const std::vector<FString> Tail(Got.end() - 7, Got.end());
    EXPECT_EQ(Tail,
              (std::vector<FString>{"check PanoramaResample", "stage Resample", "release PanoramaResample >0",
                                    "stage Encode", "resume PanoramaResampleDone",
                                    "release PanoramaEncode >0", "close Success"}));
}

TEST_F(PanoramaCaptureTest, RefusalsAtBeginLeaveNothingBehind)
{
    // Each case starts its own run through Begin and names the error it must leave. An empty Text
    // stands for the admission message, of which only the beginning is compared.
    struct FCase
    {
        const char* Name;
        std::function<bool(PanoramaCaptureTest&, UPanoramaCaptureOrchestrator*)> Begin;
        FString Text;
        ERenderCaptureFailureReason Reason;
    };
    // At a core of 16384 the in-memory image would be 65536 x 32768. The disk case builds no such
    // image and fails on the face itself, for which ComputeRenderFaceSize returns -1.
    const FCase Cases[] = {
        {"sr without path tracing",
         [](PanoramaCaptureTest& T, UPanoramaCaptureOrchestrator* O)
         { return T.BeginRun(O, true, 2880, ERenderCaptureTech::Lumen, 0.0f, true); },
         "全景超分需要使用路追、在内存中保留图像，并选择 2x 超分。",
         ERenderCaptureFailureReason::UpscaleFailed},
        {"in-memory core too large",
         [](PanoramaCaptureTest& T, UPanoramaCaptureOrchestrator* O) { return T.BeginRun(O, true, 16384); },
         "全景图尺寸过大，无法创建完整图像。", ERenderCaptureFailureReason::UpscaleFailed},
        {"disk face beyond any image",
         [](PanoramaCaptureTest& T, UPanoramaCaptureOrchestrator* O)
         { return T.BeginRun(O, false, INT_MAX); },
         "全景图尺寸无效，无法分配图像缓冲。", ERenderCaptureFailureReason::UpscaleFailed},
        {"admission refused",
         [](PanoramaCaptureTest& T, UPanoramaCaptureOrchestrator* O)
         {
             T.Services.bRefuseAdmission = true;
             return T.BeginRun(O, true, 64);
         },
         "", ERenderCaptureFailureReason::InsufficientSystemMemory},
    };
    for (const FCase& C : Cases)
    {
        // The last case sets this flag from inside its own Begin, so it is cleared before each
        // run.
        Services.bRefuseAdmission = false;
        UPanoramaCaptureOrchestrator* O = NewOrchestrator();
        EXPECT_FALSE(C.Begin(*this, O)) << C.Name;
        EXPECT_FALSE(O->IsRunning()) << C.Name;
        EXPECT_FALSE(O->IsRooted()) << C.Name;
        EXPECT_EQ(O->GetFailureReasonCode(), C.Reason) << C.Name;
        if (!C.Text.empty())
        {
            EXPECT_EQ(O->GetLastError(), C.Text) << C.Name;
        }
        else
        {
            // Searching backwards from position 0 can only match at the start, which makes this a
            // prefix test. The amounts that follow depend on the memory estimate.
            EXPECT_EQ(O->GetLastError().rfind("系统内存不足：本次全景导出预计需要额外 ", 0), 0u)
                << O->GetLastError();
        }
    }
    Frames(2);
    // A refused Begin reports through its return value and last error only; the completion event
    // must not fire, not even some frames later.
    EXPECT_EQ(Completions, 0);
    EXPECT_TRUE(Requests.empty());
    // A supported super-resolution size with another scale runs a normal panorama.
    Services.bRefuseAdmission = false;
    UPanoramaCaptureOrchestrator* Plain = NewOrchestrator();
    ASSERT_TRUE(Plain->Begin(World(), FVector(), false, 1.0f, 2048, 0, Project.Path("p2"), true,
                             ERenderCaptureTech::Lumen, 0.0f, 0, -1.0f, FRenderCaptureExposure(), false,
                             FRotator(), 90.0f, FIntPoint(16, 9), -1.0f, true,
                             EStillUpscaleInputResolution::Scale4x));
    EXPECT_FALSE(Plain->bSuperResolution);
    // Ends the run before any tick, so no 2048 face is ever started.
    Plain->Cancel();
    EXPECT_EQ(LastResult, ERenderCaptureResult::Cancelled);
}

TEST_F(PanoramaCaptureTest, FailuresDuringTheRun)
{
    struct FCase
    {
        const char* Name;
        // Counted from 0, while the messages count from 1: index 2 fails as "第 3 个面". The value 6
        // stands for the stitching after the last face.
        int32 FailingFace;
        // Runs before the tick that starts the failing face, because a refused start already
        // happens inside that tick.
        std::function<void(PanoramaCaptureTest&)> Arrange;
        std::function<void(PanoramaCaptureTest&)> Act; // completes the failing face
        FString Text;
        ERenderCaptureFailureReason Reason;
    };
    const FCase Cases[] = {
        {"face fails to start", 0, [](PanoramaCaptureTest& T) { T.bRefuseStart = true; },
         [](PanoramaCaptureTest&) {}, "全景第 1 个面出图启动失败：未收到更详细的错误原因。",
         ERenderCaptureFailureReason::CaptureUnavailable},
        {"face session failed", 2, [](PanoramaCaptureTest&) {},
         [](PanoramaCaptureTest& T) {
             T.CompleteFace(ERenderCaptureResult::Failed, "显存不足",
                            ERenderCaptureFailureReason::RenderFailed);
         },
         "全景第 3 个面：显存不足", ERenderCaptureFailureReason::RenderFailed},
        {"face read back fails", 1, [](PanoramaCaptureTest& T) { T.bFailRead = true; },
         [](PanoramaCaptureTest& T) { T.CompleteFace(ERenderCaptureResult::Success); },
         "无法读取全景第 2 个面的完整图像。", ERenderCaptureFailureReason::ReadbackFailed},
        {"face of the wrong size", 4, [](PanoramaCaptureTest& T) { T.ReadSizeError = 1; },
         [](PanoramaCaptureTest& T) { T.CompleteFace(ERenderCaptureResult::Success); },
         "无法读取全景第 5 个面的完整图像。", ERenderCaptureFailureReason::ReadbackFailed},
        {"retain check refused", 5,
         [](PanoramaCaptureTest& T) { T.Services.RefuseStage = "PanoramaRetainFace"; },
         [](PanoramaCaptureTest& T) { T.CompleteFace(ERenderCaptureResult::Success); },
         "系统内存不足，已停止本次导出。请关闭部分程序或增大 Windows 虚拟内存后重试。",
         ERenderCaptureFailureReason::InsufficientSystemMemory},
        {"resample check refused", 6,
         [](PanoramaCaptureTest& T) { T.Services.RefuseStage = "PanoramaResample"; },
         [](PanoramaCaptureTest&) {},
         "系统内存不足，已停止本次导出。请关闭部分程序或增大 Windows 虚拟内存后重试。",
         ERenderCaptureFailureReason::InsufficientSystemMemory},
    };
    for (const FCase& C : Cases)
    {
        // All cases share one fixture, so every switch an earlier case may have set is put back
        // first.
        bRefuseStart = bFailRead = false;
        ReadSizeError = 0;
        Services.RefuseStage.clear();
        // The ReadHalf seam picks the face by this count. Left over from an earlier case, the
        // entries would shift every face of this run.
        Requests.clear();
        Completions = 0;
        UPanoramaCaptureOrchestrator* O = NewOrchestrator();
        ASSERT_TRUE(BeginRun(O, true)) << C.Name;
        for (int32 Face = 0; Face < 6; ++Face)
        {
            if (Face == C.FailingFace)
                C.Arrange(*this);
            Frames(1);
            // A refused start ends the run within the tick, so there is no session left to
            // complete.
            if (Completions > 0)
                break;
            ASSERT_EQ(Requests.size(), size_t(Face + 1)) << C.Name;
            if (Face == C.FailingFace)
            {
                C.Act(*this);
                break;
            }
            // Stitching runs inside the sixth face's completion, so the refusal must be in place
            // before CompleteFace; by the next tick it would be too late.
            if (Face == 5 && C.FailingFace == 6)
                C.Arrange(*this);
            CompleteFace(ERenderCaptureResult::Success);
        }
        // One more tick gives a stray second completion the chance to show up in the count below.
        Frames(1);
        EXPECT_EQ(Completions, 1) << C.Name;
        EXPECT_EQ(LastResult, ERenderCaptureResult::Failed) << C.Name;
        EXPECT_EQ(O->GetLastError(), C.Text) << C.Name;
        EXPECT_EQ(O->GetFailureReasonCode(), C.Reason) << C.Name;
        EXPECT_FALSE(O->IsRooted()) << C.Name;
        // No face may start after the failing one: a failure at index 2 allows at most 3 requests.
        // For the stitching case min(6, 5) + 1 gives all 6.
        EXPECT_LE(Requests.size(), size_t(std::min(C.FailingFace, 5) + 1)) << C.Name;
    }
}

TEST_F(PanoramaCaptureTest, CancelBeforeTheViewportIsReadyAndAbortDuringAFace)
{
    UPanoramaCaptureOrchestrator* O = NewOrchestrator();
    ASSERT_TRUE(BeginRun(O, true));
    O->Cancel();
    // The second call must do nothing, as the single completion below shows.
    O->Cancel();
    EXPECT_EQ(Completions, 1);
    EXPECT_EQ(LastResult, ERenderCaptureResult::Cancelled);
    // Cancelling isn't a failure, so it leaves neither a text nor a reason behind.
    EXPECT_TRUE(O->GetLastError().empty());
    EXPECT_EQ(O->GetFailureReasonCode(), ERenderCaptureFailureReason::None);
    Frames(2);
    EXPECT_TRUE(Requests.empty());

    // A map change during face 3 ends the run Failed at once.
    Completions = 0;
    UPanoramaCaptureOrchestrator* A = NewOrchestrator();
    ASSERT_TRUE(BeginRun(A, false));
    for (int32 Face = 0; Face < 3; ++Face)
    {
        Frames(1);
        CompleteFace(ERenderCaptureResult::Success);
    }
    // Starts the fourth face and leaves it open, so the map change arrives while a session is in
    // progress.
    Frames(1);
    ASSERT_EQ(Requests.size(), 4u);
    EXPECT_EQ(A->FaceIndex, 3);
    FWorldDelegates::PreLoadMap.Broadcast("Other");
    // The run ends inside the map broadcast, without waiting for another tick or for the face
    // session.
    EXPECT_EQ(Completions, 1);
    EXPECT_EQ(LastResult, ERenderCaptureResult::Failed);
    EXPECT_TRUE(A->bAborted);
    // The viewport guard has to be dropped before the old map goes away, not at a later
    // completion.
    EXPECT_EQ(A->ViewportGuard, nullptr);
    EXPECT_FALSE(A->IsRooted());
    // The face session's late completion changes nothing.
    CompleteFace(ERenderCaptureResult::Cancelled);
    EXPECT_EQ(Completions, 1);
}

TEST_F(PanoramaCaptureTest, WebPHandleWritesSphereAndCoverOnce)
{
    UPanoramaWebPCaptureHandle* H = NewObject<UPanoramaWebPCaptureHandle>(GetTransientPackage());
    int32 Events = 0;
    ERenderCaptureResult Result = ERenderCaptureResult::Failed;
    FString Sphere, Cover;
    H->OnPanoramaWebPCompleted.AddLambda([&](ERenderCaptureResult R, const FString& S, const FString& C)
                                         { ++Events, Result = R, Sphere = S, Cover = C; });
    // A face size of 8 and a quality of 250 lie outside the accepted ranges and come back as 16
    // and 100.
    ASSERT_TRUE(H->Begin(World(), FVector(0, 0, 50), 8, 250, ERenderCaptureTech::Lumen, 0, -1.0f, 1,
                         Project.Path("web"), false, 1.0f, 0.0f, FRenderCaptureExposure(), FRotator(), 90.0f,
                         FIntPoint(16, 9), -1.0f, false, EStillUpscaleInputResolution::Scale2x));
    EXPECT_EQ(H->Quality, 100);
    EXPECT_EQ(H->FaceSize, 16);
    // Refused because the handle is already running; the paths checked below still belong to the
    // first call.
    EXPECT_FALSE(H->Begin(World(), FVector(), 64, 50, ERenderCaptureTech::Lumen, 0, -1.0f, 1,
                          Project.Path("x"), false, 1.0f, 0.0f, FRenderCaptureExposure(), FRotator(), 90.0f,
                          FIntPoint(16, 9), -1.0f, false, EStillUpscaleInputResolution::Scale2x));
    for (int32 Face = 0; Face < 6; ++Face)
    {
        Frames(1);
        CompleteFace(ERenderCaptureResult::Success);
    }
    EXPECT_EQ(Events, 1);
    EXPECT_EQ(Result, ERenderCaptureResult::Success) << H->GetLastError();
    EXPECT_EQ(Sphere, Project.Path("web/sphere.webp"));
    EXPECT_EQ(Cover, Project.Path("web/cover.webp"));
    const cv::Mat S = cv::imread(Sphere, cv::IMREAD_UNCHANGED);
    // Four times the raised face size of 16, and twice that size for the height.
    EXPECT_EQ(S.cols, 64);
    EXPECT_EQ(S.rows, 32);
    const cv::Mat C = cv::imread(Cover, cv::IMREAD_UNCHANGED);
    // The cover is 256 pixels square here although the faces have only 16, so its size doesn't
    // follow the face size.
    EXPECT_EQ(C.cols, 256);
    EXPECT_EQ(C.rows, 256);
    EXPECT_FALSE(H->IsRunning());
    EXPECT_FALSE(H->IsRooted());
    // The finished handle lets go of its orchestrator, so holding on to the handle doesn't keep
    // the run's data alive.
    EXPECT_EQ(H->Orchestrator, nullptr);
}

TEST_F(PanoramaCaptureTest, WebPHandleFailuresKeepEarlierFilesAndReportOnlyWrittenPaths)
{
    struct FCase
    {
        const char* Name;
        FString Dir;
        int32 FailFace; // -1: all faces succeed
        bool bCancelAtFace2;
        ERenderCaptureResult Result;
        FString Text;
    };
    // Stands for the result of an earlier export into the same folder, which no failed or
    // cancelled run may overwrite or delete.
    Project.Write("web/sphere.webp", "earlier sphere");
    // A plain file where a folder would be needed, so "blocker/run" can't be created. All six
    // faces succeed in that case and the run fails only when saving.
    Project.Write("blocker", "not a folder");
    const FCase Cases[] = {
        {"failed face", Project.Path("web"), 3, false, ERenderCaptureResult::Failed, "全景第 4 个面：坏面"},
        {"unwritable folder", Project.Path("blocker/run"), -1, false, ERenderCaptureResult::Failed,
         "无法保存全景图或封面，请检查磁盘空间和目录写入权限：" + Project.Path("blocker/run")},
        {"cancel during face 2", Project.Path("web"), -1, true, ERenderCaptureResult::Cancelled, ""},
    };
    for (const FCase& Case : Cases)
    {
        Requests.clear();
        UPanoramaWebPCaptureHandle* H = NewObject<UPanoramaWebPCaptureHandle>(GetTransientPackage());
        int32 Events = 0;
        // The starting values are the opposite of what is expected: Success, and "unset" for the
        // paths. Empty paths can then only have come from the event.
        ERenderCaptureResult Result = ERenderCaptureResult::Success;
        FString Sphere = "unset", Cover = "unset";
        H->OnPanoramaWebPCompleted.AddLambda([&](ERenderCaptureResult R, const FString& S, const FString& C)
                                             { ++Events, Result = R, Sphere = S, Cover = C; });
        ASSERT_TRUE(H->Begin(World(), FVector(), 16, 90, ERenderCaptureTech::Lumen, 0, -1.0f, 1, Case.Dir,
                             false, 1.0f, 0.0f, FRenderCaptureExposure(), FRotator(), 90.0f, FIntPoint(16, 9),
                             -1.0f, false, EStillUpscaleInputResolution::Scale2x))
            << Case.Name;
        for (int32 Face = 0; Face < 6 && Events == 0; ++Face)
        {
            Frames(1);
            if (Case.bCancelAtFace2 && Face == 2)
            {
                // The handle is cancelled first and the session reports its own cancellation
                // afterwards. Together they must produce one event, not two.
                H->Cancel();
                CompleteFace(ERenderCaptureResult::Cancelled);
                break;
            }
            if (Face == Case.FailFace)
                CompleteFace(ERenderCaptureResult::Failed, "坏面", ERenderCaptureFailureReason::RenderFailed);
            else
                CompleteFace(ERenderCaptureResult::Success);
        }
        Frames(1);
        EXPECT_EQ(Events, 1) << Case.Name;
        EXPECT_EQ(Result, Case.Result) << Case.Name;
        EXPECT_EQ(H->GetLastError(), Case.Text) << Case.Name;
        EXPECT_TRUE(Sphere.empty()) << Case.Name;
        EXPECT_TRUE(Cover.empty()) << Case.Name;
        // Checked in every case, also for the run that wrote to the other folder.
        EXPECT_EQ(FTempFolder::ReadFile(Project.Path("web/sphere.webp")), "earlier sphere") << Case.Name;
        if (Case.Result == ERenderCaptureResult::Cancelled)
        {
            EXPECT_EQ(H->GetFailureReasonCode(), ERenderCaptureFailureReason::None);
        }
    }
}

TEST_F(PanoramaCaptureTest, SuperResolutionSizesAndTiling)
{
    struct FCase
    {
        int32 Core;
        ERenderCaptureTech Tech;
        bool bSr;
        // Render is the face with overscan, Capture the size actually requested for it. They
        // differ only in the first case, where super resolution captures the 3096 face at 3840.
        int32 Render, Capture;
        // {1, 1} forces a single tile, while {0, 0} leaves the grid to be chosen automatically.
        FIntPoint Tiles;
        bool bExportPipeline;
    };
    const FCase Cases[] = {
        {2880, ERenderCaptureTech::PathTracer, true, 3096, 3840, {1, 1}, true},
        {3840, ERenderCaptureTech::PathTracer, true, 4120, 4120, {1, 1}, true},
        {2880, ERenderCaptureTech::PathTracer, false, 3096, 3096, {0, 0}, false}, // above the 4K tier: auto
                                                                                  // grid
        {2048, ERenderCaptureTech::PathTracer, true, 2200, 2200, {1, 1}, false},  // no super resolution at
                                                                                  // 2048
    };
    for (const FCase& C : Cases)
    {
        UPanoramaCaptureOrchestrator* O = NewOrchestrator();
        ASSERT_TRUE(BeginRun(O, true, C.Core, C.Tech, 0.0f, C.bSr)) << C.Core << " " << O->GetLastError();
        EXPECT_EQ(O->RenderFaceSize, C.Render) << C.Core;
        EXPECT_EQ(O->CaptureFaceSize, C.Capture) << C.Core;
        EXPECT_EQ(O->FaceTileCount, C.Tiles) << C.Core;
        EXPECT_EQ(O->bUsePanoramaPathTracingExport, C.bExportPipeline) << C.Core;
        // 90 + 2 * 2 = 94, the same for all four cases.
        EXPECT_EQ(O->FaceFOV, 94.0f);
        // Everything checked above is settled by Begin, so the run is dropped before a tick could
        // start a face of this size.
        O->Cancel();
        EXPECT_FALSE(O->IsRunning());
    }
}

TEST_F(PanoramaCaptureTest, DiskModeDumpWritesOnlyTheParameterText)
{
    SetCVar("r.RenderExport.Panorama.Dump", "1");
    UPanoramaCaptureOrchestrator* O = NewOrchestrator();
    // No tick follows: the folder and its text file are already written when Begin returns.
    ASSERT_TRUE(BeginRun(O, false, 32));
    ASSERT_FALSE(O->DumpDir.empty());
    std::vector<FString> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(O->DumpDir))
        Names.push_back(Entry.path().filename().string());
    // Comparing the whole listing also proves that no image was dumped beside the text.
    EXPECT_EQ(Names, std::vector<FString>{"dump.txt"});
    const FString Text = FTempFolder::ReadFile(O->DumpDir + "/dump.txt");
    // Plain ASCII parameters: one byte per character, no byte-order mark.
    EXPECT_EQ(Text.rfind("tech=Lumen\nloc=X=0.000 Y=0.000 Z=50.000\nyaw=0.0000\ncore=32\nrender=40\n", 0), 0u)
        << Text;
    EXPECT_NE(Text.find("\nfaceExt=exr\n"), FString::npos);
    O->Cancel();

    // A folder outside ASCII makes the text UTF-16LE with a byte-order mark.
    UPanoramaCaptureOrchestrator* U = NewOrchestrator();
    ASSERT_TRUE(U->Begin(World(), FVector(), false, 1.0f, 32, 0, Project.Path("全景"), false,
                         ERenderCaptureTech::Lumen, 0.0f, 0, -1.0f, FRenderCaptureExposure(), false,
                         FRotator(), 90.0f, FIntPoint(16, 9), -1.0f, false,
                         EStillUpscaleInputResolution::Scale2x));
    const FString Wide = FTempFolder::ReadFile(U->DumpDir + "/dump.txt");
    // Stops the test on a short or missing file before the single bytes below are read.
    ASSERT_GE(Wide.size(), 4u);
    EXPECT_EQ(uint8(Wide[0]), 0xFF);
    EXPECT_EQ(uint8(Wide[1]), 0xFE);
    // The text still begins with "tech=", but now each ASCII letter takes two bytes, the low one
    // first, hence the zero after 't'.
    EXPECT_EQ(Wide[2], 't');
    EXPECT_EQ(Wide[3], '\0');
    EXPECT_NE(Wide.find(FString("\x68\x51\x6F\x66", 4)), FString::npos); // 全景 as UTF-16LE
    U->Cancel();
}
