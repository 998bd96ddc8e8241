// UStaticMesh: a mesh asset: render data per level of detail, bounds and material slots, built
// from mesh descriptions (StaticMeshBuild.cpp). Game thread.
#pragma once
#include "CoreTypes.h"
#include "Logging/LogMacros.h"
#include "Math/Box.h"
#include "Math/BoxSphereBounds.h"
#include "UObject/Object.h"
#include "UObject/PropertyTraits.h"
#include <memory>
#include <vector>

class FMeshDescription;
class UBodySetup;
class UMaterialInterface;
struct FStaticMeshRenderData;

// Mesh build diagnostics of every module go here.
DECLARE_LOG_CATEGORY_EXTERN(LogStaticMesh, Log, All);

// Texel density per UV channel, used by texture streaming heuristics; kept as data.
struct FMeshUVChannelInfo
{
    bool bInitialized = false;
    bool bOverrideDensities = false;
    float LocalUVDensities[4] = {0.f, 0.f, 0.f, 0.f};

    FMeshUVChannelInfo() = default;
    // Initialised with every density set to Density.
    explicit FMeshUVChannelInfo(float Density);
};

// One material slot. An empty slot name stands for the engine's "None".
struct FStaticMaterial
{
    UMaterialInterface* MaterialInterface = nullptr;
    FString MaterialSlotName;
    FString ImportedMaterialSlotName;
    FMeshUVChannelInfo UVChannelData;
};
VELMORA_DECLARE_STRUCT(FStaticMaterial);

// Options of BuildFromMeshDescriptions. Only bAllowCpuAccess changes the render data here: there
// is no package to dirty, no hash-derived guid, no collision cooking and no kept source copy, so
// the other fields are carried for the callers that set them.
struct FBuildMeshDescriptionsParams
{
    bool bMarkPackageDirty = true;
    bool bUseHashAsGuid = false;
    bool bBuildSimpleCollision = false;
    bool bCommitMeshDescription = true;
    bool bFastBuild = false;
    // Keep CPU copies of the positions even when the mesh's bAllowCPUAccess is off.
    bool bAllowCpuAccess = false;
};

class UStaticMesh : public UObject
{
    VELMORA_CLASS(UStaticMesh, UObject)
    UStaticMesh();
    ~UStaticMesh() override;

    // The render data, or null before the first build.
    FStaticMeshRenderData* GetRenderData() { return RenderData.get(); }
    const FStaticMeshRenderData* GetRenderData() const { return RenderData.get(); }
    // Replaces the render data (a build does this) and marks every component that shows this mesh
    // for a render-state rebuild.
    void SetRenderData(std::unique_ptr<FStaticMeshRenderData> InRenderData);
    // Render data with a first LOD that has vertices.
    bool HasValidRenderData() const;
    int32 GetNumLODs() const;
    int32 GetNumSections(int32 LODIndex) const;

    // Render-data bounds, or zero bounds before a build.
    FBoxSphereBounds GetBounds() const;
    // Bounds origin minus and plus the box extent.
    FBox GetBoundingBox() const;

    std::vector<FStaticMaterial>& GetStaticMaterials() { return StaticMaterials; }
    const std::vector<FStaticMaterial>& GetStaticMaterials() const { return StaticMaterials; }
    void SetStaticMaterials(std::vector<FStaticMaterial> InStaticMaterials);
    // The slot's material, or null for an empty slot or an index out of range.
    UMaterialInterface* GetMaterial(int32 MaterialIndex) const;
    // Index of the slot with this name, or INDEX_NONE.
    int32 GetMaterialIndex(const FString& MaterialSlotName) const;

    // Builds one LOD per description, in order, and replaces the render data: a render vertex per
    // vertex instance, a section per polygon group (empty groups included, so section k is group
    // k and starts with material slot k), bounds around LOD 0. Zero-length normals are rebuilt
    // from the triangles around the vertex and missing tangents from the normal. Positions keep a
    // CPU copy when bAllowCPUAccess or Params.bAllowCpuAccess is set; index buffers keep one when
    // bKeepCPUIndexCopies is. False, render data untouched, for an empty list, a null
    // description or one without the static-mesh attributes.
    bool
    BuildFromMeshDescriptions(const std::vector<const FMeshDescription*>& MeshDescriptions,
                              const FBuildMeshDescriptionsParams& Params = FBuildMeshDescriptionsParams(),
                              bool bKeepCPUIndexCopies = false);

    // Collision description; null until created (a build with bBuildSimpleCollision creates it).
    UBodySetup* GetBodySetup() const { return BodySetup; }
    UBodySetup* CreateBodySetup();

    // Whether builds keep CPU copies of the vertex data (read at the next build).
    bool bAllowCPUAccess = false;

    // Builds here are synchronous, so a mesh is never compiling; tests mark one to hold its
    // background builds back.
    bool IsCompiling() const { return bCompilingForTests; }
    void SetCompilingForTests(bool bCompiling) { bCompilingForTests = bCompiling; }
    // Initialises the render resources of the current render data; data handed over later by
    // SetRenderData counts as initialised too.
    void InitResources();
    bool AreRenderingResourcesInitialized() const { return bRenderingResourcesInitialized; }

    // Called with every mesh whose destruction begins, before its render data goes; set by modules
    // that hold meshes without a reference (one hook; null clears it).
    using FOnMeshBeginDestroy = void (*)(UStaticMesh* Mesh);
    static void SetOnBeginDestroy(FOnMeshBeginDestroy Hook);

protected:
    void BeginDestroy() override;

private:
    bool bCompilingForTests = false;
    bool bRenderingResourcesInitialized = false;

    std::unique_ptr<FStaticMeshRenderData> RenderData;
    std::vector<FStaticMaterial> StaticMaterials;
    UBodySetup* BodySetup = nullptr;
};
