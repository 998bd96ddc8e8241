/*
 * Registers the blend mode, material domain and blendable location enums and the
 * UMaterialInterface class for reflection, and answers material queries by asking the base
 * material that GetMaterial returns. The render proxy is created on the first GetRenderProxy call
 * and kept for later ones, while its shader caching is handed to the render thread.
 */
#include "Materials/MaterialInterface.h"

#include "Materials/Material.h"
#include "MaterialShared.h"

#include "RenderingThread.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_ENUM(EBlendMode, "Engine")
{
    Enum.Value("BLEND_Opaque", BLEND_Opaque)
        .Value("BLEND_Masked", BLEND_Masked)
        .Value("BLEND_Translucent", BLEND_Translucent)
        .Value("BLEND_Additive", BLEND_Additive)
        .Value("BLEND_Modulate", BLEND_Modulate)
        .Value("BLEND_AlphaComposite", BLEND_AlphaComposite)
        .Value("BLEND_AlphaHoldout", BLEND_AlphaHoldout);
}

VELMORA_REGISTER_ENUM(EMaterialDomain, "Engine")
{
    Enum.Value("MD_Surface", MD_Surface)
        .Value("MD_DeferredDecal", MD_DeferredDecal)
        .Value("MD_LightFunction", MD_LightFunction)
        .Value("MD_Volume", MD_Volume)
        .Value("MD_PostProcess", MD_PostProcess)
        .Value("MD_UI", MD_UI);
}

VELMORA_REGISTER_ENUM(EBlendableLocation, "Engine")
{
    Enum.Value("BL_SceneColorAfterTonemapping", BL_SceneColorAfterTonemapping)
        .Value("BL_SceneColorAfterDOF", BL_SceneColorAfterDOF)
        .Value("BL_TranslucencyAfterDOF", BL_TranslucencyAfterDOF)
        .Value("BL_ReplacingTonemapper", BL_ReplacingTonemapper)
        .Value("BL_SSRInput", BL_SSRInput);
}

VELMORA_REGISTER_CLASS(UMaterialInterface, "Engine")
{
    Class.Function("GetBaseMaterial", &UMaterialInterface::GetBaseMaterial);
    Class.Function("GetBlendMode", &UMaterialInterface::GetBlendMode);
    Class.Function("IsTwoSided", &UMaterialInterface::IsTwoSided);
}

// With no base material the result is opaque, just as IsTwoSided falls back to false, so callers
// get a usable answer without a null check.
EBlendMode UMaterialInterface::GetBlendMode() const
{
    const UMaterial* Base = GetMaterial();
    return Base ? Base->BlendMode : BLEND_Opaque;
}

bool UMaterialInterface::IsTwoSided() const
{
    const UMaterial* Base = GetMaterial();
    return Base && Base->TwoSided;
}

FMaterialRenderProxy* UMaterialInterface::GetRenderProxy() const
{
    if (!RenderProxy)
    {
        RenderProxy = std::make_shared<FMaterialRenderProxy>(GetMaterial() != nullptr);
        std::shared_ptr<FMaterialRenderProxy> Proxy = RenderProxy;
        // The command holds its own shared reference, so the proxy stays alive until CacheShaders
        // has run even if this material goes away first.
        ENQUEUE_RENDER_COMMAND(TranslateMaterial)([Proxy]() { Proxy->CacheShaders(); });
    }
    return RenderProxy.get();
}
