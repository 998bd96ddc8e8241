// Periodic (wrap-around) Gaussian blur of double images: direct for small radii, DFT for large.
#pragma once
#include <opencv2/core/mat.hpp>

#include <vector>

namespace QMAIRunner
{
// The 2r + 1 normalised weights for sigma S, r = ceil(4 S).
std::vector<double> WoodGaussianWeights(double Sigma);

// The periodic Gaussian blur of a CV_64FC1 image; radius above 100 takes the DFT route.
cv::Mat WoodGaussianBlur(const cv::Mat& Image, double Sigma);

// The two routes, for comparison; both give the same periodic convolution up to rounding.
cv::Mat WoodGaussianBlurDirect(const cv::Mat& Image, double Sigma);
cv::Mat WoodGaussianBlurDft(const cv::Mat& Image, double Sigma);
} // namespace QMAIRunner
