// Polygonises the zero crossing of a scalar function sampled on a regular grid of cubes. Each cube is cut
// into six tetrahedra around its main diagonal (the same cut in every cube, so faces of neighbouring cubes
// match and the surface has no cracks or ambiguous cases); a tetrahedron with corners on both sides gives one
// or two triangles. Corners with a value above zero are inside; triangles face from inside to outside.
// Crossing points on each edge are refined by bisection on the function before the final linear step. A
// surface that does not reach the grid's outer corners is closed and manifold. Any single thread (the
// sampling may fan out).
#pragma once
#include "CoreTypes.h"
#include "Generators/MeshShapeGenerator.h"
#include "Math/Vector.h"
#include "Templates/Function.h"

class FMarchingCubes : public FMeshShapeGenerator
{
public:
    // The grid: Origin is corner (0, 0, 0); there are CellCount[axis] cells of CellSize along each axis.
    FVector Origin = FVector::ZeroVector;
    double CellSize = 1.0;
    int32 CellCount[3] = {0, 0, 0};
    // Value of the function at a point (positive inside). Called from several threads at once.
    TFunction<double(const FVector&)> Implicit;
    // Bisection steps per crossing edge (0: linear interpolation of the corner values).
    int32 RootSearchSteps = 3;
    // Corners on the outer faces of the grid count as outside, so the surface is closed at the bounds.
    bool bOutsideAtGridBoundary = false;

    FMeshShapeGenerator& Generate() override;
};
