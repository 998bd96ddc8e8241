// UMaterial: a base material asset: domain, blend mode, two-sidedness and the parameters it
// exposes with their default values. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Materials/MaterialInterface.h"
#include <map>

class UMaterial : public UMaterialInterface
{
    VELMORA_CLASS(UMaterial, UMaterialInterface)

    // The engine's fallback material of a domain: an opaque, one-sided material without
    // parameters, made on first request and kept in the root set.
    static UMaterial* GetDefaultMaterial(EMaterialDomain Domain);

    UMaterial* GetMaterial() override { return this; }
    const UMaterial* GetMaterial() const override { return this; }
    EBlendMode GetBlendMode() const override { return BlendMode; }
    bool IsTwoSided() const override { return TwoSided; }
    bool GetScalarParameterValue(const FString& ParameterName, float& OutValue) const override;
    bool GetVectorParameterValue(const FString& ParameterName, FLinearColor& OutValue) const override;
    bool GetTextureParameterValue(const FString& ParameterName, UTexture*& OutValue) const override;

    EMaterialDomain MaterialDomain = MD_Surface;
    EBlendMode BlendMode = BLEND_Opaque;
    bool TwoSided = false;
    EBlendableLocation BlendableLocation = BL_SceneColorAfterTonemapping;
    // The parameters this material exposes, by name, with their defaults.
    std::map<FString, float> ScalarParameterDefaults;
    std::map<FString, FLinearColor> VectorParameterDefaults;
    std::map<FString, UTexture*> TextureParameterDefaults;
};
