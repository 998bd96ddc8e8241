// One AI material request: component checks, cache key, work folder, the QMAIRunner child, the
// result line, output checks and publishing the numbered run folder. Runs on the generation thread.
#pragma once
#include "CoreTypes.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class FPlatformNamedEvent;
class FPlatformProcessJob;

struct QMAIGenerationRequest
{
    FString SourcePath;          // the user's image file; may be empty
    FString MaterialType;        // "wood", "stone" or "other"
    std::vector<uint8> PngBytes; // read-back base colour; empty when SourcePath is used
    int32 ThreadCount = 1;
};

struct QMAIWorkerResult
{
    int32 Code = 0;
    bool bCacheHit = false;
    FString Key;
    FString RouteText;
    FString Message;
    FString Detail;
    FString NormalPath;
    FString RoughnessPath;
    FString HeightPath;
    FString AlbedoPath;
};

// Shared by the generator and its generation threads; lives until the last of them lets go, and
// its job then ends any child still attached.
struct FQMAIGeneratorState
{
    FQMAIGeneratorState();
    ~FQMAIGeneratorState();

    FString RunnerPath;
    FString LibraryPath;
    FString OnnxRuntimePath;
    FString OpenCVPath;
    FString CacheRoot;

    std::mutex Mutex;
    std::condition_variable Condition;
    bool bBusy = false;
    bool bStopping = false;
    bool bKilled = false;
    std::atomic<bool> bCancelRequested{false};
    std::shared_ptr<FPlatformProcessJob> Job;
    // The cancel event of the run in progress, owned by LaunchQMAIRunner; guarded by Mutex.
    FPlatformNamedEvent* CancelEvent = nullptr;
};

struct FQMAILaunchRecord
{
    bool bStarted = false;
    uint32 ExitCode = 0;
    FString Output;
    FString ErrorText;
};

// How much of the child's output is kept: the last bytes, where the result line is.
constexpr size_t QMAIMaxChildOutputBytes = 65536;

QMAIWorkerResult RunQMAIGeneration(FQMAIGeneratorState& State, const QMAIGenerationRequest& Request);

// "(未配置)" for the first empty path, the first path that is no regular file, or empty.
FString FindMissingComponent(const FString& Runner, const FString& Library, const FString& OnnxRuntime,
                             const FString& OpenCV);
FQMAILaunchRecord LaunchQMAIRunner(FQMAIGeneratorState& State, const FString& MaterialType,
                                   const std::vector<FString>& PbrArguments);
// The argument list of the child, argv[0] (the runner path) first.
std::vector<FString> BuildQMAIRunnerArguments(const FQMAIGeneratorState& State, const FString& MaterialType,
                                              const FString& CancelEventName,
                                              const std::vector<FString>& PbrArguments);
// The Windows command-line form of one argument (kept for logs and a Windows build).
FString QuoteCommandLineArgument(const FString& Argument);
FString ComputeSha256Hex(const std::vector<uint8>& Bytes);
bool IsCompleteCacheEntry(const FString& Folder);
void SetResultMapPaths(QMAIWorkerResult& Result, const FString& Folder);
FString QMAIUserMessage(int32 Code, const FString& Detail);

struct FQMAIResultLine
{
    bool bValid = false;
    int32 Code = 0;
    FString Message;
};
// Reads the last "QMAI_RESULT " line of Output and checks it against the exit code.
FQMAIResultLine ParseQMAIResultLine(const FString& Output, uint32 ExitCode);

// The event names of this process: "Local\QMAI_Cancel_<pid>_<n>", n counting from 1.
FString MakeQMAICancelEventName(uint32 ProcessId, uint32 Counter);
// Process-wide counters for work-folder and event names; the reset is for tests.
struct FQMAIProcessCounters
{
    static uint32 NextWorkFolder();  // value before the increment
    static uint32 NextCancelEvent(); // value after the increment
    static void ResetForTests();
};
