// OpenCV first: its check() members collide with the engine's check macro.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "QMAIGenerationTask.h"

#include "QMAIModule.h"
#include "QMAITestLayout.h"

#include "Async/TaskGraphInterfaces.h"
#include "Engine/Texture2D.h"
#include "IImageWrapperModule.h"
#include "Interfaces/IPluginManager.h"
#include "Logging/LogCapture.h"
#include "Misc/Paths.h"
#include "Modules/ModuleManager.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace
{
// Completion is delivered through game-thread tasks, so a test that merely slept would never see
// it; this loop runs those tasks itself. Done is tested first, so a condition that already holds
// returns true without pumping. The deadline is checked only between rounds, so one long task can
// overrun it.
bool PumpUntil(const std::function<bool()>& Done, int TimeoutMs = 20000)
{
    // The steady clock keeps a change of the system time from shortening or stretching the wait.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Done())
    {
        if (std::chrono::steady_clock::now() > Deadline)
            return false;
        ProcessGameThreadTasks();
        std::this_thread::yield();
    }
    return true;
}

// Builds an uncompressed BGRA texture whose bytes follow from the pixel index, so the read-back
// test can recompute them. Pixel 14 holds blue 98, green 182, red 241 and alpha 14.
UTexture2D* MakeTexture(int32 SizeX, int32 SizeY)
{
    UTexture2D* Texture = UTexture2D::CreateTransient(SizeX, SizeY, PF_B8G8R8A8);
    uint8* Bytes = static_cast<uint8*>(Texture->GetPlatformData()->Mips[0].BulkData.Lock(LOCK_READ_WRITE));
    for (int32 Index = 0; Index < SizeX * SizeY; ++Index)
    {
        // The casts wrap modulo 256: pixel 37 gives 259, stored as 3. Larger textures just repeat
        // the pattern.
        Bytes[Index * 4 + 0] = uint8(Index * 7);
        Bytes[Index * 4 + 1] = uint8(Index * 13);
        Bytes[Index * 4 + 2] = uint8(255 - Index);
        Bytes[Index * 4 + 3] = uint8(Index);
    }
    // The lock has to be released before UpdateResource builds the render resource from this mip.
    // Without that resource the read-back refuses the texture.
    Texture->GetPlatformData()->Mips[0].BulkData.Unlock();
    Texture->UpdateResource();
    return Texture;
}

// The module started over a plugin tree whose QMAI plugin holds the fake worker.
class QMAITask : public testing::Test
{
protected:
    // The fixture outlives TearDown, so the module is unloaded before this member deletes the
    // folder it works in.
    FQMAITestLayout Layout;
    FString SavedProjectDir;

    // Prepares the tree and redirects the project and plugin folders into it, but leaves the
    // module unloaded. Tests can therefore remove a file or start a log capture before startup
    // happens.
    void SetUp() override
    {
        // The real descriptor is copied in because the plugin is looked up by it; deleting this
        // copy makes QMAI unknown to the plugin manager.
        WriteFile(Layout.Root() / "QMAI/QMAI.uplugin",
                  ReadFile(fs::path(QMAI_PLUGIN_SOURCE_DIR) / "QMAI.uplugin"));
        fs::create_directories(Layout.Root() / "Project");
        SavedProjectDir = FPaths::ProjectDir();
        FPaths::SetProjectDir((Layout.Root() / "Project").string() + "/");
        FPluginSearchFolders Folders;
        Folders.EnginePluginsDir = (Layout.Root() / "EnginePlugins").string();
        Folders.ProjectDir = (Layout.Root() / "Project").string();
        // The QMAI folder lies directly under the root, so the root itself serves as a plugin
        // search folder.
        Folders.ProgramPluginsDir = Layout.Root().string();
        IPluginManager::Get().SetSearchFolders(Folders);
        Layout.WritePlan(FQMAITestLayout::SuccessPlan());
    }
    // Unloads while the project and plugin folders still point into the test tree, then restores
    // them. The unload also runs when a test never loaded the module or has already unloaded it.
    void TearDown() override
    {
        FModuleManager::Get().UnloadModule("QMAI");
        IPluginManager::Get().SetSearchFolders(FPluginSearchFolders());
        FPaths::SetProjectDir(SavedProjectDir);
    }
    // A failed ASSERT leaves only this helper, so the calling test records the failure but carries
    // on.
    void StartModule() { ASSERT_TRUE(FModuleManager::Get().LoadModule("QMAI")); }

    // Drives one request from Start to its callback and checks the contract shared by refusals and
    // successes: the callback comes later, exactly once, and the task is unrooted afterwards. Pass
    // false for bWaitForIdle when another task is meant to keep the generator busy, since the idle
    // wait would then run into its timeout.
    UQMAIGenerationTask* RunTask(UTexture2D* BaseColor, const FString& SourcePath, const FString& Material,
                                 bool bWaitForIdle = true)
    {
        UQMAIGenerationTask* Task = NewObject<UQMAIGenerationTask>(GetTransientPackage());
        int32 Fired = 0;
        // The lambda refers to a local counter, so the callback has to arrive before this function
        // returns; the pump below waits for it.
        Task->OnCompleted.BindLambda([&Fired](bool) { ++Fired; });
        Task->Start(BaseColor, SourcePath, Material);
        EXPECT_EQ(Fired, 0) << "never inside Start";
        EXPECT_TRUE(PumpUntil([Task] { return Task->bFinished; }));
        EXPECT_EQ(Fired, 1);
        EXPECT_FALSE(Task->IsRooted());
        // The generator clears busy just after the callback; the next test must find it idle.
        if (bWaitForIdle)
        {
            EXPECT_TRUE(PumpUntil([] { return !UQMAIBlueprintLibrary::IsAITextureGenerating(); }));
        }
        return Task;
    }
    // Written once: rewriting it while a worker reads it would race.
    FString Photo()
    {
        const fs::path Path = Layout.Root() / "photo.png";
        return fs::exists(Path) ? Path.string() : WriteTestPng(Path, 8);
    }
};
} // namespace

