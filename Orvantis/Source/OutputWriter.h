// PNG encoding, debug dumps and the all-or-none commit of a call's five output files.
#pragma once
#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Orvantis
{
struct OutputFile
{
    std::string Name; // no folder
    std::vector<uint8_t> Bytes;
};

// One call's view of its output folder; lives for the commit.
struct FOutputFolderState
{
    std::filesystem::path Folder;
    std::vector<std::filesystem::path> CreatedFolders; // outermost first
    std::vector<std::filesystem::path> TemporaryPaths;
    std::vector<std::filesystem::path> FinalPaths;
    // Per moved output: the temporary path now holds the file it replaced, restored on rollback.
    std::vector<bool> ReplacedEarlier;
    // Where an earlier run's route report waits while the new maps go in; empty when there was none.
    std::filesystem::path SetAsideReport;
};

// The worker's route report of an earlier run in the same folder describes maps this call
// replaces, so the commit takes it out of the way: a folder then never holds new maps beside an
// old report, whenever the process stops.
inline constexpr const char* RouteReportName = "qmai_route.json";

// zlib level 1; raises Failure(OutputFailure, "PNG 编码失败"). Touches no shared state.
std::vector<uint8_t> EncodePng(const cv::Mat& Image);

// Raises Failure(OutputFailure, "调试输出写入失败"); the folder is not created.
void WriteDebugDump(const std::filesystem::path& Folder, const std::string& Name, const void* Data,
                    size_t Length);

// Creates the missing folders (recorded for the clean-up); raises Failure(OutputFailure).
void PrepareOutputFolder(FOutputFolderState& State);

// Undoes a failed or cancelled commit after Moved outputs were moved into place; never fails.
void RemovePartialOutputs(FOutputFolderState& State, size_t Moved);

// Writes every file to "<name>.tmp-<pid>-<tid>", checks the cancel flag, sets an earlier route
// report aside, then moves them into place in order. Leaves all of them in place (and the earlier
// report removed) or none (earlier files it replaced and the report are put back).
// BeforeMove, when given, sees the folder before move I of Files.size() and once more, with
// I == Files.size(), after the last move: the states a process killed there would leave.
void CommitOutputs(FOutputFolderState& State, const std::vector<OutputFile>& Files,
                   const std::function<void(size_t I)>& BeforeMove = {});

// ".tmp-" + process id + "-" + calling thread id.
std::string TemporarySuffix();
} // namespace Orvantis
