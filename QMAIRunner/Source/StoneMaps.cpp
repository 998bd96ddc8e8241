// Map decoding and diagnostic copies of the stone route.
#include "StoneMaps.h"

#include "MapImageIO.h"
#include "OutputFile.h"
#include "ParameterFiles.h"
#include "RunnerErrors.h"
#include "StoneImageOps.h"

#include <stdexcept>

namespace QMAIRunner
{
// Loads the maps of an output folder for the stone route and, when asked, copies the folder's
// files aside. Each image goes from decoding through any channel conversion to a type check, and
// the sizes are compared once all three are loaded. The copies read the files again from disk, so
// they must be made before the route rewrites the normal and height maps.
cv::Mat DecodeMap(const std::filesystem::path& Path)
{
    return DecodeImage8(Path, {"decode failed", "decode failed", "unsupported depth"});
}

cv::Mat ToRgb(const cv::Mat& Image)
{
    cv::Mat Rgb;
    if (!ConvertToRgb(Image, Rgb))
        throw ReadError("Unsupported image channels");
    return Rgb;
}

FStoneMaps ReadStoneMaps(const std::filesystem::path& OutputDir)
{
    FStoneMaps Maps;
    Maps.Albedo = ToRgb(DecodeMap(OutputDir / "albedo.png"));
    CheckMapShape(Maps.Albedo, CV_8UC3, "albedo");
    Maps.Normal = ToRgb(DecodeMap(OutputDir / "normal.png"));
    CheckMapShape(Maps.Normal, CV_8UC3, "AI normal");
    // Height skips ToRgb, so a height file with colour channels fails the one-channel check
    // instead of being converted.
    Maps.Height = DecodeMap(OutputDir / "height.png");
    CheckMapShape(Maps.Height, CV_8UC1, "AI height");
    if (Maps.Height.size() != Maps.Albedo.size() || Maps.Normal.size() != Maps.Albedo.size())
        throw ReadError("stone_incompatible_ai_dimensions");
    return Maps;
}

void WriteStoneDiagnostics(const std::string& DumpPath, const std::filesystem::path& OutputDir,
                           const cv::Mat& AlbedoRgb)
{
    if (DumpPath.empty())
        return;
    WriteAlbedoDump(DumpPath, AlbedoRgb);
    for (const char* Name : {"albedo.png", "normal.png", "height.png", "roughness.png", "pbr_info.json"})
    {
        const std::string Bytes = ReadWholeFile(OutputDir / Name);
        if (!WriteFileReplacing(DumpPath + ".ai_" + Name, Bytes))
            throw std::runtime_error("Cannot save AI diagnostic");
    }
}
} // namespace QMAIRunner
