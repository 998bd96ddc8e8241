// Solid from a possibly open or self-intersecting mesh: the fast winding number is sampled on a grid over the
// mesh's bounds and the surface where it crosses WindingThreshold is polygonised (FMarchingCubes). Holes are
// closed because the winding number of an open surface still changes by about one across it and tends to
// one half over a hole. Any single thread.
#pragma once
#include "CoreTypes.h"
#include "Implicit/MarchingCubes.h"
#include "Math/Box.h"

class FDynamicMesh3;
class FDynamicMeshAABBTree3;
template <typename MeshType> class TFastWindingTree;

template <typename MeshType> class TImplicitSolidify;

template <> class TImplicitSolidify<FDynamicMesh3>
{
public:
    // The largest grid Generate accepts, in cells (256 cubed); larger grids generate nothing.
    static constexpr int64 MaxGridCellCount = int64(256) * 256 * 256;

    // The meshes and trees are not owned; the winding tree must be built on Spatial, which is built on Mesh.
    TImplicitSolidify(const FDynamicMesh3* InMesh, const FDynamicMeshAABBTree3* InSpatial,
                      const TFastWindingTree<FDynamicMesh3>* InWinding)
        : Mesh(InMesh), Spatial(InSpatial), Winding(InWinding)
    {
    }

    // Points with a winding number above this are solid.
    double WindingThreshold = 0.5;
    // The grid covers the mesh's bounding box grown by this on every side (unless custom bounds are set).
    double ExtendBounds = 1.0;
    // Treat the grid's outer corners as empty, so a solid that reaches the bounds is closed there.
    bool bSolidAtBoundaries = true;
    // Bisection steps that move each surface vertex onto the threshold crossing.
    int32 SurfaceSearchSteps = 3;
    // Edge length of the grid's cubes; not positive or not finite gives no grid.
    double GridCellSize = 1.0;
    // When valid, replaces the mesh's grown bounding box.
    FBox CustomBounds;

    // Cells along X, Y, Z for the current settings; (0, 0, 0) when there is no grid (empty mesh, bad cell
    // size). Saturates instead of overflowing.
    void GetGridCellCounts(int64 OutCounts[3]) const;
    // Product of the counts (saturating).
    int64 GetGridCellCount() const;

    // The polygonised solid; empty when there is no grid or it has more than MaxGridCellCount cells.
    const FMeshShapeGenerator& Generate();

private:
    FBox GridBounds() const;

    const FDynamicMesh3* Mesh = nullptr;
    const FDynamicMeshAABBTree3* Spatial = nullptr;
    const TFastWindingTree<FDynamicMesh3>* Winding = nullptr;
    FMarchingCubes MarchingCubes;
};
