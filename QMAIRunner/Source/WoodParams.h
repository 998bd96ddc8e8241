// Wood routing parameters (the shared file helpers are in ParameterFiles.h).
#pragma once
#include <filesystem>
#include <memory>
#include <string>

namespace QMAIRunner
{
// Read-only after LoadWoodParams; shared by the routes.
struct FWoodParams
{
    std::string AlgoVersion; // 8 lower-case hex digits of the parameter files' SHA-256
    double BlueMax = 0;
    double FineMin = 0;
    double PersistenceMax = 0;
    double T = 0;
    double C = 0;
    double K = 0;
    double FlipSkew = 0;
    double FlipTileShare = 0;
    double AMax = 0;
    double AlongStep = 0;
    double TiltTolerance = 0;
};

// Reads "gate_params.json" and "p2_params.json" from DataDir. Throws LoadError, or the JSON
// reader's exception for malformed JSON.
std::shared_ptr<const FWoodParams> LoadWoodParams(const std::filesystem::path& DataDir);

// The same from the two files' bytes.
std::shared_ptr<const FWoodParams> ParseWoodParams(const std::string& GateBytes, const std::string& P2Bytes);
} // namespace QMAIRunner
