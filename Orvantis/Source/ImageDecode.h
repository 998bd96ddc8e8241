// Input photograph decoding: JPEG through TurboJPEG, everything else through OpenCV.
#pragma once
#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace Orvantis
{
// The longest side a photograph may have, and the refusal of a longer one (code 2).
constexpr int MaxInputSide = 2048;
inline constexpr const char* ImageTooLargeMessage = "不可使用超过 2K 的图片";

enum class EDecoderKind : uint8_t
{
    LibJpegTurbo,
    OpenCv,
};

struct FDecodedInput
{
    cv::Mat Decoded; // as decoded: 8/16-bit, 1-4 channels (B, G, R[, A] order); written as "albedo.png"
    cv::Mat Working; // 8-bit R, G, B, continuous rows
    EDecoderKind DecoderKind = EDecoderKind::OpenCv;
};

// Raises Failure(InputUnreadable) for TIFF, undecodable data, formats other than JPEG, PNG, BMP,
// WebP and Netpbm, and unsupported sample depths; Failure(ImageTooLarge) when the header declares a
// side above MaxInputSide, before any pixel is decoded.
FDecodedInput DecodeInputImage(const std::vector<uint8_t>& Bytes);

// 8-bit grey or B, G, R image; raises Failure(InputUnreadable), or Failure(ImageTooLarge) from the header.
cv::Mat DecodeJpeg(const std::vector<uint8_t>& Bytes);

// The 8-bit RGB working copy of a decoded image; 16-bit samples are rounded to 8 bits.
cv::Mat MakeWorkingImage(const cv::Mat& Decoded);

// Sample precision of the first frame header, or 0 when none is found before the scan data.
int JpegFramePrecision(const std::vector<uint8_t>& Bytes);
} // namespace Orvantis
