// Stone route fixtures; see the header.
#include "StoneTestSupport.h"

#include "QMAIRunnerTestSupport.h"
#include "RunnerErrors.h"
#include "StoneImageOps.h"
#include "StoneParams.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <regex>

using namespace QMAIRunner;

namespace StoneTest
{
namespace
{
// A fixed per-brick shade in -1..1.
double BrickShade(int Course, int Brick)
{
    // The hash depends on the two indices alone, so the albedo of a layout is the same on each
    // run. The remainder 0..999 maps to -1.0..0.998; course 0, brick 1 gives 663, hence 663 / 500
    // - 1 = 0.326.
    const unsigned Hash = static_cast<unsigned>(Course * 73856093) ^ static_cast<unsigned>(Brick * 19349663);
    return static_cast<double>(Hash % 1000) / 500.0 - 1.0;
}

// Course and brick index of a pixel in the untransposed layout.
void Locate(const FBrickLayout& Layout, int X, int Y, int& OutCourse, int& OutBrick, bool& OutSeam)
{
    OutCourse = Y / Layout.CourseHeight;
    // Odd courses shift by half a brick. With 128-pixel bricks, course 1 has Shift 64, so X = 64
    // gives Along 128: the first pixel of brick 1 and the start of its vertical seam. In even
    // courses that seam starts at X = 128.
    const int Shift = (OutCourse % 2) * Layout.BrickWidth / 2;
    const int Along = X + Shift;
    OutBrick = Along / Layout.BrickWidth;
    // A seam takes the first SeamWidth rows of its course and the first SeamWidth columns of its
    // brick, so mortar belongs to the brick below or to the right of it.
    bool bHorizontal = Y % Layout.CourseHeight < Layout.SeamWidth;
    bool bVertical = Along % Layout.BrickWidth < Layout.SeamWidth;
    const bool bSecondBrick = OutBrick == 1;
    // Pixels where both seams cross keep their mortar, so removing one seam does not cut a gap
    // into the other. With the default sizes and course 2 lacking its horizontal seam, rows 96..98
    // turn to brick at X = 131..255, while X = 128..130 stays mortar.
    if (OutCourse == Layout.MissingVerticalSeamCourse && bSecondBrick && !bHorizontal)
        bVertical = false;
    if (OutCourse == Layout.MissingHorizontalSeamCourse && bSecondBrick && !bVertical)
        bHorizontal = false;
    OutSeam = bHorizontal || bVertical;
}

cv::Mat Orient(const FBrickLayout& Layout, const cv::Mat& Image)
{
    // Transposing swaps the size too: the default 384 rows by 512 columns become 512 by 384. The
    // explicit cv::Mat evaluates the transpose expression, giving both branches one type.
    return Layout.bTransposed ? cv::Mat(Image.t()) : Image;
}
} // namespace

const char* const StoneShapeJson =
    R"({"version":"M5c-r3-final","g":1.0,"lambda_ai_low":0.5,)"
    R"("bevel_width_2k":12,"seam_halfwidth_2k":8,"shape_smoothing_2k":2,"a_max":64})";

std::string StoneShapeJsonWith(const std::string& Key, const std::string& Value)
{
    // The pattern needs the colon right after the quoted key and takes everything up to the next
    // comma or brace. Value goes in as it stands, so text must bring its own quotes. An unknown
    // key leaves the JSON unchanged.
    const std::regex Entry("\"" + Key + "\":[^,}]*");
    return std::regex_replace(std::string(StoneShapeJson), Entry, "\"" + Key + "\":" + Value);
}

cv::Mat MakeBrickSeamMask(const FBrickLayout& Layout)
{
    cv::Mat Mask(Layout.Height, Layout.Width, CV_8UC1);
    for (int Y = 0; Y < Layout.Height; ++Y)
        for (int X = 0; X < Layout.Width; ++X)
        {
            int Course = 0;
            int Brick = 0;
            bool bSeam = false;
            Locate(Layout, X, Y, Course, Brick, bSeam);
            // Mortar is 1, not 255, so summing the mask counts seam pixels.
            Mask.at<uchar>(Y, X) = bSeam ? 1 : 0;
        }
    return Orient(Layout, Mask);
}

cv::Mat MakeBrickAlbedo(const FBrickLayout& Layout)
{
    // The fixed seed and one draw per pixel, mortar included, keep the grain the same when seams
    // are removed or recoloured. Drawing happens before Orient, so a transposed layout yields the
    // exact transpose of the upright image.
    cv::RNG Noise(12345);
    cv::Mat Albedo(Layout.Height, Layout.Width, CV_8UC3);
    // Brick bases lie between 128 and 152, so 60 is darker and 220 lighter than each brick in all
    // three channels.
    const double Mortar = Layout.bDarkSeams ? 60 : 220;
    for (int Y = 0; Y < Layout.Height; ++Y)
        for (int X = 0; X < Layout.Width; ++X)
        {
            int Course = 0;
            int Brick = 0;
            bool bSeam = false;
            Locate(Layout, X, Y, Course, Brick, bSeam);
            const double Base = bSeam ? Mortar : 140 + 12 * BrickShade(Course, Brick);
            const double Grain = Noise.gaussian(3.0);
            Albedo.at<cv::Vec3b>(Y, X) = cv::Vec3b(cv::saturate_cast<uchar>(Base * 1.1 + Grain),
                                                   cv::saturate_cast<uchar>(Base * 0.8 + Grain),
                                                   cv::saturate_cast<uchar>(Base * 0.6 + Grain));
        }
    return Orient(Layout, Albedo);
}

cv::Mat MakeBrickHeight(const FBrickLayout& Layout)
{
    // The mask arrives already oriented, so the height takes its size from it and must not be
    // oriented again.
    const cv::Mat Seams = MakeBrickSeamMask(Layout);
    cv::Mat Height(Seams.size(), CV_64FC1);
    for (int Y = 0; Y < Seams.rows; ++Y)
        for (int X = 0; X < Seams.cols; ++X)
            Height.at<double>(Y, X) = Seams.at<uchar>(Y, X) ? 60.0 : 200.0;
    // Softened with wrap-around so that the map still tiles.
    cv::Mat Result;
    QMAIRunner::PeriodicGaussianBlur(Height, 1.0).convertTo(Result, CV_8U);
    return Result;
}

cv::Mat MakeNormalFromHeight(const cv::Mat& Height, double Strength)
{
    cv::Mat Normal(Height.size(), CV_8UC3);
    const int Rows = Height.rows;
    const int Cols = Height.cols;
    for (int Y = 0; Y < Rows; ++Y)
        for (int X = 0; X < Cols; ++X)
        {
            // Central difference of heights scaled to 0..1: 510 is 255 times the two-pixel
            // distance. Adding Cols before the remainder keeps the index non-negative at X = 0,
            // and the wrap lets the normals tile.
            const double Dx =
                (Height.at<uchar>(Y, (X + 1) % Cols) - Height.at<uchar>(Y, (X + Cols - 1) % Cols)) / 510.0;
            const double Dy =
                (Height.at<uchar>((Y + 1) % Rows, X) - Height.at<uchar>((Y + Rows - 1) % Rows, X)) / 510.0;
            const double Sx = -Dx * Strength;
            const double Sy = Dy * Strength;
            const double D = std::sqrt(Sx * Sx + Sy * Sy + 1);
            const auto Q = [](double U) { return cv::saturate_cast<uchar>(std::floor(U * 255 + 0.5)); };
            // Red falls where the height rises to the right, green where it rises down the image.
            // A flat spot gives (128, 128, 255). With neighbours 60 and 200 and Strength 4, Sx is
            // -1.098 and D 1.485, which gives (33, 128, 213).
            Normal.at<cv::Vec3b>(Y, X) =
                cv::Vec3b(Q(0.5 + 0.5 * Sx / D), Q(0.5 - 0.5 * Sy / D), Q(0.5 + 0.5 / D));
        }
    return Normal;
}

FBrickMaps MakeBrickMaps(const FBrickLayout& Layout)
{
    FBrickMaps Maps;
    Maps.Albedo = MakeBrickAlbedo(Layout);
    Maps.Height = MakeBrickHeight(Layout);
    // Needs Maps.Height filled first.
    Maps.Normal = MakeNormalFromHeight(Maps.Height, 4.0);
    return Maps;
}

void WriteStoneOutputs(const std::filesystem::path& Dir, const cv::Mat& AlbedoRgb, const cv::Mat& NormalRgb,
                       const cv::Mat& Height, bool bLooksLikeWood)
{
    std::filesystem::create_directories(Dir);
    QMAITest::WritePng(Dir / "albedo.png", AlbedoRgb);
    QMAITest::WritePng(Dir / "normal.png", NormalRgb);
    QMAITest::WritePng(Dir / "height.png", Height);
    QMAITest::WritePng(Dir / "roughness.png", cv::Mat(AlbedoRgb.size(), CV_8UC1, cv::Scalar(180)));
    QMAITest::WriteTextFile(Dir / "pbr_info.json", "{}\r\n");
    QMAITest::WriteTextFile(
        Dir / "qmai_route.json",
        std::string(R"({"type_code":"stone","route":"AI","blocked":[],"fallback":"",)") +
            R"("looks_like_wood":)" + (bLooksLikeWood ? "true" : "false") +
            R"(,"algo_version":"00000000","seconds":{"decode":0,"dll":0,"gate":0,"p2":0}})" + "\r\n");
}

std::string ReadErrorOf(const std::function<void()>& Call)
{
    try
    {
        Call();
    }
    catch (const QMAIRunner::ReadError& Error)
    {
        // Other exception types pass through to the test, so an unexpected error is not mistaken
        // for a message.
        return Error.what();
    }
    return "no ReadError";
}

FStoneParams LoadTestStoneParams(const std::filesystem::path& Dir, const std::string& ShapeJson)
{
    std::filesystem::create_directories(Dir);
    QMAITest::WriteTextFile(Dir / "stone_gate_params.json", StoneGateJson);
    QMAITest::WriteTextFile(Dir / "stone_params.json", ShapeJson);
    // The loader's exceptions reach the caller, which lets a test pass a refused ShapeJson and
    // check the error.
    return *QMAIRunner::LoadStoneParams(Dir);
}
} // namespace StoneTest
