// Sparse signed distance fields of static meshes, built on a worker; and the stratified hemisphere
// directions both generators cast their rays along.
#pragma once
#include "CoreTypes.h"
#include "Math/RandomStream.h"
#include "MeshUtilities.h"
#include <vector>

class FDistanceFieldVolumeData;
class FQueuedThreadPool;

namespace DistanceFieldLayout
{
inline constexpr int32 BrickSize = 8;
inline constexpr int32 UniqueDataBrickSize = 7;
inline constexpr int32 BandSizeInVoxels = 4;
inline constexpr int32 MaxIndirectionDimension = 1023;
inline constexpr uint32 InvalidBrickIndex = 0xFFFFFFFFu;
inline constexpr int32 NumSampleDirections = 98;
} // namespace DistanceFieldLayout

// floor(sqrt(NumThetaSteps))^2 directions on the hemisphere z >= 0, two draws of RandomStream each.
void GenerateHemisphereSampleDirections(int32 NumThetaSteps, FRandomStream& RandomStream,
                                        std::vector<FVector3f>& OutDirections);

// The 98 directions every distance-field voxel votes with: 49 above, 49 mirrored below.
std::vector<FVector3f> MakeDistanceFieldSampleDirections();

// Mip-0 brick counts for a box of Size at VoxelDensity voxels per unit, at most MaxBricks per axis.
FIntVector ComputeBrickCounts(const FVector3f& Size, float VoxelDensity, int32 MaxBricks);
// The largest brick count per axis for a resolution scale and per-mesh resolution limit.
int32 ComputeMaxBricksPerAxis(float ResolutionScale, int32 MaxPerMeshResolution);

bool GenerateSignedDistanceFieldVolumeDataImpl(const FString& MeshName, const FMeshSourceData& SourceMeshData,
                                               const FStaticMeshLODResources& LODModel,
                                               const std::vector<FMaterialBuildFlags>& MaterialBlendModes,
                                               const FBoxSphereBounds3f& Bounds,
                                               float DistanceFieldResolutionScale, bool bGenerateAsIfTwoSided,
                                               FDistanceFieldVolumeData& OutData, const uint8* bCancelled);

// Runs the brick loops on the calling thread alone, so tests can compare with the parallel run.
void SetDistanceFieldSingleThreadForTests(bool bSingleThread);