// Display names are matched exactly: one trailing space, or the internal name "wood" itself, falls
// through to "other".
TEST(QMAITaskRules, MaterialTypesAndThreadCounts)
{
    EXPECT_EQ(QMAIMaterialTypeFor("木纹"), "wood");
    EXPECT_EQ(QMAIMaterialTypeFor("混凝土"), "stone");
    EXPECT_EQ(QMAIMaterialTypeFor("大理石"), "stone");
    EXPECT_EQ(QMAIMaterialTypeFor("粗糙石材"), "stone");
    EXPECT_EQ(QMAIMaterialTypeFor("大理石 "), "other");
    EXPECT_EQ(QMAIMaterialTypeFor(""), "other");
    EXPECT_EQ(QMAIMaterialTypeFor("wood"), "other");
    // Half the processors, rounded down and kept between 1 and 12: 25 gives 12, 64 is capped at
    // 12, and 0 is raised to 1.
    const std::pair<int32, int32> Threads[] = {{0, 1}, {1, 1}, {2, 1}, {8, 4}, {25, 12}, {64, 12}};
    for (const auto& [Processors, Expected] : Threads)
        EXPECT_EQ(QMAIThreadCountFor(Processors), Expected) << Processors;
}

TEST_F(QMAITask, ModuleStartupCleansLogsAndReportsTheCacheRoot)
{
    EXPECT_EQ(UQMAIBlueprintLibrary::GetAITextureCacheDir(), "");
    const fs::path Cache = Layout.Root() / "Project/Cache/Orvai";
    // The leftover has to exist before StartModule, because the clean-up is part of startup.
    fs::create_directories(Cache / "old.tmp");
    FScopedLogCapture Log;
    StartModule();
    EXPECT_EQ(UQMAIBlueprintLibrary::GetAITextureCacheDir(), Cache.string());
    EXPECT_TRUE(Log.Contains("[QMAI] 清理残留 .tmp 1 个"));
    EXPECT_TRUE(Log.Contains("[QMAI] 启动 runner=ok cache=" + Cache.string()));
    EXPECT_FALSE(UQMAIBlueprintLibrary::IsAITextureGenerating());
    // Unloading inside the test lets the capture see the shutdown line and shows that the cache
    // folder is reported only while the module is loaded.
    FModuleManager::Get().UnloadModule("QMAI");
    EXPECT_TRUE(Log.Contains("[QMAI] 关闭 state=idle"));
    EXPECT_EQ(UQMAIBlueprintLibrary::GetAITextureCacheDir(), "");
}

