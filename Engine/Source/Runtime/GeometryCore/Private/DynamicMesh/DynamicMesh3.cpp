/*
 * Stores an indexed triangle mesh with edge connectivity, in which an edge has at most two
 * triangles. IDs are positions in parallel arrays, so appending a vertex or triangle must also
 * extend its optional layers: colors, groups and attributes. AppendTriangle looks up its three
 * edges with FindEdge, reuses those it finds and creates the rest with AddEdge. Edges form linked
 * lists per vertex, starting in VertexFirstEdge and continuing through each edge's Next. Vertices
 * must be appended before the triangles that use them, and CheckValidity tests that triangles and
 * edges agree.
 */
#include "DynamicMesh/DynamicMesh3.h"

#include "Misc/AssertionMacros.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace
{
// One counter serves all meshes and is atomic, so meshes changed on different threads still draw
// different stamps.
std::atomic<uint64> GMeshChangeStampCounter{0};
}

void FDynamicMesh3::UpdateChangeStamp()
{
    ChangeStamp = ++GMeshChangeStampCounter;
}

// The new mesh takes over the stamp together with the contents, since it is now in the state that
// stamp names.
FDynamicMesh3::FDynamicMesh3(FDynamicMesh3&& Other) noexcept
    : Vertices(std::move(Other.Vertices)), VertexFirstEdge(std::move(Other.VertexFirstEdge)),
      Triangles(std::move(Other.Triangles)), TriangleEdges(std::move(Other.TriangleEdges)),
      Edges(std::move(Other.Edges)), VertexColors(std::move(Other.VertexColors)),
      InitialVertexColor(Other.InitialVertexColor), TriangleGroups(std::move(Other.TriangleGroups)),
      GroupIDCounter(Other.GroupIDCounter), AttributeSet(std::move(Other.AttributeSet)),
      ChangeStamp(Other.ChangeStamp)
{
    // Moved-from containers have no guaranteed contents and a moved-from optional stays engaged,
    // so Other is emptied explicitly. Clear also gives it a new stamp.
    Other.Clear();
}

FDynamicMesh3& FDynamicMesh3::operator=(FDynamicMesh3&& Other) noexcept
{
    // Without this test, moving a mesh onto itself would end in Clear and lose everything.
    if (this != &Other)
    {
        Vertices = std::move(Other.Vertices);
        VertexFirstEdge = std::move(Other.VertexFirstEdge);
        Triangles = std::move(Other.Triangles);
        TriangleEdges = std::move(Other.TriangleEdges);
        Edges = std::move(Other.Edges);
        VertexColors = std::move(Other.VertexColors);
        InitialVertexColor = Other.InitialVertexColor;
        TriangleGroups = std::move(Other.TriangleGroups);
        GroupIDCounter = Other.GroupIDCounter;
        AttributeSet = std::move(Other.AttributeSet);
        ChangeStamp = Other.ChangeStamp;
        // The moved-from mesh is now empty, which is a different state from the one its stamp named.
        Other.Clear();
    }
    return *this;
}

void FDynamicMesh3::Clear()
{
    Vertices.clear();
    VertexFirstEdge.clear();
    Triangles.clear();
    TriangleEdges.clear();
    Edges.clear();
    VertexColors.reset();
    InitialVertexColor = FVector3f();
    TriangleGroups.reset();
    GroupIDCounter = 0;
    AttributeSet.reset();
    UpdateChangeStamp();
}

void FDynamicMesh3::SetVertex(int32 VertexID, const FVector& Position)
{
    checkf(IsVertex(VertexID), "vertex %d of %d", VertexID, VertexCount());
    Vertices[static_cast<size_t>(VertexID)] = Position;
    UpdateChangeStamp();
}

// Only the triangle ID is checked here, by GetTriangle. The corners need no check because
// AppendTriangle accepts existing vertices only.
void FDynamicMesh3::GetTriVertices(int32 TriangleID, FVector& OutA, FVector& OutB, FVector& OutC) const
{
    const FIndex3i& Tri = GetTriangle(TriangleID);
    OutA = Vertices[static_cast<size_t>(Tri.A)];
    OutB = Vertices[static_cast<size_t>(Tri.B)];
    OutC = Vertices[static_cast<size_t>(Tri.C)];
}

FVector FDynamicMesh3::GetTriNormal(int32 TriangleID) const
{
    FVector A, B, C;
    GetTriVertices(TriangleID, A, B, C);
    // The tolerance of zero keeps small but valid triangles from being treated as having no
    // normal.
    return TriNormalUnnormalized(A, B, C).GetSafeNormal(0.0);
}

