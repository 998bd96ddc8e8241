// Vertex and face normals of a dynamic mesh, and filling its primary normal layer from them. Any single
// thread that owns the mesh.
#pragma once
#include "CoreTypes.h"
#include "Math/Vector.h"
#include <vector>

class FDynamicMesh3;

class FMeshNormals
{
public:
    explicit FMeshNormals(const FDynamicMesh3* InMesh) : Mesh(InMesh) {}

    // One unit normal per vertex id: the sum of the normals of its triangles, each weighted by the triangle's
    // area and/or by the corner angle at the vertex (unweighted when both are off). Vertices without
    // triangles get zero.
    void ComputeVertexNormals(bool bWeightByArea = true, bool bWeightByAngle = true);
    // One unit normal per triangle id.
    void ComputeTriangleNormals();
    const std::vector<FVector>& GetNormals() const { return Normals; }

    // Replaces the primary normal layer (attributes are enabled first) with one element per vertex, the
    // area- and angle-weighted vertex normal, each triangle's corners set to their vertices' elements.
    static void InitializeOverlayToPerVertexNormals(FDynamicMesh3& Mesh);
    // Replaces the primary normal layer with three elements per triangle, each its face normal.
    static void InitializeOverlayToPerTriangleNormals(FDynamicMesh3& Mesh);
    // The area- and angle-weighted normal of every vertex, without touching the mesh.
    static std::vector<FVector> ComputeWeightedVertexNormals(const FDynamicMesh3& Mesh);

private:
    const FDynamicMesh3* Mesh = nullptr;
    std::vector<FVector> Normals;
};
