/*
 * Checks the generator below the task layer by running it directly against a temporary cache and a
 * scripted worker. The first tests are tables for the pure helpers: the worker's result line, user
 * messages, command-line quoting and the component check. The others go through FWorkerRun, which
 * writes a plan, runs one generation to its end and returns the result, so no game-thread pumping
 * is needed. They then compare that result with the worker's record and with what is left in the
 * cache. Runs on the same object share a cache, which the tests of numbering and of earlier runs
 * depend on.
 */
#include "QMAIGenerationWorker.h"

#include "QMAITestLayout.h"

#include "HAL/PlatformProcess.h"
#include "HAL/PlatformProcessChild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace
{
// The constructor leaves a request that would succeed, so each test changes only what it is about.
// The state refers to files inside Layout, which lives as long as this object.
struct FWorkerRun
{
    FQMAITestLayout Layout;
    FQMAIGeneratorState State;
    QMAIGenerationRequest Request;

    FWorkerRun()
    {
        Layout.Configure(State);
        Request.MaterialType = "wood";
        Request.ThreadCount = 3;
        Request.SourcePath = WriteTestPng(Layout.Root() / "photo.png", 16);
    }
    // The plan has to be on disk before the worker starts. Calling this again reuses the cache and
    // the request, so unchanged input leads to the same key.
    QMAIWorkerResult Run(const std::string& Plan)
    {
        Layout.WritePlan(Plan);
        return RunQMAIGeneration(State, Request);
    }
    fs::path KeyFolder(const QMAIWorkerResult& Result) const
    {
        // With an empty key this is the cache root itself, so callers check the key where a
        // failure may come before it is computed.
        return fs::path(Layout.CacheRoot()) / Result.Key;
    }
};

// Runs sha256sum over the files, joined, as an independent digest.
std::string Sha256Sum(const std::vector<std::string>& Files)
{
    // Single quotes keep spaces in a path from splitting it in the shell; a path must not contain
    // a single quote itself.
    std::string Joined;
    for (const std::string& File : Files)
        Joined += " '" + File + "'";
    FPlatformChildProcessParams Params;
    Params.Program = "/bin/sh";
    Params.Arguments = {"sh", "-c", "cat" + Joined + " | sha256sum"};
    FString Error;
    std::unique_ptr<FPlatformChildProcess> Child = FPlatformChildProcess::Launch(Params, Error);
    // A launch failure returns its error text in place of a digest, so it shows up in the caller's
    // comparison.
    if (!Child)
        return Error;
    // Reads until the pipe closes before waiting, since a child blocked on a full pipe would not
    // exit.
    const FString Output = Child->ReadOutputUntilClosed(4096);
    Child->Wait();
    // sha256sum prints 64 hex digits followed by the input name; only the digits are kept.
    return Output.substr(0, 64);
}
} // namespace

// A line is valid only if its number is in range, ends at whitespace or the end of the line, and
// equals the exit code. The comparison guards against a worker that reports success and then dies.
TEST(QMAIResultLine, Table)
{
    struct FCase
    {
        const char* Output;
        uint32 ExitCode;
        bool bValid;
        int32 Code;
        const char* Message;
    };
    // The last marker decides: with exit code 4, a 3 followed by a 4 is valid, while a 4 followed
    // by a 3 is not. Code 9 is refused even when the exit code is 9 too, and -1 is refused
    // although 0xFFFFFFFF has the same bits.
    const FCase Cases[] = {
        {"log\nQMAI_RESULT 0\n", 0, true, 0, ""},
        {"\nQMAI_RESULT 0 \n", 0, true, 0, ""},
        {"\nQMAI_RESULT 0x\n", 0, false, 0, ""},
        {"\nQMAI_RESULT 09a\n", 9, false, 0, ""},
        {"\nQMAI_RESULT 0 \n", 3, false, 0, ""},
        {"no marker at all", 0, false, 0, ""},
        {"\nQMAI_RESULT \n", 0, false, 0, ""},
        {"\nQMAI_RESULT 7 已取消\n", 7, true, 7, "已取消"},
        {"\nQMAI_RESULT 3 first\n\nQMAI_RESULT 4 second\r\n", 4, true, 4, "second"},
        {"\nQMAI_RESULT 4 second\n\nQMAI_RESULT 3 first\n", 4, false, 0, ""},
        {"\nQMAI_RESULT  +5 spaced\n", 5, true, 5, "spaced"},
        {"\nQMAI_RESULT 9 too big\n", 9, false, 0, ""},
        {"\nQMAI_RESULT -1 negative\n", 0xFFFFFFFFu, false, 0, ""},
        {"\nQMAI_RESULT 99999999999999999999 huge\n", 0, false, 0, ""},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Output);
        const FQMAIResultLine Line = ParseQMAIResultLine(Case.Output, Case.ExitCode);
        EXPECT_EQ(Line.bValid, Case.bValid);
        // Code and message are compared only for valid lines, so the zeros in the other rows
        // promise nothing.
        if (Case.bValid)
        {
            EXPECT_EQ(Line.Code, Case.Code);
            EXPECT_EQ(Line.Message, Case.Message);
        }
    }
}

