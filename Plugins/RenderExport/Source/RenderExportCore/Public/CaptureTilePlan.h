// How one capture is cut into tiles: each tile renders its core rectangle plus an apron on every side.
#pragma once
#include "CoreTypes.h"
#include "Math/IntPoint.h"
#include "Math/Matrix.h"

struct FCaptureTilePlan
{
    FMatrix FullProjection = FMatrix::Identity;
    FIntPoint OutputSize = FIntPoint(0, 0);
    FIntPoint Grid = FIntPoint(1, 1);       // columns, rows
    FIntPoint CoreSize = FIntPoint(0, 0);   // ceil(output / grid)
    FIntPoint PaddedSize = FIntPoint(0, 0); // core + 2 apron: the rendered and read-back size
    FIntPoint Apron = FIntPoint(0, 0);      // pixels per side; 0 for an untiled capture

    bool IsTiled() const { return Grid.X > 1 || Grid.Y > 1; }
    int32 GetTileCount() const { return Grid.X * Grid.Y; }
};

// The plan for Output in Grid tiles with ApronRatio of the core per side (0 when untiled). The caller
// has validated the grid.
FCaptureTilePlan MakeCaptureTilePlan(const FIntPoint& Output, const FIntPoint& Grid, double ApronRatio);
