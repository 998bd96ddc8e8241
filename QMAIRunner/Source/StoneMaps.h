// Decoding the library's maps for the stone route, and the diagnostic copies of --dump_rgb.
// Main thread of the worker.
#pragma once
#include <opencv2/core/mat.hpp>

#include <filesystem>
#include <string>

namespace QMAIRunner
{
// The albedo and AI normal in R, G, B order and the AI height in gray, all 8-bit, one size.
struct FStoneMaps
{
    cv::Mat Albedo;
    cv::Mat Normal;
    cv::Mat Height;
};

// The file as stored (8-bit, its own channel count; 16-bit reduced to 8). Throws ReadError
// "<path>: <reason>".
cv::Mat DecodeMap(const std::filesystem::path& Path);

// Gray, B-G-R or B-G-R-A to R-G-B. Throws ReadError "Unsupported image channels".
cv::Mat ToRgb(const cv::Mat& Image);

// "albedo.png", "normal.png" and "height.png" of OutputDir, checked for type and size.
FStoneMaps ReadStoneMaps(const std::filesystem::path& OutputDir);

// With a non-empty DumpPath: the albedo as PNG at DumpPath and a byte copy of each library output
// at DumpPath + ".ai_" + its name.
void WriteStoneDiagnostics(const std::string& DumpPath, const std::filesystem::path& OutputDir,
                           const cv::Mat& AlbedoRgb);
} // namespace QMAIRunner
