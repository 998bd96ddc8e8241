// Wrap-around image operations of the stone routing: map checks, blur, morphology, luma, the
// seam response and the Euclidean distance transform. Every neighbourhood wraps at the edges.
// Pure functions on the caller's thread; blur and morphology rows run on OpenCV's pool.
#pragma once
#include "CancelWatch.h"

#include <opencv2/core/mat.hpp>

#include <string>
#include <vector>

namespace QMAIRunner
{
enum class EMorphology
{
    Closing,
    Opening
};

// Throws ReadError "stone_invalid_dimensions: <Name>" unless Map is a non-empty 2-D map of Type
// within the size limits of the routing.
void CheckMapShape(const cv::Mat& Map, int Type, const std::string& Name);

// Separable Gaussian of radius max(1, ceil(4 sigma)) with wrap-around; CV_64FC1 or CV_64FC2. Rows
// run on OpenCV's thread pool.
cv::Mat PeriodicGaussianBlur(const cv::Mat& Map, double Sigma);

// One closing or opening with an elliptic element of 2 max(1, Radius) + 1, on a wrap-padded copy.
cv::Mat WrapMorphology(const cv::Mat& Map, EMorphology Operation, int Radius);

// Divides every element of a double map by Divisor (an exact division, not a reciprocal product).
void DivideInPlace(cv::Mat& Map, double Divisor);

// Rec. 709 luma of a CV_64FC3 map in R, G, B order.
cv::Mat Luma(const cv::Mat& Rgb);

// Dark polarity: closing minus L; light: L minus opening; clipped at 0 and blurred; optionally
// divided by its 0.995 quantile.
cv::Mat SeamResponse(const cv::Mat& L, bool bDark, int Radius, double Sigma, bool bNormalise);

// Distance of every pixel to the nearest non-zero pixel of a CV_8UC1 mask, wrapping around;
// 1e10 without any seam. Calls CancelCheck every 64 lines of each pass.
cv::Mat WrapDistanceTransform(const cv::Mat& Mask, const FCancelCheckFn& CancelCheck);

// D[j] = min over q of (j - q)^2 + F[q], by the lower envelope of parabolas.
std::vector<double> DistanceTransform1D(const std::vector<double>& F);
} // namespace QMAIRunner