TEST_F(QMAITask, MissingRunnerIsLoggedAndRequestsFailWithCodeFour)
{
    // A missing runner does not stop the module from loading. Startup only logs it, and each
    // request then fails with code 4 and the same path.
    fs::remove(Layout.RunnerPath());
    FScopedLogCapture Log;
    StartModule();
    EXPECT_TRUE(Log.Contains("[QMAI] 启动 缺少 " + Layout.RunnerPath() + "，AI 贴图不可用"));
    UQMAIGenerationTask* Task = RunTask(nullptr, Photo(), "木纹");
    EXPECT_EQ(Task->Code, 4);
    EXPECT_EQ(Task->Message, "AI 组件加载失败：缺少 " + Layout.RunnerPath());
    EXPECT_TRUE(Log.Contains("[QMAI] 生成失败 code=4 detail=缺少 " + Layout.RunnerPath()));
}

TEST_F(QMAITask, UnknownPluginLeavesEveryComponentUnconfigured)
{
    fs::remove(Layout.Root() / "QMAI/QMAI.uplugin");
    FScopedLogCapture Log;
    StartModule();
    const FQMAIComponentPaths Paths = FQMAIModule::FindComponentPaths();
    EXPECT_EQ(Paths.Runner, "");
    EXPECT_EQ(Paths.Library, "");
    EXPECT_EQ(Paths.OnnxRuntime, "");
    // The OpenCV path does not depend on the plugin descriptor, so it is filled in even though the
    // other three stay empty.
    EXPECT_NE(Paths.OpenCV.find("libopencv_core"), std::string::npos);
    EXPECT_TRUE(Log.Contains("[QMAI] 启动 缺少 (未配置)，AI 贴图不可用"));
    EXPECT_EQ(RunTask(nullptr, Photo(), "木纹")->Message, "AI 组件加载失败：缺少 (未配置)");
}

// StartModule is left out on purpose: the task still has to finish through its callback, with a
// message of its own.
TEST_F(QMAITask, ModuleNotLoaded)
{
    UQMAIGenerationTask* Task = RunTask(nullptr, Photo(), "木纹");
    EXPECT_EQ(Task->Code, 4);
    EXPECT_EQ(Task->Message, "AI 组件加载失败：QMAI 模块未加载");
}

TEST_F(QMAITask, SuccessFillsRouteFieldsAndMapPaths)
{
    StartModule();
    FScopedLogCapture Log;
    // Uses the Blueprint entry point instead of RunTask, so it also checks that the task comes
    // back unfinished and completes only once game-thread tasks are pumped.
    UQMAIGenerationTask* Task = UQMAIBlueprintLibrary::GenerateAITextures(nullptr, Photo(), "木纹");
    EXPECT_FALSE(Task->bFinished);
    ASSERT_TRUE(PumpUntil([Task] { return Task->bFinished; }));
    EXPECT_TRUE(Task->bSuccess);
    EXPECT_EQ(Task->Code, 0);
    EXPECT_EQ(Task->Message, "");
    EXPECT_FALSE(Task->bCacheHit);
    // The key is 16 digits of the source hash, 8 of the version hash, the type and 8 of the
    // parameter hash, joined by underscores: 16+1+8+1+4+1+8 = 39 for wood.
    EXPECT_EQ(Task->Key.size(), 39u);
    // The last 13 characters are "wood_" plus the 8 parameter digits.
    EXPECT_EQ(Task->Key.substr(Task->Key.size() - 13, 5), "wood_");
    EXPECT_EQ(Task->TypeCode, "WOOD");
    EXPECT_EQ(Task->Route, "P2");
    EXPECT_EQ(Task->Blocked, (std::vector<FString>{"a", "b"}));
    EXPECT_EQ(Task->Fallback, "");
    EXPECT_TRUE(Task->bLooksLikeWood);
    EXPECT_EQ(Task->AlgoVersion, "0123abcd");
    // 0.25 and 1.5 are exact in binary, so comparing the doubles for equality is sound.
    EXPECT_EQ(Task->StageSeconds, (std::map<FString, double>{{"gate", 0.25}, {"total", 1.5}}));
    // The cache starts empty, so the first published run is number 1.
    const fs::path Run = fs::path(UQMAIBlueprintLibrary::GetAITextureCacheDir()) / Task->Key / "1";
    EXPECT_EQ(Task->NormalPath, (Run / "normal.png").string());
    EXPECT_EQ(Task->RoughnessPath, (Run / "roughness.png").string());
    EXPECT_EQ(Task->HeightPath, (Run / "height.png").string());
    EXPECT_EQ(Task->AlbedoPath, (Run / "albedo.png").string());
    EXPECT_TRUE(Log.Contains("[QMAI] 开始生成 source=原图 threads=" +
                             std::to_string(QMAIThreadCountFor(int32(std::thread::hardware_concurrency())))));
    EXPECT_TRUE(Log.Contains("[QMAI] 生成完成 key=" + Task->Key));
    EXPECT_NE(Layout.ReadRecord().find("--material_type\nwood\n"), std::string::npos);
}

