// The worker's entry: options, preloads, parameters, library binding, cancel watch, pbr call,
// routing, and one result line whose code is the exit code.
#pragma once
#include "CancelWatch.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace QMAIRunner
{
// The stone route plugs in here; without it a "stone" request gets the wood pass only.
struct FStoneRouting
{
    // Loads the stone parameters from the data folder; a standard exception fails the run (code 4).
    std::function<void(const std::filesystem::path& DataDir)> LoadParams;
    // Runs after the wood pass and replaces its report; throws the worker exceptions (RunnerErrors.h).
    std::function<void(const std::filesystem::path& OutputDir, const std::string& DumpPath, int Threads,
                       double LibrarySeconds, const FCancelCheckFn& CancelCheck)>
        Route;
};

struct FRunnerEnvironment
{
    // Where the result line goes.
    int OutputFd = 1;
    // The program's own file path, empty when unknown; the data folder is "../data" beside its folder.
    std::function<std::string()> LocateProgram = ReadOwnProgramPath;
    FStoneRouting Stone;

    static std::string ReadOwnProgramPath();
};

// Main thread. Args[0] is the program's path. Returns the exit code, which equals the code of the
// single result line written to Env.OutputFd.
int RunnerMain(const std::vector<std::string>& Args, const FRunnerEnvironment& Env = {});
} // namespace QMAIRunner
