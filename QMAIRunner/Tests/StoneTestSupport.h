// Fixtures of the stone route tests: generated running-bond brick maps and parameter files.
#pragma once
#include "RoutingFixtures.h"
#include "StoneTypes.h"

#include <opencv2/core/mat.hpp>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace StoneTest
{
using namespace QMAIRunner;

struct FBrickLayout
{
    // Full-size seams are searched with a radius that scales with the image, so seams stay
    // narrow against the side: 512 pixels with 3-pixel mortar.
    int Width = 512;
    int Height = 384;
    int BrickWidth = 128; // even, so that every other course shifts by half a brick
    int CourseHeight = 48;
    int SeamWidth = 3;
    bool bDarkSeams = true;
    bool bTransposed = false; // courses run vertically
    // When >= 0, this course lacks the vertical seam at the start of its second brick.
    int MissingVerticalSeamCourse = -1;
    // When >= 0, the seam above this course is missing over its second brick's width.
    int MissingHorizontalSeamCourse = -1;
};

// Albedo, a matching AI height and the AI normal derived from that height.
struct FBrickMaps
{
    cv::Mat Albedo;
    cv::Mat Normal;
    cv::Mat Height;
};
FBrickMaps MakeBrickMaps(const FBrickLayout& Layout);

// True on mortar pixels.
cv::Mat MakeBrickSeamMask(const FBrickLayout& Layout);

// R, G, B albedo: bricks with a shade of their own and a little noise, mortar darker or lighter.
cv::Mat MakeBrickAlbedo(const FBrickLayout& Layout);

// 8-bit height that matches the layout: raised bricks, low mortar, softened edges.
cv::Mat MakeBrickHeight(const FBrickLayout& Layout);

// 8-bit R, G, B normal map of an 8-bit height, slopes multiplied by Strength.
cv::Mat MakeNormalFromHeight(const cv::Mat& Height, double Strength);

// The library's outputs and a wood-form route report in Dir.
void WriteStoneOutputs(const std::filesystem::path& Dir, const cv::Mat& AlbedoRgb, const cv::Mat& NormalRgb,
                       const cv::Mat& Height, bool bLooksLikeWood = false);

// Parameter files that pass the generated bricks and reshape them (StoneGateJson is in
// RoutingFixtures.h).
extern const char* const StoneShapeJson;
// The same files with one value replaced (Key is a shape parameter name).
std::string StoneShapeJsonWith(const std::string& Key, const std::string& Value);

// The message of the ReadError that Call throws, or "no ReadError".
std::string ReadErrorOf(const std::function<void()>& Call);

// StoneGateJson / StoneShapeJson written into Dir and loaded.
FStoneParams LoadTestStoneParams(const std::filesystem::path& Dir,
                                 const std::string& ShapeJson = StoneShapeJson);
} // namespace StoneTest

namespace QMAIRunner
{
// Failed comparisons print rects as [r0,r1,c0,c1].
inline void PrintTo(const FBlockRect& Block, std::ostream* Stream)
{
    *Stream << '[' << Block.R0 << ',' << Block.R1 << ',' << Block.C0 << ',' << Block.C1 << ']';
}
} // namespace QMAIRunner
