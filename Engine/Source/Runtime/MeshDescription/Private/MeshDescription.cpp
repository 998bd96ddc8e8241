/*
 * Stores mesh topology in tables indexed by element id: instances name their vertex, triangles
 * name three instances and a group, and groups list their triangles. The element arrays hand out
 * ids and say which are valid, and each Create method grows the matching table before writing its
 * slot. Edges are built late: creating a triangle records no edges, and the edge methods first
 * call MaterializeEdges to add those of triangles made since the last call. The edges at a vertex
 * form a linked list that starts in VertexFirstEdge and runs through EdgeLinks.
 */
#include "MeshDescription.h"

#include "Misc/AssertionMacros.h"

namespace
{
// Makes Links at least Size long and never shrinks it, so a slot that already exists keeps its old
// content. The callers therefore write or clear their slot afterwards.
template <typename T> void GrowTo(std::vector<T>& Links, int32 Size)
{
    const int32 Current = static_cast<int32>(Links.size());
    // Elements mostly arrive one at a time; a one-slot resize goes through the slow general path.
    if (Current + 1 == Size)
    {
        Links.emplace_back();
    }
    else if (Current < Size)
    {
        Links.resize(static_cast<size_t>(Size));
    }
}

// Count is the number of elements to come, while vector::reserve takes a total, hence the
// addition. The guard matters for a negative Count, which would turn into a huge size_t.
template <typename T> void ReserveMore(std::vector<T>& Links, int32 Count)
{
    if (Count > 0)
    {
        Links.reserve(Links.size() + static_cast<size_t>(Count));
    }
}
} // namespace

void FMeshDescription::ReserveNewVertices(int32 Count)
{
    VertexArray.Reserve(Count);
    ReserveMore(VertexFirstEdge, Count);
}

void FMeshDescription::ReserveNewVertexInstances(int32 Count)
{
    VertexInstanceArray.Reserve(Count);
    ReserveMore(InstanceVertices, Count);
}

void FMeshDescription::ReserveNewEdges(int32 Count)
{
    EdgeArray.Reserve(Count);
    ReserveMore(EdgeLinks, Count);
}

void FMeshDescription::ReserveNewTriangles(int32 Count)
{
    TriangleArray.Reserve(Count);
    ReserveMore(TriangleLinks, Count);
}

// Polygons have no link table here, so the element array is the one thing to reserve.
void FMeshDescription::ReserveNewPolygons(int32 Count)
{
    PolygonArray.Reserve(Count);
}

void FMeshDescription::ReserveNewPolygonGroups(int32 Count)
{
    PolygonGroupArray.Reserve(Count);
    ReserveMore(PolygonGroupTriangles, Count);
}

FVertexID FMeshDescription::CreateVertex()
{
    const FVertexID VertexID = VertexArray.Add();
    GrowTo(VertexFirstEdge, VertexArray.GetArraySize());
    // Invalid marks the end of an edge list, so a new vertex starts with an empty one.
    VertexFirstEdge[static_cast<size_t>(VertexID.GetValue())] = FEdgeID::Invalid;
    return VertexID;
}

FVertexInstanceID FMeshDescription::CreateVertexInstance(FVertexID VertexID)
{
    if (!VertexArray.IsValid(VertexID))
    {
        return FVertexInstanceID::Invalid;
    }
    const FVertexInstanceID InstanceID = VertexInstanceArray.Add();
    GrowTo(InstanceVertices, VertexInstanceArray.GetArraySize());
    InstanceVertices[static_cast<size_t>(InstanceID.GetValue())] = VertexID;
    return InstanceID;
}

// The order of the two vertices does not matter. Equal vertices give Invalid, because no edge is
// ever stored with two equal ends.
FEdgeID FMeshDescription::GetVertexPairEdge(FVertexID VertexA, FVertexID VertexB) const
{
    MaterializeEdges();
    if (!VertexArray.IsValid(VertexA) || !VertexArray.IsValid(VertexB))
    {
        return FEdgeID::Invalid;
    }
    return FindEdgeOfValidVertices(VertexA, VertexB);
}

// Walks the edge list of VertexA, so the cost grows with the number of edges at that vertex. Both
// ids must be valid, as they are not checked here, and the caller brings the edges up to date
// first. MaterializeEdges itself gets here through CreateEdgeOfValidVertices, so a call back to it
// would recurse.
FEdgeID FMeshDescription::FindEdgeOfValidVertices(FVertexID VertexA, FVertexID VertexB) const
{
    for (FEdgeID EdgeID = VertexFirstEdge[static_cast<size_t>(VertexA.GetValue())];
         EdgeID != FEdgeID::Invalid;)
    {
        const FEdgeLinks& Edge = EdgeLinks[static_cast<size_t>(EdgeID.GetValue())];
        // An edge sits in the lists of both its ends, with a separate Next for each. Each edge in
        // this list touches VertexA, so if end 0 is another vertex, end 1 must be VertexA.
        // Following the wrong side would continue in the other vertex's list.
        const int32 Side = Edge.Vertices[0] == VertexA ? 0 : 1;
        if (Edge.Vertices[1 - Side] == VertexB)
        {
            return EdgeID;
        }
        EdgeID = Edge.Next[static_cast<size_t>(Side)];
    }
    return FEdgeID::Invalid;
}