TEST_F(QMAITask, RouteReportVariants)
{
    StartModule();
    // The files line covers five outputs; the route line in each plan below supplies the sixth,
    // the report.
    const std::string Files = "files albedo.png normal.png roughness.png height.png pbr_info.json\n";
    // The doubled backslash leaves a literal \n inside the print line, while the single one ends
    // that line of the plan.
    const std::string Ok = "print \\nQMAI_RESULT 0 \\n\nexit 0\n";
    // looks_like_wood is left out here. The worker itself succeeds, yet the task ends with code 3
    // and gives out no key and no map paths.
    Layout.WritePlan(Files +
                     "route {\"type_code\":\"T\",\"route\":\"AI\",\"blocked\":[\"x\"],\"fallback\":\"f\","
                     "\"algo_version\":\"v\"}\n" +
                     Ok);
    UQMAIGenerationTask* Incomplete = RunTask(nullptr, Photo(), "大理石");
    EXPECT_EQ(Incomplete->Code, 3);
    EXPECT_EQ(Incomplete->Message, "qmai_route.json 元数据不完整");
    EXPECT_EQ(Incomplete->TypeCode, "T");
    EXPECT_EQ(Incomplete->Route, "AI");
    EXPECT_EQ(Incomplete->Blocked, std::vector<FString>{"x"});
    EXPECT_EQ(Incomplete->Fallback, "f");
    // The report does contain algo_version, but this field stays empty when looks_like_wood is
    // missing, unlike the four fields above.
    EXPECT_EQ(Incomplete->AlgoVersion, "");
    EXPECT_EQ(Incomplete->Key, "");
    EXPECT_EQ(Incomplete->NormalPath, "");

    Layout.WritePlan(Files + "route not json\n" + Ok);
    EXPECT_EQ(RunTask(nullptr, Photo(), "other")->Message, "qmai_route.json 元数据不完整");

    // All required fields are present and only seconds is missing. That one is optional: the run
    // succeeds with an empty StageSeconds.
    Layout.WritePlan(Files +
                     "route {\"type_code\":\"T\",\"route\":\"AI\",\"blocked\":[],\"fallback\":\"\","
                     "\"looks_like_wood\":false,\"algo_version\":\"v\"}\r\n" +
                     Ok);
    UQMAIGenerationTask* NoSeconds = RunTask(nullptr, Photo(), "other");
    EXPECT_EQ(NoSeconds->Code, 0);
    EXPECT_TRUE(NoSeconds->StageSeconds.empty());
    EXPECT_FALSE(NoSeconds->NormalPath.empty());
}

TEST_F(QMAITask, FailureAfterTheKeyCarriesTheKeyOnly)
{
    StartModule();
    // An exit code of 0 is not enough for success. Without a result line the run counts as an
    // abnormal exit, shown with the code in eight hex digits.
    Layout.WritePlan("exit 0\n");
    FScopedLogCapture Log;
    UQMAIGenerationTask* Task = RunTask(nullptr, Photo(), "木纹");
    EXPECT_EQ(Task->Code, 5);
    EXPECT_FALSE(Task->bSuccess);
    EXPECT_EQ(Task->Message, "AI 贴图生成失败：子进程异常退出（0x00000000）");
    EXPECT_EQ(Task->Key.size(), 39u);
    EXPECT_EQ(Task->NormalPath, "");
    EXPECT_EQ(Task->TypeCode, "");
    EXPECT_TRUE(Log.Contains("[QMAI] 生成失败 code=5 detail=子进程异常退出（0x00000000）"));
    EXPECT_TRUE(Log.Contains("[QMAI] 结束 code=5 message=AI 贴图生成失败：子进程异常退出（0x00000000）"));
}

