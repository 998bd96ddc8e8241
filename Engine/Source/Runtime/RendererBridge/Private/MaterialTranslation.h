// Engine materials and textures as the renderer's materials. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include "RenderMaterial.h"
#include <iosfwd>
#include <memory>

class UMaterialInterface;
class UTexture;

// What one material shows the renderer, read from its parameters by name; compared between frames
// to notice edits of material instances, which announce no render-state change.
struct FMaterialParameters
{
    FLinearColor BaseColor = FLinearColor(0.8f, 0.8f, 0.8f, 1.0f);
    const UTexture* BaseColorTexture = nullptr;
    float Roughness = 0.5f;
    float Metallic = 0.0f;
    float Specular = 0.5f;
    FLinearColor EmissiveColor = FLinearColor::Black;
    float Opacity = 1.0f;
    float OpacityMaskClipValue = 0.3333f;
    ERenderBlendMode BlendMode = ERenderBlendMode::Opaque;
    bool bTwoSided = false;

    bool operator==(const FMaterialParameters& Other) const = default;
};
void PrintTo(const FMaterialParameters& Parameters, std::ostream* OS);

// Parameters "BaseColor", "BaseColorTexture", "Roughness", "Metallic", "Specular", "EmissiveColor",
// "Opacity" and "OpacityMaskClipValue", with the base material's blend mode and two-sidedness.
// A null material gives the defaults above, two-sided like the engine's default surface material.
FMaterialParameters ReadMaterialParameters(const UMaterialInterface* Material);

// The renderer's material; the texture's CPU pixels are copied.
FRenderMaterial MakeRenderMaterial(const FMaterialParameters& Parameters);

// Mip 0 of a 2D texture's CPU pixels, or null (with a warning) when it has none the renderer can
// read: no pixels, a locked mip, a size that does not match the data or an unsupported format.
std::shared_ptr<const FRenderTexture> MakeRenderTexture(const UTexture* Texture);
