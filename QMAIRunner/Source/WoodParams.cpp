// Wood parameter files: fingerprint, nesting and checks of every read value.
#include "WoodParams.h"

#include "ParameterFiles.h"
#include "RunnerErrors.h"

#include <opencv2/core.hpp>

#include <cmath>

namespace QMAIRunner
{
namespace
{
// Turns the bytes of two JSON files into one checked, immutable parameter record. LoadWoodParams
// only reads the files; ParseWoodParams fingerprints the bytes, checks nesting before parsing, and
// passes each number through ReadNumber, so a record is returned only when all checks hold.
double ReadNumber(const cv::FileNode& Node)
{
    // A missing key yields an empty node, which is neither type and is therefore rejected here as
    // well.
    if (!Node.isInt() && !Node.isReal())
        throw LoadError("Invalid numeric parameter");
    const double Value =
        Node.isInt() ? static_cast<double>(static_cast<int>(Node)) : static_cast<double>(Node);
    if (!std::isfinite(Value))
        throw LoadError("Invalid numeric parameter");
    return Value;
}

cv::FileStorage OpenJson(const std::string& Bytes)
{
    // With MEMORY the string is the JSON text itself, not a file name.
    return cv::FileStorage(Bytes,
                           cv::FileStorage::READ | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_JSON);
}
} // namespace

std::shared_ptr<const FWoodParams> LoadWoodParams(const std::filesystem::path& DataDir)
{
    const std::string GateBytes = ReadWholeFile(DataDir / "gate_params.json");
    const std::string P2Bytes = ReadWholeFile(DataDir / "p2_params.json");
    return ParseWoodParams(GateBytes, P2Bytes);
}

std::shared_ptr<const FWoodParams> ParseWoodParams(const std::string& GateBytes, const std::string& P2Bytes)
{
    auto Result = std::make_shared<FWoodParams>();
    Result->AlgoVersion = ParamsFingerprint(GateBytes, P2Bytes);
    if (!IsJsonNestingWithin(GateBytes))
        throw LoadError("Invalid gate_params.json");
    if (!IsJsonNestingWithin(P2Bytes))
        throw LoadError("Invalid p2_params.json");

    cv::FileStorage Gate = OpenJson(GateBytes);
    cv::FileStorage P2 = OpenJson(P2Bytes);

    const cv::FileNode Routing = Gate["routing"];
    Result->BlueMax = ReadNumber(Routing["blue_max"]);
    Result->FineMin = ReadNumber(Routing["fine_min"]);
    Result->PersistenceMax = ReadNumber(Routing["persistence_max"]);

    const cv::FileNode Version = Gate["version"];
    // A missing or non-string version becomes empty text and fails the list below.
    const std::string VersionText = Version.isString() ? static_cast<std::string>(Version) : std::string();
    if (VersionText != "M5a-r1" && VersionText != "M5b-r2" && VersionText != "M5b-r3")
        throw LoadError("Invalid gate_params.json");

    Result->T = ReadNumber(P2["T"]);
    Result->C = ReadNumber(P2["c"]);
    Result->K = ReadNumber(P2["k"]);
    Result->FlipSkew = ReadNumber(P2["flip_skew"]);
    Result->FlipTileShare = ReadNumber(P2["flip_tile_share"]);
    Result->AMax = ReadNumber(P2["a_max"]);
    Result->AlongStep = ReadNumber(P2["along_step"]);
    Result->TiltTolerance = ReadNumber(P2["tilt_tolerance"]);

    const FWoodParams& P = *Result;
    // T is a mean length of the x, y part of unit normals, hence strictly between 0 and 1. C and
    // AlongStep are divisors in the refinement. K and FlipSkew may be any finite number.
    const bool bValid = P.T > 0 && P.T < 1 && P.C > 0 && P.FlipTileShare >= 0 && P.FlipTileShare <= 1 &&
                        P.AMax > 0 && P.AlongStep > 0 && P.TiltTolerance > 0;
    if (!bValid)
        throw LoadError("Invalid p2_params.json");
    return Result;
}
} // namespace QMAIRunner
