// Generations through the staged QMAIRunner: with the staged map library, and with a library that
// blocks until it is cancelled.
#include "QMAIGenerationWorker.h"

#include "QMAIModule.h"
#include "QMAITestLayout.h"

#include "HAL/PlatformProcess.h"
#include "HAL/PlatformProcessNamedEvent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace fs = std::filesystem;

namespace
{
// Goes two levels up from the runner file: a runner at /stage/bin/runner has its data in
// /stage/data.
fs::path StagedRunnerData()
{
    return fs::path(QMAI_STAGED_RUNNER_PATH).parent_path().parent_path() / "data";
}

fs::path StagedOnnxRuntime()
{
    // The runtime is expected beside the map library under this exact versioned name, so a staged
    // runtime with another version needs a change here.
    return fs::path(QMAI_STAGED_LIBRARY_PATH).parent_path() / "libonnxruntime.so.1.20.1";
}

void ConfigureStaged(FQMAIGeneratorState& State, const fs::path& CacheRoot)
{
    State.RunnerPath = QMAI_STAGED_RUNNER_PATH;
    State.LibraryPath = QMAI_STAGED_LIBRARY_PATH;
    State.OnnxRuntimePath = StagedOnnxRuntime().string();
    // Taken from what this test process has loaded, and empty when no OpenCV core library is
    // loaded.
    State.OpenCVPath = FQMAIModule::FindLoadedOpenCVCore();
    State.CacheRoot = CacheRoot.string();
}

// True once a process running Program has File mapped.
bool WaitForMapping(const std::string& Program, const std::string& File, int TimeoutMs)
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (std::chrono::steady_clock::now() < Deadline)
    {
        std::error_code Error;
        // Processes come and go during the scan. With the error code, a failed step ends this pass
        // instead of throwing, and the outer loop starts a new one until the deadline.
        for (fs::directory_iterator It("/proc", Error); !Error && It != fs::directory_iterator();
             It.increment(Error))
        {
            // Only the all-digit entries of /proc are processes.
            const std::string Name = It->path().filename().string();
            if (Name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::string CommandLine = ReadFile(It->path() / "cmdline");
            // The arguments in cmdline are separated by zero bytes. Comparing the terminator as
            // well demands the whole of argv[0], so "/x/run" does not match a process started as
            // "/x/run2".
            if (CommandLine.compare(0, Program.size() + 1, Program + std::string(1, '\0')) != 0)
                continue;
            // maps names the file behind each mapping, so the library's path appears there once
            // the worker has loaded it.
            if (ReadFile(It->path() / "maps").find(File) != std::string::npos)
                return true;
        }
        std::this_thread::yield();
    }
    return false;
}

std::string JsonString(const std::string& Json, const std::string& Name)
{
    // A plain text search, enough for flat output without blanks around the colon or escaped
    // quotes in the value: {"algo_version":"1a2b"} gives 1a2b. A name that is not found gives an
    // empty string.
    const std::string Marker = "\"" + Name + "\":\"";
    const size_t At = Json.find(Marker);
    return At == std::string::npos
               ? std::string()
               : Json.substr(At + Marker.size(), Json.find('"', At + Marker.size()) - At - Marker.size());
}
} // namespace

