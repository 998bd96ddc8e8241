// Reshaping of the stone maps: a bevelled block height from the native partition, the AI
// normal's fine detail, and the tilt search that scales the block shape to the target tilt.
// Main thread of the worker.
#pragma once
#include "CancelWatch.h"
#include "StoneTypes.h"

#include <opencv2/core/mat.hpp>

#include <map>
#include <string>

namespace StoneRouting
{
// All maps at the albedo's full size, picture orientation.
struct Prepared
{
    cv::Mat shape;        // CV_64FC1, the smoothed bevelled block height S
    cv::Mat height;       // CV_64FC1, S plus the fine detail of the AI height
    cv::Mat shape_slopes; // CV_64FC2 (x, y) from S
    cv::Mat ai_detail;    // CV_64FC2 (x, y), the AI normal's slopes minus their blur
    double ai_tilt = 0;   // mean tilt of the AI normal map
    Closure native_closure;
};

struct Reshaped
{
    cv::Mat normal; // CV_8UC3 in B, G, R memory order, as WriteRgbPng takes it
    cv::Mat height; // CV_8UC1
    std::map<std::string, double> meta;
};

// Throws ReadError for inconsistent maps, Fallback when the shape is flat or the partition does
// not close at full size, Cancelled from CancelCheck.
Prepared PrepareShape(const cv::Mat& AlbedoRgb, const cv::Mat& AiNormalRgb, const cv::Mat& AiHeight,
                      const Candidate& C, const Params& P, const FCancelCheckFn& CancelCheck);

// Per pixel the (x, y) of the unit normal of S * shape slopes + AI detail.
cv::Mat NormalXYAtScale(const Prepared& Shape, double S);

// Pairwise mean of hypot(x, y), measured on at most 1024 pixels on the longer side.
double MeasureTilt(const cv::Mat& NormalXY);

// Finds the scale whose tilt is ai_tilt * g and encodes the new maps. Throws Fallback.
Reshaped SearchTilt(const Prepared& Shape, const Params& P, const FCancelCheckFn& CancelCheck);
} // namespace StoneRouting
