// Routing albedo decoding, PNG map writing and the albedo dump.
#include "MapImageIO.h"

#include "QMAIRunnerTestSupport.h"
#include "RunnerErrors.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>

using namespace QMAIRunner;

using namespace QMAITest;

namespace
{
// Stores Bgr-ordered pixels exactly as given with the encoder of Extension.
void WriteEncoded(const std::filesystem::path& Path, const cv::Mat& Stored, const std::string& Extension)
{
    std::vector<uchar> Bytes;
    ASSERT_TRUE(cv::imencode(Extension, Stored, Bytes));
    WriteTextFile(Path, std::string(Bytes.begin(), Bytes.end()));
}

std::string ReadErrorOf(const std::filesystem::path& Path)
{
    try
    {
        QMAIRunner::DecodeAlbedo(Path);
    }
    catch (const QMAIRunner::ReadError& Error)
    {
        return Error.what();
    }
    return "accepted";
}
} // namespace

TEST(MapImageIO, DecodesEveryStoredFormToRgb8)
{
    FTempFolder Temp;
    const std::filesystem::path Path = Temp.Dir() / "albedo.png";

    cv::Mat Bgr(2, 3, CV_8UC3);
    cv::randu(Bgr, 0, 256);
    WriteEncoded(Path, Bgr, ".png");
    cv::Mat Expected;
    cv::cvtColor(Bgr, Expected, cv::COLOR_BGR2RGB);
    EXPECT_EQ(cv::norm(QMAIRunner::DecodeAlbedo(Path), Expected, cv::NORM_INF), 0) << "8-bit BGR";

    cv::Mat Bgra(2, 3, CV_8UC4, cv::Scalar(10, 20, 30, 7));
    WriteEncoded(Path, Bgra, ".png");
    EXPECT_EQ(cv::norm(QMAIRunner::DecodeAlbedo(Path), cv::Mat(2, 3, CV_8UC3, cv::Scalar(30, 20, 10)),
                       cv::NORM_INF),
              0)
        << "alpha dropped";

    // 16-bit grey: each value becomes round(v / 257) and is replicated to three channels.
    const uint16_t Values[] = {0, 128, 129, 385, 386, 32767, 65535, 65407};
    cv::Mat Wide(1, 8, CV_16UC1, const_cast<uint16_t*>(Values));
    WriteEncoded(Path, Wide, ".png");
    const cv::Mat Decoded = QMAIRunner::DecodeAlbedo(Path);
    ASSERT_EQ(Decoded.type(), CV_8UC3);
    for (int Index = 0; Index < 8; ++Index)
    {
        const uchar Reduced = static_cast<uchar>(std::lround(Values[Index] / 257.0));
        EXPECT_EQ(Decoded.at<cv::Vec3b>(0, Index), cv::Vec3b(Reduced, Reduced, Reduced)) << Values[Index];
    }

    cv::Mat Wide3(1, 1, CV_16UC3, cv::Scalar(65535, 257, 0)); // stored B, G, R
    WriteEncoded(Path, Wide3, ".png");
    EXPECT_EQ(QMAIRunner::DecodeAlbedo(Path).at<cv::Vec3b>(0, 0), cv::Vec3b(0, 1, 255)) << "16-bit colour";
}

TEST(MapImageIO, RefusesUnreadableAlbedos)
{
    FTempFolder Temp;
    const std::filesystem::path Path = Temp.Dir() / "albedo.png";
    const std::string Prefix = Path.string() + ": ";
    EXPECT_EQ(ReadErrorOf(Path), Prefix + "Cannot open " + Path.string());
    WriteTextFile(Path, "");
    EXPECT_EQ(ReadErrorOf(Path), Prefix + "Empty albedo.png");
    WriteTextFile(Path, "not an image at all");
    EXPECT_EQ(ReadErrorOf(Path), Prefix + "Cannot decode albedo.png");
    // Floating-point images come in no map format (TIFF, EXR, float Netpbm): undecodable here.
    WriteEncoded(Path, cv::Mat(2, 2, CV_32FC1, cv::Scalar(0.5)), ".pfm");
    EXPECT_EQ(ReadErrorOf(Path), Prefix + "Cannot decode albedo.png");
    // A folder in the map's place is a file that cannot be opened, not an output failure.
    std::filesystem::remove(Path);
    std::filesystem::create_directory(Path);
    EXPECT_EQ(ReadErrorOf(Path), Prefix + "Cannot open " + Path.string());
}