TEST(QMAIUserMessage, Table)
{
    struct FCase
    {
        int32 Code;
        const char* Detail;
        const char* Message;
    };
    // Codes 0, 3 and 7 drop the detail they are given. For code 4 the detail replaces the advice
    // to restart, and codes 1, 5 and 9 share one general text with the detail appended when there
    // is one.
    const FCase Cases[] = {
        {0, "", ""},
        {0, "x", ""},
        {2, "", "不可使用超过 2K 的图片"},
        {3, "读取原图失败", "无法读取基础色贴图"},
        {4, "", "AI 组件加载失败，请重启后重试"},
        {4, "缺少 x", "AI 组件加载失败：缺少 x"},
        {7, "已结束子进程", "已取消"},
        {8, "", "正在生成，请稍候"},
        {1, "", "AI 贴图生成失败"},
        {5, "子进程异常退出（0x00000003）", "AI 贴图生成失败：子进程异常退出（0x00000003）"},
        {9, "缓存序号超限", "AI 贴图生成失败：缓存序号超限"}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Code);
        EXPECT_EQ(QMAIUserMessage(Case.Code, Case.Detail), Case.Message);
    }
}

TEST(QMAICommandLine, QuotingTable)
{
    struct FCase
    {
        const char* Argument;
        const char* Quoted;
    };
    // Backslashes are literal unless a quote follows, so C:\dir\file stays as it is. Before a
    // quote they are doubled, and an inner quote gets one more: a\"b ends up with three
    // backslashes. The closing quote counts too, so two trailing backslashes become four. An empty
    // argument needs its quotes, or it would vanish from the command line.
    const FCase Cases[] = {{"plain", "plain"},
                           {"C:\\dir\\file", "C:\\dir\\file"},
                           {"", "\"\""},
                           {"C:\\a b\\", "\"C:\\a b\\\\\""},
                           {"tab\there", "\"tab\there\""},
                           {"say \"hi\"", "\"say \\\"hi\\\"\""},
                           {"a\\\"b", "\"a\\\\\\\"b\""},
                           {"trailing \\\\", "\"trailing \\\\\\\\\""}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Argument);
        EXPECT_EQ(QuoteCommandLineArgument(Case.Argument), Case.Quoted);
    }
}

TEST(QMAIComponents, FirstMissingDecides)
{
    FQMAITestLayout Layout;
    EXPECT_EQ(FindMissingComponent(Layout.RunnerPath(), Layout.LibraryPath(), Layout.OnnxRuntimePath(),
                                   Layout.OpenCVPath()),
              "");
    // An empty path reads as not configured, and the search stops there: the other empty paths
    // change nothing.
    EXPECT_EQ(FindMissingComponent("", Layout.LibraryPath(), "", ""), "(未配置)");
    EXPECT_EQ(FindMissingComponent(Layout.RunnerPath(), Layout.LibraryPath(), Layout.OnnxRuntimePath(), ""),
              "(未配置)");
    // A folder is no regular file; a link to a file counts as the file.
    EXPECT_EQ(FindMissingComponent(Layout.Root().string(), "", "", ""), Layout.Root().string());
    const std::string Link = (Layout.Root() / "runner-link").string();
    fs::create_symlink(Layout.RunnerPath(), Link);
    // The last path is missing on purpose. Getting it back proves that the link and the two files
    // before it were accepted.
    EXPECT_EQ(FindMissingComponent(Link, Layout.LibraryPath(), Layout.OnnxRuntimePath(), "/nonexistent"),
              "/nonexistent");
}

