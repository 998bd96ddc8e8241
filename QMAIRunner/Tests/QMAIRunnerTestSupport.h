// Fixtures of the worker tests: the stand-in library, named cancel events,
// parameter files, in-process and child-process runs, and generated images.
#pragma once
#include "RoutingFixtures.h"
#include "RunnerMain.h"
#include "TempFolder.h"

#include <opencv2/core/mat.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace QMAITest
{
using namespace QMAIRunner;

// The stand-in library as the worker will load it (same path, so the same loaded copy).
class FStubPbr
{
public:
    FStubPbr(); // resets the recorded state
    static std::string Path();
    void SetResult(int Code, const std::string& Message) const;
    void SetMapsDir(const std::filesystem::path& Dir) const;
    void SetBlockUntilCancel(bool bEnabled) const;
    void SetOnEnter(void (*Hook)(void*), void* Context) const;
    int CallCount() const;
    int CancelRequestCount() const;
    std::vector<std::string> RecordedArguments() const;

private:
    void* Module;
};

// A uniquely named cancel event created for one test and unlinked after it.
class FTestCancelEvent
{
public:
    FTestCancelEvent();
    ~FTestCancelEvent();
    const std::string& EventName() const { return Name; } // "Local\..."
    void Set() const;
    bool IsSet() const; // leaves the event as it is

private:
    std::string Name;
    void* Semaphore;
};

extern const char* const DefaultGateJson;
extern const char* const DefaultP2Json;
// Thresholds that never block and refinement constants that converge on small images.
extern const char* const PermissiveGateJson;

void WriteTextFile(const std::filesystem::path& Path, const std::string& Text);
std::string ReadTextFile(const std::filesystem::path& Path);

// A runner layout under Root: Root/Runner/Linux/QMAIRunner (never executed) and Root/Runner/data
// with the given parameter files.
struct FRunnerLayout
{
    std::filesystem::path DataDir;
    FRunnerEnvironment Environment;
};
FRunnerLayout MakeRunnerLayout(const std::filesystem::path& Root,
                               const std::string& GateJson = PermissiveGateJson,
                               const std::string& P2Json = DefaultP2Json);

struct FRunOutput
{
    int ExitCode = -1;
    std::string Stdout;
};

// Runs RunnerMain in this process with its result line captured. Args exclude the program name.
FRunOutput RunInProcess(const std::vector<std::string>& Args, FRunnerEnvironment Environment);

// Starts Program with Args and extra environment entries ("NAME=value"); waits for it to end.
FRunOutput RunChildProcess(const std::string& Program, const std::vector<std::string>& Args,
                           const std::vector<std::string>& ExtraEnvironment = {});

// Writes an R, G, B (or single-channel) 8- or 16-bit image as PNG.
void WritePng(const std::filesystem::path& Path, const cv::Mat& RgbOrGray);

// Maps a library might write: albedo from Albedo, flat normal, grey roughness, 16-bit height.
void WriteLibraryMaps(const std::filesystem::path& Dir, const cv::Mat& Albedo);
} // namespace QMAITest
