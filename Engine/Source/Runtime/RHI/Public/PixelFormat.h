// Pixel formats of CPU textures, numbered as the engine numbers them (so logged and stored format values
// match), and their texel sizes. Any thread.
#pragma once
#include "CoreTypes.h"

enum EPixelFormat : uint8
{
    PF_Unknown = 0,
    PF_A32B32G32R32F = 1, // four 32-bit floats, R G B A in memory
    PF_B8G8R8A8 = 2,      // four bytes, B G R A in memory
    PF_FloatRGBA = 10,    // four 16-bit floats, R G B A in memory
    PF_R32_FLOAT = 13,
    PF_R8G8B8A8 = 37,
};

struct FPixelFormatInfo
{
    const char* Name = "PF_Unknown";
    // Bytes of one texel; 0 for a format CPU textures cannot hold.
    int32 BlockBytes = 0;
    int32 NumComponents = 0;
    bool Supported = false;
};

// The format's record; PF_Unknown's (unsupported) for any value outside the list above.
const FPixelFormatInfo& GetPixelFormatInfo(EPixelFormat Format);
