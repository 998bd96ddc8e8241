// Mesh cards of a mesh's LOD 0: the boxes whose captured surfaces light the mesh. Built off the
// game thread like the distance field and swapped in the same way.
#pragma once
#include "CoreTypes.h"
#include "Math/Box.h"
#include "Math/Vector.h"
#include "Misc/DeferredCleanup.h"
#include "Misc/Guid.h"
#include <vector>

struct FLumenCardBuildData
{
    FVector3f Center = FVector3f(0.0f, 0.0f, 0.0f);
    FVector3f Extent = FVector3f(0.0f, 0.0f, 0.0f);
    int32 AxisAlignedDirectionIndex = 0;
};

struct FLumenCardBuildDataLOD
{
    int32 FirstCard = 0;
    int32 NumCards = 0;
};

struct FMeshCardsBuildData
{
    FBox3f Bounds;
    bool bMostlyTwoSided = false;
    std::vector<FLumenCardBuildData> CardBuildData;
};

class FCardRepresentationData : public FDeferredCleanupInterface
{
public:
    // Each new record gets its own identifier.
    FCardRepresentationData() : Guid(FGuid::NewGuid()) {}

    FGuid Guid;
    FMeshCardsBuildData MeshCardsBuildData;

    uint64 GetResourceSizeBytes() const
    {
        return sizeof(*this) + MeshCardsBuildData.CardBuildData.capacity() * sizeof(FLumenCardBuildData);
    }
};
