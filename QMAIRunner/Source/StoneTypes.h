// Records shared by the stone routing steps: parameters, block partitions, closure results.
#pragma once
#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace StoneRouting
{
// One gate threshold: "min" passes above the value, "max" below it (both strictly).
struct Threshold
{
    std::string feature;
    bool is_min = true;
    double value = 0;
};

// Read-only after LoadStoneParams; shared by the stone steps.
struct Params
{
    std::string fingerprint; // 8 lower-case hex digits of the two parameter files' SHA-256
    std::vector<Threshold> thresholds;
    double g = 0;
    double lambda_ai_low = 0;
    double bevel_width_2k = 0;
    double seam_halfwidth_2k = 0;
    double shape_smoothing_2k = 0;
    double a_max = 0;
};

// Rows r0..r1-1 and columns c0..c1-1 of a frame; r1 and c1 may pass the frame's edge and wrap.
struct Rect
{
    int32_t r0 = 0;
    int32_t r1 = 0;
    int32_t c0 = 0;
    int32_t c1 = 0;
    bool operator==(const Rect&) const = default;
};

using FeatureMap = std::map<std::string, double>;

// One block partition of the analysis luma, for one seam polarity and orientation.
struct Candidate
{
    bool polarity = true;   // true: seams darker than the blocks ("dark")
    bool transpose = false; // analysed on the transposed luma (courses run vertically)
    int32_t rows = 0;       // analysis frame, after transposition
    int32_t cols = 0;
    std::vector<Rect> rects;
    FeatureMap features;
    double score = 0;
};

// The outcome of one closure test; maps in picture orientation.
struct Closure
{
    cv::Mat mask;      // CV_8U, 1 on seam pixels
    cv::Mat labels;    // CV_32S, component of every non-seam pixel, 0 on seams
    cv::Mat projected; // CV_32S, 1-based index of the covering rect, 0 when none
    bool passed = false;
    std::vector<double> dominant_fractions;
    int32_t cross_component_count = 0;
    int32_t uncovered_nonseam_pixels = 0;
    int32_t actual_components = 0;
    int32_t seam_pixels = 0;
    std::vector<Rect> rects;
};

// A stone step gives up: the route becomes "AI" with this reason. Not a std::exception, so that
// handlers for standard errors never take it for a failure of the run.
struct Fallback
{
    std::string Reason;
};
} // namespace StoneRouting
