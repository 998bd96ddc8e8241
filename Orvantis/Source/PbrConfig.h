// The library's data folder and the configuration every `pbr` call loads and checks anew.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace Orvantis
{
struct JsonValue;

struct PbrConfig
{
    int32_t threads = 8;
    std::filesystem::path ort_dll_path;
    std::filesystem::path opencv_dll_path;
    std::string normal = "DX";
    int32_t height_bits = 8;
    std::string model_version;
    std::string g_onnx_sha256;            // as recorded in version.json
    std::string calibration_sha256;       // computed from calibration.json
    std::string design_thresholds_sha256; // computed from design_thresholds.json
    double c_star = 0.0;
    double m_star = 0.0;
    bool g_n_enabled = false;
    bool g_h_enabled = false;
    float g_n = 1.0f;
    double g_h = 1.0;
};

// Folder that holds the library file itself, found from the address of the library's own code.
std::filesystem::path GetLibraryFolder();

// Loads config.json, version.json, calibration.json, design_thresholds.json (in DataFolder) and
// meta.json (in its parent) and checks the digests. Raises Failure with code 4 (1 for a
// configured library path that is not UTF-8) at the first problem.
PbrConfig LoadPbrConfig(const std::filesystem::path& DataFolder);

// Checked numbers of calibration.json's "global" and of design_thresholds.json.
double GetCalibrationGain(const JsonValue& Global, const std::string& Name);
double GetDesignThreshold(const JsonValue& Object, const std::string& Name);
} // namespace Orvantis
