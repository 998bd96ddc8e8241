/*
 * Registers a material's settings and default parameter values with reflection, answers parameter
 * lookups by name, and supplies a shared default material for each domain. The three getters go
 * through FindIn, each on its own map, while GetDefaultMaterial takes an object name from
 * DefaultMaterialName and finds or creates that object in the transient package.
 */
#include "Materials/Material.h"

#include "Engine/Texture.h"

#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UMaterial, "Engine")
{
    Class.Property("MaterialDomain", &UMaterial::MaterialDomain);
    Class.Property("BlendMode", &UMaterial::BlendMode);
    Class.Property("TwoSided", &UMaterial::TwoSided);
    Class.Property("BlendableLocation", &UMaterial::BlendableLocation);
    Class.Property("ScalarParameterDefaults", &UMaterial::ScalarParameterDefaults, EPropertyFlags::ReadOnly);
    Class.Property("VectorParameterDefaults", &UMaterial::VectorParameterDefaults, EPropertyFlags::ReadOnly);
    Class.Property("TextureParameterDefaults", &UMaterial::TextureParameterDefaults,
                   EPropertyFlags::ReadOnly);
}

namespace
{
template <typename TMap, typename TValue> bool FindIn(const TMap& Map, const FString& Name, TValue& OutValue)
{
    const auto Found = Map.find(Name);
    // A miss leaves OutValue untouched, so callers must check the result or set a fallback first.
    if (Found == Map.end())
    {
        return false;
    }
    OutValue = Found->second;
    return true;
}

// Each domain needs a name of its own, because GetDefaultMaterial searches by name alone: two
// domains sharing one would both get whichever material was made first, with that one's
// MaterialDomain. MD_Surface and any value without a case get WorldGridMaterial.
const char* DefaultMaterialName(EMaterialDomain Domain)
{
    switch (Domain)
    {
    case MD_DeferredDecal:
        return "DefaultDeferredDecalMaterial";
    case MD_LightFunction:
        return "DefaultLightFunctionMaterial";
    case MD_Volume:
        return "DefaultVolumeMaterial";
    case MD_PostProcess:
        return "DefaultPostProcessMaterial";
    case MD_UI:
        return "DefaultUIMaterial";
    case MD_Surface:
        break;
    }
    return "WorldGridMaterial";
}
} // namespace

UMaterial* UMaterial::GetDefaultMaterial(EMaterialDomain Domain)
{
    // The transient package owns the defaults; the root set keeps them, so a lookup by name finds
    // the one made earlier and no cache of our own is needed.
    const FString Name = DefaultMaterialName(Domain);
    if (UMaterial* Existing = FindObject<UMaterial>(GetTransientPackage(), Name))
    {
        return Existing;
    }
    UMaterial* Material = NewObject<UMaterial>(GetTransientPackage(), Name, RF_Transient);
    // Only a new material has its domain set; one found above is returned as it stands.
    Material->MaterialDomain = Domain;
    Material->AddToRoot();
    return Material;
}

bool UMaterial::GetScalarParameterValue(const FString& ParameterName, float& OutValue) const
{
    return FindIn(ScalarParameterDefaults, ParameterName, OutValue);
}

bool UMaterial::GetVectorParameterValue(const FString& ParameterName, FLinearColor& OutValue) const
{
    return FindIn(VectorParameterDefaults, ParameterName, OutValue);
}

bool UMaterial::GetTextureParameterValue(const FString& ParameterName, UTexture*& OutValue) const
{
    return FindIn(TextureParameterDefaults, ParameterName, OutValue);
}
