// The run report "pbr_info.json": a fixed, hand-built text written beside the four maps.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace Orvantis
{
// Stage key to elapsed seconds, keys in byte order.
using StageTimings = std::map<std::string, double>;

struct PbrInfoReport
{
    std::string api_name;
    std::string texture_img_path;
    std::string texture_type;
    std::string model_version;
    std::string g_onnx_sha256;
    std::string calibration_sha256;
    bool g_n_enabled = false;
    bool g_h_enabled = false;
    std::string onnxruntime_version;
    std::string onnxruntime_path;
    std::string opencv_version;
    std::string opencv_path;
    int32_t threads = 0;
    std::string normal_convention;
    bool design_selected = false;
    double design_C = 0.0;
    double design_M = 0.0;
    double design_S = 0.0;
    double c_star = 0.0;
    double m_star = 0.0;
    std::string design_thresholds_sha256;
    int32_t height_bits = 8;
    int32_t input_width = 0;
    int32_t input_height = 0;
    int32_t input_channels = 0;
    int32_t input_bit_depth = 8;
    bool bJpegDecoder = false;
    int32_t global_h = 0;
    int32_t global_w = 0;
    int32_t padded_side = 0;
    int32_t outer_x = 0;
    double inner_x = 0.0;
    int32_t outer_y = 0;
    double inner_y = 0.0;
    std::array<double, 3> height_mean_offsets{};
    double height_mean = 0.0;
    double height_std = 0.0;
    StageTimings timings;
};

std::string JsonEscape(const std::string& Text);
std::string FormatReal17(double Value);
std::string FormatReal9(double Value);

// The document text: LF line breaks, one member per line, in the report's fixed order.
std::string BuildPbrInfoReport(const PbrInfoReport& Report);

// Texts naming the runtimes actually bound.
std::string JpegDecoderDescription();
std::string OpenCvDecoderDescription(const std::string& OpenCvVersion);
} // namespace Orvantis