TEST(QMAIRealRunner, CancelDuringPbrEndsWithCodeSevenAndCleansUp)
{
    FQMAITestLayout Layout(QMAI_STAGED_RUNNER_PATH, QMAI_BLOCKING_PBR_PATH);
    // The real worker runs from the layout's folder here, so the staged parameter files are copied
    // into that folder's data, over any already there.
    for (const char* Name :
         {"gate_params.json", "p2_params.json", "stone_gate_params.json", "stone_params.json"})
        fs::copy_file(StagedRunnerData() / Name, Layout.RunnerDataDir() / Name,
                      fs::copy_options::overwrite_existing);
    FQMAIGeneratorState State;
    Layout.Configure(State);
    // Set after Configure, so that the staged runtime and the loaded OpenCV replace the paths it
    // filled in.
    State.OnnxRuntimePath = StagedOnnxRuntime().string();
    State.OpenCVPath = FQMAIModule::FindLoadedOpenCVCore();
    ASSERT_FALSE(State.OpenCVPath.empty());
    QMAIGenerationRequest Request;
    Request.MaterialType = "wood";
    Request.SourcePath = WriteTestPng(Layout.Root() / "photo.png", 32);

    std::future<QMAIWorkerResult> Result =
        std::async(std::launch::async, [&] { return RunQMAIGeneration(State, Request); });
    // A mapped library is early enough for the cancel: the blocking library remembers a request,
    // so a pbr call that starts after it returns at once.
    ASSERT_TRUE(WaitForMapping(Layout.RunnerPath(), Layout.LibraryPath(), 20000));
    FString EventName;
    {
        // The lock keeps the event alive while it is set and its name is copied; by the time the
        // name is checked below, the run has already disposed of it.
        std::lock_guard Lock(State.Mutex);
        State.bCancelRequested = true;
        ASSERT_NE(State.CancelEvent, nullptr);
        State.CancelEvent->Set();
        EventName = State.CancelEvent->GetPosixName();
    }
    // Shorter than the 60 s after which the blocking library gives up by itself, so a lost cancel
    // shows here as a timeout. The future's destructor then still waits for the run to end.
    ASSERT_EQ(Result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const QMAIWorkerResult Value = Result.get();
    EXPECT_EQ(Value.Code, 7) << Value.Detail;
    EXPECT_EQ(Value.Message, "已取消");
    EXPECT_TRUE(FQMAITestLayout::List(fs::path(Layout.CacheRoot()) / Value.Key).empty());
    // The POSIX form of the event name: a leading slash, and an underscore for the backslash after
    // "Local".
    const std::string Prefix =
        "/Local_QMAI_Cancel_" + std::to_string(FPlatformProcess::GetCurrentProcessId()) + "_";
    EXPECT_EQ(EventName.compare(0, Prefix.size(), Prefix), 0);
    // Nothing of that name may remain, or every cancelled run would leave a semaphore on the
    // system.
    EXPECT_TRUE(FPlatformNamedEvent::FindByPrefix(EventName).empty());
}

TEST(QMAIRealRunner, GenerationsWithTheStagedLibrary)
{
    FQMAITestLayout Scratch;
    FQMAIGeneratorState State;
    ConfigureStaged(State, Scratch.Root() / "Cache/Orvai");
    const std::string Photo = WriteTestPng(Scratch.Root() / "wood.png", 128);

    struct FCase
    {
        const char* Material;
        // Sends the same photo as bytes with an empty SourcePath, the second way in which a
        // request can carry its image.
        bool bFromPngBytes;
    };
    for (const FCase& Case : {FCase{"wood", false}, FCase{"stone", false}, FCase{"other", true}})
    {
        SCOPED_TRACE(Case.Material);
        QMAIGenerationRequest Request;
        Request.MaterialType = Case.Material;
        Request.ThreadCount = 2;
        if (Case.bFromPngBytes)
        {
            const std::string Bytes = ReadFile(Photo);
            Request.PngBytes.assign(Bytes.begin(), Bytes.end());
        }
        else
            Request.SourcePath = Photo;
        const QMAIWorkerResult Result = RunQMAIGeneration(State, Request);
        ASSERT_EQ(Result.Code, 0) << Result.Detail;
        const fs::path Run = fs::path(Result.NormalPath).parent_path();
        // The material differs from case to case and so does the key folder, which makes each run
        // the first one under its key, although all three share one cache root.
        EXPECT_EQ(Run.filename(), "1");
        EXPECT_TRUE(IsCompleteCacheEntry(Run.string()));
        // The returned route text has to be the published file's content byte for byte.
        EXPECT_EQ(ReadFile(Run / "qmai_route.json"), Result.RouteText);
        // The worker fingerprints the same parameter bytes the key ends with.
        EXPECT_EQ(JsonString(Result.RouteText, "algo_version"), Result.Key.substr(Result.Key.size() - 8));
        // The numbered run stands alone, so the work folder was moved into place and not copied.
        EXPECT_EQ(FQMAITestLayout::List(Run.parent_path()), std::vector<std::string>{"1"});
    }
}

TEST(QMAIRealRunner, CorruptPngLeavesNothingInTheCache)
{
    FQMAITestLayout Scratch;
    FQMAIGeneratorState State;
    const fs::path CacheRoot = Scratch.Root() / "Cache/Orvai";
    ConfigureStaged(State, CacheRoot);
    // A PNG signature followed by bytes that are no chunk stream.
    const std::string Broken = "\x89PNG\r\n\x1a\n" + std::string(200, '\x5a');
    const fs::path Path = Scratch.Root() / "broken.png";
    // The file exists and starts like a PNG, so a check for presence or signature alone would let
    // it through; the failure has to come from decoding it.
    WriteFile(Path, Broken);
    QMAIGenerationRequest Request;
    Request.MaterialType = "wood";
    Request.ThreadCount = 2;
    Request.SourcePath = Path.string();
    const QMAIWorkerResult Result = RunQMAIGeneration(State, Request);
    EXPECT_EQ(Result.Code, 3) << Result.Detail;
    EXPECT_EQ(Result.Message, "无法读取基础色贴图");
    // The fixed message is for the user; the detail has to name the file that could not be read.
    EXPECT_NE(Result.Detail.find(Path.string()), std::string::npos) << Result.Detail;
    // The key is filled in even though the run failed, which is what lets the next check look for
    // the exact folder.
    EXPECT_EQ(Result.Key.size(), 39u);
    // Not even an empty key folder may stay behind after a failed first run.
    EXPECT_FALSE(fs::exists(CacheRoot / Result.Key));
    EXPECT_TRUE(FQMAITestLayout::List(CacheRoot).empty());
}
