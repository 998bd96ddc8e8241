/*
 * Maps a pixel format to a static, read-only description, so the returned reference stays valid
 * for the life of the program. A format with no case here gets the value-initialised entry rather
 * than an error, so callers must expect it.
 */
#include "PixelFormat.h"

const FPixelFormatInfo& GetPixelFormatInfo(EPixelFormat Format)
{
    static constexpr FPixelFormatInfo Unknown{};
    static constexpr FPixelFormatInfo A32B32G32R32F{"PF_A32B32G32R32F", 16, 4, true};
    static constexpr FPixelFormatInfo B8G8R8A8{"PF_B8G8R8A8", 4, 4, true};
    static constexpr FPixelFormatInfo FloatRGBA{"PF_FloatRGBA", 8, 4, true};
    static constexpr FPixelFormatInfo R32Float{"PF_R32_FLOAT", 4, 1, true};
    static constexpr FPixelFormatInfo R8G8B8A8{"PF_R8G8B8A8", 4, 4, true};
    switch (Format)
    {
    case PF_A32B32G32R32F:
        return A32B32G32R32F;
    case PF_B8G8R8A8:
        return B8G8R8A8;
    case PF_FloatRGBA:
        return FloatRGBA;
    case PF_R32_FLOAT:
        return R32Float;
    case PF_R8G8B8A8:
        return R8G8B8A8;
    default:
        return Unknown;
    }
}
