// Generated inputs and parameter files shared by the worker's tests and its benchmarks.
#pragma once
#include "WoodParams.h"

#include <opencv2/core/mat.hpp>

namespace QMAITest
{
using namespace QMAIRunner;

// A straight-grained synthetic wood albedo (R, G, B): Rings rings along y with a wobble of
// WobblePixels across x.
cv::Mat MakeWoodGrain(int Width, int Height, int Rings = 8, double WobblePixels = 3.0);

// Sets the refinement constants (T, c, k, flips, a_max, steps) that converge on small images.
void SetTestRefinementConstants(FWoodParams& P);
} // namespace QMAITest

namespace StoneTest
{
// A stone gate parameter file that passes generated running-bond bricks.
extern const char* const StoneGateJson;
} // namespace StoneTest
