// JPEG through libturbojpeg: 8-bit RGBA or BGRA in (alpha dropped), 4:4:4 sampling, quality 1..100.
#include "ImageWrapperBase.h"

#include <algorithm>
#include <turbojpeg.h>

namespace
{
// Replaces a Quality of 0 or below; larger values are clamped, so 250 becomes 100.
constexpr int32 DefaultQuality = 85;

int PixelFormatOf(ERGBFormat Format)
{
    // Everything except BGRA maps to RGBA, so callers must have passed CanEncode first.
    return Format == ERGBFormat::BGRA ? TJPF_BGRA : TJPF_RGBA;
}

class FJpegImageWrapper final : public FImageWrapperBase
{
protected:
    bool CanEncode(ERGBFormat InFormat, int32 InBitDepth) const override
    {
        return (InFormat == ERGBFormat::RGBA || InFormat == ERGBFormat::BGRA) && InBitDepth == 8;
    }

    std::vector<uint8> Encode(int32 Quality) override
    {
        tjhandle Handle = tjInitCompress();
        if (!Handle)
        {
            return {};
        }
        // A null pointer and zero size make the library allocate the output itself. That buffer
        // must go back through tjFree, which accepts null, so one cleanup path serves success and
        // failure.
        unsigned char* Jpeg = nullptr;
        unsigned long JpegSize = 0;
        const int32 UsedQuality = Quality <= 0 ? DefaultQuality : std::clamp(Quality, 1, 100);
        // The 0 after Width is the row pitch and means tightly packed rows, which is how SetRaw
        // stores them.
        const int Status = tjCompress2(Handle, Raw.data(), Width, 0, Height, PixelFormatOf(Format), &Jpeg,
                                       &JpegSize, TJSAMP_444, UsedQuality, TJFLAG_ACCURATEDCT);
        std::vector<uint8> Out;
        if (Status == 0 && Jpeg)
        {
            Out.assign(Jpeg, Jpeg + JpegSize);
        }
        tjFree(Jpeg);
        tjDestroy(Handle);
        return Out;
    }

    bool ReadHeader() override
    {
        tjhandle Handle = tjInitDecompress();
        if (!Handle)
        {
            return false;
        }
        int W = 0, H = 0, Subsampling = 0, Colorspace = 0;
        const bool bOk = tjDecompressHeader3(Handle, Compressed.data(), (unsigned long)Compressed.size(), &W,
                                             &H, &Subsampling, &Colorspace) == 0;
        tjDestroy(Handle);
        // The fields are set even when the header could not be read; SetCompressed then resets
        // them. BGRA at 8 bits is what the wrapper reports, although Decode offers RGBA as well.
        Width = W;
        Height = H;
        Format = ERGBFormat::BGRA;
        BitDepth = 8;
        return bOk;
    }

    bool Decode(ERGBFormat InFormat, int32 InBitDepth, std::vector<uint8>& OutRaw) override
    {
        // CanEncode also limits the output: the same two 8-bit layouts are offered in both
        // directions.
        if (!CanEncode(InFormat, InBitDepth))
        {
            return false;
        }
        tjhandle Handle = tjInitDecompress();
        if (!Handle)
        {
            return false;
        }
        // Four bytes per pixel, because both layouts carry an alpha byte, which the decoder fills
        // with 255. Passing the header's size back asks for an unscaled image.
        OutRaw.resize(size_t(Width) * Height * 4);
        const bool bOk =
            tjDecompress2(Handle, Compressed.data(), (unsigned long)Compressed.size(), OutRaw.data(), Width,
                          0, Height, PixelFormatOf(InFormat), TJFLAG_ACCURATEDCT) == 0;
        tjDestroy(Handle);
        if (!bOk)
        {
            // A failed decode may have written some rows, so the buffer is emptied.
            OutRaw.clear();
        }
        return bOk;
    }
};
} // namespace

std::shared_ptr<IImageWrapper> MakeJpegImageWrapper()
{
    return std::make_shared<FJpegImageWrapper>();
}
