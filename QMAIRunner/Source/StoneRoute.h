// The stone route: runs after the wood pass for "stone", reshapes the normal and height maps
// when a trustworthy block partition is found, and replaces the route report with its own.
#pragma once
#include "CancelWatch.h"
#include "RunnerMain.h"

#include <filesystem>
#include <string>

namespace QMAIRunner
{
struct FStoneParams;

// Main thread, after the wood route. Sets OpenCV's thread count and turns OpenCL off. Throws
// ReadError, LoadError, Cancelled or std::runtime_error; writes "qmai_route.json" unless it throws.
void RouteStone(const std::filesystem::path& OutputDir, const FStoneParams& P, const std::string& DumpPath,
                int Threads, double LibrarySeconds, const FCancelCheckFn& CancelCheck);

// The program's stone hook: loads the parameters once and routes with them.
FStoneRouting MakeStoneRouting();
} // namespace QMAIRunner
