// Which raster formats reach OpenCV's decoder, and the size their headers declare.
#pragma once
#include <cstdint>
#include <vector>

namespace Orvantis
{
// Formats told apart by their first bytes. Only Png, Bmp, WebP and Pnm (8- and 16-bit Netpbm) are
// handed to OpenCV, all of which it decodes from memory: its decoder would otherwise try every codec
// of the build, some of which abort on crafted data or copy the input to a temporary file.
enum class EImageSignature : uint8_t
{
    Unknown,
    Tiff,
    Jpeg,
    Png,
    Bmp,
    WebP,
    Pnm,
};

EImageSignature SniffImageSignature(const std::vector<uint8_t>& Bytes);

struct FDeclaredSize
{
    int64_t Width = 0;
    int64_t Height = 0;
};

// The width and height the header of a Png, Bmp, WebP or Pnm file declares, read without decoding
// any pixel. False when the header is cut short or malformed, or for any other signature.
bool ReadDeclaredSize(const std::vector<uint8_t>& Bytes, EImageSignature Signature, FDeclaredSize& Size);
} // namespace Orvantis
