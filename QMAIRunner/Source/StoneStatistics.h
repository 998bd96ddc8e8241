// Summation, moments, quantiles and the Otsu threshold of the stone routing, in fixed orders of
// operation so that decisions near thresholds repeat exactly. Pure functions, any thread.
#pragma once
#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <vector>

namespace QMAIRunner
{
// Blocked pairwise sum: below 8 values in order from -0.0, up to 128 values in eight lanes,
// above that split at (n / 16) * 8.
double PairwiseSum(const double* Values, size_t Count);
double PairwiseSum(const std::vector<double>& Values);

// Pairwise sum / n, and the population standard deviation around that mean.
double Mean(const std::vector<double>& Values);
double StdDev(const std::vector<double>& Values);

// The elements of a one-channel double map in row order.
std::vector<double> MapValues(const cv::Mat& Map);
double Mean(const cv::Mat& Map);
double StdDev(const cv::Mat& Map);

// Interpolating quantile of the sorted values; 0 for no values.
double SortedQuantile(std::vector<double> Values, double Q);
double SortedQuantile(const cv::Mat& Map, double Q);

// Otsu threshold over 256 bins from 0 to the largest value; 0 when that value is <= 0. NaN
// values are skipped and bin indices clamped to 0..255. Throws ReadError for no values.
double OtsuThreshold(const std::vector<double>& Values);
double OtsuThreshold(const cv::Mat& Map);
} // namespace QMAIRunner
