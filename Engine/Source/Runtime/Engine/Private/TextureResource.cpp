/*
 * Keeps texture pixels in CPU memory and lets render targets be cleared and read back.
 * InitResource takes over a pixel buffer and marks the resource initialized; InitCleared sizes and
 * fills one first. The three read methods share ReadConverted, which queues a copy on the
 * rendering thread, waits for it, and differs between them only in the per-pixel conversion.
 */
#include "TextureResource.h"

#include "RenderingThread.h"

#include <algorithm>
#include <cstring>
#include <memory>

FTextureResource::FTextureResource(int32 InSizeX, int32 InSizeY, EPixelFormat InFormat, bool bInSRGB)
    : SizeX(InSizeX), SizeY(InSizeY), Format(InFormat), bSRGB(bInSRGB)
{
}

void FTextureResource::SetSamplerAddress(TextureAddress InAddressX, TextureAddress InAddressY)
{
    AddressX = InAddressX;
    AddressY = InAddressY;
}

void FTextureResource::InitResource(std::vector<uint8> InPixels)
{
    Pixels = std::move(InPixels);
    // Stored after the pixels with release order, so a thread that sees the flag through an
    // acquire load also sees the buffer.
    bInitialized.store(true, std::memory_order_release);
}

FTextureRenderTargetResource::FTextureRenderTargetResource(int32 InSizeX, int32 InSizeY,
                                                           EPixelFormat InFormat, bool bInSRGB)
    : FTextureResource(InSizeX, InSizeY, InFormat, bInSRGB)
{
}

void FTextureRenderTargetResource::ClearToColor(const FLinearColor& Color)
{
    const size_t PixelBytes = static_cast<size_t>(GetPixelFormatBytes(GetFormat()));
    if (PixelBytes == 0 || Pixels.empty())
    {
        return;
    }
    // Room for one encoded pixel; a format may take at most 16 bytes.
    uint8 Encoded[16] = {};
    EncodeLinearToPixel(Color, GetFormat(), IsSRGB(), Encoded);
    // Only whole pixels are written: with 4-byte pixels, a 10-byte buffer is filled at offsets 0
    // and 4 and its last 2 bytes stay as they were.
    for (size_t Offset = 0; Offset + PixelBytes <= Pixels.size(); Offset += PixelBytes)
    {
        std::copy(Encoded, Encoded + PixelBytes, Pixels.begin() + static_cast<std::ptrdiff_t>(Offset));
    }
}

void FTextureRenderTargetResource::InitCleared(const FLinearColor& Color)
{
    const size_t PixelBytes = static_cast<size_t>(GetPixelFormatBytes(GetFormat()));
    // The buffer must have its full size first, because ClearToColor does nothing on an empty one.
    // A 4 by 2 target with 4-byte pixels gets 32 bytes.
    Pixels.assign(static_cast<size_t>(GetSizeX()) * static_cast<size_t>(GetSizeY()) * PixelBytes, 0);
    ClearToColor(Color);
    InitResource(std::move(Pixels));
}

template <typename TPixel, typename TConvert>
bool FTextureRenderTargetResource::ReadConverted(std::vector<TPixel>& OutPixels, TConvert Convert) const
{
    // The copy runs on the rendering thread, after every draw queued before it.
    auto Result = std::make_shared<std::vector<TPixel>>();
    // Stays false unless the command reaches its end, which is how the caller learns of a refused
    // read.
    auto bOk = std::make_shared<bool>(false);
    ENQUEUE_RENDER_COMMAND(ReadRenderTargetPixels)
    (
        [this, Result, bOk, Convert]()
        {
            const size_t PixelBytes = static_cast<size_t>(GetPixelFormatBytes(GetFormat()));
            const size_t Count = static_cast<size_t>(GetSizeX()) * static_cast<size_t>(GetSizeY());
            // The size must match exactly, since the loop below reads Count pixels without further
            // bounds checks.
            if (!IsInitialized() || PixelBytes == 0 || Pixels.size() != Count * PixelBytes)
            {
                return;
            }
            Result->resize(Count);
            for (size_t Index = 0; Index < Count; ++Index)
            {
                (*Result)[Index] = Convert(Pixels.data() + Index * PixelBytes);
            }
            *bOk = true;
        });
    // Blocks until the queued command has run; the command captures this, and its results are read
    // right after.
    FlushRenderingCommands();
    if (!*bOk)
    {
        return false;
    }
    // Reached only on success, so a failed read leaves the caller's array untouched.
    OutPixels = std::move(*Result);
    return true;
}

bool FTextureRenderTargetResource::ReadPixels(std::vector<FColor>& OutPixels) const
{
    const EPixelFormat PixelFormat = GetFormat();
    return ReadConverted(OutPixels,
                         [PixelFormat](const uint8* Pixel)
                         {
                             switch (PixelFormat)
                             {
                             case PF_B8G8R8A8:
                                 // Stored blue first, so bytes 0 and 2 swap places; the values
                                 // themselves are not converted.
                                 return FColor(Pixel[2], Pixel[1], Pixel[0], Pixel[3]);
                             case PF_R8G8B8A8:
                                 return FColor(Pixel[0], Pixel[1], Pixel[2], Pixel[3]);
                             default:
                                 // Other formats are decoded as linear values, then encoded to
                                 // sRGB for the 8-bit result.
                                 return DecodePixelToLinear(Pixel, PixelFormat, false).ToFColor(true);
                             }
                         });
}

bool FTextureRenderTargetResource::ReadLinearColorPixels(std::vector<FLinearColor>& OutPixels) const
{
    const EPixelFormat PixelFormat = GetFormat();
    const bool bDecodeSRGB = IsSRGB();
    return ReadConverted(OutPixels, [PixelFormat, bDecodeSRGB](const uint8* Pixel)
                         { return DecodePixelToLinear(Pixel, PixelFormat, bDecodeSRGB); });
}

bool FTextureRenderTargetResource::ReadFloat16Pixels(std::vector<FFloat16Color>& OutPixels) const
{
    // The raw copy below fits only this format, so others are refused before anything is queued.
    if (GetFormat() != PF_FloatRGBA)
    {
        return false;
    }
    return ReadConverted(OutPixels,
                         [](const uint8* Pixel)
                         {
                             FFloat16Color Color;
                             std::memcpy(&Color, Pixel, sizeof(Color));
                             return Color;
                         });
}
