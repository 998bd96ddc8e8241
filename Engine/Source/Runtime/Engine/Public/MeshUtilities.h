// The mesh-utility interface a build module implements: the generators of a mesh's distance field
// and cards, called from the background build queues on a worker thread, and the raw-mesh
// operations (tangents, normals, corner overlaps, welding into render buffers, component
// conversion). The operations are declared in the interface's slot order.
#pragma once
#include "CoreTypes.h"
#include "Math/BoxSphereBounds.h"
#include "Math/Transform.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include "Modules/ModuleInterface.h"
#include "StaticMeshResources.h"
#include <vector>

class FCardRepresentationData;
class FDistanceFieldVolumeData;
class FOverlappingCorners;
class FQueuedThreadPool;
class UPrimitiveComponent;
class UStaticMesh;
struct FMeshBuildSettings;
struct FRawMesh;
struct FStaticMeshBuildVertex;

// Options of ComputeMeshTangents (a bit set).
namespace ETangentOptions
{
enum Type : uint32
{
    None = 0,
    // Average the frames of corners that only coincide in position, not just those sharing a vertex.
    BlendOverlappingNormals = 1,
    IgnoreDegenerateTriangles = 2,
    UseMikkTSpace = 4,
};
}

// Single-precision bounds, as the generators take them.
struct FBoxSphereBounds3f
{
    FVector3f Origin = FVector3f(0.0f, 0.0f, 0.0f);
    FVector3f BoxExtent = FVector3f(0.0f, 0.0f, 0.0f);
    float SphereRadius = 0.0f;
};

// How one material slot takes part in a build. Blend mode: 0 opaque, 1 masked, higher translucent.
struct FMaterialBuildFlags
{
    int32 BlendMode = 0;
    bool bTwoSided = false;
    bool bAffectDistanceFieldLighting = true;
};

// Triangles to use instead of LOD 0's render data, when TriangleIndices is not empty.
struct FMeshSourceData
{
    std::vector<uint32> TriangleIndices;
    std::vector<FVector3f> VertexPositions;
    std::vector<FStaticMeshSection> Sections;
};

// The raw-mesh operations refuse a mesh whose arrays do not fit together (FRawMesh::IsWellFormed,
// or per-corner inputs of another length than the indices): their outputs are then left empty and
// an in-place mesh is left as it was. Any thread unless a comment says otherwise.
class IMeshUtilities : public IModuleInterface
{
public:
    virtual const FString& GetUtilityVersion() const = 0;
    // Slots this module leaves empty; they do nothing.
    virtual void ReservedOperation0() {}
    virtual void ReservedOperation1() {}

    // Builds welded render vertices and per-section triangle lists from a raw mesh. OutPerSectionIndices
    // is sized by the caller (one list per section); OutWedgeMap gets one entry per wedge: its vertex,
    // or -1 for the corners of a dropped face. With ImportVersion above 0 a face's section comes
    // from MaterialToSectionMapping, else from its material index clamped to the sections.
    virtual void WeldRawMeshVertices(const FRawMesh& RawMesh, const FOverlappingCorners& OverlappingCorners,
                                     const std::vector<int32>& MaterialToSectionMapping,
                                     float ComparisonThreshold, const FVector3f& BuildScale,
                                     int32 ImportVersion, std::vector<FStaticMeshBuildVertex>& OutVertices,
                                     std::vector<std::vector<uint32>>& OutPerSectionIndices,
                                     std::vector<int32>& OutWedgeMap) = 0;

    // Builds the sparse signed distance field of a mesh into OutData; false when cancelled through
    // *bCancelled or when the ray scene could not be built.
    virtual bool GenerateSignedDistanceFieldVolumeData(
        FString MeshName, const FMeshSourceData& SourceMeshData, const FStaticMeshLODResources& LODModel,
        FQueuedThreadPool& ThreadPool, const std::vector<FMaterialBuildFlags>& MaterialBlendModes,
        const FBoxSphereBounds3f& Bounds, float DistanceFieldResolutionScale, bool bGenerateAsIfTwoSided,
        FDistanceFieldVolumeData& OutData, const uint8* bCancelled) = 0;

