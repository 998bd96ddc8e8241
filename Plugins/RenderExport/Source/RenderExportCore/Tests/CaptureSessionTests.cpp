// Capture sessions through real engine frames: the state machine, the tiling oracle, failures and
// the restoring of everything a capture changed.
// OpenCV first: the engine defines a check macro that its headers use as a name.
#include <opencv2/imgcodecs.hpp>

#include "StillImageDecode.h"

#include "CaptureEngineFixture.h"
#include "CaptureRelease.h"
#include "CaptureRuntime.h"
#include "CaptureWarmup.h"
#include "LogText.h"

#include "CoreGlobals.h"
#include "Engine/Texture2D.h"
#include "IImageWrapperModule.h"
#include "Kismet/GameplayStatics.h"
#include "Math/Float16.h"
#include "Misc/Base64.h"
#include "Misc/FileHelper.h"

#include <cmath>
#include <cstring>
#include <filesystem>

namespace
{
// Both formats end up in one flat float array, four values per pixel, row by row, so the
// comparison below can run a single index I: pixel I / 4, channel I % 4. An instance that was
// never filled stays 0 x 0 with no samples.
struct FDecoded
{
    int32 Width = 0;
    int32 Height = 0;
    std::vector<float> Rgba; // 0..255 for PNG, linear for EXR
};

// The extension picks the reader. An unreadable PNG gives an empty OpenCV matrix, hence 0 x 0 and
// no samples rather than an error, so a caller has to check the size before it trusts a
// comparison.
FDecoded Decode(const FString& Path)
{
    FDecoded Out;
    if (IsExrPath(Path))
    {
        ReadExrRgba(Path, Out.Width, Out.Height, Out.Rgba);
        return Out;
    }
    // IMREAD_UNCHANGED keeps the alpha channel and the bit depth; the default mode would drop
    // alpha and break the four-byte pixel access below.
    const cv::Mat Image = cv::imread(Path, cv::IMREAD_UNCHANGED);
    Out.Width = Image.cols;
    Out.Height = Image.rows;
    for (int32 Y = 0; Y < Image.rows; ++Y)
        for (int32 X = 0; X < Image.cols; ++X)
        {
            // Reads the pixel as four 8-bit channels, so this branch depends on the PNG being
            // 8-bit RGBA.
            const cv::Vec4b P = Image.at<cv::Vec4b>(Y, X);
            // OpenCV stores BGRA. Taking 2, 1, 0, 3 puts the samples in the RGBA order that the
            // EXR branch also delivers.
            Out.Rgba.insert(Out.Rgba.end(), {float(P[2]), float(P[1]), float(P[0]), float(P[3])});
        }
    return Out;
}
} // namespace

