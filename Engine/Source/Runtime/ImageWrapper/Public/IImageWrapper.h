// One image codec: raw pixels in, compressed bytes out, and back. A wrapper holds one image at a time
// and is used from one thread at a time; separate wrappers may work in parallel on any thread.
#pragma once
#include "CoreTypes.h"
#include <vector>

enum class EImageFormat : int8
{
    Invalid = -1,
    PNG = 0,
    JPEG,
    GrayscaleJPEG,
    BMP,
    ICO,
    EXR,
    ICNS,
    TGA,
    HDR,
    TIFF,
    DDS,
    UEJPEG,
    GrayscaleUEJPEG,
    WEBP,
};

// Channel layout of raw pixels. RGBAF is floating point: BitDepth 16 is half, 32 is float.
enum class ERGBFormat : int8
{
    Invalid = -1,
    RGBA = 0,
    BGRA = 1,
    Gray = 2,
    RGBAF = 3,
    BGRE = 4,
    GrayF = 5,
};

class IImageWrapper
{
public:
    virtual ~IImageWrapper() = default;

    // Takes a copy of tightly packed rows (BytesPerRow 0) or rows BytesPerRow apart. False, with the
    // wrapper left empty, for a layout or depth the codec cannot encode, a size below 1 or too few bytes.
    virtual bool SetRaw(const void* RawData, int64 RawSize, int32 Width, int32 Height, ERGBFormat Format,
                        int32 BitDepth, int32 BytesPerRow = 0) = 0;
    // Decodes the header; the pixels are decoded by GetRaw. False for data of another format or a
    // damaged header.
    virtual bool SetCompressed(const void* CompressedData, int64 CompressedSize) = 0;
    // Encodes the raw pixels. Quality 0 is the codec's default; JPEG takes 1..100. Empty on failure.
    virtual std::vector<uint8> GetCompressed(int32 Quality = 0) = 0;
    // The pixels in the asked layout (PNG and JPEG: RGBA or BGRA 8-bit; EXR: RGBAF 16 or 32, or RGBA or
    // BGRA 8-bit with the colour sRGB-encoded), tightly packed. False when nothing is held or the layout is
    // not offered.
    virtual bool GetRaw(ERGBFormat Format, int32 BitDepth, std::vector<uint8>& OutRawData) = 0;

    virtual int32 GetWidth() const = 0;
    virtual int32 GetHeight() const = 0;
    virtual int32 GetBitDepth() const = 0;
    virtual ERGBFormat GetFormat() const = 0;
};