TEST_F(QMAITask, TextureFallbackAndItsRefusals)
{
    StartModule();
    FScopedLogCapture Log;
    // A source path that cannot be used sends the task to the texture, so a null texture leaves it
    // with nothing to read.
    const FString Missing = (Layout.Root() / "no-such-file.png").string();
    UQMAIGenerationTask* NoTexture = RunTask(nullptr, Missing, "木纹");
    EXPECT_EQ(NoTexture->Code, 3);
    EXPECT_EQ(NoTexture->Message, "无法读取基础色贴图");
    EXPECT_TRUE(Log.Contains("[QMAI] 未开始生成 code=3 detail=没有基础色贴图"));

    // 4096x1024 has as many pixels as 2048x2048, yet only the latter is accepted below: the limit
    // applies to the longer side, not to the area.
    UQMAIGenerationTask* TooLarge = RunTask(UTexture2D::CreateTransient(4096, 1024), "", "木纹");
    EXPECT_EQ(TooLarge->Code, 2);
    EXPECT_EQ(TooLarge->Message, "不可使用超过 2K 的图片");

    UQMAIGenerationTask* ReadBack = RunTask(MakeTexture(2048, 2048), Missing, "木纹");
    EXPECT_EQ(ReadBack->Code, 0) << ReadBack->Message;
    // The read-back image reaches the worker as _input.png, not under the missing source path.
    EXPECT_NE(Layout.ReadRecord().find("/_input.png\n"), std::string::npos);
    bool bFound = false;
    // Only the start of the line is compared, because the PNG size that follows depends on the
    // encoder. rfind with position 0 matches at the beginning or not at all.
    for (const FCapturedLogLine& Line : Log.GetLines())
        bFound |= Line.Text.rfind("[QMAI] 基础色读回 2048x2048 png=", 0) == 0;
    EXPECT_TRUE(bFound);
    EXPECT_TRUE(Log.Contains("[QMAI] 开始生成 source=贴图读回 threads=" +
                             std::to_string(QMAIThreadCountFor(int32(std::thread::hardware_concurrency())))));
}

TEST_F(QMAITask, StartsOnceAndABusyGeneratorRefuses)
{
    StartModule();
    // This plan keeps the worker running until it is cancelled, so the generator stays busy for as
    // long as the test needs.
    Layout.WritePlan("wait_cancel 20000\n");
    UQMAIGenerationTask* First = NewObject<UQMAIGenerationTask>(GetTransientPackage());
    int32 FirstFired = 0;
    First->OnCompleted.BindLambda([&FirstFired](bool) { ++FirstFired; });
    First->Start(nullptr, Photo(), "木纹");
    // The second Start on the same task has to be ignored; the callback count of 1 at the end
    // proves it.
    First->Start(nullptr, Photo(), "木纹");
    // Rooting keeps the running task from garbage collection, since only this raw pointer refers
    // to it here.
    EXPECT_TRUE(First->IsRooted());
    EXPECT_TRUE(UQMAIBlueprintLibrary::IsAITextureGenerating());

    UQMAIGenerationTask* Second = RunTask(nullptr, Photo(), "木纹", false);
    EXPECT_EQ(Second->Code, 8);
    EXPECT_EQ(Second->Message, "正在生成，请稍候");
    // Waits until the worker has written its record, so that Cancel meets a running child and not
    // a request still being prepared.
    ASSERT_TRUE(PumpUntil([this] { return Layout.ReadRecord().find("\nfds=") != std::string::npos; }));

    First->Cancel();
    ASSERT_TRUE(PumpUntil([First] { return First->bFinished; }));
    EXPECT_EQ(First->Code, 7);
    EXPECT_EQ(First->Message, "已取消");
    EXPECT_EQ(FirstFired, 1);
    // Cancelling a finished task has no effect and does not fire the callback again.
    First->Cancel();
    EXPECT_EQ(FirstFired, 1);
}

