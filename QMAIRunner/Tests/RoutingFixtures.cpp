// Generated inputs of the worker's tests and benchmarks; see the header.
#include "RoutingFixtures.h"

#include <opencv2/core.hpp>

#include <cmath>

using namespace QMAIRunner;

namespace QMAITest
{
// Produces inputs that are the same on each run: a synthetic wood image, refinement constants set
// directly on FWoodParams, and the text of a stone gate file. The image is computed pixel by pixel
// from a ring wave bent by a sideways wobble, plus seeded noise, so tests and benchmarks need no
// image files.
cv::Mat MakeWoodGrain(int Width, int Height, int Rings, double WobblePixels)
{
    cv::Mat Rgb(Height, Width, CV_8UC3);
    cv::RNG Noise(7);
    const double Pi = 3.14159265358979323846;
    for (int Row = 0; Row < Height; ++Row)
    {
        for (int Col = 0; Col < Width; ++Col)
        {
            // The wobble makes one full period across the width, and Rings is a whole number, so
            // apart from the noise the pattern continues across both pairs of edges.
            const double Wobble = WobblePixels * std::sin(2 * Pi * Col / Width);
            const double Ring = std::sin(2 * Pi * Rings * (Row + Wobble) / Height);
            // The wave is first moved from -1..1 to 0..1. Cubing keeps 1 at 1 but takes the middle
            // value 0.5 down to 0.125, so the dark bands are narrow and the light wood between
            // them is wide.
            const double Late = std::pow(0.5 + 0.5 * Ring, 3.0); // sharp dark latewood bands
            // Before noise the value runs from 0.75 down to 0.30, so red runs from 150 to 60.
            const double Value = 0.75 - 0.45 * Late + Noise.gaussian(0.02);
            Rgb.at<cv::Vec3b>(Row, Col) =
                cv::Vec3b(cv::saturate_cast<uchar>(200 * Value), cv::saturate_cast<uchar>(140 * Value),
                          cv::saturate_cast<uchar>(80 * Value));
        }
    }
    return Rgb;
}

void SetTestRefinementConstants(FWoodParams& P)
{
    // Must match DefaultP2Json, which carries the same values as file content.
    P.T = 0.18;
    P.C = 2.5;
    P.K = 0.35;
    P.FlipSkew = 0.5;
    P.FlipTileShare = 0.75;
    P.AMax = 64;
    P.AlongStep = 1.5;
    P.TiltTolerance = 0.002;
}
} // namespace QMAITest

namespace StoneTest
{
// A feature may appear more than once: block_count has a min and a max entry, which together
// accept 3 to 4000.
const char* const StoneGateJson = R"({"version":"M5c-r2","thresholds":[)"
                                  R"({"feature":"block_count","direction":"min","value":3},)"
                                  R"({"feature":"block_count","direction":"max","value":4000},)"
                                  R"({"feature":"area_cv","direction":"max","value":0.6},)"
                                  R"({"feature":"rectangularity_q10","direction":"min","value":0.6},)"
                                  R"({"feature":"aspect_q10","direction":"min","value":0.08},)"
                                  R"({"feature":"edge_support_q10","direction":"min","value":0.5},)"
                                  R"({"feature":"edge_rms_q90","direction":"max","value":1.5},)"
                                  R"({"feature":"signal","direction":"min","value":0.01},)"
                                  R"({"feature":"ai_evidence_q10","direction":"min","value":0.2}]})";
} // namespace StoneTest
