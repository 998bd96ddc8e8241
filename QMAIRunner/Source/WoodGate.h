// The wood gate: three features of the routing albedo and the names of those that block P2.
#pragma once

#include "CancelWatch.h"

#include <opencv2/core/mat.hpp>

#include <string>
#include <vector>

namespace QMAIRunner
{
struct FWoodParams;

struct FWoodGateFeatures
{
    double BlueFraction = 0;
    double Fine = 0;
    double Persistence = 0;
};

// The size whose longer side is 1024: each side rounded to nearest (ties to even), at least 1.
cv::Size LongerSide1024(cv::Size Size);

// Pairwise sum of single-precision values in blocks of eight (the gate's row-sum order).
float PairwiseSum(const float* Values, size_t Count);

// Measures the features on the albedo scaled to 1024 on its longer side. Calls CancelCheck once,
// between the colour/fine group and the persistence group.
FWoodGateFeatures MeasureWoodGate(const cv::Mat& RoutingAlbedo, const FCancelCheckFn& CancelCheck);

// "blue_fraction", "fine", "persistence" (in this order) for every feature past its threshold.
std::vector<std::string> BlockedByGate(const FWoodGateFeatures& Features, const FWoodParams& P);

std::vector<std::string> WoodGate(const cv::Mat& RoutingAlbedo, const FWoodParams& P,
                                  const FCancelCheckFn& CancelCheck);
} // namespace QMAIRunner
