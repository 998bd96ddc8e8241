// Mesh cards of a mesh's LOD 0: the boxes whose captured surfaces light the mesh. Built off the
// game thread like the distance field and swapped in the same way.
#pragma once
#include "CoreTypes.h"
#include "Math/Box.h"
#include "Math/Vector.h"
#include "Misc/DeferredCleanup.h"
#include "Misc/Guid.h"
#include <vector>

// One card: an oriented box (Center, unit axes, half Extent along each axis) facing one of the six
// axis directions (0 -X, 1 +X, 2 -Y, 3 +Y, 4 -Z, 5 +Z); AxisZ is the outward normal.
struct FLumenCardBuildData
{
    FVector3f Center = FVector3f(0.0f, 0.0f, 0.0f);
    FVector3f Extent = FVector3f(0.0f, 0.0f, 0.0f);
    int32 AxisAlignedDirectionIndex = 0;
    FVector3f AxisX = FVector3f(1.0f, 0.0f, 0.0f);
    FVector3f AxisY = FVector3f(0.0f, 1.0f, 0.0f);
    FVector3f AxisZ = FVector3f(0.0f, 0.0f, 1.0f);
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
    // Surfels of the last sampling pass of the build.
    int32 NumSurfels = 0;
};

// Tuning of the card build, read clamped from the engine's console variables.
namespace MeshCardRepresentation
{
// Coverage per cell a cluster needs before it becomes a card ("r.MeshCardRepresentation.MinDensity").
float GetMinDensity();
// Cosine a surface must face the sampling rays with ("r.MeshCardRepresentation.NormalTreshold").
float GetNormalTreshold();
// Only this direction gets surfels when 0..5, all when -1 ("r.MeshCardRepresentation.Debug.SurfelDirection").
int32 GetDebugSurfelDirection();
} // namespace MeshCardRepresentation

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
