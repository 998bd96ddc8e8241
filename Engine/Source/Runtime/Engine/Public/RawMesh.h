// The wedge-based mesh record that mesh utilities read and write: per face a material index and a
// smoothing mask, positions shared by index, and per wedge (face corner) its tangent frame, colour
// and up to eight texture-coordinate channels. Any thread; no shared state.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include <array>
#include <vector>

inline constexpr int32 MAX_MESH_TEXTURE_COORDS = 8;

struct FRawMesh
{
    // Per face.
    std::vector<int32> FaceMaterialIndices;
    std::vector<uint32> FaceSmoothingMasks;
    std::vector<FVector3f> VertexPositions;
    // Per wedge, three per face; each names a position.
    std::vector<uint32> WedgeIndices;
    // Per wedge; an empty array means the mesh has none.
    std::vector<FVector3f> WedgeTangentX;
    std::vector<FVector3f> WedgeTangentY;
    std::vector<FVector3f> WedgeTangentZ;
    std::vector<FColor> WedgeColors;
    std::array<std::vector<FVector2f>, MAX_MESH_TEXTURE_COORDS> WedgeTexCoords;

    int32 NumWedges() const { return static_cast<int32>(WedgeIndices.size()); }
    int32 NumFaces() const { return static_cast<int32>(WedgeIndices.size() / 3); }

    // Every array can be read without going out of bounds: whole faces, each per-face and per-wedge
    // array empty or full length, every wedge index naming a position. An empty mesh is well formed.
    bool IsWellFormed() const;
    // Well formed, at least one face, and both per-face arrays full length.
    bool IsValid() const;
    // Well formed with at least one face; missing per-face arrays can be filled with defaults.
    bool IsValidOrFixable() const;
    // The position a wedge names; the wedge must be in range.
    const FVector3f& GetWedgePosition(int32 WedgeIndex) const
    {
        return VertexPositions[WedgeIndices[static_cast<size_t>(WedgeIndex)]];
    }
    void Empty();
};
