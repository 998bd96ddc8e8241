// How a mesh's render vertices are built from its source: which parts of the tangent frame are
// recomputed and how, whether degenerate triangles are removed, and the scale applied.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector.h"

struct FMeshBuildSettings
{
    bool bUseMikkTSpace = true;
    bool bRecomputeNormals = true;
    bool bRecomputeTangents = true;
    bool bRemoveDegenerates = true;
    FVector3f BuildScale3D = FVector3f(1.0f, 1.0f, 1.0f);
};
