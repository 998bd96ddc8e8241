// Reshaping of the stone maps: a bevelled block height from the native partition, the AI
// normal's fine detail, and the tilt search that scales the block shape to the target tilt.
// Main thread of the worker.
#pragma once
#include "CancelWatch.h"
#include "StoneTypes.h"

#include <opencv2/core/mat.hpp>

#include <map>
#include <string>

namespace QMAIRunner
{
// All maps at the albedo's full size, picture orientation.
struct FPreparedShape
{
    cv::Mat Shape;       // CV_64FC1, the smoothed bevelled block height S
    cv::Mat Height;      // CV_64FC1, S plus the fine detail of the AI height
    cv::Mat ShapeSlopes; // CV_64FC2 (x, y) from S
    cv::Mat AiDetail;    // CV_64FC2 (x, y), the AI normal's slopes minus their blur
    double AiTilt = 0;   // mean tilt of the AI normal map
    FStoneClosure NativeClosure;
};

struct FReshapedMaps
{
    cv::Mat Normal; // CV_8UC3 in B, G, R memory order, as WriteRgbPng takes it
    cv::Mat Height; // CV_8UC1
    std::map<std::string, double> Meta;
};

// Throws ReadError for inconsistent maps, FStoneFallback when the shape is flat or the partition does
// not close at full size, Cancelled from CancelCheck.
FPreparedShape PrepareShape(const cv::Mat& AlbedoRgb, const cv::Mat& AiNormalRgb, const cv::Mat& AiHeight,
                            const FStoneCandidate& C, const FStoneParams& P,
                            const FCancelCheckFn& CancelCheck);

// Per pixel the (x, y) of the unit normal of S * shape slopes + AI detail.
cv::Mat NormalXYAtScale(const FPreparedShape& Shape, double S);

// Pairwise mean of hypot(x, y), measured on at most 1024 pixels on the longer side.
double MeasureTilt(const cv::Mat& NormalXY);

// Finds the scale whose tilt is AiTilt * G and encodes the new maps. Throws FStoneFallback.
FReshapedMaps SearchTilt(const FPreparedShape& Shape, const FStoneParams& P,
                         const FCancelCheckFn& CancelCheck);
} // namespace QMAIRunner
