// The background build module: owns the two build queues and their per-frame ticker, and offers
// the mesh-utility operations: the two generators the queues' workers call, and the raw-mesh and
// component-conversion operations of the interface. Loaded by name as "MeshUtilities2".
#pragma once
#include "Containers/Ticker.h"
#include "CoreTypes.h"
#include "MeshUtilities.h"
#include <memory>

// Applies finished builds once per frame on the game thread.
class FMeshBuildQueueTicker
{
public:
    // Creating and destroying this object brackets the per-frame work, so its lifetime decides
    // when finished builds can reach the game thread.
    FMeshBuildQueueTicker();
    ~FMeshBuildQueueTicker();
    // Copies are forbidden because two objects would hold the same Handle, and both destructors
    // would then answer for one ticker entry.
    FMeshBuildQueueTicker(const FMeshBuildQueueTicker&) = delete;
    FMeshBuildQueueTicker& operator=(const FMeshBuildQueueTicker&) = delete;
    void Tick(float DeltaTime);

private:
    FTSTicker::FDelegateHandle Handle;
};

// The ticker is the only data member, so each operation gets its input and its output containers
// through parameters. That lets a queue's worker call a generator without sharing per-build state
// through this object.
class FMeshUtilities2Module : public IMeshUtilities
{
public:
    void StartupModule() override;
    void ShutdownModule() override;

    // Empty: the module has no versioned derived data.
    const FString& GetUtilityVersion() const override;
    // The caller must supply corners found on this same RawMesh, since they refer to its wedges by
    // index.
    void WeldRawMeshVertices(const FRawMesh& RawMesh, const FOverlappingCorners& OverlappingCorners,
                             const std::vector<int32>& MaterialToSectionMapping, float ComparisonThreshold,
                             const FVector3f& BuildScale, int32 ImportVersion,
                             std::vector<FStaticMeshBuildVertex>& OutVertices,
                             std::vector<std::vector<uint32>>& OutPerSectionIndices,
                             std::vector<int32>& OutWedgeMap) override;
    // bCancelled is a pointer so that another thread can raise the flag while the build runs; null
    // means the build can't be cancelled. A cancelled build returns false, and its OutData must
    // not be applied.
    bool GenerateSignedDistanceFieldVolumeData(
        FString MeshName, const FMeshSourceData& SourceMeshData, const FStaticMeshLODResources& LODModel,
        FQueuedThreadPool& ThreadPool, const std::vector<FMaterialBuildFlags>& MaterialBlendModes,
        const FBoxSphereBounds3f& Bounds, float DistanceFieldResolutionScale, bool bGenerateAsIfTwoSided,
        FDistanceFieldVolumeData& OutData, const uint8* bCancelled) override;
    // Takes the mesh's distance field as an input, which is why the card build is queued after the
    // distance field was applied. Bounds has a different type from the one the distance-field
    // generator takes.
    bool GenerateCardRepresentationData(FString MeshName, const FMeshSourceData& SourceMeshData,
                                        const FStaticMeshLODResources& LODModel,
                                        FQueuedThreadPool& ThreadPool,
                                        const std::vector<FMaterialBuildFlags>& MaterialBlendModes,
                                        const FBoxSphereBounds& Bounds,
                                        const FDistanceFieldVolumeData* DistanceFieldVolumeData,
                                        int32 MaxLumenMeshCards, bool bGenerateAsIfTwoSided,
                                        FCardRepresentationData& OutData, const uint8* bCancelled) override;
    // Returns null and creates no package when the name is not a usable long package name or the
    // components give no geometry.
    UStaticMesh* ConvertComponentsToStaticMesh(const std::vector<UPrimitiveComponent*>& Components,
                                               const FTransform& RootTransform,
                                               const FString& PackageName) override;
    // Works on plain arrays: Indices holds three entries per triangle, and the smoothing groups
    // decide which faces share an averaged normal.
    void ComputeMeshTangents(const std::vector<FVector3f>& Vertices, const std::vector<uint32>& Indices,
                             const std::vector<FVector2f>& UVs, const std::vector<uint32>& SmoothingGroups,
                             uint32 TangentOptions, std::vector<FVector3f>& OutTangentX,
                             std::vector<FVector3f>& OutTangentY,
                             std::vector<FVector3f>& OutNormals) override;
    // Normals are an input here, unlike in ComputeMeshTangents, so they must be final before this
    // call.
    void ComputeMeshMikkTSpaceTangents(const std::vector<FVector3f>& Vertices,
                                       const std::vector<uint32>& Indices, const std::vector<FVector2f>& UVs,
                                       const std::vector<FVector3f>& Normals, bool bIgnoreDegenerateTriangles,
                                       std::vector<FVector3f>& OutTangentX,
                                       std::vector<FVector3f>& OutTangentY) override;
    // Takes a flag where FindCornerOverlaps takes the distance itself; GetPointThreshold shows the
    // two distances such a flag selects, 0.00002 or 0.
    void ComputeCornerOverlaps(const std::vector<FVector3f>& Vertices, const std::vector<uint32>& Indices,
                               bool bIgnoreDegenerateTriangles,
                               FOverlappingCorners& OutOverlappingCorners) override;
    // For callers that already hold the overlapping corners, which saves searching for them again;
    // the overload-like RecomputeRawMeshTangents takes none.
    void RecomputeRawMeshTangentsWithCorners(bool bRecomputeTangents, bool bRecomputeNormals,
                                             const FMeshBuildSettings& BuildSettings,
                                             const FOverlappingCorners& OverlappingCorners,
                                             FRawMesh& RawMesh) override;
    void RecomputeRawMeshTangents(bool bRecomputeTangents, bool bRecomputeNormals,
                                  const FMeshBuildSettings& BuildSettings, FRawMesh& RawMesh) override;
    void FindCornerOverlaps(FOverlappingCorners& OutOverlappingCorners,
                            const std::vector<FVector3f>& Vertices, const std::vector<uint32>& Indices,
                            float ComparisonThreshold) override;
    void BuildRawMeshBuffers(FRawMesh& RawMesh, const FMeshBuildSettings& BuildSettings, int32 ImportVersion,
                             std::vector<FStaticMeshBuildVertex>& OutVertices,
                             std::vector<std::vector<uint32>>& OutPerSectionIndices) override;

private:
    // Null in a module object that was not started. The tests use that: they construct the class
    // directly and call its operations without any per-frame work.
    std::unique_ptr<FMeshBuildQueueTicker> Ticker;
};
