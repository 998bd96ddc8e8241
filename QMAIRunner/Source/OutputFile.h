// Whole-file writes that replace the final file only once the new bytes are complete.
#pragma once
#include <filesystem>
#include <string>

namespace QMAIRunner
{
// Writes Bytes to a temporary name beside Path and renames it over Path. Returns false (and
// leaves Path as it was, with no temporary file) when opening, writing, closing or renaming fails.
bool WriteFileReplacing(const std::filesystem::path& Path, const std::string& Bytes);
} // namespace QMAIRunner
