/*
 * Turns a mesh's fast winding number field into a surface by configuring and running marching
 * cubes over a grid of cubic cells. GridBounds picks the box, the count methods derive the cells
 * from it, and Generate refuses grids that are empty or above MaxGridCellCount before any
 * sampling. The winding tree is read during generation, so it has to be alive and callable from
 * parallel tasks.
 */
#include "Implicit/ImplicitSolidify.h"

#include "DynamicMesh/DynamicMesh3.h"
#include "Spatial/DynamicMeshAABBTree3.h"
#include "Spatial/FastWinding.h"

#include <cmath>
#include <limits>

FBox TImplicitSolidify<FDynamicMesh3>::GridBounds() const
{
    if (CustomBounds.IsValid)
        return CustomBounds;
    if (!Mesh || Mesh->TriangleCount() == 0)
        return FBox();
    return Mesh->GetBounds().ExpandBy(ExtendBounds);
}

void TImplicitSolidify<FDynamicMesh3>::GetGridCellCounts(int64 OutCounts[3]) const
{
    OutCounts[0] = OutCounts[1] = OutCounts[2] = 0;
    const FBox Bounds = GridBounds();
    // The negated comparison also rejects NaN.
    if (!Bounds.IsValid || !(GridCellSize > 0.0) || !std::isfinite(GridCellSize))
        return;
    const FVector Size = Bounds.GetSize();
    for (int32 Axis = 0; Axis < 3; ++Axis)
    {
        // The small slack keeps "size / (size / n)" at n cells despite rounding.
        const double Cells = std::ceil(Size[Axis] / GridCellSize - 1e-9);
        // Huge ratios saturate before the cast, which would be undefined past the int64 range, and
        // a flat box still gets one cell along its flat axis.
        OutCounts[Axis] = Cells >= 4.0e18 ? std::numeric_limits<int64>::max()
                                          : std::max<int64>(1, static_cast<int64>(Cells));
    }
}

int64 TImplicitSolidify<FDynamicMesh3>::GetGridCellCount() const
{
    int64 Counts[3];
    GetGridCellCounts(Counts);
    int64 Product = 1;
    for (int64 Count : Counts)
    {
        if (Count == 0)
            return 0;
        // Dividing first detects overflow without causing it.
        if (Product > std::numeric_limits<int64>::max() / Count)
            return std::numeric_limits<int64>::max();
        Product *= Count;
    }
    return Product;
}

const FMeshShapeGenerator& TImplicitSolidify<FDynamicMesh3>::Generate()
{
    MarchingCubes = FMarchingCubes();
    const int64 CellCount = GetGridCellCount();
    if (CellCount == 0 || CellCount > MaxGridCellCount || !Winding || !Mesh)
    {
        return MarchingCubes.Generate();
    }
    int64 Counts[3];
    GetGridCellCounts(Counts);
    MarchingCubes.Origin = GridBounds().Min;
    MarchingCubes.CellSize = GridCellSize;
    for (int32 Axis = 0; Axis < 3; ++Axis)
        MarchingCubes.CellCount[Axis] = static_cast<int32>(Counts[Axis]);
    MarchingCubes.RootSearchSteps = std::max(SurfaceSearchSteps, 0);
    MarchingCubes.bOutsideAtGridBoundary = bSolidAtBoundaries;
    const TFastWindingTree<FDynamicMesh3>* WindingTree = Winding;
    const double Threshold = WindingThreshold;
    // Positive means inside: winding 0.9 with threshold 0.5 gives 0.4. The threshold is copied,
    // the tree only pointed to.
    MarchingCubes.Implicit = [WindingTree, Threshold](const FVector& Point)
    { return WindingTree->FastWindingNumber(Point) - Threshold; };
    return MarchingCubes.Generate();
}
