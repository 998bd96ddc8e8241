// Records shared by the stone routing steps: parameters, block partitions, closure results.
#pragma once
#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace QMAIRunner
{
// One gate threshold: "min" passes above the value, "max" below it (both strictly).
struct FStoneThreshold
{
    std::string Feature;
    bool bMin = true;
    double Value = 0;
};

// Read-only after LoadStoneParams; shared by the stone steps.
struct FStoneParams
{
    std::string Fingerprint; // 8 lower-case hex digits of the two parameter files' SHA-256
    std::vector<FStoneThreshold> Thresholds;
    double G = 0;
    double LambdaAiLow = 0;
    double BevelWidth2k = 0;
    double SeamHalfwidth2k = 0;
    double ShapeSmoothing2k = 0;
    double AMax = 0;
};

// Rows r0..r1-1 and columns c0..c1-1 of a frame; r1 and c1 may pass the frame's edge and wrap.
struct FBlockRect
{
    int32_t R0 = 0;
    int32_t R1 = 0;
    int32_t C0 = 0;
    int32_t C1 = 0;
    bool operator==(const FBlockRect&) const = default;
};

using FFeatureMap = std::map<std::string, double>;

// One block partition of the analysis luma, for one seam polarity and orientation.
struct FStoneCandidate
{
    bool bDarkSeams = true;   // true: seams darker than the blocks ("dark")
    bool bTransposed = false; // analysed on the transposed luma (courses run vertically)
    int32_t Rows = 0;         // analysis frame, after transposition
    int32_t Cols = 0;
    std::vector<FBlockRect> Rects;
    FFeatureMap Features;
    double Score = 0;
};

// The outcome of one closure test; maps in picture orientation.
struct FStoneClosure
{
    cv::Mat Mask;      // CV_8U, 1 on seam pixels
    cv::Mat Labels;    // CV_32S, component of every non-seam pixel, 0 on seams
    cv::Mat Projected; // CV_32S, 1-based index of the covering rect, 0 when none
    bool bPassed = false;
    std::vector<double> DominantFractions;
    int32_t CrossComponentCount = 0;
    int32_t UncoveredNonseamPixels = 0;
    int32_t ActualComponents = 0;
    int32_t SeamPixels = 0;
    std::vector<FBlockRect> Rects;
};

// A stone step gives up: the route becomes "AI" with this reason. Not a std::exception, so that
// handlers for standard errors never take it for a failure of the run.
struct FStoneFallback
{
    std::string Reason;
};
} // namespace QMAIRunner
