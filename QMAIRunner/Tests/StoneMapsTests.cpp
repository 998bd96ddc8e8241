// Decoding the library's maps for the stone route and the diagnostic copies.
#include "QMAIRunnerTestSupport.h"
#include "RunnerErrors.h"
#include "StoneCandidate.h"
#include "StoneMaps.h"
#include "StoneTestSupport.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

using namespace QMAITest;
using namespace QMAIRunner;
using StoneTest::ReadErrorOf;

TEST(StoneDecodeMap, ReducesSixteenBitsAndReportsFailuresWithThePath)
{
    FTempFolder Temp;
    cv::Mat Wide(1, 3, CV_16UC1);
    Wide.at<uint16_t>(0, 0) = 65535;
    Wide.at<uint16_t>(0, 1) = 128; // (128 * 255 + 32767) / 65535 = 0
    // The integer formula rounds to the nearest step: (32768 * 255 + 32767) / 65535 = 8388607 /
    // 65535 = 128. The 128 above stays just under one step with 65407; 129 would be the first
    // value to give 1.
    Wide.at<uint16_t>(0, 2) = 32768;
    WritePng(Temp.Dir() / "height.png", Wide);
    const cv::Mat Narrow = DecodeMap(Temp.Dir() / "height.png");
    ASSERT_EQ(Narrow.type(), CV_8UC1);
    EXPECT_EQ(Narrow.at<uchar>(0, 0), 255);
    EXPECT_EQ(Narrow.at<uchar>(0, 1), 0);
    EXPECT_EQ(Narrow.at<uchar>(0, 2), 128);

    // A file that cannot be opened carries its path twice, once as the prefix that decode failures
    // also have and once in the message of the failed open.
    const std::filesystem::path Missing = Temp.Dir() / "missing.png";
    EXPECT_EQ(ReadErrorOf([&] { DecodeMap(Missing); }),
              Missing.string() + ": Cannot open " + Missing.string());
    const std::filesystem::path Garbage = Temp.Dir() / "garbage.png";
    WriteTextFile(Garbage, "not an image");
    EXPECT_EQ(ReadErrorOf([&] { DecodeMap(Garbage); }), Garbage.string() + ": decode failed");
    // An empty file does open, so it must be reported as a decode failure and not as a missing
    // file.
    const std::filesystem::path Empty = Temp.Dir() / "empty.png";
    WriteTextFile(Empty, "");
    EXPECT_EQ(ReadErrorOf([&] { DecodeMap(Empty); }), Empty.string() + ": decode failed");
}

TEST(StoneToRgb, ConvertsByChannelCount)
{
    const cv::Mat Gray(1, 1, CV_8UC1, cv::Scalar(7));
    EXPECT_EQ(ToRgb(Gray).at<cv::Vec3b>(0, 0), cv::Vec3b(7, 7, 7));
    // OpenCV keeps blue first. Distinct values make the exchange visible: blue 1, green 2, red 3
    // come out as 3, 2, 1, and the alpha of the next case is dropped.
    const cv::Mat Bgr(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_EQ(ToRgb(Bgr).at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 1));
    const cv::Mat Bgra(1, 1, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    EXPECT_EQ(ToRgb(Bgra).at<cv::Vec3b>(0, 0), cv::Vec3b(3, 2, 1));
    EXPECT_EQ(ReadErrorOf([] { ToRgb(cv::Mat(1, 1, CV_8UC2)); }), "Unsupported image channels");
}

TEST(StoneReadMaps, ChecksTypesAndSizes)
{
    FTempFolder Temp;
    const cv::Mat Albedo(8, 12, CV_8UC3, cv::Scalar(10, 20, 30));
    const cv::Mat Normal(8, 12, CV_8UC3, cv::Scalar(128, 128, 255));
    const cv::Mat Height(8, 12, CV_8UC1, cv::Scalar(100));
    struct FCase
    {
        const char* Name;
        cv::Mat Albedo;
        cv::Mat Normal;
        cv::Mat Height;
        const char* Message; // empty: accepted
    };
    // The three-channel height has the right size, so only its type can be refused. A wrong size
    // gives the same message for normal and height, and a one-channel albedo is accepted because
    // it can be widened to three channels.
    const FCase Cases[] = {
        {"consistent", Albedo, Normal, Height, ""},
        {"three-channel height", Albedo, Normal, Normal, "stone_invalid_dimensions: AI height"},
        {"height of another size", Albedo, Normal, cv::Mat(8, 13, CV_8UC1, cv::Scalar(1)),
         "stone_incompatible_ai_dimensions"},
        {"normal of another size", Albedo, cv::Mat(9, 12, CV_8UC3, cv::Scalar(1)), Height,
         "stone_incompatible_ai_dimensions"},
        {"gray albedo is widened", Height, Normal, Height, ""},
    };
    int Index = 0;
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // A folder for each case, so that no map of an earlier case can be read by a later one.
        const std::filesystem::path Dir = Temp.Dir() / std::to_string(Index++);
        StoneTest::WriteStoneOutputs(Dir, Case.Albedo, Case.Normal, Case.Height);
        if (std::string(Case.Message).empty())
        {
            const FStoneMaps Maps = ReadStoneMaps(Dir);
            EXPECT_EQ(Maps.Albedo.type(), CV_8UC3);
            // If channels were exchanged between writing and reading, this would come back as
            // (255, 128, 128).
            EXPECT_EQ(Maps.Normal.at<cv::Vec3b>(0, 0), cv::Vec3b(128, 128, 255));
            EXPECT_EQ(Maps.Height.type(), CV_8UC1);
        }
        else
            EXPECT_EQ(ReadErrorOf([&] { ReadStoneMaps(Dir); }), Case.Message);
    }
}

