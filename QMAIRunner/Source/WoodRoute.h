// The wood route: runs for every material; gates and refines "wood", then writes the route report.
#pragma once
#include "CancelWatch.h"

#include <filesystem>
#include <string>

namespace QMAIRunner
{
struct FWoodParams;

// A report that another route replaces carries "complete":false, so that a folder left by a run
// that stopped in between never reads as a finished one.
enum class EWoodReportForm
{
    Final,
    Provisional,
};

// Main thread, after the cancel watcher has been joined. Sets OpenCV's thread count to Threads.
// Throws ReadError (albedo), Cancelled, or std::runtime_error (map or report writing); writes
// "qmai_route.json" unless it throws.
void RouteWood(const std::filesystem::path& OutputDir, const FWoodParams& P, const std::string& DumpPath,
               const std::string& MaterialType, int Threads, double LibrarySeconds,
               const FCancelCheckFn& CancelCheck, EWoodReportForm Form = EWoodReportForm::Final);
} // namespace QMAIRunner
