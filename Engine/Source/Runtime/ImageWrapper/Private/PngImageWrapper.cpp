// PNG through libpng's simplified interface: 8-bit RGBA or BGRA in and out.
#include "ImageWrapperBase.h"

#include <png.h>

namespace
{
class FPngImageWrapper final : public FImageWrapperBase
{
protected:
    bool CanEncode(ERGBFormat InFormat, int32 InBitDepth) const override
    {
        return (InFormat == ERGBFormat::RGBA || InFormat == ERGBFormat::BGRA) && InBitDepth == 8;
    }

    std::vector<uint8> Encode(int32 /*Quality*/) override
    {
        png_image Image{};
        Image.version = PNG_IMAGE_VERSION;
        Image.width = uint32(Width);
        Image.height = uint32(Height);
        Image.format = Format == ERGBFormat::BGRA ? PNG_FORMAT_BGRA : PNG_FORMAT_RGBA;
        // Large exports encode in one frame: favour speed over the last few percent of size.
        Image.flags = PNG_IMAGE_FLAG_FAST;
        png_alloc_size_t Size = 0;
        if (!png_image_write_get_memory_size(Image, Size, 0, Raw.data(), 0, nullptr))
        {
            png_image_free(&Image);
            return {};
        }
        std::vector<uint8> Out(Size);
        if (!png_image_write_to_memory(&Image, Out.data(), &Size, 0, Raw.data(), 0, nullptr))
        {
            png_image_free(&Image);
            return {};
        }
        Out.resize(Size);
        return Out;
    }

    bool ReadHeader() override
    {
        png_image Image{};
        Image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&Image, Compressed.data(), Compressed.size()))
        {
            return false;
        }
        Width = int32(Image.width);
        Height = int32(Image.height);
        Format = ERGBFormat::RGBA;
        // The file's own depth: 16-bit files come through the simplified reader as linear channels.
        BitDepth = (Image.format & PNG_FORMAT_FLAG_LINEAR) ? 16 : 8;
        png_image_free(&Image);
        return true;
    }

    bool Decode(ERGBFormat InFormat, int32 InBitDepth, std::vector<uint8>& OutRaw) override
    {
        if (!CanEncode(InFormat, InBitDepth))
        {
            return false;
        }
        png_image Image{};
        Image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&Image, Compressed.data(), Compressed.size()))
        {
            return false;
        }
        Image.format = InFormat == ERGBFormat::BGRA ? PNG_FORMAT_BGRA : PNG_FORMAT_RGBA;
        OutRaw.resize(PNG_IMAGE_SIZE(Image));
        if (!png_image_finish_read(&Image, nullptr, OutRaw.data(), 0, nullptr))
        {
            png_image_free(&Image);
            OutRaw.clear();
            return false;
        }
        return true;
    }
};
} // namespace

std::shared_ptr<IImageWrapper> MakePngImageWrapper() { return std::make_shared<FPngImageWrapper>(); }
