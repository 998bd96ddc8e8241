// The cover slab of a single-sided wall surface: the surface facing backwards, a copy pushed out
// along the normals facing forwards, and rim quads along every open edge, so the outline and each
// opening get side faces. Pure geometry on mesh records; any thread.
#pragma once
#include "CoreTypes.h"
#include "MeshLoaderTypes.h"
#include <utility>
#include <vector>

enum class ECoverMeshStatus : uint8
{
    Built,
    NoVertices,
    NoTriangles,
    // A wall triangle names a vertex the record does not have.
    BadWallIndex,
    // A cover vertex lies over (or on the edge of) a floor triangle in top view.
    OverFloor,
};

struct FCoverMeshResult
{
    ECoverMeshStatus Status = ECoverMeshStatus::Built;
    // The cover record, set only when Status is Built.
    FMeshInfo2 Cover;
    // Height range after the stretch (single precision, as the rims compare against it).
    float Top = 0.f;
    float Bottom = 0.f;
    // Open edges of the wall as vertex pairs (smaller first), one rim quad each, in rim order.
    std::vector<std::pair<int32, int32>> BoundaryEdges;
};

// Stretches Wall's lowest vertices down and highest up by HeightOffset (in place, whatever the
// outcome), then builds the cover. Rims are wound against the wall triangle beside their edge, so
// the slab is one consistently wound surface, facing out where the wall's triangles face along
// its normals. Floor records are tested in top view; their triangles with
// an index outside the record are skipped.
FCoverMeshResult BuildCoverMesh(FMeshInfo2& Wall, float CoverOffset, float HeightOffset,
                                const std::vector<const FMeshInfo2*>& FloorRecords);
