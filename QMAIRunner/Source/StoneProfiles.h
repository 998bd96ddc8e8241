// Profiles, peaks, seam-line statistics and small geometry of the stone routing; indices that
// leave a map or a profile wrap around. Pure functions, any thread.
#pragma once
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <vector>

namespace QMAIRunner
{
enum class ESeamOrientation
{
    Horizontal, // a seam along row a; positions are columns
    Vertical    // a seam along column a; positions are rows
};

struct FSeamStats
{
    double Support = 0;
    double Evidence = 0;
    double Rms = 0;
};

// Pairwise mean of every row of a one-channel double map.
std::vector<double> RowProfile(const cv::Mat& Map);

// Per column, the sequential mean over rows First..End-1 (taken modulo the row count).
std::vector<double> ColumnProfile(const cv::Mat& Map, int First, int End);

// The highest index of every run above the profile's Otsu threshold, runs wrapping around the
// end; ascending. Throws ReadError for an empty profile.
std::vector<int> FindProfilePeaks(const std::vector<double>& Profile);

// Support, evidence and straightness of the seam at line A over positions First..End-1
// (End > First), from the strongest of seven samples across the seam at each position.
FSeamStats SeamLineStats(const cv::Mat& R, ESeamOrientation Orientation, int A, int First, int End, double T);

// Area of the smallest rotated rectangle of pixels around the points; at least 1.
double MinAreaRectArea(const std::vector<cv::Point>& Points);

// The first index of Centre-K..Centre+K whose wrapped value is largest; not wrapped itself.
int CircularArgmax(const std::vector<double>& Profile, int Centre, int K);
} // namespace QMAIRunner
