/*
 * Places a static mesh asset in the scene and answers material and bounds queries from it. Queries
 * combine the asset's data with the base class's and still give an answer when no mesh is set.
 * SetStaticMesh refreshes the bounds and render state when the asset changes.
 */
#include "Components/StaticMeshComponent.h"

#include "Engine/StaticMesh.h"
#include "StaticMeshResources.h"

#include "Materials/MaterialInterface.h"
#include "UObject/ReflectionBuilder.h"

#include <algorithm>

VELMORA_REGISTER_CLASS(UStaticMeshComponent, "Engine")
{
    Class.Property("StaticMesh", &UStaticMeshComponent::StaticMesh, EPropertyFlags::ReadOnly);
    Class.Property("bUseDefaultCollision", &UStaticMeshComponent::bUseDefaultCollision);
    Class.Function("SetStaticMesh", &UStaticMeshComponent::SetStaticMesh, {"NewMesh"});
    Class.Function("GetStaticMesh", &UStaticMeshComponent::GetStaticMesh);
}

UStaticMeshComponent::UStaticMeshComponent()
{
    SetCollisionProfileName("BlockAll");
}

// Returns false when the mesh is already set, which avoids a needless render update. Null is
// accepted and clears the mesh.
bool UStaticMeshComponent::SetStaticMesh(UStaticMesh* NewMesh)
{
    if (NewMesh == StaticMesh)
    {
        return false;
    }
    StaticMesh = NewMesh;
    UpdateBounds();
    MarkRenderStateDirty();
    return true;
}

int32 UStaticMeshComponent::GetNumMaterials() const
{
    const int32 MeshSlots = StaticMesh ? static_cast<int32>(StaticMesh->GetStaticMaterials().size()) : 0;
    // Neither count may hide the other: two mesh slots with a base count of 3 gives 3.
    return std::max(MeshSlots, Super::GetNumMaterials());
}

// A material from the base class wins; the mesh's own material is used only when there is none.
UMaterialInterface* UStaticMeshComponent::GetMaterial(int32 ElementIndex) const
{
    if (UMaterialInterface* Override = Super::GetMaterial(ElementIndex))
    {
        return Override;
    }
    return StaticMesh ? StaticMesh->GetMaterial(ElementIndex) : nullptr;
}

std::vector<FString> UStaticMeshComponent::GetMaterialSlotNames() const
{
    std::vector<FString> Names;
    if (StaticMesh)
    {
        for (const FStaticMaterial& Slot : StaticMesh->GetStaticMaterials())
        {
            Names.push_back(Slot.MaterialSlotName);
        }
    }
    return Names;
}

// INDEX_NONE is also the answer when no mesh is set.
int32 UStaticMeshComponent::GetMaterialIndex(const FString& MaterialSlotName) const
{
    return StaticMesh ? StaticMesh->GetMaterialIndex(MaterialSlotName) : INDEX_NONE;
}

FBoxSphereBounds UStaticMeshComponent::CalcBounds(const FTransform& LocalToWorld) const
{
    // A mesh without render data is treated like no mesh, and the base class supplies the bounds.
    if (!StaticMesh || !StaticMesh->GetRenderData())
    {
        return Super::CalcBounds(LocalToWorld);
    }
    return StaticMesh->GetBounds().TransformBy(LocalToWorld);
}
