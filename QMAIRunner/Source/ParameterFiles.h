// Whole-file reads, the parameter fingerprint and the nesting check that both routes' parameter
// loaders and the map readers share.
#pragma once
#include <filesystem>
#include <string>

namespace QMAIRunner
{
// First 4 bytes of SHA-256(First + Second) as 8 lower-case hex digits. Throws LoadError.
std::string ParamsFingerprint(const std::string& First, const std::string& Second);

// The parameter files are at most three levels deep; OpenCV's JSON reader recurses once per
// level without a limit of its own, so deeper text is refused before it is handed over.
constexpr int MaxParameterNesting = 64;

// True when no array or object of the JSON text (strings skipped) is nested deeper than MaxDepth.
bool IsJsonNestingWithin(const std::string& Text, int MaxDepth = MaxParameterNesting);

// The file's bytes; throws LoadError "Cannot open <path>" when it cannot be opened or read.
std::string ReadWholeFile(const std::filesystem::path& Path);
} // namespace QMAIRunner
