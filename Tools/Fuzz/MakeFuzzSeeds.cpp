// Writes small seed inputs for the fuzz targets: one image of every accepted format and depth, and
// copies of the data files given on the command line. Usage: MakeFuzzSeeds <out> <json files...>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
void Write(const std::filesystem::path& Path, const std::vector<uchar>& Bytes)
{
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

void Encode(const std::filesystem::path& Folder, const std::string& Name, const cv::Mat& Image,
            const std::vector<int>& Params = {})
{
    std::vector<uchar> Bytes;
    if (cv::imencode(std::filesystem::path(Name).extension().string(), Image, Bytes, Params))
        Write(Folder / Name, Bytes);
}
} // namespace

int main(int Argc, char** Argv)
{
    if (Argc < 2)
        return 2;
    const std::filesystem::path Out = Argv[1];
    const std::filesystem::path Images = Out / "image";
    const std::filesystem::path Json = Out / "json";
    const std::filesystem::path Params = Out / "params";
    for (const auto& Folder : {Images, Json, Params})
        std::filesystem::create_directories(Folder);

    cv::Mat Colour(12, 10, CV_8UC3);
    cv::randu(Colour, 0, 256);
    cv::Mat Grey(9, 7, CV_8UC1);
    cv::randu(Grey, 0, 256);
    cv::Mat Wide(6, 5, CV_16UC4);
    cv::randu(Wide, 0, 65536);
    Encode(Images, "colour.png", Colour);
    Encode(Images, "grey.png", Grey);
    Encode(Images, "wide_alpha.png", Wide);
    Encode(Images, "colour.jpg", Colour);
    Encode(Images, "grey.jpg", Grey);
    Encode(Images, "colour.bmp", Colour);
    Encode(Images, "colour.webp", Colour, {cv::IMWRITE_WEBP_QUALITY, 101});
    Encode(Images, "lossy.webp", Colour, {cv::IMWRITE_WEBP_QUALITY, 50});
    Encode(Images, "colour.ppm", Colour);
    Encode(Images, "grey.pgm", Grey);

    // Data files: the library's (JSON reader seeds) and the worker's (parameter seeds, with the
    // selector byte that picks the file they stand in for).
    for (int Index = 2; Index < Argc; ++Index)
    {
        const std::filesystem::path Source = Argv[Index];
        std::ifstream Stream(Source, std::ios::binary);
        const std::string Text((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
        const std::string Name = Source.filename().string();
        std::ofstream(Json / Name, std::ios::binary) << Text;
        const char* const Order[] = {"gate_params.json", "p2_params.json", "stone_gate_params.json",
                                     "stone_params.json"};
        for (int Selector = 0; Selector < 4; ++Selector)
            if (Name == Order[Selector])
                std::ofstream(Params / Name, std::ios::binary) << static_cast<char>(Selector) << Text;
    }
    return 0;
}