double FDynamicMesh3::GetTriArea(int32 TriangleID) const
{
    FVector A, B, C;
    GetTriVertices(TriangleID, A, B, C);
    // The length of the unnormalised normal is twice the area: legs of 3 and 4 at a right angle
    // give 12, hence an area of 6.
    return 0.5 * TriNormalUnnormalized(A, B, C).Size();
}

FVector FDynamicMesh3::GetTriCentroid(int32 TriangleID) const
{
    FVector A, B, C;
    GetTriVertices(TriangleID, A, B, C);
    return (A + B + C) / 3.0;
}

// The new ID is the old vertex count, so it has to be read before the arrays grow.
int32 FDynamicMesh3::AppendVertex(const FVector& Position)
{
    const int32 VertexID = VertexCount();
    UpdateChangeStamp();
    Vertices.push_back(Position);
    // InvalidID marks an empty edge list; the vertex has no edges until a triangle uses it.
    VertexFirstEdge.push_back(InvalidID);
    if (VertexColors)
    {
        VertexColors->push_back(InitialVertexColor);
    }
    return VertexID;
}

// The reference points into the vertex array, so appending a vertex may invalidate it.
const FVector& FDynamicMesh3::GetVertex(int32 VertexID) const
{
    checkf(IsVertex(VertexID), "vertex %d of %d", VertexID, VertexCount());
    return Vertices[static_cast<size_t>(VertexID)];
}

int32 FDynamicMesh3::AppendTriangle(int32 A, int32 B, int32 C, int32 GroupID)
{
    return AppendTriangle(FIndex3i(A, B, C), GroupID);
}

// Returns the new ID, InvalidID for an unknown or repeated vertex, or NonManifoldID if an edge
// already has two triangles. After (0,1,2) and (0,2,3), edge 0-2 is full, so (2,0,4) is refused.
// Winding is not compared, so neighbours may run along a shared edge in the same direction.
int32 FDynamicMesh3::AppendTriangle(const FIndex3i& TriVertices, int32 GroupID)
{
    const int32 A = TriVertices.A;
    const int32 B = TriVertices.B;
    const int32 C = TriVertices.C;
    if (!IsVertex(A) || !IsVertex(B) || !IsVertex(C) || A == B || B == C || C == A)
    {
        return InvalidID;
    }
    // Every refusal is decided before anything changes, so a refused triangle leaves no trace.
    const FIndex3i Existing(FindEdge(A, B), FindEdge(B, C), FindEdge(C, A));
    for (int32 Corner = 0; Corner < 3; ++Corner)
    {
        const int32 EdgeID = Existing[Corner];
        if (EdgeID != InvalidID && Edges[static_cast<size_t>(EdgeID)].Triangles.B != InvalidID)
        {
            return NonManifoldID;
        }
    }

    const int32 TriangleID = TriangleCount();
    UpdateChangeStamp();
    FIndex3i TriEdges;
    for (int32 Corner = 0; Corner < 3; ++Corner)
    {
        const int32 EdgeID = Existing[Corner];
        if (EdgeID == InvalidID)
        {
            // The modulo wraps the last corner back to the first, closing the loop with edge C-A.
            TriEdges[Corner] = AddEdge(TriVertices[Corner], TriVertices[(Corner + 1) % 3], TriangleID);
        }
        else
        {
            // Slot A was filled when the edge was created and the check above found B free, so B
            // takes the new triangle.
            Edges[static_cast<size_t>(EdgeID)].Triangles.B = TriangleID;
            TriEdges[Corner] = EdgeID;
        }
    }
    Triangles.push_back(TriVertices);
    TriangleEdges.push_back(TriEdges);
    if (TriangleGroups)
    {
        TriangleGroups->push_back(GroupID);
        // The counter stays above every group in use: at 2, appending group 5 raises it to 6. When
        // groups are not enabled, GroupID is ignored.
        GroupIDCounter = std::max(GroupIDCounter, GroupID + 1);
    }
    if (AttributeSet)
    {
        AttributeSet->OnNewTriangle(TriangleID);
    }
    return TriangleID;
}

const FIndex3i& FDynamicMesh3::GetTriangle(int32 TriangleID) const
{
    checkf(IsTriangle(TriangleID), "triangle %d of %d", TriangleID, TriangleCount());
    return Triangles[static_cast<size_t>(TriangleID)];
}

const FIndex3i& FDynamicMesh3::GetTriEdges(int32 TriangleID) const
{
    checkf(IsTriangle(TriangleID), "triangle %d of %d", TriangleID, TriangleCount());
    return TriangleEdges[static_cast<size_t>(TriangleID)];
}

