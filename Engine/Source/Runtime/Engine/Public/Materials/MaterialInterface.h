// UMaterialInterface: what every material offers its users: the base material at the root of its
// parent chain, blend mode, two-sidedness and parameter values by name. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include "UObject/Object.h"
#include "UObject/PropertyTraits.h"
#include <memory>

class FMaterialRenderProxy;
class UMaterial;
class UTexture;

// Values follow the engine's numbering; scripts and logs see them as numbers.
enum EBlendMode : uint8
{
    BLEND_Opaque = 0,
    BLEND_Masked = 1,
    BLEND_Translucent = 2,
    BLEND_Additive = 3,
    BLEND_Modulate = 4,
    BLEND_AlphaComposite = 5,
    BLEND_AlphaHoldout = 6,
};
VELMORA_DECLARE_ENUM(EBlendMode);

enum EMaterialDomain : uint8
{
    MD_Surface = 0,
    MD_DeferredDecal = 1,
    MD_LightFunction = 2,
    MD_Volume = 3,
    MD_PostProcess = 4,
    MD_UI = 5,
};
VELMORA_DECLARE_ENUM(EMaterialDomain);

// Where a post-process material runs in the post-process chain.
enum EBlendableLocation : uint8
{
    BL_SceneColorAfterTonemapping = 0,
    BL_SceneColorAfterDOF = 1,
    BL_TranslucencyAfterDOF = 2,
    BL_ReplacingTonemapper = 3,
    BL_SSRInput = 4,
};
VELMORA_DECLARE_ENUM(EBlendableLocation);

class UMaterialInterface : public UObject
{
    VELMORA_CLASS(UMaterialInterface, UObject)

    // The base material at the root of the parent chain, or null when the chain ends without one.
    virtual UMaterial* GetMaterial() = 0;
    virtual const UMaterial* GetMaterial() const = 0;
    UMaterial* GetBaseMaterial() { return GetMaterial(); }

    // Of the base material; opaque and one-sided without one.
    virtual EBlendMode GetBlendMode() const;
    virtual bool IsTwoSided() const;

    // The value this material shows for the named parameter: an instance's own value, else its
    // parent's, else the base material's default. False (OutValue untouched) when none has it.
    virtual bool GetScalarParameterValue(const FString& ParameterName, float& OutValue) const = 0;
    virtual bool GetVectorParameterValue(const FString& ParameterName, FLinearColor& OutValue) const = 0;
    virtual bool GetTextureParameterValue(const FString& ParameterName, UTexture*& OutValue) const = 0;

    // The render-thread side, made on first request; the renderer translates it on the rendering
    // thread. Game thread.
    FMaterialRenderProxy* GetRenderProxy() const;

private:
    mutable std::shared_ptr<FMaterialRenderProxy> RenderProxy;
};
