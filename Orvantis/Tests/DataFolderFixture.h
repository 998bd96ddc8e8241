// Test fixtures built in code: a library folder with its data files and digests, a loaded copy of
// libOrvantis.so, and small images. Per-test folders are TestSupport's FTempFolder.
#pragma once
#include "TempFolder.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace OrvantisTest
{
std::vector<uint8_t> ReadBytes(const std::filesystem::path& Path);
void WriteBytes(const std::filesystem::path& Path, const std::string& Text);
void WriteBytes(const std::filesystem::path& Path, const std::vector<uint8_t>& Bytes);
std::string Sha256Of(const std::vector<uint8_t>& Bytes);
std::string Sha256Of(const std::string& Text);
std::filesystem::path TestModel(const std::string& Variant);
std::vector<std::string> ListFolder(const std::filesystem::path& Folder); // sorted names, empty if missing

// meta.json beside data/, and data/ with config, version, calibration, thresholds and g.onnx.
// Write() fills version.json and meta.json with the digests of what it wrote unless overridden.
class FLibraryFolder
{
public:
    explicit FLibraryFolder(const std::filesystem::path& Root);
    void Write() const;

    std::filesystem::path LibraryDir;
    std::filesystem::path DataDir;
    std::string ModelVariant = "good";
    std::string ConfigJson;
    std::string CalibrationJson = R"({"enabled": [], "global": {"g_n": 1, "g_h": 1}})";
    std::string ThresholdsJson = R"({"c_star": 0, "m_star": 255})";
    std::optional<std::string> VersionJson;
    std::optional<std::string> MetaJson;

    static std::string DefaultConfig(int Threads = 2, const std::string& Normal = "DX", int HeightBits = 8);
};

// A private copy of the built library inside a library folder, opened with dlopen, so every test
// starts from the library's load-time state.
class FLoadedLibrary
{
public:
    explicit FLoadedLibrary(const FLibraryFolder& Folder);
    ~FLoadedLibrary();
    FLoadedLibrary(const FLoadedLibrary&) = delete;
    FLoadedLibrary& operator=(const FLoadedLibrary&) = delete;

    // Calls pbr with "pbr" as element 0 followed by Args.
    int Pbr(const std::vector<std::string>& Args) const;
    std::string LastError() const { return LastErrorFn(); }
    void RequestCancel() const { RequestCancelFn(); }
    int Shutdown() const { return ShutdownFn(); }

    int (*PbrFn)(int, char**) = nullptr;
    const char* (*LastErrorFn)() = nullptr;
    void (*RequestCancelFn)() = nullptr;
    int (*ShutdownFn)() = nullptr;

private:
    void* Handle = nullptr;
};

// Encoded test images.
std::vector<uint8_t> EncodeImage(const std::string& Extension, const cv::Mat& Image,
                                 const std::vector<int>& Params = {});
// A smooth colourful 8-bit B, G, R image, different in every pixel.
cv::Mat MakeColourImage(int Rows, int Cols);
} // namespace OrvantisTest
