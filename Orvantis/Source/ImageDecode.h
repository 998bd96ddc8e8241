// Input photograph decoding: JPEG through TurboJPEG, everything else through OpenCV.
#pragma once
#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace Orvantis
{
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

// Raises Failure(InputUnreadable) for TIFF, undecodable data and unsupported sample depths.
FDecodedInput DecodeInputImage(const std::vector<uint8_t>& Bytes);

// 8-bit grey or B, G, R image; raises Failure(InputUnreadable).
cv::Mat DecodeJpeg(const std::vector<uint8_t>& Bytes);

// The 8-bit RGB working copy of a decoded image; 16-bit samples are rounded to 8 bits.
cv::Mat MakeWorkingImage(const cv::Mat& Decoded);

// Sample precision of the first frame header, or 0 when none is found before the scan data.
int JpegFramePrecision(const std::vector<uint8_t>& Bytes);
} // namespace Orvantis