    // Builds the mesh cards of a mesh into OutData; false when nothing was built.
    virtual bool GenerateCardRepresentationData(
        FString MeshName, const FMeshSourceData& SourceMeshData, const FStaticMeshLODResources& LODModel,
        FQueuedThreadPool& ThreadPool, const std::vector<FMaterialBuildFlags>& MaterialBlendModes,
        const FBoxSphereBounds& Bounds, const FDistanceFieldVolumeData* DistanceFieldVolumeData,
        int32 MaxLumenMeshCards, bool bGenerateAsIfTwoSided, FCardRepresentationData& OutData,
        const uint8* bCancelled) = 0;

    // Reorders one section's triangle list for the vertex cache; this module keeps the order.
    virtual void CacheOptimizeIndexBuffer(std::vector<uint32>& /*Indices*/) {}
    virtual void ReservedOperation2() {}
    virtual void ReservedOperation3() {}
    virtual void ReservedOperation4() {}
    virtual void ReservedOperation5() {}

    // Game thread. A new public, standalone static mesh named after the last element of
    // PackageName, in that package, with the components' materials in gathering order; the gathered
    // geometry itself is not stored. Null, nothing made, for an empty or invalid package name, an
    // empty asset name, or components without usable geometry.
    virtual UStaticMesh* ConvertComponentsToStaticMesh(const std::vector<UPrimitiveComponent*>& Components,
                                                       const FTransform& RootTransform,
                                                       const FString& PackageName) = 0;
    // A slot that always answers false.
    virtual bool ReservedQuery() const { return false; }

    // Per-corner tangent frames of an indexed triangle list (TangentOptions: ETangentOptions bits).
    // UVs are per corner (channel 0); SmoothingGroups per triangle, empty meaning one group.
    virtual void ComputeMeshTangents(const std::vector<FVector3f>& Vertices,
                                     const std::vector<uint32>& Indices, const std::vector<FVector2f>& UVs,
                                     const std::vector<uint32>& SmoothingGroups, uint32 TangentOptions,
                                     std::vector<FVector3f>& OutTangentX, std::vector<FVector3f>& OutTangentY,
                                     std::vector<FVector3f>& OutNormals) = 0;
    // MikkTSpace tangents for given per-corner normals.
    virtual void
    ComputeMeshMikkTSpaceTangents(const std::vector<FVector3f>& Vertices, const std::vector<uint32>& Indices,
                                  const std::vector<FVector2f>& UVs, const std::vector<FVector3f>& Normals,
                                  bool bIgnoreDegenerateTriangles, std::vector<FVector3f>& OutTangentX,
                                  std::vector<FVector3f>& OutTangentY) = 0;
    virtual void ComputeCornerOverlaps(const std::vector<FVector3f>& Vertices,
                                       const std::vector<uint32>& Indices, bool bIgnoreDegenerateTriangles,
                                       FOverlappingCorners& OutOverlappingCorners) = 0;
    // Recomputes the requested parts of the raw mesh's wedge tangent frames in place.
    virtual void RecomputeRawMeshTangentsWithCorners(bool bRecomputeTangents, bool bRecomputeNormals,
                                                     const FMeshBuildSettings& BuildSettings,
                                                     const FOverlappingCorners& OverlappingCorners,
                                                     FRawMesh& RawMesh) = 0;
    virtual void RecomputeRawMeshTangents(bool bRecomputeTangents, bool bRecomputeNormals,
                                          const FMeshBuildSettings& BuildSettings, FRawMesh& RawMesh) = 0;
    virtual void FindCornerOverlaps(FOverlappingCorners& OutOverlappingCorners,
                                    const std::vector<FVector3f>& Vertices,
                                    const std::vector<uint32>& Indices, float ComparisonThreshold) = 0;
    // Fills missing or requested tangent frames of RawMesh in place, then welds it into render
    // vertices and per-section triangle lists (at least two sections).
    virtual void BuildRawMeshBuffers(FRawMesh& RawMesh, const FMeshBuildSettings& BuildSettings,
                                     int32 ImportVersion, std::vector<FStaticMeshBuildVertex>& OutVertices,
                                     std::vector<std::vector<uint32>>& OutPerSectionIndices) = 0;
};
