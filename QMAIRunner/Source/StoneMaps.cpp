// Map decoding and diagnostic copies of the stone route.
#include "StoneMaps.h"

#include "MapImageIO.h"
#include "OutputFile.h"
#include "RunnerErrors.h"
#include "StoneImageOps.h"
#include "WoodParams.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>

namespace StoneRouting
{
namespace
{
class FDecodeFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

cv::Mat DecodeBytes(const std::string& Bytes)
{
    if (Bytes.empty())
        throw FDecodeFailure("decode failed");
    const cv::Mat Buffer(1, static_cast<int>(Bytes.size()), CV_8U, const_cast<char*>(Bytes.data()));
    cv::Mat Image = cv::imdecode(Buffer, cv::IMREAD_UNCHANGED);
    if (Image.empty())
        throw FDecodeFailure("decode failed");
    if (Image.depth() == CV_16U)
    {
        cv::Mat Narrow(Image.size(), CV_MAKETYPE(CV_8U, Image.channels()));
        const int Count = Image.cols * Image.channels();
        for (int Row = 0; Row < Image.rows; ++Row)
        {
            const uint16_t* Source = Image.ptr<uint16_t>(Row);
            uint8_t* Target = Narrow.ptr<uint8_t>(Row);
            for (int Index = 0; Index < Count; ++Index)
                Target[Index] =
                    static_cast<uint8_t>((static_cast<uint32_t>(Source[Index]) * 255u + 32767u) / 65535u);
        }
        Image = Narrow;
    }
    if (Image.depth() != CV_8U)
        throw FDecodeFailure("unsupported depth");
    return Image;
}
} // namespace

cv::Mat DecodeMap(const std::filesystem::path& Path)
{
    const std::string Prefix = Path.string() + ": ";
    try
    {
        return DecodeBytes(WoodRouting::ReadWholeFile(Path));
    }
    catch (const WoodRouting::LoadError& Error)
    {
        throw WoodRouting::ReadError(Prefix + Error.what());
    }
    catch (const FDecodeFailure& Error)
    {
        throw WoodRouting::ReadError(Prefix + Error.what());
    }
    catch (const cv::Exception& Error)
    {
        throw WoodRouting::ReadError(Prefix + Error.what());
    }
}

cv::Mat ToRgb(const cv::Mat& Image)
{
    cv::Mat Rgb;
    switch (Image.channels())
    {
    case 1:
        cv::cvtColor(Image, Rgb, cv::COLOR_GRAY2RGB);
        break;
    case 3:
        cv::cvtColor(Image, Rgb, cv::COLOR_BGR2RGB);
        break;
    case 4:
        cv::cvtColor(Image, Rgb, cv::COLOR_BGRA2RGB);
        break;
    default:
        throw WoodRouting::ReadError("Unsupported image channels");
    }
    return Rgb;
}

StoneMaps ReadStoneMaps(const std::filesystem::path& OutputDir)
{
    StoneMaps Maps;
    Maps.albedo = ToRgb(DecodeMap(OutputDir / "albedo.png"));
    CheckMapShape(Maps.albedo, CV_8UC3, "albedo");
    Maps.normal = ToRgb(DecodeMap(OutputDir / "normal.png"));
    CheckMapShape(Maps.normal, CV_8UC3, "AI normal");
    Maps.height = DecodeMap(OutputDir / "height.png");
    CheckMapShape(Maps.height, CV_8UC1, "AI height");
    if (Maps.height.size() != Maps.albedo.size() || Maps.normal.size() != Maps.albedo.size())
        throw WoodRouting::ReadError("stone_incompatible_ai_dimensions");
    return Maps;
}

void WriteStoneDiagnostics(const std::string& DumpPath, const std::filesystem::path& OutputDir,
                           const cv::Mat& AlbedoRgb)
{
    if (DumpPath.empty())
        return;
    WoodRouting::WriteAlbedoDump(DumpPath, AlbedoRgb);
    for (const char* Name : {"albedo.png", "normal.png", "height.png", "roughness.png", "pbr_info.json"})
    {
        const std::string Bytes = WoodRouting::ReadWholeFile(OutputDir / Name);
        if (!WriteFileReplacing(DumpPath + ".ai_" + Name, Bytes))
            throw std::runtime_error("Cannot save AI diagnostic");
    }
}
} // namespace StoneRouting
