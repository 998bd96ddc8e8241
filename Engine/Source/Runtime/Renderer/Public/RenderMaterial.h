// Renderer-side materials and their optional base-colour textures. Any thread; immutable once shared.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include <memory>
#include <vector>

// Named apart from the engine's EBlendMode, so code that reads materials can include both.
enum class ERenderBlendMode : uint8
{
    Opaque,
    Masked,
    Translucent
};

enum class ERenderTextureFormat : uint8
{
    RGBA8,  // 8-bit channels R, G, B, A in memory; colour channels sRGB-encoded when bSRGB
    RGBA32F // linear float channels R, G, B, A
};

// Texture sampled by UV with wrap addressing and bilinear filtering.
struct FRenderTexture
{
    int32 Width = 0;
    int32 Height = 0;
    ERenderTextureFormat Format = ERenderTextureFormat::RGBA8;
    bool bSRGB = true;
    std::vector<uint8> Bytes;  // RGBA8: Width * Height * 4
    std::vector<float> Floats; // RGBA32F: Width * Height * 4

    // True when the size is positive and the pixel store matches the format.
    bool IsValid() const;
    // Linear RGBA at UV (wrap addressing, bilinear); white when the texture is not valid.
    FLinearColor Sample(float U, float V) const;
};

struct FRenderMaterial
{
    FLinearColor BaseColor = FLinearColor(0.8f, 0.8f, 0.8f, 1.0f);
    // Multiplies BaseColor; its alpha multiplies Opacity.
    std::shared_ptr<const FRenderTexture> BaseColorTexture;
    float Roughness = 0.5f;
    float Metallic = 0.0f;
    float Specular = 0.5f; // dielectric reflectance at normal incidence is 0.08 * Specular
    FLinearColor Emissive = FLinearColor::Black;
    float Opacity = 1.0f;
    // Masked surfaces below this opacity are holes.
    float OpacityMaskClipValue = 0.3333f;
    ERenderBlendMode BlendMode = ERenderBlendMode::Opaque;
    // One-sided surfaces are culled for camera rays from behind, as a rasteriser would; every other
    // ray sees both sides.
    bool bTwoSided = false;
};
