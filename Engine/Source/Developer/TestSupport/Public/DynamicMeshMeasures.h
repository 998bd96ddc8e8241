// Measurements of dynamic meshes for tests: enclosed volume and closedness. Needs GeometryCore.
#pragma once
#include "DynamicMesh/DynamicMesh3.h"

#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace TestSupport
{
// Signed volume enclosed by the triangles (positive for a closed mesh with outward triangles), by the
// divergence theorem.
inline double EnclosedVolume(const FDynamicMesh3& Mesh)
{
    double Sum = 0.0;
    for (int32 TriangleID : Mesh.TriangleIndicesItr())
    {
        FVector A, B, C;
        Mesh.GetTriVertices(TriangleID, A, B, C);
        Sum += A | TriNormalUnnormalized(A, B, C);
    }
    return Sum / 6.0;
}

// Every directed edge of the triangles appears once and its reverse once; false without triangles.
inline bool DirectedEdgesPair(const std::vector<FIndex3i>& Triangles)
{
    std::map<std::pair<int32, int32>, int32> Directed;
    for (const FIndex3i& Tri : Triangles)
    {
        for (int32 Corner = 0; Corner < 3; ++Corner)
            ++Directed[{Tri[Corner], Tri[(Corner + 1) % 3]}];
    }
    for (const auto& [Edge, Count] : Directed)
    {
        const auto Reverse = Directed.find({Edge.second, Edge.first});
        if (Count != 1 || Reverse == Directed.end() || Reverse->second != 1)
            return false;
    }
    return !Triangles.empty();
}

// Every edge has exactly two triangles, and both use it in opposite directions.
inline bool IsClosedManifold(const FDynamicMesh3& Mesh)
{
    std::vector<FIndex3i> Triangles;
    for (int32 TriangleID : Mesh.TriangleIndicesItr())
        Triangles.push_back(Mesh.GetTriangle(TriangleID));
    return DirectedEdgesPair(Triangles);
}

// As IsClosedManifold after merging vertices at identical positions (triangles that collapse drop out).
inline bool IsClosedAfterWelding(const FDynamicMesh3& Mesh)
{
    std::map<std::tuple<double, double, double>, int32> Welded;
    std::vector<int32> Map(static_cast<size_t>(Mesh.VertexCount()));
    for (int32 VertexID : Mesh.VertexIndicesItr())
    {
        const FVector& P = Mesh.GetVertex(VertexID);
        Map[static_cast<size_t>(VertexID)] =
            Welded.try_emplace({P.X, P.Y, P.Z}, static_cast<int32>(Welded.size())).first->second;
    }
    std::vector<FIndex3i> Triangles;
    for (int32 TriangleID : Mesh.TriangleIndicesItr())
    {
        const FIndex3i& Tri = Mesh.GetTriangle(TriangleID);
        const FIndex3i W(Map[static_cast<size_t>(Tri.A)], Map[static_cast<size_t>(Tri.B)],
                         Map[static_cast<size_t>(Tri.C)]);
        if (W.A != W.B && W.B != W.C && W.C != W.A)
            Triangles.push_back(W);
    }
    return DirectedEdgesPair(Triangles);
}
} // namespace TestSupport
