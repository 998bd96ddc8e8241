// WebP through libwebp: still images decoded to 8-bit BGRA or RGBA with WebPDecodeBGRA/RGBA, and
// encoded losslessly or lossy (Quality 1..100; 0 or 100 gives lossless). Animated files are refused.
#include "ImageWrapperBase.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <cstring>
#include <memory>

namespace
{
// Buffers allocated by libwebp must be released with WebPFree, not delete, so FWebPPixels carries
// this deleter. A null pointer never reaches it.
struct FWebPFree
{
    void operator()(uint8_t* Pixels) const { WebPFree(Pixels); }
};
using FWebPPixels = std::unique_ptr<uint8_t, FWebPFree>;

class FWebpImageWrapper final : public FImageWrapperBase
{
protected:
    bool CanEncode(ERGBFormat InFormat, int32 InBitDepth) const override
    {
        return (InFormat == ERGBFormat::RGBA || InFormat == ERGBFormat::BGRA) && InBitDepth == 8;
    }

    std::vector<uint8> Encode(int32 Quality) override
    {
        uint8_t* Output = nullptr;
        const int Stride = Width * 4;
        const bool bBGRA = Format == ERGBFormat::BGRA;
        size_t Size = 0;
        // The default Quality of 0 lands here, so callers who name no quality get lossless output.
        // Values outside 1..99 do too: -5 and 250 are both lossless, while 99 is lossy.
        if (Quality <= 0 || Quality >= 100)
            Size = bBGRA ? WebPEncodeLosslessBGRA(Raw.data(), Width, Height, Stride, &Output)
                         : WebPEncodeLosslessRGBA(Raw.data(), Width, Height, Stride, &Output);
        else
            Size = bBGRA ? WebPEncodeBGRA(Raw.data(), Width, Height, Stride, float(Quality), &Output)
                         : WebPEncodeRGBA(Raw.data(), Width, Height, Stride, float(Quality), &Output);
        // Takes ownership before the check, so the early return also frees the buffer. The result
        // below is copied out before Owned is destroyed.
        FWebPPixels Owned(Output);
        if (Size == 0 || !Output)
            return {};
        return std::vector<uint8>(Output, Output + Size);
    }

    bool ReadHeader() override
    {
        WebPBitstreamFeatures Features;
        // Features is filled in only on success, so the status must be tested before
        // has_animation.
        if (WebPGetFeatures(Compressed.data(), Compressed.size(), &Features) != VP8_STATUS_OK ||
            Features.has_animation)
            return false;
        Width = Features.width;
        Height = Features.height;
        Format = ERGBFormat::BGRA;
        BitDepth = 8;
        return true;
    }

    bool Decode(ERGBFormat InFormat, int32 InBitDepth, std::vector<uint8>& OutRaw) override
    {
        // The layouts accepted for encoding are also the ones offered for decoding.
        if (!CanEncode(InFormat, InBitDepth))
            return false;
        int DecodedWidth = 0;
        int DecodedHeight = 0;
        FWebPPixels Pixels(
            InFormat == ERGBFormat::BGRA
                ? WebPDecodeBGRA(Compressed.data(), Compressed.size(), &DecodedWidth, &DecodedHeight)
                : WebPDecodeRGBA(Compressed.data(), Compressed.size(), &DecodedWidth, &DecodedHeight));
        // OutRaw is sized from the header's Width and Height, so a decoded image of another size
        // would make the memcpy read the wrong amount. On this failure OutRaw stays empty, as
        // GetRaw cleared it.
        if (!Pixels || DecodedWidth != Width || DecodedHeight != Height)
            return false;
        OutRaw.resize(size_t(Width) * size_t(Height) * 4);
        std::memcpy(OutRaw.data(), Pixels.get(), OutRaw.size());
        return true;
    }
};
} // namespace

std::shared_ptr<IImageWrapper> MakeWebpImageWrapper()
{
    return std::make_shared<FWebpImageWrapper>();
}