// Does not look for an existing edge, so callers must have ruled one out with FindEdge. Vertices
// are stored lower ID first, which gives an edge the same form whichever direction a triangle runs
// along it.
int32 FDynamicMesh3::AddEdge(int32 VertexA, int32 VertexB, int32 TriangleID)
{
    const int32 EdgeID = EdgeCount();
    FEdge Edge;
    Edge.Vertices = FIndex2i(std::min(VertexA, VertexB), std::max(VertexA, VertexB));
    Edge.Triangles = FIndex2i(TriangleID, InvalidID);
    // The new edge goes to the front of both vertices' lists. The old heads must be saved in Next
    // before they are overwritten, or the rest of both lists would be lost. For an edge between 7
    // and 3, Next.A continues the list of vertex 3 and Next.B that of vertex 7.
    Edge.Next = FIndex2i(VertexFirstEdge[static_cast<size_t>(Edge.Vertices.A)],
                         VertexFirstEdge[static_cast<size_t>(Edge.Vertices.B)]);
    VertexFirstEdge[static_cast<size_t>(Edge.Vertices.A)] = EdgeID;
    VertexFirstEdge[static_cast<size_t>(Edge.Vertices.B)] = EdgeID;
    Edges.push_back(Edge);
    return EdgeID;
}

// Walks the edge list of VertexA, so the cost grows with that vertex's edge count. The order of
// the two vertices does not affect the result.
int32 FDynamicMesh3::FindEdge(int32 VertexA, int32 VertexB) const
{
    if (!IsVertex(VertexA) || !IsVertex(VertexB))
    {
        return InvalidID;
    }
    for (int32 EdgeID = VertexFirstEdge[static_cast<size_t>(VertexA)]; EdgeID != InvalidID;)
    {
        const FEdge& Edge = Edges[static_cast<size_t>(EdgeID)];
        const bool bAIsFirst = Edge.Vertices.A == VertexA;
        if ((bAIsFirst ? Edge.Vertices.B : Edge.Vertices.A) == VertexB)
        {
            return EdgeID;
        }
        // Every edge sits in two lists, so the link to follow is the one on VertexA's side; the
        // other would lead into the neighbour's list.
        EdgeID = bAIsFirst ? Edge.Next.A : Edge.Next.B;
    }
    return InvalidID;
}

FIndex2i FDynamicMesh3::GetEdgeV(int32 EdgeID) const
{
    checkf(IsEdge(EdgeID), "edge %d of %d", EdgeID, EdgeCount());
    return Edges[static_cast<size_t>(EdgeID)].Vertices;
}

// The first entry is always a triangle, while the second is InvalidID on a boundary edge.
FIndex2i FDynamicMesh3::GetEdgeT(int32 EdgeID) const
{
    checkf(IsEdge(EdgeID), "edge %d of %d", EdgeID, EdgeCount());
    return Edges[static_cast<size_t>(EdgeID)].Triangles;
}

// Calling this again overwrites all colors already set. The initial color is remembered so that
// AppendVertex can give it to later vertices.
void FDynamicMesh3::EnableVertexColors(const FVector3f& InitialColor)
{
    InitialVertexColor = InitialColor;
    VertexColors.emplace(Vertices.size(), InitialColor);
}

FVector3f FDynamicMesh3::GetVertexColor(int32 VertexID) const
{
    checkf(IsVertex(VertexID), "vertex %d of %d", VertexID, VertexCount());
    check(VertexColors.has_value());
    return (*VertexColors)[static_cast<size_t>(VertexID)];
}

void FDynamicMesh3::SetVertexColor(int32 VertexID, const FVector3f& Color)
{
    checkf(IsVertex(VertexID), "vertex %d of %d", VertexID, VertexCount());
    check(VertexColors.has_value());
    (*VertexColors)[static_cast<size_t>(VertexID)] = Color;
}

// Puts every existing triangle in InitialGroup, replacing earlier groups. With triangles present
// and InitialGroup 4 the counter becomes 5; with none it starts at 0, as no group is in use yet.
void FDynamicMesh3::EnableTriangleGroups(int32 InitialGroup)
{
    TriangleGroups.emplace(Triangles.size(), InitialGroup);
    GroupIDCounter = Triangles.empty() ? 0 : InitialGroup + 1;
}

