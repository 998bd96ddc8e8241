// The "P2" refinement of wood maps: a height from the albedo's luminance smoothed along the grain,
// soft-clipped, and normals scaled to a target mean tilt.
#pragma once
#include "CancelWatch.h"
#include "StageTimings.h"

#include <opencv2/core/mat.hpp>

#include <filesystem>
#include <string>

namespace QMAIRunner
{
struct FWoodParams;

// The refinement gives up and the library's maps stay; thrown before anything is written.
struct FWoodFallback
{
    std::string Reason;
};

// Full-size images of the layer stage (all CV_64FC1).
struct FWoodLayers
{
    cv::Mat L;
    cv::Mat Base;
    cv::Mat GrainX; // ux: unit vector along the grain
    cv::Mat GrainY; // uy
};

// The luminance, grain direction and base layer of an R, G, B albedo. SizeFactor is
// max(W, H) / 2048, the factor on every blur radius.
FWoodLayers ComputeWoodLayers(const cv::Mat& RoutingAlbedo, double SizeFactor);

cv::Mat SmoothAlongGrain(const cv::Mat& Image, const cv::Mat& GrainX, const cv::Mat& GrainY, double Sigma,
                         double Step, const FCancelCheckFn& CancelCheck);

double Skewness(const cv::Mat& Image);

// +1, or -1 when the skewness passes flip_skew and enough of the up-to-4x4 tiles skew positive.
int GrainPolarity(const cv::Mat& S, const FWoodParams& P);

// Central differences with wrap-around neighbours: sx = (H[x-1] - H[x+1]) / 2, sy = (H[y+1] - H[y-1]) / 2.
void WrapSlopes(const cv::Mat& H, cv::Mat& OutSx, cv::Mat& OutSy);

// Mean horizontal length of the unit normals for scale A, measured on a grid of 1024 on the longer side.
double MeanTilt(double A, const cv::Mat& Sx, const cv::Mat& Sy, const FCancelCheckFn& CancelCheck);

// The scale whose mean tilt is within tilt_tolerance of T. Throws FWoodFallback.
double FindNormalScale(const cv::Mat& Sx, const cv::Mat& Sy, const FWoodParams& P,
                       const FCancelCheckFn& CancelCheck);

// Linearly interpolated quantile Q of the values of Image.
double WoodQuantile(const cv::Mat& Image, double Q);

// Rewrites "normal.png" and "height.png" in OutputDir and adds its stage timings. Throws FWoodFallback,
// Cancelled, or the errors of WriteRgbPng.
void RefineP2(const cv::Mat& RoutingAlbedo, const FWoodParams& P, const std::filesystem::path& OutputDir,
              const FCancelCheckFn& CancelCheck, FStageTimings& Timings);
} // namespace QMAIRunner