// Returns the existing edge if the pair already has one, in either direction.
FEdgeID FMeshDescription::CreateEdge(FVertexID VertexA, FVertexID VertexB)
{
    // Edges of earlier triangles come first, as they would have been made before this one.
    MaterializeEdges();
    if (!VertexArray.IsValid(VertexA) || !VertexArray.IsValid(VertexB) || VertexA == VertexB)
    {
        return FEdgeID::Invalid;
    }
    return CreateEdgeOfValidVertices(VertexA, VertexB);
}

// Adds the edges of the triangle slots from NumTrianglesWithEdges on, so repeated queries do no
// work until new triangles arrive. Slots below that mark count as done and are not looked at
// again. Although const, it changes the edge tables and list heads, so even a const edge query can
// write to the description. For triangles (0, 1, 2) and (0, 2, 3), the first adds three edges and
// the second two, as it finds the shared side 0-2.
void FMeshDescription::MaterializeEdges() const
{
    const int32 NumSlots = TriangleArray.GetArraySize();
    for (int32 Triangle = NumTrianglesWithEdges; Triangle < NumSlots; ++Triangle)
    {
        if (!TriangleArray.IsValid(FTriangleID(Triangle)))
        {
            continue;
        }
        const std::array<FVertexInstanceID, 3>& Instances = TriangleLinks[static_cast<size_t>(Triangle)].Instances;
        const std::array<FVertexID, 3> Corners = {InstanceVertices[static_cast<size_t>(Instances[0].GetValue())],
                                                  InstanceVertices[static_cast<size_t>(Instances[1].GetValue())],
                                                  InstanceVertices[static_cast<size_t>(Instances[2].GetValue())]};
        for (size_t Corner = 0; Corner < 3; ++Corner)
        {
            // A side whose corners share a vertex simply has no edge.
            if (Corners[Corner] != Corners[(Corner + 1) % 3])
            {
                CreateEdgeOfValidVertices(Corners[Corner], Corners[(Corner + 1) % 3]);
            }
        }
    }
    NumTrianglesWithEdges = NumSlots;
}

// Expects two valid, different vertices and does not check them. The new edge goes to the front of
// both lists.
FEdgeID FMeshDescription::CreateEdgeOfValidVertices(FVertexID VertexA, FVertexID VertexB) const
{
    const FEdgeID Existing = FindEdgeOfValidVertices(VertexA, VertexB);
    if (Existing != FEdgeID::Invalid)
    {
        return Existing;
    }
    const FEdgeID EdgeID = EdgeArray.Add();
    GrowTo(EdgeLinks, EdgeArray.GetArraySize());
    FEdgeID& HeadA = VertexFirstEdge[static_cast<size_t>(VertexA.GetValue())];
    FEdgeID& HeadB = VertexFirstEdge[static_cast<size_t>(VertexB.GetValue())];
    // Takes the old heads as Next before they are overwritten below. For triangle (0, 1, 2) on an
    // empty mesh, edge 2 joins vertices 2 and 0, whose heads are edges 1 and 0, so its Next is {1,
    // 0}. Vertex 0 then lists edge 2, then edge 0.
    EdgeLinks[static_cast<size_t>(EdgeID.GetValue())] = FEdgeLinks{{VertexA, VertexB}, {HeadA, HeadB}};
    HeadA = EdgeID;
    HeadB = EdgeID;
    return EdgeID;
}

FPolygonGroupID FMeshDescription::CreatePolygonGroup()
{
    const FPolygonGroupID GroupID = PolygonGroupArray.Add();
    GrowTo(PolygonGroupTriangles, PolygonGroupArray.GetArraySize());
    PolygonGroupTriangles[static_cast<size_t>(GroupID.GetValue())].clear();
    return GroupID;
}

// Fails without changes when Insert refuses the id. An id beyond the current end makes GrowTo add
// several slots at once; the skipped slots get empty lists, but their ids do not become valid.
bool FMeshDescription::CreatePolygonGroupWithID(FPolygonGroupID PolygonGroupID)
{
    if (!PolygonGroupArray.Insert(PolygonGroupID))
    {
        return false;
    }
    GrowTo(PolygonGroupTriangles, PolygonGroupArray.GetArraySize());
    PolygonGroupTriangles[static_cast<size_t>(PolygonGroupID.GetValue())].clear();
    return true;
}

