// Enumerations shared by textures and render targets.
#pragma once
#include "CoreTypes.h"
#include "UObject/PropertyTraits.h"

// Values follow the engine's (0 wrap, 1 clamp, 2 mirror): shaders and scripts pass them as numbers.
enum TextureAddress : uint8
{
    TA_Wrap = 0,
    TA_Clamp = 1,
    TA_Mirror = 2,
};
VELMORA_DECLARE_ENUM(TextureAddress);

// The render-target formats this layer holds; values follow the engine's numbering.
enum ETextureRenderTargetFormat : uint8
{
    RTF_RGBA8 = 2,      // PF_B8G8R8A8
    RTF_RGBA8_SRGB = 3, // PF_B8G8R8A8, always sRGB
    RTF_RGBA16f = 6,    // PF_FloatRGBA
    RTF_R32f = 7,       // PF_R32_FLOAT
    RTF_RGBA32f = 9,    // PF_A32B32G32R32F
};
VELMORA_DECLARE_ENUM(ETextureRenderTargetFormat);
