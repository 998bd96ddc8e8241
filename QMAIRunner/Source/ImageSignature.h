// Which raster formats reach OpenCV's decoder, and the size their headers declare (the map
// library keeps its own copy of these few lines).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace QMAIRunner
{
// Formats told apart by their first bytes. Only Png, Bmp, WebP and Pnm (8- and 16-bit Netpbm) are
// handed to OpenCV, all of which it decodes from memory: its decoder would otherwise try every codec
// of the build, some of which abort on crafted data or copy the input to a temporary file.
// The bytes of a file as unsigned values.
class FByteView
{
public:
    explicit FByteView(std::string_view Bytes) : Text(Bytes) {}
    uint8_t operator[](size_t Index) const { return static_cast<uint8_t>(Text[Index]); }
    size_t size() const { return Text.size(); }

private:
    std::string_view Text;
};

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

EImageSignature SniffImageSignature(const FByteView& Bytes);

struct FDeclaredSize
{
    int64_t Width = 0;
    int64_t Height = 0;
};

// The width and height the header of a Png, Bmp, WebP or Pnm file declares, read without decoding
// any pixel. False when the header is cut short or malformed, or for any other signature.
bool ReadDeclaredSize(const FByteView& Bytes, EImageSignature Signature, FDeclaredSize& Size);
} // namespace QMAIRunner
