// The render-thread side of materials: a material render proxy holding, per feature level, the
// translated material with its rendering-thread shader map. The renderer translates a material on
// the rendering thread after its proxy is first requested; until then (and always for a material
// without a base material, which would fall back to the default one) no material is offered.
#pragma once
#include "CoreTypes.h"
#include "RHIDefinitions.h"
#include <atomic>

// Stands for the compiled shaders of one material at one feature level.
struct FMaterialShaderMap
{
    ERHIFeatureLevel::Type FeatureLevel = ERHIFeatureLevel::SM6;
};

class FMaterial
{
public:
    // Render thread. Null until the material is translated.
    const FMaterialShaderMap* GetRenderingThreadShaderMap() const
    {
        return bHasShaderMap.load(std::memory_order_acquire) ? &ShaderMap : nullptr;
    }

private:
    friend class FMaterialRenderProxy;
    FMaterialShaderMap ShaderMap;
    std::atomic<bool> bHasShaderMap{false};
};

class FMaterialRenderProxy
{
public:
    explicit FMaterialRenderProxy(bool bInHasBaseMaterial) : bHasBaseMaterial(bInHasBaseMaterial) {}
    FMaterialRenderProxy(const FMaterialRenderProxy&) = delete;
    FMaterialRenderProxy& operator=(const FMaterialRenderProxy&) = delete;

    // Render thread: the material for FeatureLevel without falling back to the default material;
    // null before translation or without a base material.
    const FMaterial* GetMaterialNoFallback(ERHIFeatureLevel::Type FeatureLevel) const;
    // Render thread: translates the material for every feature level.
    void CacheShaders();

private:
    const bool bHasBaseMaterial;
    std::atomic<bool> bTranslated{false};
    FMaterial Materials[ERHIFeatureLevel::Num];
};
