// CPU images in the export's layouts and the resizes between them. Any thread; an image is used by
// one thread at a time.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include <vector>

enum class ERawImageFormat : uint8
{
    BGRA8,   // 8-bit B, G, R, A; sRGB unless linear
    RGBA16F, // half-float R, G, B, A; linear
    RGBA32F, // float R, G, B, A; linear
};

int32 GetBytesPerPixel(ERawImageFormat Format);

struct FImage
{
    int32 SizeX = 0;
    int32 SizeY = 0;
    ERawImageFormat Format = ERawImageFormat::BGRA8;
    bool bSRGB = true; // BGRA8 only
    std::vector<uint8> RawData;

    FImage() = default;
    // Allocates SizeX × SizeY pixels of zero bytes.
    FImage(int32 InSizeX, int32 InSizeY, ERawImageFormat InFormat, bool bInSRGB = true);
    int64 GetNumPixels() const { return int64(SizeX) * SizeY; }
    bool IsValid() const
    {
        return SizeX > 0 && SizeY > 0 && RawData.size() == size_t(GetNumPixels()) * GetBytesPerPixel(Format);
    }
    FLinearColor GetLinear(int32 X, int32 Y) const;
    void SetLinear(int32 X, int32 Y, const FLinearColor& Color);
};

namespace FImageCore
{
// Resizes In to DestSizeX × DestSizeY in Out (same format) with a tent (linear) filter that covers every
// source pixel under each destination pixel, so shrinking averages rather than skips. Filtering runs on
// linear colour: 8-bit sRGB pixels are decoded first and encoded again. False, with Out left empty, for
// an invalid input or a destination size below 1.
bool ResizeImage(const FImage& In, FImage& Out, int32 DestSizeX, int32 DestSizeY);
// The same with the Mitchell-Netravali cubic (B = C = 1/3), separable, its support widened by the
// shrink factor so a downsample filters instead of aliasing. Edges clamp. Same format, linear colour.
bool ResizeImageMitchell(const FImage& In, FImage& Out, int32 DestSizeX, int32 DestSizeY);
// The same filter between caller-owned, tightly packed buffers of one format (the upscaler resizes its
// page buffers in place of copies). False for a null buffer or a size below 1 on either side.
bool ResizeRawMitchell(const void* InData, int32 InSizeX, int32 InSizeY, ERawImageFormat Format, bool bSRGB,
                       void* OutData, int32 DestSizeX, int32 DestSizeY);
} // namespace FImageCore
