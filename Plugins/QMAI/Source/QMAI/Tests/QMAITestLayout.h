// A plugin-shaped folder for one test: the runner (a copy of the fake worker, or a given program)
// in ThirdParty/QMAIRunner/Linux with its data/ beside, a library folder with data/version.json,
// runtime files and a cache root. Removed with everything in it at the end of the test.
#pragma once
#include "QMAIGenerationWorker.h"
#include "TempFolder.h"

#include <filesystem>
#include <string>
#include <vector>

class FQMAITestLayout
{
public:
    // Runner: the program copied into place (default: the fake worker). Library: the map library
    // copied beside data/version.json (default: a placeholder file).
    explicit FQMAITestLayout(const std::string& Runner = QMAI_FAKE_RUNNER_PATH,
                             const std::string& Library = "");

    const std::filesystem::path& Root() const { return RootDir; }
    std::string RunnerPath() const;
    std::string LibraryPath() const;
    std::string OnnxRuntimePath() const;
    std::string OpenCVPath() const;
    std::string CacheRoot() const;
    std::filesystem::path RunnerDataDir() const;

    // Copies the five paths into State.
    void Configure(FQMAIGeneratorState& State) const;
    // The fake worker's plan and what it recorded ("" when it never ran).
    void WritePlan(const std::string& Plan) const;
    std::string ReadRecord() const;
    // The plan of a run that writes all six outputs and a valid route report, then succeeds.
    static std::string SuccessPlan();
    static std::string ValidRouteReport();

    // Folder entries (names only, sorted); empty for a missing folder.
    static std::vector<std::string> List(const std::filesystem::path& Folder);

private:
    FTempFolder Folder{"qmai-test"};
    std::filesystem::path RootDir = Folder.Dir();
};

void WriteFile(const std::filesystem::path& Path, const std::string& Bytes);
std::string ReadFile(const std::filesystem::path& Path);
// A small image file (PNG) with the given side, a diagonal grain pattern.
std::string WriteTestPng(const std::filesystem::path& Path, int Side);
