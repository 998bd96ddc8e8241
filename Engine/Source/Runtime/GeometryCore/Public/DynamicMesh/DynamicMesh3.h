// Editable triangle mesh: vertices, triangles and the edges between them, with optional vertex colours,
// triangle groups and attribute layers (UV and normal overlays, material ids). Ids are dense and run
// 0, 1, 2, ... in append order; nothing is ever removed (algorithms that drop triangles build a new mesh). A
// triangle is refused when it names a missing
// vertex, repeats a vertex, or would put a third triangle on an edge, and a refused triangle changes nothing.
// Not thread-safe: one thread owns a mesh at a time. Copies are deep, attributes included.
//
// The change stamp tells derived structures (spatial trees) whether they still describe the mesh: every
// edit of positions or topology takes a fresh stamp from a process-wide counter, so two meshes share a stamp
// only when one is an unedited copy of the other. A mesh that is moved from takes a fresh stamp as well.
#pragma once
#include "CoreTypes.h"
#include "DynamicMesh/DynamicMeshAttributeSet.h"
#include "IndexTypes.h"
#include "Math/Box.h"
#include "Math/Vector.h"
#include <optional>
#include <ranges>
#include <vector>

class FDynamicMesh3
{
public:
    // AppendTriangle's refusals: a missing or repeated vertex, and an edge that already has two triangles.
    static constexpr int32 InvalidID = -1;
    static constexpr int32 NonManifoldID = -2;

    using FIndexRange = std::ranges::iota_view<int32, int32>;

    FDynamicMesh3() = default;
    FDynamicMesh3(const FDynamicMesh3&) = default;
    FDynamicMesh3& operator=(const FDynamicMesh3&) = default;
    FDynamicMesh3(FDynamicMesh3&& Other) noexcept;
    FDynamicMesh3& operator=(FDynamicMesh3&& Other) noexcept;

    // Changes with every edit of positions or topology (see the file comment). Attribute layers reached
    // through Attributes() do not change it.
    uint64 GetChangeStamp() const { return ChangeStamp; }

    // Removes everything: vertices, triangles, colours, groups and attribute layers.
    void Clear();

    // Vertices

    // Returns the new vertex id. With vertex colours on, the vertex gets the colours' initial value.
    int32 AppendVertex(const FVector& Position);
    int32 VertexCount() const { return static_cast<int32>(Vertices.size()); }
    int32 MaxVertexID() const { return VertexCount(); }
    bool IsVertex(int32 VertexID) const { return VertexID >= 0 && VertexID < VertexCount(); }
    const FVector& GetVertex(int32 VertexID) const;
    void SetVertex(int32 VertexID, const FVector& Position);
    FIndexRange VertexIndicesItr() const { return FIndexRange(0, VertexCount()); }

    // Triangles

    // Returns the new triangle id, or InvalidID / NonManifoldID (the mesh is then unchanged). GroupID is kept
    // only while triangle groups are on.
    int32 AppendTriangle(int32 A, int32 B, int32 C, int32 GroupID = 0);
    int32 AppendTriangle(const FIndex3i& TriVertices, int32 GroupID = 0);
    int32 TriangleCount() const { return static_cast<int32>(Triangles.size()); }
    int32 MaxTriangleID() const { return TriangleCount(); }
    bool IsTriangle(int32 TriangleID) const { return TriangleID >= 0 && TriangleID < TriangleCount(); }
    // The vertices in the triangle's winding order.
    const FIndex3i& GetTriangle(int32 TriangleID) const;
    // The edges (a,b), (b,c), (c,a) of the triangle (a, b, c).
    const FIndex3i& GetTriEdges(int32 TriangleID) const;
    FIndexRange TriangleIndicesItr() const { return FIndexRange(0, TriangleCount()); }
    void GetTriVertices(int32 TriangleID, FVector& OutA, FVector& OutB, FVector& OutC) const;
    // Unit normal of the triangle, (b - a) x (c - a) normalised: the side the renderer and the static-mesh
    // builds treat as the front, so a closed mesh's triangles face outward when this points out. Zero for a
    // degenerate triangle.
    FVector GetTriNormal(int32 TriangleID) const;
    double GetTriArea(int32 TriangleID) const;
    FVector GetTriCentroid(int32 TriangleID) const;

