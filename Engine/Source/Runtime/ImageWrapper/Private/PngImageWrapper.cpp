// PNG through libpng's simplified interface: 8-bit RGBA or BGRA in and out.
#include "ImageWrapperBase.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace
{
// Whether the stream states its colour encoding (sRGB, gAMA or iCCP) before the image data.
bool StatesColourEncoding(const std::vector<uint8>& Bytes)
{
    // Starts after the 8-byte signature. Each chunk is a big-endian length, a 4-byte type, the
    // data and a 4-byte CRC, so the step is the length plus 12: a 13-byte IHDR leads from 8 to 33.
    // A length reaching past the end stops the loop, and the answer is false.
    size_t Offset = 8;
    while (Offset + 8 <= Bytes.size())
    {
        const uint32 Length = (uint32(Bytes[Offset]) << 24) | (uint32(Bytes[Offset + 1]) << 16) |
                              (uint32(Bytes[Offset + 2]) << 8) | uint32(Bytes[Offset + 3]);
        const char* Type = reinterpret_cast<const char*>(&Bytes[Offset + 4]);
        if (std::memcmp(Type, "sRGB", 4) == 0 || std::memcmp(Type, "gAMA", 4) == 0 ||
            std::memcmp(Type, "iCCP", 4) == 0)
        {
            return true;
        }
        // The colour chunks must precede the image data, so the search can end here.
        if (std::memcmp(Type, "IDAT", 4) == 0 || std::memcmp(Type, "IEND", 4) == 0)
        {
            return false;
        }
        Offset += size_t(Length) + 12;
    }
    return false;
}

// A read position over bytes owned by the caller; the vector must outlive the read.
struct FPngMemoryReader
{
    const std::vector<uint8>* Bytes = nullptr;
    size_t Offset = 0;
};

void ReadFromMemory(png_structp Png, png_bytep Out, png_size_t Count)
{
    auto* Reader = static_cast<FPngMemoryReader*>(png_get_io_ptr(Png));
    if (Reader->Offset + Count > Reader->Bytes->size())
    {
        // png_error does not return: it jumps to the setjmp in DecodeUntagged16, so the copy below
        // runs only when all Count bytes are there.
        png_error(Png, "truncated");
    }
    std::memcpy(Out, Reader->Bytes->data() + Reader->Offset, Count);
    Reader->Offset += Count;
}

// A 16-bit file that states no encoding holds the usual 8-bit sRGB codes scaled up; the simplified
// reader would take it as linear and brighten it, so each channel is scaled back with rounding.
bool DecodeUntagged16(const std::vector<uint8>& Bytes, bool bBgra, std::vector<uint8>& OutRaw)
{
    png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!Png)
    {
        return false;
    }
    png_infop Info = png_create_info_struct(Png);
    if (!Info)
    {
        png_destroy_read_struct(&Png, nullptr, nullptr);
        return false;
    }
    FPngMemoryReader Reader{&Bytes, 0};
    std::vector<png_bytep> Rows;
    // Any libpng error from here on returns to this point, which frees both structs and empties
    // the output. Reader and Rows are declared above it so that the jump does not skip their
    // construction or destruction.
    if (setjmp(png_jmpbuf(Png)))
    {
        png_destroy_read_struct(&Png, &Info, nullptr);
        OutRaw.clear();
        return false;
    }
    png_set_read_fn(Png, &Reader, ReadFromMemory);
    png_read_info(Png, Info);
    const png_uint_32 W = png_get_image_width(Png, Info);
    const png_uint_32 H = png_get_image_height(Png, Info);
    const int ColourType = png_get_color_type(Png, Info);
    // The transforms turn any colour type into four 8-bit channels and must all be set before
    // png_read_update_info. Scaling rounds: 511 becomes 2, where keeping the high byte would give
    // 1.
    png_set_scale_16(Png);
    png_set_expand(Png);
    if (ColourType == PNG_COLOR_TYPE_GRAY || ColourType == PNG_COLOR_TYPE_GRAY_ALPHA)
    {
        png_set_gray_to_rgb(Png);
    }
    // png_set_expand turns a tRNS chunk into alpha, so an opaque filler is added only when the
    // file has neither an alpha channel nor tRNS.
    if (!(ColourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(Png, Info, PNG_INFO_tRNS))
    {
        png_set_filler(Png, 0xff, PNG_FILLER_AFTER);
    }
    if (bBgra)
    {
        png_set_bgr(Png);
    }
    // Lets png_read_image run every pass of an interlaced file.
    png_set_interlace_handling(Png);
    png_read_update_info(Png, Info);
    // The row pointers below are W * 4 bytes apart, so a longer row would write over its neighbour
    // or past the buffer.
    if (png_get_rowbytes(Png, Info) != size_t(W) * 4)
    {
        png_error(Png, "unexpected layout");
    }
    OutRaw.assign(size_t(W) * H * 4, 0);
    Rows.resize(H);
    for (png_uint_32 Y = 0; Y < H; ++Y)
    {
        Rows[Y] = OutRaw.data() + size_t(Y) * W * 4;
    }
    png_read_image(Png, Rows.data());
    // Reads on to the IEND chunk, so a file cut off after its pixels still fails.
    png_read_end(Png, nullptr);
    png_destroy_read_struct(&Png, &Info, nullptr);
    return true;
}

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
        // This macro runs a complete encode without storing it, just to count the bytes. The image
        // is therefore compressed twice, in exchange for a buffer of the exact size.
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
        // Reported for every file, including grey ones. BitDepth can be 16 here although Decode
        // offers 8-bit output only, so callers should not pass GetBitDepth straight to GetRaw.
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
        // Only 16-bit files without a colour chunk take the separate path. It parses Compressed
        // from the start with its own structs, so the simplified reader's state is released first.
        if ((Image.format & PNG_FORMAT_FLAG_LINEAR) && !StatesColourEncoding(Compressed))
        {
            png_image_free(&Image);
            return DecodeUntagged16(Compressed, InFormat == ERGBFormat::BGRA, OutRaw);
        }
        // The format must be set before PNG_IMAGE_SIZE, which derives the byte count from it. It
        // also asks the reader to convert tagged 16-bit files to 8-bit sRGB.
        Image.format = InFormat == ERGBFormat::BGRA ? PNG_FORMAT_BGRA : PNG_FORMAT_RGBA;
        OutRaw.resize(PNG_IMAGE_SIZE(Image));
        if (!png_image_finish_read(&Image, nullptr, OutRaw.data(), 0, nullptr))
        {
            png_image_free(&Image);
            OutRaw.clear();
            return false;
        }
        // No png_image_free is needed here, as png_image_finish_read has already released the
        // reader's state.
        return true;
    }
};
} // namespace

std::shared_ptr<IImageWrapper> MakePngImageWrapper()
{
    return std::make_shared<FPngImageWrapper>();
}
