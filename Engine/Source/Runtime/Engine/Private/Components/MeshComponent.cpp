/*
 * Stores per-slot material overrides for meshes and lets callers address slots by index or by
 * name. Name lookups resolve to an index first and then use the index-based setter.
 */
#include "Components/MeshComponent.h"

#include "Materials/MaterialInterface.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(UMeshComponent, "Engine")
{
    Class.Property("OverrideMaterials", &UMeshComponent::OverrideMaterials);
    Class.Function("GetMaterialSlotNames", &UMeshComponent::GetMaterialSlotNames);
    Class.Function("GetMaterialIndex", &UMeshComponent::GetMaterialIndex, {"MaterialSlotName"});
    Class.Function("SetMaterialByName", &UMeshComponent::SetMaterialByName, {"MaterialSlotName", "Material"});
}

UMaterialInterface* UMeshComponent::GetMaterial(int32 ElementIndex) const
{
    // Null therefore means either an index outside the array or a slot without an override.
    if (ElementIndex < 0 || ElementIndex >= static_cast<int32>(OverrideMaterials.size()))
    {
        return nullptr;
    }
    return OverrideMaterials[static_cast<size_t>(ElementIndex)];
}

void UMeshComponent::SetMaterial(int32 ElementIndex, UMaterialInterface* Material)
{
    if (ElementIndex < 0)
    {
        return;
    }
    if (static_cast<size_t>(ElementIndex) >= OverrideMaterials.size())
    {
        // The array grows on demand: setting element 3 on an empty array makes four entries, with
        // 0 to 2 null.
        OverrideMaterials.resize(static_cast<size_t>(ElementIndex) + 1, nullptr);
    }
    // Setting the same material again does not dirty the render state.
    if (OverrideMaterials[static_cast<size_t>(ElementIndex)] != Material)
    {
        OverrideMaterials[static_cast<size_t>(ElementIndex)] = Material;
        MarkRenderStateDirty();
    }
}

int32 UMeshComponent::GetMaterialIndex(const FString& MaterialSlotName) const
{
    const std::vector<FString> Names = GetMaterialSlotNames();
    for (size_t Index = 0; Index < Names.size(); ++Index)
    {
        // If names repeat, the first slot wins.
        if (Names[Index] == MaterialSlotName)
        {
            return static_cast<int32>(Index);
        }
    }
    return INDEX_NONE;
}

void UMeshComponent::SetMaterialByName(const FString& MaterialSlotName, UMaterialInterface* Material)
{
    const int32 Index = GetMaterialIndex(MaterialSlotName);
    // An unknown name changes nothing and logs nothing.
    if (Index != INDEX_NONE)
    {
        SetMaterial(Index, Material);
    }
}
