// UMaterialInstanceDynamic: a material made at run time from a parent, holding its own parameter
// values over the parent's. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Materials/MaterialInterface.h"
#include <map>

class UMaterialInstanceDynamic : public UMaterialInterface
{
    VELMORA_CLASS(UMaterialInstanceDynamic, UMaterialInterface)

    // A new instance of ParentMaterial inside InOuter (the transient package when null). An empty
    // name, or "None", gives a unique one beginning with "MID_". A null parent gives an instance without base
    // material, which renders with the default material.
    static UMaterialInstanceDynamic* Create(UMaterialInterface* ParentMaterial, UObject* InOuter,
                                            const FString& Name = FString());

    UMaterialInterface* GetParent() const { return Parent; }
    UMaterial* GetMaterial() override;
    const UMaterial* GetMaterial() const override;
    bool GetScalarParameterValue(const FString& ParameterName, float& OutValue) const override;
    bool GetVectorParameterValue(const FString& ParameterName, FLinearColor& OutValue) const override;
    bool GetTextureParameterValue(const FString& ParameterName, UTexture*& OutValue) const override;

    // Own values override the parent's from now on; a name the parent does not expose is kept too,
    // as the engine does, and simply has no effect on the base material.
    void SetScalarParameterValue(const FString& ParameterName, float Value);
    void SetVectorParameterValue(const FString& ParameterName, const FLinearColor& Value);
    void SetTextureParameterValue(const FString& ParameterName, UTexture* Value);
    // Script forms: the value shown (GetXParameterValue), or 0, black or null when none has it.
    float K2_GetScalarParameterValue(const FString& ParameterName) const;
    FLinearColor K2_GetVectorParameterValue(const FString& ParameterName) const;
    UTexture* K2_GetTextureParameterValue(const FString& ParameterName) const;
    // Forgets every own value; the parent's show again.
    void ClearParameterValues();

private:
    UMaterialInterface* Parent = nullptr;
    std::map<FString, float> ScalarParameterValues;
    std::map<FString, FLinearColor> VectorParameterValues;
    std::map<FString, UTexture*> TextureParameterValues;
};
