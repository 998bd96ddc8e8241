// The pixel formats the engine's CPU textures and render targets hold, and conversions of one pixel
// to and from linear colour. Any thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include "PixelFormat.h" // EPixelFormat, from the RHI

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