TEST(QMAIWorker, SuccessPublishesNumberedRunsWithTheExactCommandLine)
{
    FWorkerRun Run;
    const QMAIWorkerResult First = Run.Run(FQMAITestLayout::SuccessPlan());
    ASSERT_EQ(First.Code, 0) << First.Detail;
    EXPECT_TRUE(First.Message.empty());
    EXPECT_TRUE(First.Detail.empty());
    EXPECT_FALSE(First.bCacheHit);
    EXPECT_EQ(First.RouteText, FQMAITestLayout::ValidRouteReport());
    const fs::path Run1 = Run.KeyFolder(First) / "1";
    EXPECT_EQ(First.NormalPath, (Run1 / "normal.png").string());
    EXPECT_EQ(First.RoughnessPath, (Run1 / "roughness.png").string());
    EXPECT_EQ(First.HeightPath, (Run1 / "height.png").string());
    EXPECT_EQ(First.AlbedoPath, (Run1 / "albedo.png").string());
    EXPECT_TRUE(IsCompleteCacheEntry(Run1.string()));

    // The worker's record: its arguments, its working folder and nothing open beyond 0-2.
    const std::string Record = Run.Layout.ReadRecord();
    const std::string Pid = std::to_string(FPlatformProcess::GetCurrentProcessId());
    // The number after the process id comes from a counter shared by the whole process, so earlier
    // tests may have advanced it. The test searches for the known prefix and takes the rest of the
    // name from the record.
    const std::string WorkFolder = (Run.KeyFolder(First) / (Pid + "-")).string();
    const size_t WorkAt = Record.find(WorkFolder);
    ASSERT_NE(WorkAt, std::string::npos) << Record;
    const std::string WorkName = Record.substr(WorkAt, Record.find('\n', WorkAt) - WorkAt);
    const std::string Expected = "--ort_dll\n" + Run.Layout.OnnxRuntimePath() + "\n--opencv_dll\n" +
                                 Run.Layout.OpenCVPath() + "\n--dll_path\n" + Run.Layout.LibraryPath() +
                                 "\n--cancel_event\n";
    // Compared from position 0, so nothing may come before these arguments.
    EXPECT_EQ(Record.substr(0, Expected.size()), Expected);
    EXPECT_NE(Record.find("\nLocal\\QMAI_Cancel_" + Pid + "_"), std::string::npos);
    // One long string checks the order as well as the values; the 3 is the request's ThreadCount.
    EXPECT_NE(Record.find("\n--material_type\nwood\n--\n--texture_img_path\n" + Run.Request.SourcePath +
                          "\n--output_pbr_dir\n" + WorkName +
                          "\n--normal\nDX\n--height_bits\n8\n--threads\n3\n"),
              std::string::npos)
        << Record;
    EXPECT_NE(Record.find("cwd=" + fs::path(Run.Layout.RunnerPath()).parent_path().string() + "\n"),
              std::string::npos);
    EXPECT_NE(Record.find("\nfds=0 1 2\n"), std::string::npos) << Record;

    // The same request runs again instead of reusing run 1: the key stays the same and the result
    // is published as run 2. The listing also shows that neither work folder was left behind.
    const QMAIWorkerResult Second = Run.Run(FQMAITestLayout::SuccessPlan());
    ASSERT_EQ(Second.Code, 0) << Second.Detail;
    EXPECT_EQ(Second.Key, First.Key);
    EXPECT_EQ(FQMAITestLayout::List(Run.KeyFolder(First)), (std::vector<std::string>{"1", "2"}));
}

TEST(QMAIWorker, CacheKeyMatchesSha256sumOfItsInputs)
{
    FWorkerRun Run;
    const QMAIWorkerResult Result = Run.Run(FQMAITestLayout::SuccessPlan());
    ASSERT_EQ(Result.Code, 0) << Result.Detail;
    ASSERT_EQ(Result.Key.size(), 39u);
    const fs::path Data = Run.Layout.RunnerDataDir();
    // The digests come from a separate program, so an error in the generator's own hashing cannot
    // confirm itself. The parameter files are hashed as one stream, gate file first; swapping them
    // would change the key.
    const std::string Expected =
        Sha256Sum({Run.Request.SourcePath}).substr(0, 16) + "_" +
        Sha256Sum({(fs::path(Run.Layout.LibraryPath()).parent_path() / "data/version.json").string()})
            .substr(0, 8) +
        "_wood_" +
        Sha256Sum({(Data / "gate_params.json").string(), (Data / "p2_params.json").string()}).substr(0, 8);
    EXPECT_EQ(Result.Key, Expected);

    // Stone takes the other pair of parameter files, so the last 8 digits have to follow those.
    Run.Request.MaterialType = "stone";
    const QMAIWorkerResult Stone = Run.Run(FQMAITestLayout::SuccessPlan());
    ASSERT_EQ(Stone.Code, 0) << Stone.Detail;
    EXPECT_EQ(Stone.Key.substr(Stone.Key.size() - 8),
              Sha256Sum({(Data / "stone_gate_params.json").string(), (Data / "stone_params.json").string()})
                  .substr(0, 8));
}