TEST(MapImageIO, DecodesOnlyMapFormatsAndRefusesOversizedHeadersFirst)
{
    FTempFolder Temp;
    // OpenCV copies inputs of codecs that cannot read memory into this folder; none may land there.
    const std::filesystem::path OpenCvTemp = Temp.Dir() / "opencv-temp";
    std::filesystem::create_directories(OpenCvTemp);
    struct FScopedTempPath
    {
        explicit FScopedTempPath(const std::filesystem::path& Folder)
            : bHadOld(std::getenv("OPENCV_TEMP_PATH") != nullptr),
              Old(bHadOld ? std::getenv("OPENCV_TEMP_PATH") : "")
        {
            ::setenv("OPENCV_TEMP_PATH", Folder.c_str(), 1);
        }
        ~FScopedTempPath()
        {
            if (bHadOld)
                ::setenv("OPENCV_TEMP_PATH", Old.c_str(), 1);
            else
                ::unsetenv("OPENCV_TEMP_PATH");
        }
        bool bHadOld;
        std::string Old;
    } const TempPath(OpenCvTemp);
    const std::filesystem::path Path = Temp.Dir() / "albedo.png";
    const std::string Prefix = Path.string() + ": ";
    // 128 zero bytes and "DICM" under a .png name once aborted the worker inside a DICOM codec.
    WriteTextFile(Path, std::string(128, '\0') + "DICM");
    EXPECT_EQ(ReadErrorOf(Path), Prefix + "Cannot decode albedo.png");
    // JPEG and TIFF are no map formats: the library writes its maps as PNG.
    WriteEncoded(Path, cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)), ".jpg");
    EXPECT_EQ(ReadErrorOf(Path), Prefix + "Cannot decode albedo.png");
    WriteEncoded(Path, cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)), ".tiff");
    EXPECT_EQ(ReadErrorOf(Path), Prefix + "Cannot decode albedo.png");

    // A header that claims more than 2048 pixels a side is refused before any pixel memory.
    std::vector<uchar> Png;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(2, 2, CV_8UC3, cv::Scalar(0)), Png));
    for (const auto& [Width, Height] :
         {std::pair{20000u, 20000u}, std::pair{2049u, 1u}, std::pair{1u, 2049u}})
    {
        SCOPED_TRACE(std::to_string(Width) + " x " + std::to_string(Height));
        std::vector<uchar> Claiming = Png;
        for (int Byte = 0; Byte < 4; ++Byte)
        {
            Claiming[16 + Byte] = static_cast<uchar>(Width >> (24 - 8 * Byte));
            Claiming[20 + Byte] = static_cast<uchar>(Height >> (24 - 8 * Byte));
        }
        WriteTextFile(Path, std::string(Claiming.begin(), Claiming.end()));
        EXPECT_EQ(ReadErrorOf(Path), Prefix + "不可使用超过 2K 的图片");
    }
    WriteTextFile(Path, "P5\n30000 30000\n255\n");
    EXPECT_EQ(ReadErrorOf(Path), Prefix + "不可使用超过 2K 的图片");
    // A '#' touching a number: OpenCV reads the "comment" as the height, 2100 here, where a header
    // reader skipping comments saw 2000 x 56. Such a header is refused.
    std::string Touching = "P6 2000#2100\n 56 255\n";
    Touching.append(size_t(2000) * 2100 * 3, '\x07');
    WriteTextFile(Path, Touching);
    EXPECT_EQ(ReadErrorOf(Path).rfind(Prefix, 0), 0u);

    // The other map formats still decode.
    cv::Mat Bgr(3, 5, CV_8UC3);
    cv::randu(Bgr, 0, 256);
    cv::Mat Expected;
    cv::cvtColor(Bgr, Expected, cv::COLOR_BGR2RGB);
    for (const char* Extension : {".bmp", ".ppm", ".webp"})
    {
        SCOPED_TRACE(Extension);
        std::vector<uchar> Bytes;
        ASSERT_TRUE(cv::imencode(Extension, Bgr, Bytes, {cv::IMWRITE_WEBP_QUALITY, 101}));
        WriteTextFile(Path, std::string(Bytes.begin(), Bytes.end()));
        EXPECT_EQ(cv::norm(DecodeAlbedo(Path), Expected, cv::NORM_INF), 0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(OpenCvTemp));
}

TEST(MapImageIO, WritesPngsThatDecodeToTheSamePixels)
{
    FTempFolder Temp;
    cv::Mat Bgr(3, 4, CV_8UC3), Gray(3, 4, CV_8UC1);
    cv::randu(Bgr, 0, 256);
    cv::randu(Gray, 0, 256);
    QMAIRunner::WriteRgbPng(Temp.Dir() / "normal.png", Bgr);
    QMAIRunner::WriteRgbPng(Temp.Dir() / "height.png", Gray);
    // Replacing an existing file works and leaves no temporary behind.
    QMAIRunner::WriteRgbPng(Temp.Dir() / "height.png", Gray);
    EXPECT_EQ(
        cv::norm(cv::imread((Temp.Dir() / "normal.png").string(), cv::IMREAD_UNCHANGED), Bgr, cv::NORM_INF),
        0);
    EXPECT_EQ(
        cv::norm(cv::imread((Temp.Dir() / "height.png").string(), cv::IMREAD_UNCHANGED), Gray, cv::NORM_INF),
        0);
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(Temp.Dir()), std::filesystem::directory_iterator()),
        2);
}

TEST(MapImageIO, WriteFailureNamesThePathAndKeepsTheOldFile)
{
    FTempFolder Temp;
    const std::filesystem::path Missing = Temp.Dir() / "absent" / "normal.png";
    try
    {
        QMAIRunner::WriteRgbPng(Missing, cv::Mat(2, 2, CV_8UC1, cv::Scalar(1)));
        ADD_FAILURE() << "wrote into a missing folder";
    }
    catch (const std::runtime_error& Error)
    {
        EXPECT_EQ(std::string(Error.what()), "Cannot write " + Missing.string());
    }
    // A folder in the way of the final name: the rename fails and no temporary is left.
    std::filesystem::create_directories(Temp.Dir() / "blocked.png");
    EXPECT_THROW(QMAIRunner::WriteRgbPng(Temp.Dir() / "blocked.png", cv::Mat(2, 2, CV_8UC1, cv::Scalar(1))),
                 std::runtime_error);
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(Temp.Dir()), std::filesystem::directory_iterator()),
        1);
}

TEST(MapImageIO, DumpShowsTheRoutingColours)
{
    FTempFolder Temp;
    cv::Mat Rgb(2, 2, CV_8UC3, cv::Scalar(200, 100, 50));
    QMAIRunner::WriteAlbedoDump(Temp.Dir() / "dump.png", Rgb);
    const cv::Mat Read = cv::imread((Temp.Dir() / "dump.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(Read.type(), CV_8UC3);
    EXPECT_EQ(Read.at<cv::Vec3b>(1, 1), cv::Vec3b(50, 100, 200)); // stored B, G, R
}
