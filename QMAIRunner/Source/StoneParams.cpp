// Stone parameter files: whole-file reads, fingerprint, schema, thresholds and ranges.
#include "StoneParams.h"

#include "ParameterFiles.h"
#include "RunnerErrors.h"

#include <opencv2/core.hpp>

#include <array>
#include <cmath>

namespace QMAIRunner
{
namespace
{
// Turns two JSON files into one read-only set of thresholds and shape constants, or throws. Both
// files are read whole first, so the fingerprint and the parser work on the same bytes. The checks
// run from the outside in: nesting, versions and list length, then each threshold, then the
// numeric ranges, and the object is handed out only after the last of them. The list below fixes
// the name expected at each position, so reordering it without the file makes loading fail.
constexpr std::array<const char*, 9> ThresholdFeatures = {
    "block_count",      "block_count",  "area_cv", "rectangularity_q10", "aspect_q10",
    "edge_support_q10", "edge_rms_q90", "signal",  "ai_evidence_q10"};

double ReadNumber(const cv::FileNode& Node)
{
    if (!Node.isInt() && !Node.isReal())
        throw LoadError("Invalid stone numeric parameter");
    // An integer node is read as int and then widened. A missing key or a string is neither kind
    // and was refused above.
    const double Value =
        Node.isInt() ? static_cast<double>(static_cast<int>(Node)) : static_cast<double>(Node);
    if (!std::isfinite(Value))
        throw LoadError("Invalid stone numeric parameter");
    return Value;
}

bool IsText(const cv::FileNode& Node, const char* Expected)
{
    return Node.isString() && static_cast<std::string>(Node) == Expected;
}

cv::FileStorage OpenJson(const std::string& Bytes)
{
    return cv::FileStorage(Bytes,
                           cv::FileStorage::READ | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_JSON);
}
} // namespace

std::shared_ptr<const FStoneParams> LoadStoneParams(const std::filesystem::path& DataDir)
{
    const std::string GateBytes = ReadWholeFile(DataDir / "stone_gate_params.json");
    const std::string ShapeBytes = ReadWholeFile(DataDir / "stone_params.json");
    return ParseStoneParams(GateBytes, ShapeBytes);
}

std::shared_ptr<const FStoneParams> ParseStoneParams(const std::string& GateBytes,
                                                     const std::string& ShapeBytes)
{
    auto Result = std::make_shared<FStoneParams>();
    Result->Fingerprint = ParamsFingerprint(GateBytes, ShapeBytes);
    // Nesting is checked on the raw text because the parser must not start on input that is too
    // deep.
    if (!IsJsonNestingWithin(GateBytes) || !IsJsonNestingWithin(ShapeBytes))
        throw LoadError("Invalid stone parameter schema");

    const cv::FileStorage Gate = OpenJson(GateBytes);
    const cv::FileStorage Shape = OpenJson(ShapeBytes);
    const cv::FileNode Thresholds = Gate["thresholds"];
    // The list length must match exactly, since the loop below pairs entries and names by index.
    if (!IsText(Gate["version"], "M5c-r2") || !Thresholds.isSeq() ||
        Thresholds.size() != ThresholdFeatures.size() || !IsText(Shape["version"], "M5c-r3-final"))
        throw LoadError("Invalid stone parameter schema");

    for (size_t Index = 0; Index < ThresholdFeatures.size(); ++Index)
    {
        const cv::FileNode Entry = Thresholds[static_cast<int>(Index)];
        const cv::FileNode Direction = Entry["direction"];
        // The name block_count fills the first two places, so the direction has to come from the
        // entry itself. Any text other than min or max is refused.
        const bool bMin = IsText(Direction, "min");
        if (!IsText(Entry["feature"], ThresholdFeatures[Index]) || (!bMin && !IsText(Direction, "max")))
            throw LoadError("Invalid stone threshold");
        Result->Thresholds.push_back({ThresholdFeatures[Index], bMin, ReadNumber(Entry["value"])});
    }

    FStoneParams& P = *Result;
    P.G = ReadNumber(Shape["g"]);
    P.LambdaAiLow = ReadNumber(Shape["lambda_ai_low"]);
    P.BevelWidth2k = ReadNumber(Shape["bevel_width_2k"]);
    P.SeamHalfwidth2k = ReadNumber(Shape["seam_halfwidth_2k"]);
    P.ShapeSmoothing2k = ReadNumber(Shape["shape_smoothing_2k"]);
    P.AMax = ReadNumber(Shape["a_max"]);
    // LambdaAiLow may be zero, which just removes the per-block height offset in PrepareShape.
    // BevelWidth2k is a divisor there, so zero must not pass.
    const bool bInRange = P.G > 0 && P.LambdaAiLow >= 0 && P.BevelWidth2k > 0 && P.SeamHalfwidth2k > 0 &&
                          P.ShapeSmoothing2k > 0 && P.AMax > 0;
    if (!bInRange)
        throw LoadError("Invalid stone shape parameters");
    return Result;
}
} // namespace QMAIRunner
