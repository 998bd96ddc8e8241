// UMeshComponent: a primitive whose material slots can be overridden per component. Game thread.
#pragma once
#include "Components/PrimitiveComponent.h"
#include "CoreTypes.h"
#include <vector>

class UMeshComponent : public UPrimitiveComponent
{
    VELMORA_CLASS(UMeshComponent, UPrimitiveComponent)

    // At least as many slots as overrides; meshes add their own slot count.
    int32 GetNumMaterials() const override { return static_cast<int32>(OverrideMaterials.size()); }
    // The override for the slot, or null.
    UMaterialInterface* GetMaterial(int32 ElementIndex) const override;
    // Overrides one slot (a negative index does nothing) and marks the render state dirty.
    void SetMaterial(int32 ElementIndex, UMaterialInterface* Material) override;
    // Slot names come from the mesh; the base has none.
    virtual std::vector<FString> GetMaterialSlotNames() const { return {}; }
    virtual int32 GetMaterialIndex(const FString& MaterialSlotName) const;
    // Overrides the named slot; an unknown name does nothing.
    void SetMaterialByName(const FString& MaterialSlotName, UMaterialInterface* Material);

    std::vector<UMaterialInterface*> OverrideMaterials;
};
