// Wood routing parameters, their fingerprint and the whole-file reader the routes share.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

namespace WoodRouting
{
// Read-only after LoadWoodParams; shared by the routes.
struct Params
{
    std::string algo_version; // 8 lower-case hex digits of the parameter files' SHA-256
    double blue_max = 0;
    double fine_min = 0;
    double persistence_max = 0;
    double T = 0;
    double c = 0;
    double k = 0;
    double flip_skew = 0;
    double flip_tile_share = 0;
    double a_max = 0;
    double along_step = 0;
    double tilt_tolerance = 0;
};

// Reads "gate_params.json" and "p2_params.json" from DataDir. Throws LoadError, or the JSON
// reader's exception for malformed JSON.
std::shared_ptr<const Params> LoadWoodParams(const std::filesystem::path& DataDir);

// The same from the two files' bytes.
std::shared_ptr<const Params> ParseWoodParams(const std::string& GateBytes, const std::string& P2Bytes);

// First 4 bytes of SHA-256(First + Second) as 8 lower-case hex digits. Throws LoadError.
std::string ParamsFingerprint(const std::string& First, const std::string& Second);

// The parameter files are at most three levels deep; OpenCV's JSON reader recurses once per
// level without a limit of its own, so deeper text is refused before it is handed over.
constexpr int MaxParameterNesting = 64;

// True when no array or object of the JSON text (strings skipped) is nested deeper than MaxDepth.
bool IsJsonNestingWithin(const std::string& Text, int MaxDepth = MaxParameterNesting);

// The file's bytes; throws LoadError "Cannot open <path>" when it cannot be opened or read.
std::string ReadWholeFile(const std::filesystem::path& Path);
} // namespace WoodRouting
