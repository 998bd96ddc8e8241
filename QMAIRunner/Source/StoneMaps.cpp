// Map decoding and diagnostic copies of the stone route.
#include "StoneMaps.h"

#include "MapImageIO.h"
#include "OutputFile.h"
#include "RunnerErrors.h"
#include "StoneImageOps.h"
#include "WoodParams.h"

#include <stdexcept>

namespace StoneRouting
{
cv::Mat DecodeMap(const std::filesystem::path& Path)
{
    return WoodRouting::DecodeImage8(Path, {"decode failed", "decode failed", "unsupported depth"});
}

cv::Mat ToRgb(const cv::Mat& Image)
{
    cv::Mat Rgb;
    if (!WoodRouting::ConvertToRgb(Image, Rgb))
        throw WoodRouting::ReadError("Unsupported image channels");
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
