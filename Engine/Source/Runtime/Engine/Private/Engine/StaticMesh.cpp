/*
 * Stores a mesh's render data, material slots and collision setup, and answers queries about them.
 * Render data arrives through SetRenderData, which takes ownership and refreshes the components
 * that show the mesh. The getters accept a mesh without render data and report zero levels, zero
 * sections or default bounds. Destruction first passes through an optional process-wide hook,
 * which lets other code react while the mesh still exists.
 */
#include "Engine/StaticMesh.h"
#include "PhysicsEngine/BodySetup.h"

#include "Components/StaticMeshComponent.h"
#include "StaticMeshResources.h"

#include "Materials/MaterialInterface.h"
#include "UObject/ReflectionBuilder.h"
#include "UObject/UObjectIterator.h"

#include <atomic>

DEFINE_LOG_CATEGORY(LogStaticMesh);

VELMORA_REGISTER_STRUCT(FStaticMaterial, "Engine")
{
    Struct.Property("MaterialInterface", &FStaticMaterial::MaterialInterface)
        .Property("MaterialSlotName", &FStaticMaterial::MaterialSlotName)
        .Property("ImportedMaterialSlotName", &FStaticMaterial::ImportedMaterialSlotName);
}

VELMORA_REGISTER_CLASS(UStaticMesh, "Engine")
{
    // Marked private for reflection, as BodySetup is; the registered functions offer access to
    // materials by index and by slot name.
    Class.Property("StaticMaterials", &UStaticMesh::StaticMaterials, EPropertyFlags::Private);
    Class.Property("bAllowCPUAccess", &UStaticMesh::bAllowCPUAccess);
    Class.Property("BodySetup", &UStaticMesh::BodySetup, EPropertyFlags::Private);
    Class.Function("GetBoundingBox", &UStaticMesh::GetBoundingBox);
    Class.Function("GetMaterial", &UStaticMesh::GetMaterial, {"MaterialIndex"});
    Class.Function("GetMaterialIndex", &UStaticMesh::GetMaterialIndex, {"MaterialSlotName"});
    Class.Function("GetNumLODs", &UStaticMesh::GetNumLODs);
    Class.Function("GetNumSections", &UStaticMesh::GetNumSections, {"LODIndex"});
}

// Gives all UV channels the same density and marks the information as initialized.
FMeshUVChannelInfo::FMeshUVChannelInfo(float Density) : bInitialized(true)
{
    for (float& Value : LocalUVDensities)
    {
        Value = Density;
    }
}

UStaticMesh::UStaticMesh() = default;
UStaticMesh::~UStaticMesh() = default;

namespace
{
// One hook for all meshes. It is atomic, so it can be replaced on one thread while another reads
// it.
std::atomic<UStaticMesh::FOnMeshBeginDestroy> GOnMeshBeginDestroy{nullptr};
}

void UStaticMesh::SetOnBeginDestroy(FOnMeshBeginDestroy Hook)
{
    // Replaces the previous hook instead of adding to it; passing null removes it.
    GOnMeshBeginDestroy.store(Hook);
}

void UStaticMesh::BeginDestroy()
{
    // Loads the pointer once, so the null test and the call use the same value even if the hook is
    // changed in between.
    if (const FOnMeshBeginDestroy Hook = GOnMeshBeginDestroy.load())
    {
        // Must run before the base class begins its teardown, so the hook receives a mesh whose
        // members are still in place.
        Hook(this);
    }
    Super::BeginDestroy();
}

void UStaticMesh::InitResources()
{
    bRenderingResourcesInitialized = true;
    if (RenderData)
    {
        RenderData->bIsInitialized = true;
    }
}

void UStaticMesh::SetRenderData(std::unique_ptr<FStaticMeshRenderData> InRenderData)
{
    // The old render data is destroyed here, so pointers into its LODs or sections are invalid
    // after this call.
    RenderData = std::move(InRenderData);
    if (RenderData)
    {
        bRenderingResourcesInitialized = true;
        RenderData->bIsInitialized = true;
    }
    // The mesh keeps no list of its users, so all static mesh components are searched. The cost
    // grows with the number of loaded components, not with the number that use this mesh.
    for (TObjectIterator<UStaticMeshComponent> It; It; ++It)
    {
        if (It->GetStaticMesh() == this)
        {
            It->MarkRenderStateDirty();
            // The bounds come from the render data that was just replaced, so this has to follow
            // the move above.
            It->UpdateBounds();
        }
    }
}

bool UStaticMesh::HasValidRenderData() const
{
    // Only the first LOD is examined; a later LOD may still be empty. The emptiness test must
    // precede the access to element 0.
    return RenderData && !RenderData->LODResources.empty() &&
           RenderData->LODResources[0].GetNumVertices() > 0;
}

int32 UStaticMesh::GetNumLODs() const
{
    return RenderData ? static_cast<int32>(RenderData->LODResources.size()) : 0;
}

int32 UStaticMesh::GetNumSections(int32 LODIndex) const
{
    // GetNumLODs is 0 without render data, so this range test also covers a null RenderData before
    // it is dereferenced below.
    if (LODIndex < 0 || LODIndex >= GetNumLODs())
    {
        return 0;
    }
    return static_cast<int32>(RenderData->LODResources[static_cast<size_t>(LODIndex)].Sections.size());
}

FBoxSphereBounds UStaticMesh::GetBounds() const
{
    return RenderData ? RenderData->Bounds : FBoxSphereBounds();
}

FBox UStaticMesh::GetBoundingBox() const
{
    return GetBounds().GetBox();
}

void UStaticMesh::SetStaticMaterials(std::vector<FStaticMaterial> InStaticMaterials)
{
    StaticMaterials = std::move(InStaticMaterials);
}

UMaterialInterface* UStaticMesh::GetMaterial(int32 MaterialIndex) const
{
    // Null can mean an index out of range or a slot with no material assigned.
    if (MaterialIndex < 0 || MaterialIndex >= static_cast<int32>(StaticMaterials.size()))
    {
        return nullptr;
    }
    return StaticMaterials[static_cast<size_t>(MaterialIndex)].MaterialInterface;
}

int32 UStaticMesh::GetMaterialIndex(const FString& MaterialSlotName) const
{
    for (size_t Index = 0; Index < StaticMaterials.size(); ++Index)
    {
        // Compares the slot name, not the imported one. If several slots share a name, the lowest
        // index is returned.
        if (StaticMaterials[Index].MaterialSlotName == MaterialSlotName)
        {
            return static_cast<int32>(Index);
        }
    }
    return INDEX_NONE;
}