TEST(QMAIWorker, ReadBackPngIsWrittenAsInputAndRemovedBeforePublishing)
{
    FWorkerRun Run;
    // The source file does not exist, so the generator has to fall back on the PNG bytes. They are
    // no complete image, which does no harm because this run never decodes them.
    Run.Request.SourcePath = (Run.Layout.Root() / "missing.png").string();
    Run.Request.PngBytes = {0x89, 'P', 'N', 'G', 1, 2, 3};
    const QMAIWorkerResult Result = Run.Run(FQMAITestLayout::SuccessPlan());
    ASSERT_EQ(Result.Code, 0) << Result.Detail;
    EXPECT_NE(Run.Layout.ReadRecord().find("/_input.png\n--output_pbr_dir"), std::string::npos);
    // The six outputs are all that is published; _input.png is gone from the folder.
    EXPECT_EQ(FQMAITestLayout::List(Run.KeyFolder(Result) / "1"),
              (std::vector<std::string>{"albedo.png", "height.png", "normal.png", "pbr_info.json",
                                        "qmai_route.json", "roughness.png"}));
}

TEST(QMAIWorker, ReadBackInputThatVanishedFailsThePublish)
{
    FWorkerRun Run;
    Run.Request.SourcePath.clear();
    Run.Request.PngBytes = {1, 2, 3};
    // The worker deletes the input itself, so the generator finds nothing to remove. That counts
    // as a failed clean-up: code 9, and the run is not published although all outputs were
    // written.
    const QMAIWorkerResult Result = Run.Run("remove _input.png\n" + FQMAITestLayout::SuccessPlan());
    EXPECT_EQ(Result.Code, 9);
    EXPECT_EQ(Result.Detail, "无法清理临时输入");
    EXPECT_EQ(Result.RouteText, FQMAITestLayout::ValidRouteReport()) << "read before the clean-up";
    EXPECT_TRUE(FQMAITestLayout::List(Run.KeyFolder(Result)).empty());
}

