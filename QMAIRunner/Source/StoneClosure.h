// The stone gate and the closure test of a block partition: the seams near the block borders
// must close every block into a region of its own, at analysis size and at full size.
// Main thread of the worker.
#pragma once
#include "StoneTypes.h"

#include <opencv2/core/mat.hpp>

#include <string>
#include <vector>

namespace QMAIRunner
{
// The names of the thresholds the features fail, in threshold order; equality and NaN fail.
std::vector<std::string> ApplyStoneGate(const FFeatureMap& Features, const FStoneParams& P);

// Throws ReadError "stone_invalid_block_count" or "stone_invalid_block_extent".
void CheckRects(const std::vector<FBlockRect>& Rects, int Rows, int Cols);

// 4-connected components of a CV_8UC1 non-seam mask, joined across the image edges; 0 on seams,
// others numbered in raster order of each merged component's first pixel.
cv::Mat WrapComponents(const cv::Mat& NonSeamMask);

// Seams (response above its Otsu threshold within X of a rect border), closed with radius A,
// must leave every rect filled >= 95 % by one component that no other rect shares.
FStoneClosure TestClosure(const cv::Mat& R, const std::vector<FBlockRect>& Rects, double X, int A);

// The closure test on the analysis RGB of the chosen candidate; maps in picture orientation.
FStoneClosure AnalysisClosure(const cv::Mat& AnalysisRgb, const FStoneCandidate& C, const FStoneParams& P);

// The candidate's seams re-found near their projections in the full-size 8-bit R-G-B albedo and
// tested again. Throws FStoneFallback "native_empty_course" or "not_closed".
FStoneClosure NativeClosure(const cv::Mat& AlbedoRgb, const FStoneCandidate& C, const FStoneParams& P);

// With a non-empty DumpPath: the mask, labels and projected maps as raw little-endian rows at
// DumpPath + Suffix + "_mask.u8", "_labels.i32", "_projected.i32".
void WriteRawMaps(const std::string& DumpPath, const std::string& Suffix, const FStoneClosure& Record);
} // namespace QMAIRunner
