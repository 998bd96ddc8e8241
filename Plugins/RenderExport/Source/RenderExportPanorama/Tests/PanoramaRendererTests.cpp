// Panoramas on the CPU renderer with real face sessions: the WebP run under the direction-only sky, and
// the one export slot the run holds between its faces.
// OpenCV first: the engine defines a check macro that its headers would trip over.
#include <opencv2/imgcodecs.hpp>

#include "CaptureEngineFixture.h"
#include "PanoramaCaptureTypes.h"
#include "PanoramaTestSky.h"
#include "PanoramaWebPFiles.h"
#include "RenderExportVideoLibrary.h"
#include "VideoCaptureSession.h"

#include "UObject/ObjectGlobals.h"

#include <cmath>
#include <filesystem>
#include <functional>

// The whole chain on the CPU renderer: six real face sessions under the direction-only sky, resampled
// and written; the sphere must show that sky at every pixel's direction.
TEST_F(CaptureEngineTest, EquirectWebPPanoramaOfTheDirectionOnlySky)
{
    UPanoramaWebPCaptureHandle* H = URenderExportLibrary::CaptureEquirectPanoramaWebP(
        World(), FVector(0, 0, 50), 0.0f, ERenderCaptureTech::Lumen, 64, 100, 0, -1.0f, 1,
        Project.Path("sky"), FRenderCaptureExposure(), 0.0f, 0.0f, 90.0f, -1.0f, false,
        EStillUpscaleInputResolution::Scale2x);
    ASSERT_NE(H, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
    int32 Events = 0;
    ERenderCaptureResult Result = ERenderCaptureResult::Failed;
    FString SpherePath, CoverPath;
    H->OnPanoramaWebPCompleted.AddLambda([&](ERenderCaptureResult R, const FString& S, const FString& C)
                                         { ++Events, Result = R, SpherePath = S, CoverPath = C; });
    for (int32 Frame = 0; Frame < 6000 && Events == 0; ++Frame)
    {
        Loop.Tick();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(Events, 1);
    ASSERT_EQ(Result, ERenderCaptureResult::Success) << H->GetLastError();
    const cv::Mat Sphere = cv::imread(SpherePath, cv::IMREAD_COLOR);
    ASSERT_EQ(Sphere.cols, 256);
    ASSERT_EQ(Sphere.rows, 128);
    std::vector<FLinearColor> Decoded(256 * 128);
    double SumErr = 0.0;
    for (int32 J = 0; J < 128; ++J)
        for (int32 I = 0; I < 256; ++I)
        {
            const cv::Vec3b P = Sphere.at<cv::Vec3b>(J, I);
            Decoded[size_t(J) * 256 + I] = FLinearColor(FColor(P[2], P[1], P[0], 255));
            double X, Y, Z;
            PanoramaTestSky::PixelDirection(I, J, 256, 128, 0.0, X, Y, Z);
            const FColor E = PanoramaTestSky::RendererSky(X, Y, Z).ToFColorSRGB();
            SumErr += std::abs(P[2] - E.R) + std::abs(P[1] - E.G) + std::abs(P[0] - E.B);
        }
    EXPECT_LT(SumErr / (3.0 * 256 * 128), 3.0); // mean within codec tolerance, in sRGB codes

    std::vector<FLinearColor> Expected;
    ASSERT_TRUE(MakePanoramaCover(Decoded, 256, 128, 256, Expected));
    const cv::Mat Cover = cv::imread(CoverPath, cv::IMREAD_COLOR);
    ASSERT_EQ(Cover.cols, 256);
    ASSERT_EQ(Cover.rows, 256);
    double CoverErr = 0.0;
    for (int32 J = 0; J < 256; ++J)
        for (int32 I = 0; I < 256; ++I)
        {
            const FColor E = Expected[size_t(J) * 256 + I].ToFColorSRGB();
            const cv::Vec3b P = Cover.at<cv::Vec3b>(J, I);
            CoverErr += std::abs(P[2] - E.R) + std::abs(P[1] - E.G) + std::abs(P[0] - E.B);
        }
    EXPECT_LT(CoverErr / (3.0 * 256 * 256), 3.0);
}

// A panorama is one export from its accepted start to its completion: in the frames before its first
// face, between faces and after its last face no session runs, yet every other export entry must
// refuse, and the panorama itself must run to its end untouched.
TEST_F(CaptureEngineTest, APanoramaHoldsTheOneExportSlotBetweenItsFaces)
{
    const FPanoramaFaceSessionSeams::FStart RealStart = FPanoramaFaceSessionSeams::Start();
    int32 FacesStarted = 0;
    FPanoramaFaceSessionSeams::Start() = [&](const FPanoramaFaceRequest& Request)
    {
        ++FacesStarted;
        return RealStart(Request);
    };
    UPanoramaWebPCaptureHandle* First = URenderExportLibrary::CaptureEquirectPanoramaWebP(
        World(), FVector(0, 0, 50), 0.0f, ERenderCaptureTech::Lumen, 32, 90, 0, -1.0f, 1,
        Project.Path("first"), FRenderCaptureExposure(), 0.0f, 0.0f, 90.0f, -1.0f, false,
        EStillUpscaleInputResolution::Scale2x);
    ASSERT_NE(First, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
    // The exposure meter frames what the viewport shows (8 x 8 in these tests), not a stand-in 16:9.
    EXPECT_EQ(First->Orchestrator->MeterViewSize, FIntPoint(8, 8));
    int32 Events = 0;
    ERenderCaptureResult Result = ERenderCaptureResult::Failed;
    First->OnPanoramaWebPCompleted.AddLambda([&](ERenderCaptureResult R, const FString&, const FString&)
                                             { ++Events, Result = R; });

    const FString StillBusy = "已有出图任务正在运行，请等待完成后重试。";
    struct FSecond
    {
        const char* Name;
        std::function<FString()> TryStart; // the refusal text, or "started"
    };
    const std::vector<FSecond> Seconds = {
        {"WebP panorama",
         [&]
         {
             UPanoramaWebPCaptureHandle* H = URenderExportLibrary::CaptureEquirectPanoramaWebP(
                 World(), FVector(0, 0, 50), 0.0f, ERenderCaptureTech::Lumen, 32, 90, 0, -1.0f, 1,
                 Project.Path("second"), FRenderCaptureExposure(), 0.0f, 0.0f, 90.0f, -1.0f, false,
                 EStillUpscaleInputResolution::Scale2x);
             return H ? FString("started") : URenderExportLibrary::GetLastCaptureStartError();
         }},
        {"six faces",
         [&]
         {
             UPanoramaCaptureOrchestrator* O =
                 URenderExportLibrary::CapturePanoramaAllFaces(World(), 16, 1, Project.Path("faces"));
             return O->IsRunning() ? FString("started") : O->GetLastError();
         }},
        {"video",
         [&]
         {
             UVideoCaptureSession* V = URenderExportVideoLibrary::CaptureVideo(
                 World(), FIntPoint(64, 64), {FTransform(FVector(0, 0, 50))}, {}, 30, 90.0f, 10.0f,
                 Project.Path("video/a.mp4"));
             return V ? FString("started") : URenderExportVideoLibrary::GetLastCaptureStartError();
         }},
        {"still",
         [&]
         {
             URenderCaptureSession* S = Still(FIntPoint(16, 16), FIntPoint(1, 1), ERenderOutputFormat::PNG,
                                              Project.Path("still.png"));
             return S ? FString("started") : URenderExportLibrary::GetLastCaptureStartError();
         }},
    };
    const std::map<FString, FString> Expected = {
        {"WebP panorama", StillBusy},
        {"six faces", StillBusy},
        {"video", "已有出图或视频导出任务正在运行，请等待完成后重试。"},
        {"still", StillBusy},
    };
    std::map<FString, int32> GapFrames; // moment -> frames tried with no session running
    for (int32 Frame = 0; Frame < 6000 && Events == 0; ++Frame)
    {
        if (URenderCaptureSession::GetRunningCaptureCount() == 0 && First->IsRunning())
        {
            const FString Moment = FacesStarted == 0 ? "before" : FacesStarted < 6 ? "between" : "after";
            ++GapFrames[Moment];
            EXPECT_TRUE(URenderExportLibrary::IsAnyCaptureRunning()) << Moment;
            EXPECT_TRUE(URenderExportVideoLibrary::IsAnyCaptureRunning()) << Moment;
            for (const FSecond& Second : Seconds)
                EXPECT_EQ(Second.TryStart(), Expected.at(Second.Name)) << Second.Name << " " << Moment;
        }
        Loop.Tick();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    FPanoramaFaceSessionSeams::Reset();
    ASSERT_EQ(Events, 1);
    EXPECT_EQ(Result, ERenderCaptureResult::Success) << First->GetLastError();
    EXPECT_EQ(FacesStarted, 6);
    EXPECT_GT(GapFrames["before"], 0);
    EXPECT_GT(GapFrames["after"], 0);
    EXPECT_FALSE(std::filesystem::exists(Project.Path("second")));
    EXPECT_FALSE(std::filesystem::exists(Project.Path("video")));
    EXPECT_FALSE(URenderExportLibrary::IsAnyCaptureRunning());
    // Once it has completed, the next export starts.
    URenderCaptureSession* Next =
        Still(FIntPoint(16, 16), FIntPoint(1, 1), ERenderOutputFormat::PNG, Project.Path("next.png"));
    ASSERT_NE(Next, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
    EXPECT_EQ(RunToCompletion(Next).Result, ERenderCaptureResult::Success);
}
