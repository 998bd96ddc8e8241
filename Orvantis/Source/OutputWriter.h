// PNG encoding, debug dumps and the all-or-none commit of a call's five output files.
#pragma once
#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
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
};

// zlib level 1; raises Failure(OutputFailure, "PNG 编码失败"). Touches no shared state.
std::vector<uint8_t> EncodePng(const cv::Mat& Image);

// Raises Failure(OutputFailure, "调试输出写入失败"); the folder is not created.
void WriteDebugDump(const std::filesystem::path& Folder, const std::string& Name, const void* Data,
                    size_t Length);

// Creates the missing folders (recorded for the clean-up); raises Failure(OutputFailure).
void PrepareOutputFolder(FOutputFolderState& State);

// Undoes a failed or cancelled commit after Moved outputs were moved into place; never fails.
void RemovePartialOutputs(FOutputFolderState& State, size_t Moved);

// Writes every file to "<name>.tmp-<pid>-<tid>", checks the cancel flag, then moves them into place
// in order. Leaves all of them in place or none (earlier files it replaced are put back).
void CommitOutputs(FOutputFolderState& State, const std::vector<OutputFile>& Files);

// ".tmp-" + process id + "-" + calling thread id.
std::string TemporarySuffix();
} // namespace Orvantis
