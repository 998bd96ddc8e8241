// Shape generators fill plain arrays (positions, triangles, per-corner UV and normal elements) that become a
// dynamic mesh with MakeDynamicMesh. Any thread.
#pragma once
#include "CoreTypes.h"
#include "IndexTypes.h"
#include "Math/Vector.h"
#include "Math/Vector2D.h"
#include <vector>

class FDynamicMesh3;

class FMeshShapeGenerator
{
public:
    virtual ~FMeshShapeGenerator() = default;

    std::vector<FVector> Vertices;
    std::vector<FIndex3i> Triangles;
    std::vector<FVector2f> UVs;
    std::vector<FIndex3i> TriangleUVs;
    std::vector<FVector3f> Normals;
    std::vector<FIndex3i> TriangleNormals;
    std::vector<int32> TrianglePolygroups;

    // Triangles refused by the mesh (none for a well-formed generator) are skipped.
    virtual FMeshShapeGenerator& Generate() = 0;

    // Replaces Mesh's contents with the generated shape: attribute overlays with the generator's normals
    // and UVs, and triangle groups from TrianglePolygroups.
    void MakeDynamicMesh(FDynamicMesh3& Mesh) const;

protected:
    void Reset();
};