TEST(QMAIWorker, FailuresGiveTheirCodeAndLeaveNoWorkFolder)
{
    struct FCase
    {
        const char* Name;
        std::string Plan;
        int32 Code;
        std::string Detail;
    };
    const std::string Files =
        "files albedo.png normal.png roughness.png height.png pbr_info.json\nroute {}\n";
    // The code comes from the result line only when it agrees with the exit code; otherwise it is
    // 5. Signal 11 appears as 0x8B, which is 128 + 11 = 139. Success also needs each output to
    // exist and to be non-empty, or the code is 6.
    const FCase Cases[] = {
        {"no result line", Files + "exit 0\n", 5, "子进程异常退出（0x00000000）"},
        {"line says 0, exit 3", Files + "print \\nQMAI_RESULT 0 \\n\nexit 3\n", 5,
         "子进程异常退出（0x00000003）"},
        {"crash", "signal 11\n", 5, "子进程异常退出（0x0000008B）"},
        {"child's own failure", "print \\nQMAI_RESULT 4 无法加载 x\\n\nexit 4\n", 4, "无法加载 x"},
        {"child cancelled", "print \\nQMAI_RESULT 7 已取消\\n\nexit 7\n", 7, "已取消"},
        {"missing output", "files albedo.png normal.png\nprint \\nQMAI_RESULT 0 \\n\nexit 0\n", 6,
         "输出文件不完整"},
        {"empty output", Files + "empty height.png\nprint \\nQMAI_RESULT 0 \\n\nexit 0\n", 6,
         "输出文件不完整"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // A fresh layout for each case, so the checks for an empty cache cannot be affected by the
        // case before.
        FWorkerRun Run;
        const QMAIWorkerResult Result = Run.Run(Case.Plan);
        EXPECT_EQ(Result.Code, Case.Code);
        EXPECT_EQ(Result.Detail, Case.Detail);
        EXPECT_EQ(Result.Message, QMAIUserMessage(Case.Code, Case.Detail));
        // The key is computed before the worker starts, so a failed run still carries it.
        EXPECT_EQ(Result.Key.size(), 39u);
        EXPECT_TRUE(Result.NormalPath.empty());
        EXPECT_TRUE(Result.RouteText.empty());
        // Nothing of a failed request stays in the cache, not even its empty key folder.
        EXPECT_FALSE(fs::exists(Run.KeyFolder(Result)));
        EXPECT_TRUE(FQMAITestLayout::List(Run.Layout.CacheRoot()).empty());
    }
}

TEST(QMAIWorker, UnreadableInputNamesTheFileAndKeepsEarlierRuns)
{
    FWorkerRun Run;
    const std::string Unreadable = "print \\nQMAI_RESULT 3 无法读取图像\\n\nexit 3\n";
    const QMAIWorkerResult Failed = Run.Run(Unreadable);
    EXPECT_EQ(Failed.Code, 3);
    EXPECT_EQ(Failed.Message, "无法读取基础色贴图");
    // For code 3 the generator adds the input path to the worker's text. The user message stays
    // fixed and does not show the path.
    EXPECT_EQ(Failed.Detail, "无法读取图像：" + Run.Request.SourcePath);
    EXPECT_FALSE(fs::exists(Run.KeyFolder(Failed)));

    // A key folder that holds a published run is the cache itself: a later failure leaves it whole.
    const QMAIWorkerResult First = Run.Run(FQMAITestLayout::SuccessPlan());
    ASSERT_EQ(First.Code, 0) << First.Detail;
    EXPECT_EQ(First.Key, Failed.Key);
    const QMAIWorkerResult Again = Run.Run(Unreadable);
    EXPECT_EQ(Again.Code, 3);
    // The single entry shows both that run 1 survived and that the failed run's work folder was
    // removed.
    EXPECT_EQ(FQMAITestLayout::List(Run.KeyFolder(First)), std::vector<std::string>{"1"});
}

TEST(QMAIWorker, ResultLineAfterMuchLoggingIsStillSeen)
{
    FWorkerRun Run;
    // The result line comes last, after a lot of other output. The generator has to keep reading
    // while the worker runs, or a full pipe would block it, and the end of the output must not be
    // cut off.
    const QMAIWorkerResult Result = Run.Run("spam 102400\n" + FQMAITestLayout::SuccessPlan());
    EXPECT_EQ(Result.Code, 0) << Result.Detail;
}

TEST(QMAIWorker, InputAndComponentFailures)
{
    struct FCase
    {
        const char* Name;
        std::function<void(FWorkerRun&)> Arrange;
        int32 Code;
        // The expected detail is a function because some texts contain paths that exist only once
        // the case has its own layout.
        std::function<std::string(const FWorkerRun&)> Detail;
    };
    // Material types are case-sensitive here, so "Wood" is unknown. An empty parameter file counts
    // as missing, unlike an empty version file, which the next test accepts. A cancel set
    // beforehand gives code 7 with no detail.
    const FCase Cases[] = {
        {"empty runner path", [](FWorkerRun& R) { R.State.RunnerPath.clear(); }, 4,
         [](const FWorkerRun&) { return std::string("缺少 (未配置)"); }},
        {"runner file removed", [](FWorkerRun& R) { fs::remove(R.Layout.RunnerPath()); }, 4,
         [](const FWorkerRun& R) { return "缺少 " + R.Layout.RunnerPath(); }},
        {"no version file",
         [](FWorkerRun& R)
         { fs::remove(fs::path(R.Layout.LibraryPath()).parent_path() / "data/version.json"); },
         4, [](const FWorkerRun&) { return std::string("缺少 data/version.json"); }},
        {"empty source file", [](FWorkerRun& R) { WriteFile(R.Request.SourcePath, ""); }, 3,
         [](const FWorkerRun&) { return std::string("读取原图失败"); }},
        {"no source, no png", [](FWorkerRun& R) { R.Request.SourcePath.clear(); }, 3,
         [](const FWorkerRun&) { return std::string("没有可用的基础色"); }},
        {"empty parameter file",
         [](FWorkerRun& R) { WriteFile(R.Layout.RunnerDataDir() / "p2_params.json", ""); }, 4,
         [](const FWorkerRun& R)
         { return "缺少 " + (R.Layout.RunnerDataDir() / "p2_params.json").string(); }},
        {"capital Wood", [](FWorkerRun& R) { R.Request.MaterialType = "Wood"; }, 1,
         [](const FWorkerRun&) { return std::string("未知材质类型"); }},
        {"cancel before launch", [](FWorkerRun& R) { R.State.bCancelRequested = true; }, 7,
         [](const FWorkerRun&) { return std::string(); }},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FWorkerRun Run;
        Case.Arrange(Run);
        const QMAIWorkerResult Result = Run.Run(FQMAITestLayout::SuccessPlan());
        EXPECT_EQ(Result.Code, Case.Code);
        EXPECT_EQ(Result.Detail, Case.Detail(Run));
        EXPECT_EQ(Result.Message, QMAIUserMessage(Case.Code, Result.Detail));
        // The worker never started: nothing recorded, nothing published.
        EXPECT_EQ(Run.Layout.ReadRecord(), "");
        EXPECT_TRUE(Result.NormalPath.empty());
        // Some of these failures come before there is a key, and then there is no key folder to
        // inspect.
        if (!Result.Key.empty())
        {
            EXPECT_TRUE(FQMAITestLayout::List(Run.KeyFolder(Result)).empty());
        }
    }
}

TEST(QMAIWorker, EmptyVersionFileIsAccepted)
{
    FWorkerRun Run;
    WriteFile(fs::path(Run.Layout.LibraryPath()).parent_path() / "data/version.json", "");
    const QMAIWorkerResult Result = Run.Run(FQMAITestLayout::SuccessPlan());
    EXPECT_EQ(Result.Code, 0) << Result.Detail;
    // SHA-256 of nothing.
    EXPECT_EQ(Result.Key.substr(17, 8), "e3b0c442");
}

TEST(QMAIWorker, ExistingWorkFolderIsSkippedButAFileOfThatNameFails)
{
    FWorkerRun Run;
    const QMAIWorkerResult First = Run.Run(FQMAITestLayout::SuccessPlan());
    ASSERT_EQ(First.Code, 0) << First.Detail;
    const std::string Pid = std::to_string(FPlatformProcess::GetCurrentProcessId());

    // Resetting the counter makes the next work folder number 0, so the test can occupy that name
    // in advance.
    FQMAIProcessCounters::ResetForTests();
    fs::create_directory(Run.KeyFolder(First) / (Pid + "-0.tmp"));
    const QMAIWorkerResult Skipped = Run.Run(FQMAITestLayout::SuccessPlan());
    EXPECT_EQ(Skipped.Code, 0) << Skipped.Detail;
    EXPECT_NE(Run.Layout.ReadRecord().find("/" + Pid + "-1.tmp\n"), std::string::npos);
    // The folder has to go before the second half, which needs a plain file under the same name.
    fs::remove(Run.KeyFolder(First) / (Pid + "-0.tmp"));

    FQMAIProcessCounters::ResetForTests();
    WriteFile(Run.KeyFolder(First) / (Pid + "-0.tmp"), "file");
    const QMAIWorkerResult Blocked = Run.Run(FQMAITestLayout::SuccessPlan());
    // A folder in the way only moves the run on to number 1, but a file of that name ends it. The
    // detail is checked only for being present.
    EXPECT_EQ(Blocked.Code, 9);
    EXPECT_FALSE(Blocked.Detail.empty());
}

TEST(QMAIWorker, RunNumberNearTheLimit)
{
    FWorkerRun Run;
    // A first run is needed to learn the key and to create its folder.
    const QMAIWorkerResult First = Run.Run(FQMAITestLayout::SuccessPlan());
    ASSERT_EQ(First.Code, 0) << First.Detail;
    // The next number is the highest existing one plus 1, not the count of runs: beside run 1, a
    // folder ending in 613 leads to 614. The run after that would need 18446744073709551615, the
    // largest 64-bit value, and is refused.
    fs::create_directory(Run.KeyFolder(First) / "18446744073709551613");
    const QMAIWorkerResult Last = Run.Run(FQMAITestLayout::SuccessPlan());
    ASSERT_EQ(Last.Code, 0) << Last.Detail;
    EXPECT_EQ(fs::path(Last.NormalPath).parent_path().filename(), "18446744073709551614");
    const QMAIWorkerResult Over = Run.Run(FQMAITestLayout::SuccessPlan());
    EXPECT_EQ(Over.Code, 9);
    EXPECT_EQ(Over.Detail, "缓存序号超限");
    // The refused run leaves the three existing folders as they were and adds none.
    EXPECT_EQ(FQMAITestLayout::List(Run.KeyFolder(First)),
              (std::vector<std::string>{"1", "18446744073709551613", "18446744073709551614"}));
}
