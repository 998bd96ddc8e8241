// Signed distance field of a mesh, as its LOD 0 carries it: three sparse mips of 8^3-voxel bricks,
// the coarsest always in memory, the other two in a streamed payload. Built off the game thread and
// swapped in whole on the game thread; readers hold a pointer that the swap hands to deferred
// clean-up.
#pragma once
#include "CoreTypes.h"
#include "Engine/TexturePlatformData.h"
#include "Math/Box.h"
#include "Math/IntVector.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include "Misc/DeferredCleanup.h"
#include <vector>

inline constexpr int32 DistanceField_NumMips = 3;

struct FSparseDistanceFieldMip
{
    FIntVector IndirectionDimensions = FIntVector(0, 0, 0);
    int32 NumDistanceFieldBricks = 0;
    FVector3f VolumeToVirtualUVScale = FVector3f(0.0f, 0.0f, 0.0f);
    FVector3f VolumeToVirtualUVAdd = FVector3f(0.0f, 0.0f, 0.0f);
    FVector2f DistanceFieldToVolumeScaleBias = FVector2f(0.0f, 0.0f);
    uint32 BulkOffset = 0;
    uint32 BulkSize = 0;
};

class FDistanceFieldVolumeData : public FDeferredCleanupInterface
{
public:
    FBox3f LocalSpaceMeshBounds;
    bool bMostlyTwoSided = false;
    bool bAsyncBuilding = false;
    FSparseDistanceFieldMip Mips[DistanceField_NumMips];
    std::vector<uint8> AlwaysLoadedMip;
    FByteBulkData StreamableMips;
    FString AssetName;

    // Bytes held in memory: the record, the always-loaded mip's capacity and the streamed payload.
    uint64 GetResourceSizeBytes() const
    {
        return sizeof(*this) + AlwaysLoadedMip.capacity() +
               static_cast<uint64>(StreamableMips.GetBulkDataSize());
    }
};

namespace DistanceField
{
// The settings every distance-field build reads: "r.DistanceFields.MaxPerMeshResolution" and
// "r.DistanceFields.DefaultVoxelDensity" (voxels per local unit).
int32 GetMaxPerMeshResolution();
float GetDefaultVoxelDensity();
} // namespace DistanceField