TEST(StoneDiagnostics, WritesTheAlbedoAndByteCopiesOfTheOutputs)
{
    FTempFolder Temp;
    const std::filesystem::path Out = Temp.Dir() / "out";
    const cv::Mat Albedo(4, 6, CV_8UC3, cv::Scalar(200, 100, 50));
    // The albedo doubles as the normal map, since this test compares the bytes of the files and
    // not their meaning.
    StoneTest::WriteStoneOutputs(Out, Albedo, Albedo, cv::Mat(4, 6, CV_8UC1, cv::Scalar(9)));
    WriteStoneDiagnostics("", Out, Albedo); // no dump path: nothing to do
    const std::string Dump = (Temp.Dir() / "dump.png").string();
    WriteStoneDiagnostics(Dump, Out, Albedo);
    const cv::Mat Written = cv::imread(Dump, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(Written.type(), CV_8UC3);
    EXPECT_EQ(Written.at<cv::Vec3b>(0, 0), cv::Vec3b(50, 100, 200)); // B, G, R in the file
    // Each copy is named by appending to the full dump path, as in dump.png.ai_albedo.png.
    // Comparing the raw text of the files means that decoding and encoding again would not be good
    // enough.
    for (const char* Name : {"albedo.png", "normal.png", "height.png", "roughness.png", "pbr_info.json"})
        EXPECT_EQ(ReadTextFile(Dump + ".ai_" + Name), ReadTextFile(Out / Name)) << Name;

    // A missing output is an error, not a skipped copy, and it is a LoadError, unlike the
    // ReadError type the other stone tests expect for bad input.
    std::filesystem::remove(Out / "pbr_info.json");
    try
    {
        WriteStoneDiagnostics(Dump, Out, Albedo);
        ADD_FAILURE() << "no exception";
    }
    catch (const QMAIRunner::LoadError& Error)
    {
        EXPECT_EQ(Error.what(), "Cannot open " + (Out / "pbr_info.json").string());
    }
}

TEST(StoneAnalysisImage, ScalesToAtMost1024OnTheLongerSide)
{
    struct FCase
    {
        cv::Size Input;
        cv::Size Expected;
    };
    // Sizes are width first. The longer side sets the factor: 2048 x 1536 is halved to 1024 x 768,
    // and 800 x 600 is not enlarged. For 3000 x 1 the short side would shrink to about 0.34
    // pixels, so it is held at 1.
    const FCase Cases[] = {{{2048, 1536}, {1024, 768}}, {{800, 600}, {800, 600}}, {{3000, 1}, {1024, 1}}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(testing::PrintToString(Case.Input));
        // A constant colour survives any resampling, so the values can be compared exactly: bytes
        // are divided by 255 and the channel order is kept.
        const cv::Mat Rgb = MakeAnalysisRgb(cv::Mat(Case.Input, CV_8UC3, cv::Scalar(51, 102, 255)));
        EXPECT_EQ(Rgb.size(), Case.Expected);
        ASSERT_EQ(Rgb.type(), CV_64FC3);
        EXPECT_EQ(Rgb.at<cv::Vec3d>(0, 0), cv::Vec3d(51 / 255.0, 102 / 255.0, 1.0));
    }
}
