/*
 * Publishes a render proxy's materials, one per feature level: CacheShaders fills them in, and
 * GetMaterialNoFallback returns null until that is done and whenever there is no base material.
 */
#include "MaterialShared.h"

const FMaterial* FMaterialRenderProxy::GetMaterialNoFallback(ERHIFeatureLevel::Type FeatureLevel) const
{
    if (!bHasBaseMaterial || !bTranslated.load(std::memory_order_acquire) ||
        FeatureLevel >= ERHIFeatureLevel::Num)
        return nullptr;
    return &Materials[FeatureLevel];
}

void FMaterialRenderProxy::CacheShaders()
{
    if (!bHasBaseMaterial)
        return;
    for (int32 Level = 0; Level < ERHIFeatureLevel::Num; ++Level)
    {
        Materials[Level].ShaderMap.FeatureLevel = static_cast<ERHIFeatureLevel::Type>(Level);
        Materials[Level].bHasShaderMap.store(true, std::memory_order_release);
    }
    // Stored last with release order, so a reader whose acquire load sees true also sees every
    // level filled in.
    bTranslated.store(true, std::memory_order_release);
}