    // Edges

    int32 EdgeCount() const { return static_cast<int32>(Edges.size()); }
    bool IsEdge(int32 EdgeID) const { return EdgeID >= 0 && EdgeID < EdgeCount(); }
    // The edge between two vertices, in either order, or InvalidID.
    int32 FindEdge(int32 VertexA, int32 VertexB) const;
    // The edge's vertices, lower id first.
    FIndex2i GetEdgeV(int32 EdgeID) const;
    // The edge's triangles; B is InvalidID on a boundary edge.
    FIndex2i GetEdgeT(int32 EdgeID) const;
    bool IsBoundaryEdge(int32 EdgeID) const { return GetEdgeT(EdgeID).B == InvalidID; }

    // Vertex colours (linear RGB)

    bool HasVertexColors() const { return VertexColors.has_value(); }
    // Every vertex, now and later, starts with InitialColor. Enabling again resets all colours.
    void EnableVertexColors(const FVector3f& InitialColor);
    // Both need vertex colours on.
    FVector3f GetVertexColor(int32 VertexID) const;
    void SetVertexColor(int32 VertexID, const FVector3f& Color);

    // Triangle groups

    bool HasTriangleGroups() const { return TriangleGroups.has_value(); }
    // Every existing triangle joins InitialGroup.
    void EnableTriangleGroups(int32 InitialGroup = 0);
    // 0 while groups are off.
    int32 GetTriangleGroup(int32 TriangleID) const;
    // The largest group of any triangle + 1; 0 without triangles or groups.
    int32 MaxGroupID() const { return GroupIDCounter; }

    // Attribute layers

    bool HasAttributes() const { return AttributeSet.has_value(); }
    // One UV layer and one normal layer, all triangles unset. Enabling again keeps the layers as they are.
    void EnableAttributes();
    // Null until EnableAttributes.
    FDynamicMeshAttributeSet* Attributes() { return AttributeSet ? &*AttributeSet : nullptr; }
    const FDynamicMeshAttributeSet* Attributes() const { return AttributeSet ? &*AttributeSet : nullptr; }

    // Capacity

    // Room for this many vertices in all (colours included), so a large append grows once.
    void ReserveVertices(int32 NumVertices);
    // Room for this many triangles in all, for their edges (sized from the vertices appended so far) and
    // their groups and attribute layers as enabled now; layers added later are not covered.
    void ReserveTriangles(int32 NumTriangles);

    // Whole-mesh queries and edits

    // Box around all vertices; empty (IsValid false) for a mesh without vertices.
    FBox GetBounds() const;
    // Turns every triangle (a, b, c) into (b, a, c), its overlay corners alike, and with bFlipNormals
    // negates the elements of the primary normal layer.
    void ReverseOrientation(bool bFlipNormals = true);
    // Walks the edge and triangle links; false when they disagree. For tests and debugging.
    bool CheckValidity() const;

private:
    struct FEdge
    {
        FIndex2i Vertices;
        FIndex2i Triangles;
        // Next edge around Vertices.A and around Vertices.B.
        FIndex2i Next;
    };

    int32 AddEdge(int32 VertexA, int32 VertexB, int32 TriangleID);
    void UpdateChangeStamp();

    std::vector<FVector> Vertices;
    // Head of each vertex's list of edges, threaded through FEdge::Next; this keeps edge lookup free of
    // per-vertex allocations.
    std::vector<int32> VertexFirstEdge;
    std::vector<FIndex3i> Triangles;
    std::vector<FIndex3i> TriangleEdges;
    std::vector<FEdge> Edges;

    std::optional<std::vector<FVector3f>> VertexColors;
    FVector3f InitialVertexColor;
    std::optional<std::vector<int32>> TriangleGroups;
    int32 GroupIDCounter = 0;
    std::optional<FDynamicMeshAttributeSet> AttributeSet;
    uint64 ChangeStamp = 0;
};

// The winding-order normal of a triangle (a, b, c) as FDynamicMesh3::GetTriNormal defines it, not normalised:
// its length is twice the triangle's area.
inline FVector TriNormalUnnormalized(const FVector& A, const FVector& B, const FVector& C)
{
    return (B - A) ^ (C - A);
}
