// The mesh-utility interface a build module implements: the generators of a mesh's distance field
// and cards, called from the background build queues on a worker thread.
#pragma once
#include "CoreTypes.h"
#include "Math/BoxSphereBounds.h"
#include "Math/Vector.h"
#include "Modules/ModuleInterface.h"
#include "StaticMeshResources.h"
#include <vector>

class FCardRepresentationData;
class FDistanceFieldVolumeData;
class FQueuedThreadPool;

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

class IMeshUtilities : public IModuleInterface
{
public:
    virtual const FString& GetVersionString() const = 0;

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
};
