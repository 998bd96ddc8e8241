/*
 * Builds box and sphere meshes from the generators, measures how far apart two surfaces lie, and
 * strips faces by direction. The distance comes from sampling each mesh's triangles against a
 * search tree over the other and keeping the worst value.
 */
#include "GeometryTestMeshes.h"

#include "Distance/DistPoint3Triangle3.h"
#include "Generators/GridBoxMeshGenerator.h"
#include "Generators/SphereGenerator.h"
#include "Spatial/DynamicMeshAABBTree3.h"

#include <algorithm>
#include <vector>

namespace GeometryTest
{
FDynamicMesh3 MakeBox(const FVector& Center, const FVector& Extents, int32 EdgeVertices)
{
    FGridBoxMeshGenerator Generator;
    Generator.Center = Center;
    Generator.Extents = Extents;
    Generator.EdgeVertices = FIndex3i(EdgeVertices, EdgeVertices, EdgeVertices);
    FDynamicMesh3 Mesh;
    Generator.Generate().MakeDynamicMesh(Mesh);
    return Mesh;
}

FDynamicMesh3 MakeSphere(double Radius, int32 NumPhi, int32 NumTheta, const FVector& Center)
{
    FSphereGenerator Generator;
    Generator.Radius = Radius;
    Generator.NumPhi = NumPhi;
    Generator.NumTheta = NumTheta;
    Generator.Generate();
    // The generator's vertices are moved before MakeDynamicMesh turns them into the mesh.
    for (FVector& Position : Generator.Vertices)
        Position += Center;
    FDynamicMesh3 Mesh;
    Generator.MakeDynamicMesh(Mesh);
    return Mesh;
}

namespace
{
double OneSided(const FDynamicMesh3& From, const FDynamicMeshAABBTree3& To)
{
    double Worst = 0.0;
    auto Probe = [&](const FVector& P)
    {
        double DistSqr = 0.0;
        // The search reports a squared distance. Samples without a nearest triangle are left out,
        // so if none has one the result is 0.
        if (To.FindNearestTriangle(P, DistSqr) >= 0)
            Worst = std::max(Worst, std::sqrt(DistSqr));
    };
    // Samples come from the triangles only: vertices no triangle uses are not part of the surface.
    for (int32 TriangleID : From.TriangleIndicesItr())
    {
        FVector A, B, C;
        From.GetTriVertices(TriangleID, A, B, C);
        Probe(A);
        Probe(B);
        Probe(C);
        Probe((A + B + C) / 3.0);
        Probe((A + B) * 0.5);
        Probe((B + C) * 0.5);
        Probe((C + A) * 0.5);
    }
    return Worst;
}
} // namespace

double HausdorffDistance(const FDynamicMesh3& A, const FDynamicMesh3& B)
{
    const FDynamicMeshAABBTree3 TreeA(&A);
    const FDynamicMeshAABBTree3 TreeB(&B);
    // Both directions are needed: a part of A far from B is noticed only by A's samples.
    return std::max(OneSided(A, TreeB), OneSided(B, TreeA));
}

FDynamicMesh3 WithoutFacesFacing(const FDynamicMesh3& Mesh, const FVector& Direction)
{
    FDynamicMesh3 Result;
    // All vertices are copied first, used or not, so the triangles can keep their indices.
    for (int32 VertexID : Mesh.VertexIndicesItr())
        Result.AppendVertex(Mesh.GetVertex(VertexID));
    for (int32 TriangleID : Mesh.TriangleIndicesItr())
    {
        // For unit normals the dot product reaches 1 only when both directions agree.
        if ((Mesh.GetTriNormal(TriangleID) | Direction) < 1.0 - 1e-6)
            Result.AppendTriangle(Mesh.GetTriangle(TriangleID));
    }
    return Result;
}
} // namespace GeometryTest