int32 FDynamicMesh3::GetTriangleGroup(int32 TriangleID) const
{
    checkf(IsTriangle(TriangleID), "triangle %d of %d", TriangleID, TriangleCount());
    return TriangleGroups ? (*TriangleGroups)[static_cast<size_t>(TriangleID)] : 0;
}

// Unlike the color and group layers, an existing attribute set is kept when this is called again.
void FDynamicMesh3::EnableAttributes()
{
    if (!AttributeSet)
    {
        AttributeSet.emplace(TriangleCount());
    }
}

void FDynamicMesh3::ReserveVertices(int32 NumVertices)
{
    const size_t Count = static_cast<size_t>(std::max(NumVertices, 0));
    Vertices.reserve(Count);
    VertexFirstEdge.reserve(Count);
    if (VertexColors)
    {
        VertexColors->reserve(Count);
    }
}

// The number is a total, not an addition to the present count, and negative values count as zero.
// The edge estimate uses the vertices already present, so it fits best once they have been
// appended: 100 vertices and 200 triangles reserve min(300, 600) = 300 edges.
void FDynamicMesh3::ReserveTriangles(int32 NumTriangles)
{
    const size_t Count = static_cast<size_t>(std::max(NumTriangles, 0));
    Triangles.reserve(Count);
    TriangleEdges.reserve(Count);
    // A connected surface of low genus has about vertices + triangles edges (Euler), never more than three
    // per triangle; a wrong guess only costs one more growth.
    Edges.reserve(std::min(Vertices.size() + Count, 3 * Count));
    if (TriangleGroups)
    {
        TriangleGroups->reserve(Count);
    }
    if (AttributeSet)
    {
        AttributeSet->ReserveTriangles(NumTriangles);
    }
}

// An empty mesh returns the box as default-constructed.
FBox FDynamicMesh3::GetBounds() const
{
    FBox Bounds;
    for (const FVector& Position : Vertices)
    {
        Bounds += Position;
    }
    return Bounds;
}

// IDs stay the same, so groups and colors remain valid, and edge records need no change because
// they store vertices by ID order, not direction. Triangle (0,1,2) with edges (0,1,2) becomes
// (1,0,2) with edges (0,2,1).
void FDynamicMesh3::ReverseOrientation(bool bFlipNormals)
{
    UpdateChangeStamp();
    for (size_t TriangleID = 0; TriangleID < Triangles.size(); ++TriangleID)
    {
        // (a, b, c) -> (b, a, c): the edges become (b,a), (a,c), (c,b), that is old edges 0, 2, 1.
        std::swap(Triangles[TriangleID].A, Triangles[TriangleID].B);
        std::swap(TriangleEdges[TriangleID].B, TriangleEdges[TriangleID].C);
    }
    if (AttributeSet)
    {
        AttributeSet->ReverseOrientation(bFlipNormals);
    }
}

// Checks that triangles and edges refer to each other consistently; the color, group and attribute
// layers are not examined. An empty mesh is valid.
bool FDynamicMesh3::CheckValidity() const
{
    for (int32 TriangleID : TriangleIndicesItr())
    {
        const FIndex3i& Tri = Triangles[static_cast<size_t>(TriangleID)];
        const FIndex3i& TriEdges = TriangleEdges[static_cast<size_t>(TriangleID)];
        for (int32 Corner = 0; Corner < 3; ++Corner)
        {
            const int32 First = Tri[Corner];
            const int32 Second = Tri[(Corner + 1) % 3];
            // Second gets its range check when the next corner makes it First. Comparing with
            // FindEdge also tests the vertex edge lists, as an edge missing from its list is not
            // found.
            if (!IsVertex(First) || First == Second || FindEdge(First, Second) != TriEdges[Corner])
            {
                return false;
            }
            const FIndex2i EdgeTris = Edges[static_cast<size_t>(TriEdges[Corner])].Triangles;
            if (EdgeTris.A != TriangleID && EdgeTris.B != TriangleID)
            {
                return false;
            }
        }
    }
    // Counts triangle references from the edge side, one for a boundary edge and two for a shared
    // one. Two triangles forming a quad have four boundary edges and one shared edge, so 4 + 2 = 6
    // = 3 * 2.
    int32 EdgeRefs = 0;
    for (const FEdge& Edge : Edges)
    {
        if (!IsTriangle(Edge.Triangles.A) || Edge.Triangles.A == Edge.Triangles.B)
        {
            return false;
        }
        EdgeRefs += Edge.Triangles.B == InvalidID ? 1 : 2;
    }
    // Each triangle names three edges and each edge names its triangles back, so the counts must agree.
    return EdgeRefs == 3 * TriangleCount();
}