// The untiled capture is the oracle: every tiled case is rendered at the same size, technique and
// format and compared with it sample by sample. This covers tile placement, the short edge tiles
// and the joins, both with and without blending.
TEST_F(CaptureEngineTest, TiledCapturesOfTheTestSkyEqualTheUntiledOne)
{
    struct FCase
    {
        ERenderCaptureTech Tech;
        ERenderOutputFormat Format;
        int32 Blend;
        // Columns first, then rows: {4, 3} is twelve tiles.
        FIntPoint Tiles;
    } Cases[] = {
        {ERenderCaptureTech::Lumen, ERenderOutputFormat::PNG, 1, {2, 1}},
        {ERenderCaptureTech::Lumen, ERenderOutputFormat::PNG, 0, {3, 2}},
        {ERenderCaptureTech::Lumen, ERenderOutputFormat::EXR, 1, {4, 4}},
        {ERenderCaptureTech::Lumen, ERenderOutputFormat::EXR, 0, {1, 3}},
        {ERenderCaptureTech::RayTracing, ERenderOutputFormat::PNG, 1, {4, 3}},
        {ERenderCaptureTech::RayTracing, ERenderOutputFormat::EXR, 1, {2, 2}},
        {ERenderCaptureTech::RayTracing, ERenderOutputFormat::EXR, 0, {3, 1}},
    };
    // Turned off so that the blend setting written for each case is the one under test; the pins
    // test further down shows a capture replacing a TileBlend variable while it runs.
    SetCVar("r.RenderExport.TileBlend.Lock", "0");
    // With tile sizes rounded up, four columns over 61 are 16, 16, 16 and 13 wide, and three rows
    // over 37 are 13, 13 and 11 high.
    const FIntPoint Size(61, 37); // short last rows and columns for every grid above
    // Reference images keyed by technique and format, so the seven cases need four untiled
    // renders. Blend is not in the key: a reference is rendered under the blend setting of the
    // first case that asks for it.
    std::map<std::pair<int32, int32>, FDecoded> Untiled;
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(testing::Message()
                     << GetCaptureTechName(Case.Tech) << " " << int32(Case.Format) << " blend " << Case.Blend
                     << " tiles " << Case.Tiles.X << "x" << Case.Tiles.Y);
        SetCVar("r.RenderExport.TileBlend", Case.Blend ? "1" : "0");
        const char* Ext = Case.Format == ERenderOutputFormat::PNG ? "png" : "exr";
        const auto Key = std::make_pair(int32(Case.Tech), int32(Case.Format));
        if (!Untiled.count(Key))
        {
            // The technique number is in the name and the format in the extension, so the four
            // references never overwrite one another.
            const FString Path = Project.Path(Printf("whole_%d.%s", int32(Case.Tech), Ext));
            URenderCaptureSession* Whole = Still(Size, {1, 1}, Case.Format, Path, Case.Tech);
            ASSERT_NE(Whole, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
            const FCompletion Done = RunToCompletion(Whole);
            ASSERT_EQ(Done.Result, ERenderCaptureResult::Success) << Whole->GetLastError();
            Untiled[Key] = Decode(Path);
            // Catches a reference that failed to decode. Without it an empty image could be cached
            // and used for later cases of the same key.
            ASSERT_EQ(Untiled[Key].Width, Size.X);
        }
        const FString Path = Project.Path(Printf("tiled.%s", Ext));
        URenderCaptureSession* Session = Still(Size, Case.Tiles, Case.Format, Path, Case.Tech);
        ASSERT_NE(Session, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
        const FCompletion Done = RunToCompletion(Session);
        // Exactly one completion, not merely a successful last one; a session that reported twice
        // would stop here.
        ASSERT_EQ(Done.Count, 1);
        ASSERT_EQ(Done.Result, ERenderCaptureResult::Success) << Session->GetLastError();
        EXPECT_EQ(Done.Path, Path);
        const FDecoded Tiled = Decode(Path);
        const FDecoded& Whole = Untiled[Key];
        ASSERT_EQ(Tiled.Width, Size.X);
        ASSERT_EQ(Tiled.Height, Size.Y);
        // The loop below indexes both arrays with one counter, so equal lengths are its
        // precondition.
        ASSERT_EQ(Tiled.Rgba.size(), Whole.Rgba.size());
        float Worst = 0.0f;
        for (size_t I = 0; I < Whole.Rgba.size(); ++I)
        {
            // A PNG may differ by one 8-bit step, which rounding alone can cause. Linear EXR
            // values get a relative limit plus a small floor: for a sample of 2.0 that is 0.004 +
            // 0.0001 = 0.0041, and for 0.0 it is still 0.0001 instead of an impossible exact
            // match.
            const float Tolerance =
                Case.Format == ERenderOutputFormat::PNG ? 1.0f : 2e-3f * std::fabs(Whole.Rgba[I]) + 1e-4f;
            const float Diff = std::fabs(Tiled.Rgba[I] - Whole.Rgba[I]);
            Worst = std::max(Worst, Diff);
            ASSERT_LE(Diff, Tolerance)
                << "pixel " << (I / 4) % Size.X << "," << (I / 4) / Size.X << " channel " << I % 4;
        }
        // The sky is not flat: a misplaced tile could not pass.
        EXPECT_GT(std::fabs(Whole.Rgba[0] - Whole.Rgba[Whole.Rgba.size() - 4]), 0.01f);
        // Puts the largest difference of the latest case in the test report, so a drift towards
        // the tolerance shows before it fails. Recording the same key again replaces the earlier
        // value.
        RecordProperty("worst", std::to_string(Worst));
    }
}

// Follows one capture of four tiles with three warm-up frames from start to release, checking what
// it changes on the engine, how many frames it spends and that the engine settings come back.
TEST_F(CaptureEngineTest, StateMachineCountsPrewarmAndTileFramesAndCompletesOnce)
{
    FScopedLogCapture Log;
    // The settle counter runs on across captures, so the test looks for growth over this value and
    // not for an absolute number.
    const uint64 SettledBefore = GetSettleAsyncSystemsCounts().LevelStreaming;
    // A value other than 0, so that both the lifting of the cap during the capture and its return
    // to 30 can be seen.
    IConsoleManager::Get().FindConsoleVariable("t.MaxFPS")->Set(30.0f, ECVF_SetByConsole);
    // Starts from an unpaused game, otherwise the pause made by the capture could not be told from
    // one that was there before.
    UGameplayStatics::SetGamePaused(World(), false);
    URenderCaptureSession* Session = Still({40, 30}, {2, 2}, ERenderOutputFormat::PNG,
                                           Project.Path("count.png"), ERenderCaptureTech::Lumen, 3);
    ASSERT_NE(Session, nullptr);
    EXPECT_EQ(URenderCaptureSession::GetRunningCaptureCount(), 1);
    EXPECT_TRUE(URenderExportLibrary::IsAnyCaptureRunning());
    // The frame cap is already gone when the start call returns, while the session is still in
    // Cooldown. The pause is checked only after the cooldown.
    EXPECT_EQ(IConsoleManager::Get().FindConsoleVariable("t.MaxFPS")->GetFloat(), 0.0f);
    EXPECT_EQ(Session->GetState(), ERenderCaptureState::Cooldown);
    // Held by shared pointer and captured by value, so the delegates keep the lists alive even if
    // they fire after the locals are gone.
    auto Phases = std::make_shared<std::vector<ERenderCapturePhase>>();
    Session->OnCaptureProgress.AddLambda([Phases](const FRenderCaptureProgress& P)
                                         { Phases->push_back(P.Phase); });
    auto Fractions = std::make_shared<std::vector<float>>();
    Session->OnCaptureProgressNative.AddLambda([Fractions](float F) { Fractions->push_back(F); });
    // The listeners are attached before this first tick, so the first Prewarm report and the 0.0
    // fraction cannot be missed.
    TickPastCooldown(Session);
    EXPECT_TRUE(UGameplayStatics::IsGamePaused(World()));
    // The plan is 3 + 4 * 4 = 19 units, and the same sum is compared with the frames really
    // rendered once the capture is over.
    EXPECT_EQ(Session->GetPlannedWorkUnits(), 3 + 4 * (3 + 1));
    const FCompletion Done = RunToCompletion(Session);
    EXPECT_EQ(Done.Count, 1);
    EXPECT_EQ(Done.Result, ERenderCaptureResult::Success);
    // Prewarm 3 full frames, then per tile 3 warm-up frames and the final frame.
    EXPECT_EQ(Session->GetFramesRendered(), 3 + 4 * (3 + 1));
    EXPECT_EQ(URenderCaptureSession::GetRunningCaptureCount(), 0);
    EXPECT_FALSE(Session->IsRunning());
    EXPECT_EQ(Session->GetState(), ERenderCaptureState::Done);
    EXPECT_FALSE(UGameplayStatics::IsGamePaused(World()));
    EXPECT_EQ(IConsoleManager::Get().FindConsoleVariable("t.MaxFPS")->GetFloat(), 30.0f);
    // A finished session no longer holds its runtime, although the session object itself can still
    // be asked for state, counts and errors.
    EXPECT_EQ(Session->GetRuntime(), nullptr);
    ASSERT_FALSE(Phases->empty());
    EXPECT_EQ(Phases->front(), ERenderCapturePhase::Prewarm);
    EXPECT_EQ(Phases->back(), ERenderCapturePhase::Saving);
    // The fraction moves in quarters, one step for each of the four tiles, and not by the 19 work
    // units. Quarters are exact in binary floating point, which is why plain equality works.
    EXPECT_EQ(*Fractions, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_GT(GetSettleAsyncSystemsCounts().LevelStreaming, SettledBefore);
    EXPECT_TRUE(LogHas(Log, "[Capture] 预热完成 帧=3"));
    EXPECT_TRUE(LogHas(Log, "[Capture] 开工 tech=Lumen 输出=40x30 分块=2x2(4 块"));
    EXPECT_TRUE(LogHas(Log, "Compositor: 40x30 fmt=2 mode=feather"));
    EXPECT_TRUE(std::filesystem::exists(Project.Path("count.png")));
    // No temporary file is left beside the output.
    for (const auto& Entry : std::filesystem::directory_iterator(Project.Path()))
        EXPECT_NE(Entry.path().extension(), ".tmp") << Entry.path();
    // Drops the console-level value set above, so later tests see the variable as it was.
    IConsoleManager::Get().FindConsoleVariable("t.MaxFPS")->Unset(ECVF_SetByConsole);
}

// The capture settles texture streaming before it renders: a texture still two mips short is whole by
// the time the first capture frame is drawn.
TEST_F(CaptureEngineTest, AStreamedTextureIsWholeBeforeTheFirstCaptureFrame)
{
    // A hand-built texture with a complete chain of four mips, 8, 4, 2 and 1 texels wide, whose
    // residency the test can set by itself.
    UTexture2D* Texture = UTexture2D::CreateTransient(8, 8);
    auto Data = std::make_unique<FTexturePlatformData>();
    Data->SizeX = Data->SizeY = 8;
    Data->PixelFormat = PF_B8G8R8A8;
    for (int32 Side : {8, 4, 2, 1})
    {
        FTexture2DMipMap& Mip = Data->Mips.emplace_back();
        Mip.SizeX = Mip.SizeY = Side;
    }
    Texture->SetPlatformData(std::move(Data));
    // The test's raw pointer does not keep a UObject alive. Rooting protects the texture from a
    // garbage collection during the ticks below and is undone on the last line.
    Texture->AddToRoot();
    Texture->ConfigureStreaming(1, 2); // four wanted, two resident
    // Proves the starting point: were the texture whole already, the later checks would pass
    // without any streaming.
    ASSERT_FALSE(Texture->IsFullyStreamedIn());
    URenderCaptureSession* Session =
        Still(FIntPoint(16, 16), FIntPoint(1, 1), ERenderOutputFormat::PNG, Project.Path("streamed.png"));
    ASSERT_NE(Session, nullptr);
    // Stops at the first rendered frame, so residency is read at that moment and not after the
    // capture, when streaming could have caught up late. The bound of 500 keeps a stuck session
    // from hanging the test.
    for (int32 Frame = 0; Frame < 500 && Session->IsRunning() && Session->GetFramesRendered() == 0; ++Frame)
        Loop.Tick();
    // Tells a first frame apart from the loop's other ends, the session stopping early or the
    // frame limit running out.
    ASSERT_GE(Session->GetFramesRendered(), 1);
    EXPECT_TRUE(Texture->IsFullyStreamedIn());
    EXPECT_EQ(Texture->GetNumResidentMips(), 4);
    EXPECT_EQ(RunToCompletion(Session).Result, ERenderCaptureResult::Success);
    Texture->RemoveFromRoot();
}

// Samples two console variables while the capture is rendering and again after it, to show that
// both are overridden for the capture and then given back.
TEST_F(CaptureEngineTest, PinsAndTileBlendLockAreRestoredAfterTheCapture)
{
    // Both starting values differ from what the capture imposes: 0.2 against 0.5 here and 1
    // against 0 below. Equal values would hide a missing override or a missing restore.
    SetCVar("r.RenderExport.TileBlend.Percent", "0.2");
    SetCVar("r.Lumen.Reflections.AsyncCompute", "1");
    URenderCaptureSession* Session = Still({32, 32}, {2, 1}, ERenderOutputFormat::PNG,
                                           Project.Path("pins.png"), ERenderCaptureTech::Lumen, 1);
    ASSERT_NE(Session, nullptr);
    // Neither variable would be read as -1 here, so if the session never reaches a rendering state
    // within the five ticks, the checks fail instead of comparing a leftover.
    float PercentDuring = -1.0f;
    int32 AsyncDuring = -1;
    for (int32 Frame = 0; Frame < 5; ++Frame)
    {
        Loop.Tick();
        // The values are read only in the two warm-up states, since during Cooldown the session
        // has not started rendering.
        if (Session->GetState() == ERenderCaptureState::FullFramePrewarm ||
            Session->GetState() == ERenderCaptureState::TileWarmup)
        {
            PercentDuring =
                IConsoleManager::Get().FindConsoleVariable("r.RenderExport.TileBlend.Percent")->GetFloat();
            AsyncDuring =
                IConsoleManager::Get().FindConsoleVariable("r.Lumen.Reflections.AsyncCompute")->GetInt();
        }
    }
    EXPECT_EQ(PercentDuring, 0.5f);
    EXPECT_EQ(AsyncDuring, 0);
    EXPECT_EQ(RunToCompletion(Session).Result, ERenderCaptureResult::Success);
    EXPECT_EQ(IConsoleManager::Get().FindConsoleVariable("r.RenderExport.TileBlend.Percent")->GetFloat(),
              0.2f);
    EXPECT_EQ(IConsoleManager::Get().FindConsoleVariable("r.Lumen.Reflections.AsyncCompute")->GetInt(), 1);
}

// Runs two captures back to back. The second may start at once, but must sit in Cooldown until
// enough engine frames have passed since the first one ended.
TEST_F(CaptureEngineTest, CooldownWaitsForFramesAfterThePreviousCapture)
{
    SetCVar("r.RenderExport.CooldownFrames", "10");
    URenderCaptureSession* First =
        Still({16, 16}, {1, 1}, ERenderOutputFormat::PNG, "", ERenderCaptureTech::Lumen, 1, true);
    ASSERT_NE(First, nullptr);
    ASSERT_EQ(RunToCompletion(First).Result, ERenderCaptureResult::Success);
    // Read before the second capture starts, so it is certainly the end of the first one.
    const uint64 EndFrame = URenderCaptureSession::GetLastCaptureEndFrame();
    FScopedLogCapture Log;
    URenderCaptureSession* Second =
        Still({16, 16}, {1, 1}, ERenderOutputFormat::PNG, "", ERenderCaptureTech::Lumen, 1, true);
    ASSERT_NE(Second, nullptr);
    uint64 LeftCooldownAt = 0;
    for (int32 Frame = 0; Frame < 40 && Second->IsRunning(); ++Frame)
    {
        Loop.Tick();
        // Zero stands for not left yet, so only the first frame outside Cooldown is stored and
        // later states do not overwrite it.
        if (!LeftCooldownAt && Second->GetState() != ERenderCaptureState::Cooldown)
            LeftCooldownAt = GFrameCounter.load();
    }
    // If the first capture ended at frame 50, the second may not leave Cooldown before frame 60. A
    // session that never left it keeps 0 and fails here too.
    EXPECT_GE(LeftCooldownAt, EndFrame + 10);
    // The waiting message appears once for the whole wait, not once per frame.
    EXPECT_EQ(LogCount(Log, "[Cooldown] 等上一次抓图释放显存"), 1);
    EXPECT_TRUE(LogHas(Log, "[Cooldown] 结束"));
}

// A refused start must leave nothing behind: no session, no running count, no rooted object and no
// output file. A leftover count would matter most, because a running capture blocks the next one.
TEST_F(CaptureEngineTest, BeginRefusalsLeaveNoCountRootOrCapture)
{
    // Each row breaks one rule and names the exact error text. With tile width rounded up, 10
    // pixels over 20 columns gives width 1 and a grid of 20, beyond the image; 10 over 6 gives
    // width 2, so five columns fill the image and the sixth is empty. 40000 over 2 is 20000 per
    // tile even before padding.
    struct FCase
    {
        const char* Name;
        FIntPoint Size;
        FIntPoint Tiles;
        float FOV;
        // A separate field so that a row can put a NaN into the camera position while the rotation
        // and field of view stay finite.
        double X;
        FString Path;
        FString Text;
    } Cases[] = {
        {"zero width", {0, 10}, {1, 1}, 90, 0, "x.png", "输出分辨率必须大于 0，且保存路径不能为空。"},
        {"overflowing grid", {10, 10}, {20, 1}, 90, 0, "x.png", "输出分辨率或分块范围无效，无法开始出图。"},
        {"empty last column", {10, 10}, {6, 1}, 90, 0, "x.png", "输出分辨率或分块范围无效，无法开始出图。"},
        {"padded tile above the texture limit",
         {40000, 100},
         {2, 1},
         90,
         0,
         "x.png",
         "实际渲染分块超过显卡支持的纹理尺寸，请增加分块或降低分辨率。"},
        {"non-finite camera",
         {10, 10},
         {1, 1},
         90,
         NAN,
         "x.png",
         "相机或分块参数包含无效数值，无法开始出图。"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        URenderCaptureSession* Session = URenderExportLibrary::CaptureStill(
            World(), Case.Size, Case.Tiles, FVector(Case.X, 0, 0), FRotator(0, 0, 0), Case.FOV,
            ERenderOutputFormat::PNG, Project.Path(Case.Path), ERenderCaptureTech::Lumen, 1, false, 1.0f, 0,
            -1.0f, false, 10.0f, false, EImageExportFormat::PNG, true, FRenderCaptureExposure(), -1.0f, -1,
            false, EStillUpscaleInputResolution::Auto, false, false);
        EXPECT_EQ(Session, nullptr);
        EXPECT_EQ(URenderExportLibrary::GetLastCaptureStartError(), Case.Text);
        // Checked inside the loop, so a count leaked by one row is reported under that row's name.
        EXPECT_EQ(URenderCaptureSession::GetRunningCaptureCount(), 0);
    }
    // Begin itself: a non-finite value and an unknown technique are refused before anything exists.
    URenderCaptureSession* Direct = NewObject<URenderCaptureSession>(GetTransientPackage());
    FRenderCaptureParams Params;
    Params.OutputPath = Project.Path("d.png");
    // The library call is bypassed here, so the refusal has to come from the session's own
    // validation.
    Params.FOV = NAN;
    EXPECT_FALSE(Direct->Begin(Params, ERenderCaptureTech::Lumen));
    EXPECT_EQ(Direct->GetFailureReasonCode(), ERenderCaptureFailureReason::InvalidParameters);
    // Field of view and size are made valid again, which leaves the unknown technique as the
    // reason for the next refusal.
    Params.FOV = 90;
    Params.FullResolution = {16, 16};
    // 9 is cast straight into the enum without being one of its named techniques; the error text
    // repeats the number.
    EXPECT_FALSE(Direct->Begin(Params, ERenderCaptureTech(9)));
    EXPECT_EQ(Direct->GetLastError(), "不支持的出图类型：9。");
    EXPECT_EQ(Direct->GetRuntime(), nullptr);
    // A session roots itself while it runs, so a refused one that stayed rooted would never be
    // garbage collected.
    EXPECT_FALSE(Direct->IsRooted());
    EXPECT_EQ(URenderCaptureSession::GetRunningCaptureCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(Project.Path("x.png")));

    // A second capture while one runs.
    URenderCaptureSession* Running =
        Still({16, 16}, {1, 1}, ERenderOutputFormat::PNG, "", ERenderCaptureTech::Lumen, 1, true);
    ASSERT_NE(Running, nullptr);
    EXPECT_EQ(Still({16, 16}, {1, 1}, ERenderOutputFormat::PNG, "", ERenderCaptureTech::Lumen, 1, true),
              nullptr);
    // The second start reports why through the library's start error, since there is no session
    // object to ask.
    EXPECT_EQ(URenderExportLibrary::GetLastCaptureStartError(), "已有出图任务正在运行，请等待完成后重试。");
    EXPECT_FALSE(Running->Begin(Params, ERenderCaptureTech::Lumen)); // already running: refused silently
    // The refused Begin must not write an error into the session that is already running, or a
    // good capture would end with a false message.
    EXPECT_EQ(Running->GetLastError(), "");
    EXPECT_EQ(RunToCompletion(Running).Result, ERenderCaptureResult::Success);
    // The start error belongs to the last start attempt: a capture that completes successfully
    // afterwards does not clear it.
    EXPECT_EQ(URenderExportLibrary::GetLastCaptureStartError(), "已有出图任务正在运行，请等待完成后重试。");
}

// Two ways to end early, by the caller and by the world going away. Both must give exactly one
// completion, return the running count to zero and write no file, but they differ in result:
// Cancelled against Failed.
TEST_F(CaptureEngineTest, CancelAndWorldCleanupEndWithOneCompletionAfterRelease)
{
    {
        URenderCaptureSession* Session = Still({32, 32}, {2, 2}, ERenderOutputFormat::PNG,
                                               Project.Path("c.png"), ERenderCaptureTech::Lumen, 4);
        ASSERT_NE(Session, nullptr);
        // Eight ticks let the session get under way before it is cancelled.
        for (int32 Frame = 0; Frame < 8; ++Frame)
            Loop.Tick();
        Session->Cancel();
        // The repeated call must be harmless: one completion is still expected below.
        Session->Cancel();
        const FCompletion Done = RunToCompletion(Session);
        EXPECT_EQ(Done.Count, 1);
        EXPECT_EQ(Done.Result, ERenderCaptureResult::Cancelled);
        EXPECT_EQ(Done.Path, "");
        EXPECT_FALSE(std::filesystem::exists(Project.Path("c.png")));
        EXPECT_EQ(URenderCaptureSession::GetRunningCaptureCount(), 0);
    }
    {
        URenderCaptureSession* Session = Still({32, 32}, {2, 2}, ERenderOutputFormat::PNG,
                                               Project.Path("w.png"), ERenderCaptureTech::Lumen, 4);
        ASSERT_NE(Session, nullptr);
        // A listener of its own, attached before the cleanup, so a completion sent from inside
        // CleanupWorld is counted as well.
        auto Completion = std::make_shared<FCompletion>();
        Session->OnCaptureCompletedNative.AddLambda([Completion](ERenderCaptureResult R, const FString&)
                                                    { ++Completion->Count, Completion->Result = R; });
        TickPastCooldown(Session);
        // The prewarm takes as many frames as the warm-up count, here 4, so five ticks after the
        // cooldown land in the warm-up of a tile. The assertion below holds this in place if the
        // timing changes.
        for (int32 Frame = 0; Frame < 5; ++Frame)
            Loop.Tick();
        ASSERT_EQ(Session->GetState(), ERenderCaptureState::TileWarmup);
        World()->CleanupWorld();
        // Ten more frames give the release time to finish and would also expose a second, late
        // completion.
        for (int32 Frame = 0; Frame < 10; ++Frame)
            Loop.Tick();
        EXPECT_EQ(Completion->Count, 1);
        EXPECT_EQ(Completion->Result, ERenderCaptureResult::Failed);
        EXPECT_EQ(Session->GetLastError(), "场景已关闭或程序正在退出，出图已中止。");
        EXPECT_EQ(Session->GetFailureReasonCode(), ERenderCaptureFailureReason::CaptureUnavailable);
        EXPECT_EQ(URenderCaptureSession::GetRunningCaptureCount(), 0);
        EXPECT_FALSE(std::filesystem::exists(Project.Path("w.png")));
    }
}

// The simulated memory limit lets rendering start but not the readback. The failure must name a
// tile, count the failed tiles and leave the file already at the output path untouched.
TEST_F(CaptureEngineTest, AReadbackRefusedByVideoMemoryNamesItsTileAndWritesNothing)
{
    // 64 x 64 half-float tiles: the render target fits the budget, its staging copy does not.
    SetCVar("r.RHI.SimulatedVideoMemoryMB", "4");
    SetCVar("r.RenderExport.TileBlend.Lock", "0");
    const FString Path = Project.Path("vram.exr");
    FTempFolder Other;
    // An earlier file at the output path; if it still reads "old" at the end, nothing was
    // published over it.
    Project.Write("vram.exr", "old");
    URenderCaptureSession* Session =
        Still({700, 700}, {2, 2}, ERenderOutputFormat::EXR, Path, ERenderCaptureTech::Lumen, 1);
    ASSERT_NE(Session, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
    FScopedLogCapture Log;
    const FCompletion Done = RunToCompletion(Session, 400);
    EXPECT_EQ(Done.Result, ERenderCaptureResult::Failed);
    EXPECT_EQ(Session->GetFailureReasonCode(), ERenderCaptureFailureReason::ReadbackFailed);
    // rfind with position 0 is a prefix test. The text is checked in two parts because the tile
    // coordinates stand between them.
    EXPECT_EQ(Session->GetLastError().rfind("分块 (", 0), 0u) << Session->GetLastError();
    EXPECT_NE(
        Session->GetLastError().find("的图像回读失败，无法输出完整图片。请增加分块或降低分辨率后重试。"),
        FString::npos);
    EXPECT_TRUE(LogHas(Log, "Save: aborting — 4 of 4 tile readbacks failed"));
    EXPECT_EQ(FTempFolder::ReadFile(Path), "old");
}

// Here rendering and encoding succeed and only the last step, moving the finished file to its
// place, fails.
TEST_F(CaptureEngineTest, APublishOntoAFolderFailsWithTheMoveTextAndKeepsNoTemporaryFile)
{
    // Makes the output path a folder that is not empty, which a file cannot replace.
    Project.Write("busy.png/keep.txt", "x");
    const FString Path = Project.Path("busy.png");
    URenderCaptureSession* Session =
        Still({16, 16}, {1, 1}, ERenderOutputFormat::PNG, Path, ERenderCaptureTech::Lumen, 1);
    ASSERT_NE(Session, nullptr);
    EXPECT_EQ(RunToCompletion(Session).Result, ERenderCaptureResult::Failed);
    EXPECT_EQ(Session->GetLastError(), "图片已编码，但无法发布到输出路径，请检查文件占用和目录权限：" + Path);
    EXPECT_EQ(Session->GetFailureReasonCode(), ERenderCaptureFailureReason::OutputSaveFailed);
    // The encoded image first goes to a temporary file, and a failed move must delete it as well.
    for (const auto& Entry : std::filesystem::directory_iterator(Project.Path()))
        EXPECT_NE(Entry.path().extension(), ".tmp") << Entry.path();
    EXPECT_TRUE(std::filesystem::exists(Project.Path("busy.png/keep.txt")));
}

// Covers the capture that returns its picture as text instead of a file, and the limits on its
// size and field of view.
TEST_F(CaptureEngineTest, CameraImageCaptureReturnsAPngWithoutAGarbageCollection)
{
    // A running total, so the test compares before and after instead of expecting zero.
    const uint64 CollectionsBefore = GetCaptureReleaseCounts().GarbageCollections;
    UCameraImageCapture* Capture = URenderExportLibrary::CaptureCameraImageBase64(
        World(), {24, 12}, FVector(0, 0, 50), FRotator(0, 0, 0), 90.0f);
    ASSERT_NE(Capture, nullptr);
    // Until it completes, the object reports Failed with empty text, so a caller who reads too
    // early cannot take it for a finished picture.
    EXPECT_EQ(Capture->GetImageResult(), ERenderCaptureResult::Failed);
    EXPECT_EQ(Capture->GetImageBase64(), "");
    EXPECT_EQ(RunToCompletion(Capture).Result, ERenderCaptureResult::Success);
    EXPECT_EQ(Capture->GetImageResult(), ERenderCaptureResult::Success);
    // Eight signature bytes are 64 bits: ten whole Base64 characters and four bits of the
    // eleventh. The remaining two bits come from the next byte, the zero at the start of the first
    // chunk's length, so all eleven characters are fixed.
    EXPECT_EQ(Capture->GetImageBase64().rfind("iVBORw0KGgo", 0), 0u); // the PNG signature in Base64
    EXPECT_EQ(GetCaptureReleaseCounts().GarbageCollections, CollectionsBefore);
    // One pixel above 4096 in width is refused, and so is a field of view of 170 degrees below;
    // both return null instead of a session.
    EXPECT_EQ(URenderExportLibrary::CaptureCameraImageBase64(World(), {4097, 4}, FVector::ZeroVector,
                                                             FRotator(0, 0, 0), 90.0f),
              nullptr);
    EXPECT_EQ(URenderExportLibrary::CaptureCameraImageBase64(World(), {4, 4}, FVector::ZeroVector,
                                                             FRotator(0, 0, 0), 170.0f),
              nullptr);
}

// Reads back what the viewport has drawn, scaled to the asked size, without starting a capture
// session.
TEST_F(CaptureEngineTest, ViewportFrameBase64IsAnOpaquePngOfTheAskedSize)
{
    // The viewport needs some drawn frames before there is a picture to read.
    for (int32 Frame = 0; Frame < 3; ++Frame)
        Loop.Tick();
    // Waits for the render thread, so the frames ticked above have been processed before the
    // viewport is read.
    FlushRenderingCommands();
    const FString Text = URenderExportLibrary::CaptureViewportFrameBase64(World(), 5, 3);
    ASSERT_FALSE(Text.empty());
    std::vector<uint8> Png;
    ASSERT_TRUE(FBase64::Decode(Text, Png));
    const cv::Mat Image = cv::imdecode(Png, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(Image.cols, 5);
    ASSERT_EQ(Image.rows, 3);
    ASSERT_EQ(Image.channels(), 4);
    for (int32 Y = 0; Y < 3; ++Y)
        for (int32 X = 0; X < 5; ++X)
            EXPECT_EQ(Image.at<cv::Vec4b>(Y, X)[3], 255);
    // The 8 x 8 viewport at its own size, and sizes that are refused.
    EXPECT_FALSE(URenderExportLibrary::CaptureViewportFrameBase64(World(), 8, 8).empty());
    // Refusals are an empty string, not an error: a side one above 16384, a zero side and a null
    // world.
    EXPECT_EQ(URenderExportLibrary::CaptureViewportFrameBase64(World(), 16385, 4), "");
    EXPECT_EQ(URenderExportLibrary::CaptureViewportFrameBase64(World(), 0, 4), "");
    EXPECT_EQ(URenderExportLibrary::CaptureViewportFrameBase64(nullptr, 5, 3), "");
}

// With early-out on, a static view ends its warm-up when two probes in a row are stable, and the
// log and the frame count must agree on where that happened.
TEST_F(CaptureEngineTest, ConvergenceEarlyOutStopsAStaticTileAtTheSecondStableProbe)
{
    // A face capture is not a simple still, so no fixed warm-up replaces the probe.
    SetCVar("r.RenderExport.Converge.EarlyOut", "1");
    FScopedLogCapture Log;
    URenderCaptureSession* Session = URenderExportLibrary::CaptureStill(
        World(), {24, 24}, {1, 1}, FVector(0, 0, 50), FRotator(0, 0, 0), 90.0f, ERenderOutputFormat::PNG, "",
        ERenderCaptureTech::Lumen, 0, false, 1.0f, 0, -1.0f, true, 10.0f, false, EImageExportFormat::PNG,
        true, FRenderCaptureExposure(), -1.0f, -1, false, EStillUpscaleInputResolution::Auto, true, false);
    ASSERT_NE(Session, nullptr) << URenderExportLibrary::GetLastCaptureStartError();
    // Confirms that no fixed warm-up count is in force; with one, the probe would not decide when
    // the tile ends.
    EXPECT_EQ(Session->GetParams().FixedWarmupOverride, 0);
    EXPECT_EQ(RunToCompletion(Session).Result, ERenderCaptureResult::Success);
    // Probes every 4 frames from WarmupMin 8: frame 8 is the baseline, 12 and 16 the stable ones.
    EXPECT_TRUE(LogHas(Log, "[Converge] tile 0 frame 8   baseline"));
    EXPECT_TRUE(LogHas(Log, "[Converge] tile 0 CONVERGED at frame 16"));
    // 16 warm-up frames and the final one make 17, so this capture spends no frames on a
    // full-frame prewarm.
    EXPECT_EQ(Session->GetFramesRendered(), 16 + 1);
}
