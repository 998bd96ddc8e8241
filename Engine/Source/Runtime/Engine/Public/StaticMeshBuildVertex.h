// One welded render vertex as a mesh build produces it.
#pragma once
#include "CoreTypes.h"
#include "Math/Color.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include "RawMesh.h"
#include <array>

struct FStaticMeshBuildVertex
{
    FVector3f Position = FVector3f(0.0f, 0.0f, 0.0f);
    FVector3f TangentX = FVector3f(0.0f, 0.0f, 0.0f);
    FVector3f TangentY = FVector3f(0.0f, 0.0f, 0.0f);
    FVector3f TangentZ = FVector3f(0.0f, 0.0f, 0.0f);
    std::array<FVector2f, MAX_MESH_TEXTURE_COORDS> UVs{};
    FColor Color = FColor(255, 255, 255, 255);
};
