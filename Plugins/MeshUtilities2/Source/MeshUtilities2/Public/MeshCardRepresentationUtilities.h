// Mesh cards: the surface of a mesh is sampled from the six axis directions into surfels on a voxel
// grid, surfels are grown into clusters per direction, and the strongest clusters become cards.
#pragma once
#include "CoreTypes.h"
#include "Math/Box.h"
#include "Math/Vector.h"
#include "MeshUtilities.h"
#include <array>
#include <vector>

struct FMeshRayScene;
class FCardRepresentationData;
class FDistanceFieldVolumeData;
struct FBoxSphereBounds;

// One sampling grid seen along one of the six directions. Rows of LocalToWorld: T1, T2, ray
// direction R; a local (x, y, z) maps to the world offset x*T1 + y*T2 + z*R from Origin.
struct FSurfelDirectionGrid
{
    std::array<FVector3f, 3> LocalToWorld = {FVector3f(0.0f, 0.0f, 0.0f), FVector3f(0.0f, 0.0f, 0.0f),
                                             FVector3f(0.0f, 0.0f, 0.0f)};
    FVector3f Origin = FVector3f(0.0f, 0.0f, 0.0f);
    std::array<int32, 3> NumCells = {0, 0, 0};
    float VoxelSize = 0.0f;

    const FVector3f& T1() const { return LocalToWorld[0]; }
    const FVector3f& T2() const { return LocalToWorld[1]; }
    const FVector3f& RayDirection() const { return LocalToWorld[2]; }
};

struct FCardBuildParams
{
    float VoxelSize = 0.0f;
    float MinClusterCoverage = 15.0f;
    float MinNearPlaneCoverage = 0.0f;
    float MinDensityPerCluster = 0.0f;
    int32 MaxCards = 0;
    bool bSingleThreaded = false;
    std::array<FSurfelDirectionGrid, 6> Directions;
};

struct FSurfelSample
{
    FVector3f Position = FVector3f(0.0f, 0.0f, 0.0f);
    FVector3f Normal = FVector3f(0.0f, 0.0f, 0.0f);
    int32 MinRayZ = 0;
    int32 CellZ = 0;
};

struct FSurfel
{
    std::array<int32, 3> Coord = {0, 0, 0};
    int32 MinRayZ = 0;
    float Coverage = 0.0f;
    float WeightedCoverage = 0.0f;
};

struct FSurfelScene
{
    std::array<std::vector<FSurfel>, 6> Directions;
    int32 NumSurfels() const;
};

struct FSurfelCluster
{
    std::array<int32, 3> Min = {2147483647, 2147483647, 2147483647};
    std::array<int32, 3> Max = {-2147483647, -2147483647, -2147483647};
    std::vector<uint16> SurfelIndices;
    int32 NearPlane = 0;
    float Coverage = 0.0f;
    float WeightedCoverage = 0.0f;
};

struct FSurfelVisibility
{
    float Visibility = 0.0f;
    bool bValid = false;
};

void SetupSurfelGrid(FCardBuildParams& OutParams, const FBox& CardBounds, int32 Resolution, int32 MaxCards);
void GenerateSurfelScene(FSurfelScene& OutScene, const FCardBuildParams& Params,
                         const std::vector<FVector3f>& HemisphereDirections, const FMeshRayScene& RayScene,
                         const uint8* bCancelled);
FSurfelVisibility TestSurfelVisibility(const std::vector<FSurfelSample>& Samples, int32 FirstSample,
                                       int32 NumSamples, const std::vector<FVector3f>& HemisphereDirections,
                                       const FMeshRayScene& RayScene, const uint8* bCancelled);

// Drops the weakest last clusters until at most MaxCards remain; each list ends sorted strongest first.
void ApplyCardLimit(std::array<std::vector<FSurfelCluster>, 6>& Clusters, int32 MaxCards);

// The card bounds: the mesh box grown by one unit per side, at least one unit half extent.
FBox MakeCardBounds(const FBox& MeshBox);

bool GenerateMeshCardRepresentation(FString MeshName, const FMeshSourceData& SourceMeshData,
                                    const FStaticMeshLODResources& LODModel,
                                    const std::vector<FMaterialBuildFlags>& MaterialBlendModes,
                                    const FBoxSphereBounds& Bounds,
                                    const FDistanceFieldVolumeData* DistanceFieldVolumeData, int32 MaxCards,
                                    bool bGenerateAsIfTwoSided, FCardRepresentationData& OutData,
                                    const uint8* bCancelled);
