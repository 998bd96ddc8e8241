// Reading the written albedo for routing, and writing 8-bit PNG maps and the albedo dump.
#pragma once
#include <opencv2/core/mat.hpp>

#include <filesystem>

namespace QMAIRunner
{
// The longest side of a map: the library refuses larger photographs, so a larger map is not one
// it wrote.
constexpr int MaxMapSide = 2048;
inline constexpr const char* MapTooLargeMessage = "不可使用超过 2K 的图片";

// The failure messages of DecodeImage8, each thrown as ReadError "<path>: <message>".
struct FImageDecodeMessages
{
    const char* Empty;
    const char* Undecodable;
    const char* UnsupportedDepth;
};

// The file as stored (8-bit, its own channel count; 16-bit reduced to 8 by rounding). Throws
// ReadError "<path>: <reason>" for a file that cannot be opened, or with one of Messages; a format
// other than PNG, BMP, WebP or Netpbm is Undecodable, a side above MaxMapSide gives
// MapTooLargeMessage.
cv::Mat DecodeImage8(const std::filesystem::path& Path, const FImageDecodeMessages& Messages);

// Gray, B-G-R or B-G-R-A to R-G-B in Rgb; false for any other channel count.
bool ConvertToRgb(const cv::Mat& Image, cv::Mat& Rgb);

// The routing albedo: 8-bit, 3 channels in R, G, B order, at the file's size. Throws ReadError
// "<path>: <reason>" for a file that cannot be opened, is empty, undecodable or of an unusable form.
cv::Mat DecodeAlbedo(const std::filesystem::path& AlbedoPath);

// Encodes an 8-bit image of 1 or 3 channels (3 channels in B, G, R memory order) as PNG and
// replaces the file at Path. Throws std::runtime_error "PNG encoding failed" or "Cannot write <path>".
void WriteRgbPng(const std::filesystem::path& Path, const cv::Mat& Image);

// Writes the routing albedo (R, G, B) to DumpPath as a PNG showing the same colours.
void WriteAlbedoDump(const std::filesystem::path& DumpPath, const cv::Mat& RoutingAlbedo);
} // namespace QMAIRunner
