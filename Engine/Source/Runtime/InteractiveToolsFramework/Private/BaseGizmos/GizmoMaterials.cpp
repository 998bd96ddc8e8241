/*
 * Creates two translucent, two-sided materials once, registers them under asset paths and hands
 * out instances of the first, each with its own GizmoColor.
 */
#include "BaseGizmos/GizmoMaterials.h"

#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "UObject/ObjectGlobals.h"

namespace GizmoMaterials
{
namespace
{
UMaterial* MakeGizmoMaterial(const char* Name)
{
    UMaterial* Material = NewObject<UMaterial>(nullptr, Name);
    Material->BlendMode = BLEND_Translucent;
    Material->TwoSided = true;
    Material->VectorParameterDefaults["GizmoColor"] = FLinearColor::White;
    // The material has no outer, so the root set is what keeps it from being garbage collected.
    Material->AddToRoot();
    return Material;
}
} // namespace

void RegisterGizmoMaterials()
{
    static bool bRegistered = false;
    if (bRegistered)
    {
        return;
    }
    bRegistered = true;
    RegisterAsset(GizmoMaterialPath, MakeGizmoMaterial("GizmoComponentMaterial"));
    RegisterAsset(NotDimmedMaterialPath, MakeGizmoMaterial("GizmoComponentMaterial_NotDimmed"));
}

UMaterialInterface* MakeGizmoMaterialInstance(const FLinearColor& Color, UObject* Outer)
{
    // The path must be registered before LoadObject looks it up. If no base material is found, the
    // result is null.
    RegisterGizmoMaterials();
    UMaterialInterface* Base = LoadObject<UMaterialInterface>(nullptr, GizmoMaterialPath);
    UMaterialInstanceDynamic* Instance = Base ? UMaterialInstanceDynamic::Create(Base, Outer) : nullptr;
    if (Instance)
    {
        Instance->SetVectorParameterValue("GizmoColor", Color);
    }
    return Instance;
}
} // namespace GizmoMaterials
