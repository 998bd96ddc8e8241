/*
 * Describes a small set of pixel formats and converts single pixels between their stored bytes and
 * FLinearColor. DecodePixelToLinear and EncodeLinearToPixel use the same channel layouts, so the
 * pair can be used to convert from one format to another, with GetPixelFormatBytes giving the step
 * between pixels. Formats outside the set get a neutral result instead of an error.
 */
#include "PixelConversion.h"

#include "Math/Float16.h"

#include <cstring>

int32 GetPixelFormatBytes(EPixelFormat Format)
{
    switch (Format)
    {
    case PF_A32B32G32R32F:
        return 16;
    case PF_FloatRGBA:
        return 8;
    case PF_B8G8R8A8:
    case PF_R8G8B8A8:
    case PF_R32_FLOAT:
        return 4;
    default:
        // Zero marks a format this code cannot convert, so callers should test for it before using
        // the size as a stride or divisor.
        return 0;
    }
}

const char* GetPixelFormatString(EPixelFormat Format)
{
    switch (Format)
    {
    case PF_A32B32G32R32F:
        return "PF_A32B32G32R32F";
    case PF_B8G8R8A8:
        return "PF_B8G8R8A8";
    case PF_FloatRGBA:
        return "PF_FloatRGBA";
    case PF_R8G8B8A8:
        return "PF_R8G8B8A8";
    case PF_R32_FLOAT:
        return "PF_R32_FLOAT";
    default:
        return "PF_Unknown";
    }
}

bool IsFloatPixelFormat(EPixelFormat Format)
{
    return Format == PF_FloatRGBA || Format == PF_A32B32G32R32F || Format == PF_R32_FLOAT;
}

// Pixel must have at least GetPixelFormatBytes(Format) readable bytes. bSRGB matters only for the
// two 8-bit formats, as the float formats are returned as stored.
FLinearColor DecodePixelToLinear(const uint8* Pixel, EPixelFormat Format, bool bSRGB)
{
    switch (Format)
    {
    case PF_B8G8R8A8:
    case PF_R8G8B8A8:
    {
        const bool bBGRA = Format == PF_B8G8R8A8;
        // FColor takes red first, so the BGRA layout swaps bytes 0 and 2: stored bytes 10, 20, 30,
        // 255 give R 30, G 20, B 10, A 255.
        const FColor Color(bBGRA ? Pixel[2] : Pixel[0], Pixel[1], bBGRA ? Pixel[0] : Pixel[2], Pixel[3]);
        return bSRGB ? FLinearColor(Color) : Color.ReinterpretAsLinear();
    }
    case PF_FloatRGBA:
    {
        uint16 Bits[4];
        // Copied with memcpy because a byte pointer need not be aligned for wider types.
        std::memcpy(Bits, Pixel, sizeof(Bits));
        return {FFloat16::HalfBitsToFloat(Bits[0]), FFloat16::HalfBitsToFloat(Bits[1]),
                FFloat16::HalfBitsToFloat(Bits[2]), FFloat16::HalfBitsToFloat(Bits[3])};
    }
    case PF_A32B32G32R32F:
    {
        float Channels[4];
        std::memcpy(Channels, Pixel, sizeof(Channels));
        return {Channels[0], Channels[1], Channels[2], Channels[3]};
    }
    case PF_R32_FLOAT:
    {
        // One channel: red as stored, the rest as a sampler reads a single-channel texture.
        float Red;
        std::memcpy(&Red, Pixel, sizeof(Red));
        return {Red, 0.0f, 0.0f, 1.0f};
    }
    default:
        return FLinearColor::Black;
    }
}

// The 8-bit formats quantise the colour, with sRGB encoding if asked for, while the float formats
// skip that step and ignore bSRGB. OutPixel must have room for GetPixelFormatBytes(Format) bytes,
// and it is left untouched for other formats.
void EncodeLinearToPixel(const FLinearColor& Color, EPixelFormat Format, bool bSRGB, uint8* OutPixel)
{
    switch (Format)
    {
    case PF_B8G8R8A8:
    case PF_R8G8B8A8:
    {
        const FColor Quantised = Color.ToFColor(bSRGB);
        const bool bBGRA = Format == PF_B8G8R8A8;
        OutPixel[0] = bBGRA ? Quantised.B : Quantised.R;
        OutPixel[1] = Quantised.G;
        OutPixel[2] = bBGRA ? Quantised.R : Quantised.B;
        OutPixel[3] = Quantised.A;
        break;
    }
    case PF_FloatRGBA:
    {
        const uint16 Bits[4] = {FFloat16::FloatToHalfBits(Color.R), FFloat16::FloatToHalfBits(Color.G),
                                FFloat16::FloatToHalfBits(Color.B), FFloat16::FloatToHalfBits(Color.A)};
        std::memcpy(OutPixel, Bits, sizeof(Bits));
        break;
    }
    case PF_A32B32G32R32F:
    {
        const float Channels[4] = {Color.R, Color.G, Color.B, Color.A};
        std::memcpy(OutPixel, Channels, sizeof(Channels));
        break;
    }
    case PF_R32_FLOAT:
        // Only red is stored, so decoding the pixel again gives green 0, blue 0 and alpha 1
        // whatever the source colour held.
        std::memcpy(OutPixel, &Color.R, sizeof(Color.R));
        break;
    default:
        break;
    }
}