// Adds one triangle and one polygon together. The checks come before the first Add, so a refused
// call leaves the description as it was and both outputs Invalid.
bool FMeshDescription::CreateTriangleAndPolygon(FPolygonGroupID PolygonGroupID,
                                                std::span<const FVertexInstanceID> Instances,
                                                FTriangleID& OutTriangleID, FPolygonID& OutPolygonID)
{
    OutTriangleID = FTriangleID::Invalid;
    OutPolygonID = FPolygonID::Invalid;
    if (Instances.size() != 3 || !PolygonGroupArray.IsValid(PolygonGroupID))
    {
        return false;
    }
    for (const FVertexInstanceID InstanceID : Instances)
    {
        if (!VertexInstanceArray.IsValid(InstanceID))
        {
            return false;
        }
    }
    // The instances must differ, but two of them may still share a vertex; such a side gets no
    // edge later.
    if (Instances[0] == Instances[1] || Instances[1] == Instances[2] || Instances[2] == Instances[0])
    {
        return false;
    }

    // The side edges are made on the next edge query (MaterializeEdges).
    OutPolygonID = PolygonArray.Add();
    OutTriangleID = TriangleArray.Add();
    GrowTo(TriangleLinks, TriangleArray.GetArraySize());
    TriangleLinks[static_cast<size_t>(OutTriangleID.GetValue())] =
        FTriangleLinks{{Instances[0], Instances[1], Instances[2]}, PolygonGroupID};
    PolygonGroupTriangles[static_cast<size_t>(PolygonGroupID.GetValue())].push_back(OutTriangleID);
    return true;
}

FTriangleID FMeshDescription::CreateTriangle(FPolygonGroupID PolygonGroupID,
                                             std::span<const FVertexInstanceID> Instances)
{
    FTriangleID TriangleID;
    FPolygonID PolygonID;
    // The result can be ignored, because a failure leaves TriangleID Invalid, which is what the
    // caller then gets.
    CreateTriangleAndPolygon(PolygonGroupID, Instances, TriangleID, PolygonID);
    return TriangleID;
}

// Takes exactly three corners, like CreateTriangle: a span of four gives Invalid and is not split
// into triangles.
FPolygonID FMeshDescription::CreatePolygon(FPolygonGroupID PolygonGroupID,
                                           std::span<const FVertexInstanceID> Instances)
{
    FTriangleID TriangleID;
    FPolygonID PolygonID;
    CreateTriangleAndPolygon(PolygonGroupID, Instances, TriangleID, PolygonID);
    return PolygonID;
}

FVertexID FMeshDescription::GetVertexInstanceVertex(FVertexInstanceID InstanceID) const
{
    checkf(VertexInstanceArray.IsValid(InstanceID), "vertex instance %d", InstanceID.GetValue());
    return InstanceVertices[static_cast<size_t>(InstanceID.GetValue())];
}

FVertexID FMeshDescription::GetEdgeVertex(FEdgeID EdgeID, int32 Index) const
{
    MaterializeEdges();
    checkf(EdgeArray.IsValid(EdgeID), "edge %d", EdgeID.GetValue());
    checkf(Index == 0 || Index == 1, "edge vertex %d", Index);
    return EdgeLinks[static_cast<size_t>(EdgeID.GetValue())].Vertices[static_cast<size_t>(Index)];
}

// The reference points into TriangleLinks, so creating another triangle can move the storage and
// leave it dangling. GetTriangleVertices returns a copy of the vertex ids instead.
const std::array<FVertexInstanceID, 3>&
FMeshDescription::GetTriangleVertexInstances(FTriangleID TriangleID) const
{
    checkf(TriangleArray.IsValid(TriangleID), "triangle %d", TriangleID.GetValue());
    return TriangleLinks[static_cast<size_t>(TriangleID.GetValue())].Instances;
}

std::array<FVertexID, 3> FMeshDescription::GetTriangleVertices(FTriangleID TriangleID) const
{
    const std::array<FVertexInstanceID, 3>& Instances = GetTriangleVertexInstances(TriangleID);
    return {GetVertexInstanceVertex(Instances[0]), GetVertexInstanceVertex(Instances[1]),
            GetVertexInstanceVertex(Instances[2])};
}

FPolygonGroupID FMeshDescription::GetTrianglePolygonGroup(FTriangleID TriangleID) const
{
    checkf(TriangleArray.IsValid(TriangleID), "triangle %d", TriangleID.GetValue());
    return TriangleLinks[static_cast<size_t>(TriangleID.GetValue())].Group;
}

// Triangles are listed in creation order. Adding a group can invalidate the reference, and adding
// a triangle to this group can invalidate iterators into the list.
const std::vector<FTriangleID>&
FMeshDescription::GetPolygonGroupTriangles(FPolygonGroupID PolygonGroupID) const
{
    checkf(PolygonGroupArray.IsValid(PolygonGroupID), "polygon group %d", PolygonGroupID.GetValue());
    return PolygonGroupTriangles[static_cast<size_t>(PolygonGroupID.GetValue())];
}
