// Pixel formats of textures and render targets held on the CPU, and conversions of one pixel to
// and from linear colour. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"

// Numeric values follow the engine's, since logs and scripts show them as plain integers.
enum EPixelFormat : uint8
{
    PF_Unknown = 0,
    PF_A32B32G32R32F = 1, // four 32-bit floats, R, G, B, A in memory
    PF_B8G8R8A8 = 2,      // four bytes, B, G, R, A in memory
    PF_FloatRGBA = 10,    // four 16-bit floats, R, G, B, A in memory
    PF_R8G8B8A8 = 37,     // four bytes, R, G, B, A in memory
};

// Bytes of one pixel, or 0 for a format this layer cannot hold on the CPU.
int32 GetPixelFormatBytes(EPixelFormat Format);
// "PF_B8G8R8A8", ... or "PF_Unknown".
const char* GetPixelFormatString(EPixelFormat Format);
bool IsFloatPixelFormat(EPixelFormat Format);

// One pixel at Pixel (GetPixelFormatBytes(Format) bytes). 8-bit channels are decoded from sRGB when
// bSRGB, else divided by 255; floats are taken as they are. Black for an unknown format.
FLinearColor DecodePixelToLinear(const uint8* Pixel, EPixelFormat Format, bool bSRGB);
// Inverse of DecodePixelToLinear: 8-bit channels through FLinearColor::ToFColor(bSRGB), half floats
// rounded to nearest even. Writes nothing for an unknown format.
void EncodeLinearToPixel(const FLinearColor& Color, EPixelFormat Format, bool bSRGB, uint8* OutPixel);