TEST_F(QMAITask, ReadBackKeepsTheTextureBytesWithOpaqueAlpha)
{
    UTexture2D* Texture = MakeTexture(5, 3);
    std::vector<uint8> Png;
    FString Error;
    ASSERT_TRUE(ReadBackBaseColorPng(Texture, Png, Error)) << Error;
    // The read-back asks for the full mips to stay resident for 30 seconds and waits for streaming
    // once, so it does not read a reduced mip.
    EXPECT_EQ(Texture->GetForceMipLevelsResidentSeconds(), 30.f);
    EXPECT_EQ(Texture->GetNumStreamingWaits(), 1);
    IImageWrapperModule& Codecs = FModuleManager::LoadModuleChecked<IImageWrapperModule>("ImageWrapper");
    const std::shared_ptr<IImageWrapper> Wrapper = Codecs.CreateImageWrapper(EImageFormat::PNG);
    ASSERT_TRUE(Wrapper->SetCompressed(Png.data(), int64(Png.size())));
    std::vector<uint8> Bgra;
    ASSERT_TRUE(Wrapper->GetRaw(ERGBFormat::BGRA, 8, Bgra));
    // 5 x 3 pixels at 4 bytes each.
    ASSERT_EQ(Bgra.size(), 60u);
    for (int32 Index = 0; Index < 15; ++Index)
    {
        EXPECT_EQ(Bgra[Index * 4 + 0], uint8(Index * 7));
        EXPECT_EQ(Bgra[Index * 4 + 1], uint8(Index * 13));
        EXPECT_EQ(Bgra[Index * 4 + 2], uint8(255 - Index));
        // The source alpha ran from 0 to 14, so 255 shows that it was replaced and not copied.
        EXPECT_EQ(Bgra[Index * 4 + 3], 255);
    }

    EXPECT_FALSE(ReadBackBaseColorPng(nullptr, Png, Error));
    EXPECT_EQ(Error, "贴图无效");
    UTexture2D* NoResource = MakeTexture(2, 2);
    // Each refusal removes one thing the read-back needs. Here the pixels are still present and
    // only the render resource is gone.
    NoResource->ReleaseResource();
    EXPECT_FALSE(ReadBackBaseColorPng(NoResource, Png, Error));
    EXPECT_EQ(Error, "贴图没有渲染资源");
    UTexture2D* NoData = MakeTexture(2, 2);
    // The resource is still there in this case, so the read-back passes that check and stops at
    // the size.
    NoData->SetPlatformData(nullptr);
    EXPECT_FALSE(ReadBackBaseColorPng(NoData, Png, Error));
    EXPECT_EQ(Error, "贴图尺寸无效");
}

TEST_F(QMAITask, ComparePngPixelsTexts)
{
    const fs::path Root = Layout.Root();
    cv::Mat A(2, 2, CV_8UC4, cv::Scalar(10, 20, 30, 40));
    cv::Mat AlphaOff = A.clone();
    // Only alpha changes, from 40 to 43, in one of four pixels. The expected text, 1 pixel with a
    // largest difference of 3, shows that alpha is compared too.
    AlphaOff.at<cv::Vec4b>(1, 0)[3] = 43;
    cv::imwrite((Root / "a.png").string(), A);
    cv::imwrite((Root / "alpha.png").string(), AlphaOff);
    // cv::Mat takes rows before columns, so this image is 3 wide and 1 high and is reported as
    // 3x1.
    cv::imwrite((Root / "wide.png").string(), cv::Mat(1, 3, CV_8UC4, cv::Scalar(1, 2, 3, 4)));
    // This file differs from a.png in size as well as depth. The expected message names the 16
    // bits, so depth is checked before size.
    cv::imwrite((Root / "deep.png").string(), cv::Mat(5, 5, CV_16UC3, cv::Scalar(1000, 2000, 3000)));
    WriteFile(Root / "text.png", "not a png");
    const std::string P = Root.string() + "/";

    EXPECT_EQ(UQMAIBlueprintLibrary::ComparePngPixels(P + "a.png", P + "a.png"), "");
    EXPECT_EQ(UQMAIBlueprintLibrary::ComparePngPixels(P + "a.png", P + "alpha.png"),
              "1 个像素不同，最大差 3");
    EXPECT_EQ(UQMAIBlueprintLibrary::ComparePngPixels(P + "a.png", P + "wide.png"), "尺寸不同 2x2 / 3x1");
    EXPECT_EQ(UQMAIBlueprintLibrary::ComparePngPixels(P + "a.png", P + "deep.png"),
              "不是 8 位 PNG（16 位）：" + P + "deep.png");
    // Both files are unusable here, and the first argument is the one reported.
    EXPECT_EQ(UQMAIBlueprintLibrary::ComparePngPixels(P + "missing.png", P + "deep.png"),
              "读不了 " + P + "missing.png");
    EXPECT_EQ(UQMAIBlueprintLibrary::ComparePngPixels(P + "a.png", P + "text.png"),
              "不是有效的 PNG：" + P + "text.png");
}
