// The analysis image, block candidates with their features and score, and the AI evidence
// measured on the AI height along the chosen candidate's seams. Main thread of the worker.
#pragma once
#include "CancelWatch.h"
#include "StoneTypes.h"

#include <opencv2/core/mat.hpp>

#include <vector>

namespace QMAIRunner
{
// The 8-bit R-G-B albedo as doubles in [0, 1], area-resized to at most 1024 on its longer side.
cv::Mat MakeAnalysisRgb(const cv::Mat& AlbedoRgb);

// The block partition of the luma L (transposed first when asked) for one seam polarity, with
// its twelve features and its score.
FStoneCandidate BuildCandidate(const cv::Mat& L, bool bDark, bool bTranspose);

// The four candidates (dark, dark transposed, light, light transposed), each after a cancel
// check, stably sorted by score, highest first.
std::vector<FStoneCandidate> BuildSortedCandidates(const cv::Mat& L, const FCancelCheckFn& CancelCheck);

// "ai_evidence_q10", "ai_support_q10" and "ai_signal" of the 8-bit AI height along C's seams.
FFeatureMap AiEvidence(const FStoneCandidate& C, const cv::Mat& AiHeight);
} // namespace QMAIRunner
