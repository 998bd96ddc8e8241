/*
 * Does the codec-independent half of a wrapper: it checks and copies the input, then hands over to
 * the virtual hooks. SetRaw fills Raw, which GetCompressed passes on to Encode; SetCompressed
 * fills Compressed, which GetRaw passes on to Decode. Both setters start with Reset, so a new
 * image replaces the old one and a refused one leaves the wrapper empty. Width, Height, Format and
 * BitDepth come from SetRaw's arguments or from ReadHeader.
 */
#include "ImageWrapperBase.h"

#include <cstring>

int32 FImageWrapperBase::BytesPerPixel(ERGBFormat InFormat, int32 InBitDepth)
{
    switch (InFormat)
    {
    case ERGBFormat::RGBA:
    case ERGBFormat::BGRA:
    case ERGBFormat::RGBAF:
        // The depth is per channel: RGBAF at 16 bits gives 4 * 16 / 8 = 8 bytes.
        return 4 * InBitDepth / 8;
    case ERGBFormat::Gray:
    case ERGBFormat::GrayF:
        return InBitDepth / 8;
    default:
        return 0;
    }
}

void FImageWrapperBase::Reset()
{
    Raw.clear();
    Compressed.clear();
    Width = Height = BitDepth = 0;
    Format = ERGBFormat::Invalid;
}

bool FImageWrapperBase::SetRaw(const void* RawData, int64 RawSize, int32 InWidth, int32 InHeight,
                               ERGBFormat InFormat, int32 InBitDepth, int32 BytesPerRow)
{
    Reset();
    const int32 PixelBytes = BytesPerPixel(InFormat, InBitDepth);
    if (!RawData || InWidth < 1 || InHeight < 1 || PixelBytes <= 0 || !CanEncode(InFormat, InBitDepth))
    {
        return false;
    }
    const int64 RowBytes = int64(InWidth) * PixelBytes;
    const int64 Stride = BytesPerRow > 0 ? BytesPerRow : RowBytes;
    // The last row needs no padding after it. Three 4-byte pixels per row, a stride of 16 and two
    // rows need 16 + 12 = 28 bytes, not 32.
    if (Stride < RowBytes || RawSize < Stride * (InHeight - 1) + RowBytes)
    {
        return false;
    }
    Raw.resize(size_t(RowBytes) * InHeight);
    const uint8* Source = static_cast<const uint8*>(RawData);
    if (Stride == RowBytes)
    {
        std::memcpy(Raw.data(), Source, Raw.size());
    }
    else
    {
        for (int32 Y = 0; Y < InHeight; ++Y)
        {
            std::memcpy(Raw.data() + size_t(Y) * RowBytes, Source + size_t(Y) * Stride, size_t(RowBytes));
        }
    }
    Width = InWidth;
    Height = InHeight;
    Format = InFormat;
    BitDepth = InBitDepth;
    return true;
}

bool FImageWrapperBase::SetCompressed(const void* CompressedData, int64 CompressedSize)
{
    Reset();
    if (!CompressedData || CompressedSize <= 0)
    {
        return false;
    }
    const uint8* Bytes = static_cast<const uint8*>(CompressedData);
    Compressed.assign(Bytes, Bytes + CompressedSize);
    // ReadHeader parses the Compressed member, so the copy must come first. It may set fields
    // before failing, hence the second Reset.
    if (!ReadHeader() || Width < 1 || Height < 1)
    {
        Reset();
        return false;
    }
    return true;
}

std::vector<uint8> FImageWrapperBase::GetCompressed(int32 Quality)
{
    if (Raw.empty())
    {
        return {};
    }
    return Encode(Quality);
}

bool FImageWrapperBase::GetRaw(ERGBFormat InFormat, int32 InBitDepth, std::vector<uint8>& OutRawData)
{
    OutRawData.clear();
    if (Compressed.empty())
    {
        // Raw pixels given by SetRaw come back as they were when the layout matches.
        if (!Raw.empty() && InFormat == Format && InBitDepth == BitDepth)
        {
            OutRawData = Raw;
            return true;
        }
        return false;
    }
    return Decode(InFormat, InBitDepth, OutRawData);
}
