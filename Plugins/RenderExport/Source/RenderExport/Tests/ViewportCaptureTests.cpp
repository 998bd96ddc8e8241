// Screenshot, thumbnail and share QR code on a running engine: files in a test HOME, frames replaced by
// test patterns after each draw, and QR codes read back by zbarimg as a separate process.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "CaptureEngineFixture.h"
#include "LogText.h"
#include "ShareQRCode.h"
#include "ViewportScreenshotCapture.h"
#include "ViewportThumbnailCapture.h"

#include "Engine/GameViewportClient.h"
#include "Engine/Texture2D.h"
#include "Engine/TexturePlatformData.h"
#include "Engine/Viewport.h"
#include "Engine/WorldDelegates.h"
#include "Misc/Base64.h"
#include "RenderingThread.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace
{
// Copies the top mip out while it is locked, so the pixels stay valid after the unlock. The copy
// takes four bytes per pixel and relies on that mip having the texture's full size.
std::vector<FColor> TexturePixels(UTexture2D* Texture)
{
    FTexturePlatformData* Data = Texture->GetPlatformData();
    const void* Bytes = Data->Mips[0].BulkData.LockReadOnly();
    std::vector<FColor> Pixels(size_t(Texture->GetSizeX()) * Texture->GetSizeY());
    std::memcpy(Pixels.data(), Bytes, Pixels.size() * 4);
    Data->Mips[0].BulkData.Unlock();
    return Pixels;
}

// zbarimg's reading of a PNG file, or "" when it finds no code.
FString DecodeWithZbar(const FString& PngPath)
{
    // Binary output: the bytes as encoded (UTF-8 here), not reinterpreted as another code page.
    const FString Command = "zbarimg --raw -q -Sbinary '" + PngPath + "' 2>/dev/null";
    FILE* Pipe = popen(Command.c_str(), "r");
    if (Pipe == nullptr)
        return FString();
    FString Output;
    char Buffer[512];
    size_t Read;
    // A read may return less than the whole output, so pieces are joined until fread gives 0.
    while ((Read = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0)
        Output.append(Buffer, Read);
    pclose(Pipe);
    // zbarimg ends its output with a line break that is not part of the code, so a payload ending
    // in one would lose its own here.
    while (!Output.empty() && (Output.back() == '\n' || Output.back() == '\r'))
        Output.pop_back();
    return Output;
}

// An ICO file holding one 32 x 32 PNG image: a red disc on a transparent square.
void WriteIcon(const FString& Path)
{
    // OpenCV colours run blue, green, red, alpha, so (0, 0, 255, 255) below is opaque red.
    cv::Mat Icon(32, 32, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    cv::circle(Icon, cv::Point(16, 16), 12, cv::Scalar(0, 0, 255, 255), -1);
    std::vector<uchar> Png;
    cv::imencode(".png", Icon, Png);
    // These 14 bytes and the two 4-byte numbers appended below make 22, which is the Offset at
    // which the PNG data starts. Changing the header length means changing Offset too.
    std::vector<uint8> File = {0, 0, 1, 0, 1, 0, 32, 32, 0, 0, 1, 0, 32, 0};
    const uint32 Size = uint32(Png.size()), Offset = 22;
    // Lowest byte first: a size of 300 is written as 44, 1, 0, 0.
    for (int32 I = 0; I < 4; ++I)
        File.push_back(uint8(Size >> (8 * I)));
    for (int32 I = 0; I < 4; ++I)
        File.push_back(uint8(Offset >> (8 * I)));
    File.insert(File.end(), Png.begin(), Png.end());
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(File.data()), std::streamsize(File.size()));
}
} // namespace

// Runs each test on the engine fixture with HOME pointing to a temporary folder, so that
// screenshots meant for the desktop land there. Tests bind a pattern, start a capture and then
// tick the loop, since captures finish only as frames are drawn.
class ViewportCaptureTest : public CaptureEngineTest
{
protected:
    void SetUp() override
    {
        CaptureEngineTest::SetUp();
        const char* Home = std::getenv("HOME");
        // The optional keeps an unset variable apart from an empty one, so TearDown can restore
        // either state exactly.
        SavedHome = Home ? std::optional<FString>(Home) : std::nullopt;
        const char* Xdg = std::getenv("XDG_DESKTOP_DIR");
        SavedXdg = Xdg ? std::optional<FString>(Xdg) : std::nullopt;
        setenv("HOME", HomeDir.Path().c_str(), 1);
        // A value left from the session could point the desktop somewhere other than below the
        // test HOME.
        unsetenv("XDG_DESKTOP_DIR");
    }
    void TearDown() override
    {
        // The delegate is static and outlives the fixture; a pattern left bound would go on
        // painting over the frames of later tests.
        if (PatternHandle.IsValid())
            UGameViewportClient::OnViewportRendered().Remove(PatternHandle);
        SavedHome ? setenv("HOME", SavedHome->c_str(), 1) : unsetenv("HOME");
        if (SavedXdg)
            setenv("XDG_DESKTOP_DIR", SavedXdg->c_str(), 1);
        CaptureEngineTest::TearDown();
    }
    FViewport* Viewport() const { return GEngine->GameViewport->GetViewport(); }
    // After every draw the frame is replaced by Pattern (bound before the code under test, so it runs
    // first).
    void ShowPattern(std::function<FColor(int32, int32)> Pattern)
    {
        // Only the latest handle is kept. A test that changes its pattern must remove the old one
        // first, or it stays bound with no handle to remove it by.
        PatternHandle = UGameViewportClient::OnViewportRendered().AddLambda(
            [Pattern](FViewport* Drawn)
            {
                // Waits until the draw has finished on the rendering thread; a draw still in
                // progress could otherwise overwrite the pattern.
                FlushRenderingCommands();
                // The size is read at each draw, so the pattern follows a viewport that a test has
                // resized.
                const FIntPoint Size = Drawn->GetSizeXY();
                std::vector<FColor> Pixels(size_t(Size.X) * Size.Y);
                for (int32 Y = 0; Y < Size.Y; ++Y)
                    for (int32 X = 0; X < Size.X; ++X)
                        Pixels[size_t(Y) * Size.X + X] = Pattern(X, Y);
                Drawn->GetFrame()->Set(Size, std::move(Pixels));
            });
    }
    void Frames(int32 Count)
    {
        for (int32 I = 0; I < Count; ++I)
            Loop.Tick();
    }
    // The test framework builds a new fixture object for every test, so each one gets its own
    // empty home folder.
    FTempFolder HomeDir;
    std::optional<FString> SavedHome, SavedXdg;
    FDelegateHandle PatternHandle;
};

TEST_F(ViewportCaptureTest, ScreenshotLandsOpaqueOnTheDesktopOfHome)
{
    // The colour encodes the position. In the 8 x 8 frame the largest value is 7 * 30 = 210, so no
    // byte wraps round.
    ShowPattern([](int32 X, int32 Y) { return FColor(uint8(X * 30), uint8(Y * 30), 90, 0); }); // alpha 0
    FString SavedPath;
    UObject* Object = URenderExportLibrary::CaptureViewportFrameToDesktop(World(), "", SavedPath);
    auto* Screenshot = dynamic_cast<UViewportScreenshotCapture*>(Object);
    ASSERT_NE(Screenshot, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The empty folder argument is what selects the desktop.
    EXPECT_EQ(SavedPath.rfind(HomeDir.Path("Desktop/Screenshot_"), 0), 0u) << SavedPath;
    int32 Completions = 0;
    bool bSucceeded = false;
    Screenshot->OnCompletedNative.AddLambda([&](bool bOk, const FString&)
                                            { ++Completions, bSucceeded = bOk; });
    // The limit turns a screenshot that never completes into a failed check instead of an endless
    // loop.
    for (int32 I = 0; I < 50 && Screenshot->IsRunning(); ++I)
        Loop.Tick();
    // Further frames after the end would bring out a second completion call.
    Frames(3);
    EXPECT_EQ(Completions, 1);
    EXPECT_TRUE(bSucceeded) << Screenshot->GetLastError();
    const cv::Mat Png = cv::imread(SavedPath, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(Png.cols, 8);
    ASSERT_EQ(Png.rows, 8);
    ASSERT_EQ(Png.channels(), 4);
    std::vector<cv::Mat> Channels;
    cv::split(Png, Channels);
    double Lowest = 0;
    cv::minMaxLoc(Channels[3], &Lowest);
    // The pattern was drawn with alpha 0, so 255 throughout shows that the capture itself makes
    // the image opaque.
    EXPECT_EQ(Lowest, 255.0);
    EXPECT_EQ(Png.at<cv::Vec4b>(2, 5), cv::Vec4b(90, 60, 150, 255)); // B, G, R of pixel (5, 2)
    // Only the PNG: no partial file left.
    int32 Files = 0;
    for (const auto& Entry : std::filesystem::directory_iterator(HomeDir.Path("Desktop")))
        Files += Entry.is_regular_file();
    EXPECT_EQ(Files, 1);
    // Two screenshots in one second get different names.
    FString Second;
    ASSERT_NE(URenderExportLibrary::CaptureViewportFrameToDesktop(World(), "", Second), nullptr);
    EXPECT_NE(Second, SavedPath);
    // Gives the second screenshot frames to finish in before the fixture is torn down.
    Frames(5);
}

TEST_F(ViewportCaptureTest, AFailedScreenshotKeepsOldFilesAndRemovesItsTemporary)
{
    ShowPattern([](int32, int32) { return FColor(10, 20, 30, 255); });
    const FString Folder = Project.Path("shots");
    FString SavedPath;
    // The output path is already known when the screenshot starts, long before the file is
    // written, which leaves time to put an obstacle there.
    auto* Screenshot = dynamic_cast<UViewportScreenshotCapture*>(
        URenderExportLibrary::CaptureViewportFrameToDesktop(World(), Folder, SavedPath));
    ASSERT_NE(Screenshot, nullptr);
    // A folder with a file in it stands where the PNG should go: the move fails.
    Project.Write("shots/" + std::filesystem::path(SavedPath).filename().string() + "/old.txt", "old");
    FString Error;
    // The error is read inside the callback, so it must be set before completion is announced.
    Screenshot->OnCompletedNative.AddLambda([&](bool, const FString&)
                                            { Error = Screenshot->GetLastError(); });
    FScopedLogCapture Log;
    for (int32 I = 0; I < 50 && Screenshot->IsRunning(); ++I)
        Loop.Tick();
    EXPECT_EQ(Error, "截图文件发布失败，目标文件可能被占用或没有写入权限：" + SavedPath);
    EXPECT_TRUE(LogHas(Log, "[Screenshot] Cannot save PNG: " + SavedPath));
    // The obstacle survives untouched: a failed move must not delete what it could not replace.
    EXPECT_EQ(FTempFolder::ReadFile(SavedPath + "/old.txt"), "old");
    for (const auto& Entry : std::filesystem::directory_iterator(Folder))
        EXPECT_EQ(Entry.path().string().find(".partial.png"), std::string::npos) << Entry.path();
}

// Cancelling is not an error: the object stops and reports the cancellation, but it leaves the
// error text empty and never calls the completion delegate.
TEST_F(ViewportCaptureTest, AWorldTornDownBeforeTheFrameCancelsWithoutABroadcast)
{
    FString SavedPath;
    auto* Screenshot = dynamic_cast<UViewportScreenshotCapture*>(
        URenderExportLibrary::CaptureViewportFrameToDesktop(World(), Project.Path("gone"), SavedPath));
    ASSERT_NE(Screenshot, nullptr);
    int32 Completions = 0;
    Screenshot->OnCompletedNative.AddLambda([&](bool, const FString&) { ++Completions; });
    // Sends the cleanup notice by hand, so the world itself still exists and can serve the restart
    // below.
    FWorldDelegates::OnWorldCleanup.Broadcast(World(), true, true);
    EXPECT_FALSE(Screenshot->IsRunning());
    EXPECT_TRUE(Screenshot->WasCancelled());
    EXPECT_EQ(Screenshot->GetLastError(), "");
    // Frames drawn after the cancellation must neither complete the old request nor write its
    // file.
    Frames(2);
    EXPECT_EQ(Completions, 0);
    EXPECT_FALSE(std::filesystem::exists(SavedPath));
    // A finished object starts again.
    EXPECT_TRUE(Screenshot->BeginScreenshot(World(), Project.Path("gone")));
    EXPECT_FALSE(Screenshot->BeginScreenshot(World(), Project.Path("gone"))); // already running
    // Ends the restarted run so that no capture is pending when the engine is torn down.
    Screenshot->Cancel();
    EXPECT_TRUE(Screenshot->WasCancelled());
}

TEST_F(ViewportCaptureTest, ScreenshotAndThumbnailRefuseInvalidSizes)
{
    // Each side must lie between 1 and 16384, both ends included.
    EXPECT_TRUE(IsValidViewportSize({16384, 16384}));
    EXPECT_FALSE(IsValidViewportSize({16385, 1}));
    EXPECT_FALSE(IsValidViewportSize({0, 10}));
    EXPECT_FALSE(IsValidViewportSize({16384, 32768 + 1}));
    for (const FIntPoint Size :
         {FIntPoint(0, 16), FIntPoint(16, 0), FIntPoint(16385, 16), FIntPoint(16, 16385)})
        EXPECT_EQ(URenderExportLibrary::CaptureViewportThumbnail(World(), Size.X, Size.Y), nullptr);
    // A refused request must not leave a job behind in the queue.
    EXPECT_EQ(GetPendingThumbnailJobCount(), 0);
    // From here on the viewport itself is the invalid part, so even a 16 x 16 thumbnail is
    // refused.
    Viewport()->Resize(0, 8);
    FString SavedPath;
    EXPECT_EQ(URenderExportLibrary::CaptureViewportFrameToDesktop(World(), "", SavedPath), nullptr);
    EXPECT_EQ(URenderExportLibrary::GetLastCaptureStartError(),
              "当前视口尺寸无效或过大（0 × 8），无法启动截图。");
    EXPECT_TRUE(SavedPath.empty());
    EXPECT_EQ(URenderExportLibrary::CaptureViewportThumbnail(World(), 16, 16), nullptr);
    // The size is checked before the output folder is created, so a refusal leaves no trace on
    // disk.
    EXPECT_FALSE(std::filesystem::exists(HomeDir.Path("Desktop")));
}

TEST_F(ViewportCaptureTest, ThumbnailTakesTheCentredSquareAndStaysGreyOnBlackFrames)
{
    Viewport()->Resize(24, 12);
    // Red margins left and right, a green square of 12 x 12 in the middle.
    ShowPattern([](int32 X, int32)
                { return X >= 6 && X < 18 ? FColor(0, 200, 0, 255) : FColor(0, 0, 255, 255); });
    // The texture comes back at once, filled with grey, and receives its picture when a later
    // frame is captured. The source square is the shorter side, 12 pixels, starting at (24 - 12) /
    // 2 = 6, exactly where the green begins.
    UTexture2D* Texture = URenderExportLibrary::CaptureViewportThumbnail(World(), 5, 4);
    ASSERT_NE(Texture, nullptr);
    for (const FColor& C : TexturePixels(Texture))
        ASSERT_EQ(C, FColor(0x60, 0x60, 0x60, 0xFF));
    // A pending job keeps the texture rooted so that garbage collection cannot take it. Once the
    // job ends the root is released, and whoever wants the texture must hold a reference.
    EXPECT_TRUE(Texture->IsRooted());
    Frames(3);
    EXPECT_EQ(GetPendingThumbnailJobCount(), 0);
    EXPECT_FALSE(Texture->IsRooted());
    // Pure green in every pixel also shows that no red was blended in from the margins while
    // scaling.
    for (const FColor& C : TexturePixels(Texture))
        EXPECT_EQ(C, FColor(0, 200, 0, 255));

    // Without this both patterns would be bound, and the handle of the first would be lost when
    // ShowPattern stores the new one.
    if (PatternHandle.IsValid())
        UGameViewportClient::OnViewportRendered().Remove(PatternHandle);
    ShowPattern([](int32, int32) { return FColor(0, 0, 0, 255); });
    FScopedLogCapture Log;
    UTexture2D* Grey = URenderExportLibrary::CaptureViewportThumbnail(World(), 8, 8);
    ASSERT_NE(Grey, nullptr);
    Frames(2);
    // A black frame is not accepted but tried again; the third one ends the job, and the texture
    // keeps its grey.
    EXPECT_EQ(GetPendingThumbnailJobCount(), 1); // still waiting after two black frames
    Frames(3);
    EXPECT_EQ(GetPendingThumbnailJobCount(), 0);
    EXPECT_TRUE(LogHas(Log, "CaptureViewportThumbnail failed after 3 frames (empty black frame)"));
    for (const FColor& C : TexturePixels(Grey))
        EXPECT_EQ(C, FColor(0x60, 0x60, 0x60, 0xFF));
    // A pending job is ended at engine exit.
    ASSERT_NE(URenderExportLibrary::CaptureViewportThumbnail(World(), 8, 8), nullptr);
    // This also blocks new thumbnails, as the null result below shows, until the reset. The block
    // is shared by the process, so leaving out the reset would make later thumbnail tests fail.
    CancelAllThumbnails();
    EXPECT_EQ(GetPendingThumbnailJobCount(), 0);
    EXPECT_EQ(URenderExportLibrary::CaptureViewportThumbnail(World(), 8, 8), nullptr);
    ResetThumbnailShutdown();
}

TEST_F(ViewportCaptureTest, ShareQRCodeDecodesWithAndWithoutTheIcon)
{
    const FString Short = "v.io/s/a1b2"; // 11 bytes: the most the smallest symbol holds at level Q
    const FString Long = "https://velmora.example/share/" + FString(60, 'x');
    const FString Chinese = []
    {
        FString Text;
        for (int32 I = 0; I < 60; ++I)
            Text += "图";
        return Text;
    }();
    // Sixty characters of three UTF-8 bytes each: exactly the longest payload accepted, since the
    // limit counts bytes and not characters.
    ASSERT_EQ(Chinese.size(), 180u);
    // The pass without an icon has to come first, because the icon file stays in the project
    // folder once it is written.
    for (const bool bIcon : {false, true})
    {
        SCOPED_TRACE(bIcon ? "icon" : "no icon");
        if (bIcon)
            WriteIcon(Project.Path("Build/Windows/Application.ico"));
        FScopedLogCapture Log;
        const FShareQrImage Image = BuildShareQrImage(Short);
        // The smallest QR symbol has 21 modules a side. With a margin of 4 on both sides and 8
        // pixels per module that is (21 + 8) * 8 = 232.
        ASSERT_EQ(Image.Size, FIntPoint(232, 232));
        EXPECT_EQ(LogHas(Log, "[ShareQRCode] Icon load failed: " +
                                  Project.Path("Build/Windows/Application.ico") + " (file exists: 0)."),
                  !bIcon);
        // The shorter text also rules out the "file exists: 1" form of the warning in the pass
        // with an icon.
        EXPECT_EQ(LogHas(Log, "[ShareQRCode] Icon load failed"), !bIcon);
        // The icon's centre is the red disc; without it the 40 x 40 square is not all white.
        const FColor Centre = Image.Pixels[size_t(116) * 232 + 116];
        if (bIcon)
        {
            EXPECT_EQ(Centre, FColor(255, 0, 0, 255));
        }
        for (const FString& URL : {Short, Long, Chinese})
        {
            SCOPED_TRACE(URL);
            const FString Base64 = URenderExportLibrary::CreateShareQRCodePngBase64(URL);
            ASSERT_FALSE(Base64.empty());
            std::vector<uint8> Png;
            ASSERT_TRUE(FBase64::Decode(Base64, Png));
            const FString File = Project.Path(bIcon ? "qr_icon.png" : "qr.png");
            std::ofstream(File, std::ios::binary)
                .write(reinterpret_cast<const char*>(Png.data()), std::streamsize(Png.size()));
            // A separate decoder has to return the payload byte for byte, so the icon may hide no
            // more than the error correction can restore.
            EXPECT_EQ(DecodeWithZbar(File), URL);
        }
        UTexture2D* Texture = URenderExportLibrary::CreateShareQRCode(Short);
        ASSERT_NE(Texture, nullptr);
        EXPECT_EQ(Texture->GetSizeX(), 232);
        // The texture and the plain image are two routes from the same payload and must agree
        // pixel for pixel.
        EXPECT_EQ(TexturePixels(Texture), Image.Pixels);
    }
    // An unreadable icon: the warning says the file exists, the code comes without icon and still reads.
    Project.Write("Build/Windows/Application.ico", "not an icon");
    {
        FScopedLogCapture Log;
        const FShareQrImage Image = BuildShareQrImage(Short);
        ASSERT_FALSE(Image.IsEmpty());
        EXPECT_TRUE(LogHas(Log, "[ShareQRCode] Icon load failed: " +
                                    Project.Path("Build/Windows/Application.ico") + " (file exists: 1)."));
        const FString Base64 = URenderExportLibrary::CreateShareQRCodePngBase64(Short);
        std::vector<uint8> Png;
        ASSERT_TRUE(FBase64::Decode(Base64, Png));
        const FString File = Project.Path("qr_bad_icon.png");
        std::ofstream(File, std::ios::binary)
            .write(reinterpret_cast<const char*>(Png.data()), std::streamsize(Png.size()));
        EXPECT_EQ(DecodeWithZbar(File), Short);
    }
    // A symbol of 45 or more modules gets no icon: its centre keeps the code's own modules.
    const FShareQrImage Big = BuildShareQrImage(Chinese);
    // The same margin and scale as for the small code: (45 + 8) * 8 = 424 pixels at least.
    EXPECT_GE(Big.Size.X, (45 + 8) * 8);
}

// Tries both sides of the limits: 0 and 181 bytes are refused with a warning that states the
// length, and 180 is accepted. The refusal is a null texture or an empty string, depending on the
// function.
TEST_F(ViewportCaptureTest, ShareQRCodeRefusesEmptyAndOverlongPayloads)
{
    FScopedLogCapture Log;
    EXPECT_EQ(URenderExportLibrary::CreateShareQRCode(""), nullptr);
    EXPECT_TRUE(LogHas(Log, "[ShareQRCode] Invalid payload length: 0 UTF-8 bytes (expected 1-180)."));
    EXPECT_EQ(URenderExportLibrary::CreateShareQRCodePngBase64(FString(181, 'a')), "");
    EXPECT_TRUE(LogHas(Log, "[ShareQRCode] Invalid payload length: 181 UTF-8 bytes (expected 1-180)."));
    EXPECT_NE(URenderExportLibrary::CreateShareQRCode(FString(180, 'a')), nullptr);
}
