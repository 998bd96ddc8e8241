// Mesh description: the editable source form of a static mesh. Vertices hold positions; vertex instances are
// the corners that carry normals, tangents, colours and texture coordinates, several instances sharing one
// vertex where those attributes split; triangles join three instances and belong to a polygon and a polygon
// group (a material section); edges join the vertices of each triangle side. Polygons here are triangles:
// callers triangulate before they create them. What each element stores is up to the attributes registered
// (FStaticMeshAttributes for static meshes). Creation refuses ids that name no element. Single-threaded:
// one thread owns a description at a time, even for reading, since the first edge query after new
// triangles creates their edges. Copies are deep.
#pragma once
#include "CoreTypes.h"
#include "MeshElementArray.h"
#include "MeshTypes.h"
#include <array>
#include <span>
#include <vector>

class FMeshDescription
{
public:
    // Element arrays: counts, validity and iteration.
    const TMeshElementArray<FVertexID>& Vertices() const { return VertexArray; }
    const TMeshElementArray<FVertexInstanceID>& VertexInstances() const { return VertexInstanceArray; }
    const TMeshElementArray<FEdgeID>& Edges() const
    {
        MaterializeEdges();
        return EdgeArray;
    }
    const TMeshElementArray<FTriangleID>& Triangles() const { return TriangleArray; }
    const TMeshElementArray<FPolygonID>& Polygons() const { return PolygonArray; }
    const TMeshElementArray<FPolygonGroupID>& PolygonGroups() const { return PolygonGroupArray; }

    // Attribute sets per element kind.
    TAttributesSet<FVertexID>& VertexAttributes() { return VertexArray.GetAttributes(); }
    const TAttributesSet<FVertexID>& VertexAttributes() const { return VertexArray.GetAttributes(); }
    TAttributesSet<FVertexInstanceID>& VertexInstanceAttributes()
    {
        return VertexInstanceArray.GetAttributes();
    }
    const TAttributesSet<FVertexInstanceID>& VertexInstanceAttributes() const
    {
        return VertexInstanceArray.GetAttributes();
    }
    TAttributesSet<FEdgeID>& EdgeAttributes()
    {
        MaterializeEdges();
        return EdgeArray.GetAttributes();
    }
    const TAttributesSet<FEdgeID>& EdgeAttributes() const
    {
        MaterializeEdges();
        return EdgeArray.GetAttributes();
    }
    TAttributesSet<FTriangleID>& TriangleAttributes() { return TriangleArray.GetAttributes(); }
    const TAttributesSet<FTriangleID>& TriangleAttributes() const { return TriangleArray.GetAttributes(); }
    TAttributesSet<FPolygonID>& PolygonAttributes() { return PolygonArray.GetAttributes(); }
    const TAttributesSet<FPolygonID>& PolygonAttributes() const { return PolygonArray.GetAttributes(); }
    TAttributesSet<FPolygonGroupID>& PolygonGroupAttributes() { return PolygonGroupArray.GetAttributes(); }
    const TAttributesSet<FPolygonGroupID>& PolygonGroupAttributes() const
    {
        return PolygonGroupArray.GetAttributes();
    }

    // Room for this many more elements of each kind, attributes included, so that a large import grows once.
    void ReserveNewVertices(int32 Count);
    void ReserveNewVertexInstances(int32 Count);
    void ReserveNewEdges(int32 Count);
    void ReserveNewTriangles(int32 Count);
    void ReserveNewPolygons(int32 Count);
    void ReserveNewPolygonGroups(int32 Count);

    FVertexID CreateVertex();
    // FVertexInstanceID::Invalid when the vertex does not exist.
    FVertexInstanceID CreateVertexInstance(FVertexID VertexID);
    // The edge between two distinct vertices, made when missing; FEdgeID::Invalid for a missing vertex or a
    // vertex paired with itself.
    FEdgeID CreateEdge(FVertexID VertexA, FVertexID VertexB);
    FPolygonGroupID CreatePolygonGroup();
    // Creates the group with exactly this id; false when the id is negative or already taken.
    bool CreatePolygonGroupWithID(FPolygonGroupID PolygonGroupID);
    // A triangle of three instances in corner order, in its own one-triangle polygon, with the edges of its
    // sides. FTriangleID::Invalid when the group or an instance does not exist or an instance repeats.
    // Instances of one vertex on two corners (a degenerate triangle) are kept; that side gets no edge.
    FTriangleID CreateTriangle(FPolygonGroupID PolygonGroupID, std::span<const FVertexInstanceID> Instances);
    // The polygon of CreateTriangle; FPolygonID::Invalid unless exactly three valid instances are given.
    FPolygonID CreatePolygon(FPolygonGroupID PolygonGroupID, std::span<const FVertexInstanceID> Instances);

    // Links between elements; the ids must exist.
    FVertexID GetVertexInstanceVertex(FVertexInstanceID InstanceID) const;
    // The edge between the vertices, in either order, or FEdgeID::Invalid.
    FEdgeID GetVertexPairEdge(FVertexID VertexA, FVertexID VertexB) const;
    FVertexID GetEdgeVertex(FEdgeID EdgeID, int32 Index) const;
    const std::array<FVertexInstanceID, 3>& GetTriangleVertexInstances(FTriangleID TriangleID) const;
    std::array<FVertexID, 3> GetTriangleVertices(FTriangleID TriangleID) const;
    FPolygonGroupID GetTrianglePolygonGroup(FTriangleID TriangleID) const;
    // The group's triangles in creation order.
    const std::vector<FTriangleID>& GetPolygonGroupTriangles(FPolygonGroupID PolygonGroupID) const;

private:
    struct FEdgeLinks
    {
        std::array<FVertexID, 2> Vertices;
        // Next edge around Vertices[0] and around Vertices[1].
        std::array<FEdgeID, 2> Next;
    };
    struct FTriangleLinks
    {
        std::array<FVertexInstanceID, 3> Instances;
        FPolygonGroupID Group;
    };

    // Creates the side edges of the triangles made since the last call, in triangle order, exactly as if
    // each triangle had made its own when it was created. Edges are wanted rarely and cost a lookup per
    // side, so a large build that never asks for them never makes them.
    void MaterializeEdges() const;
    // The lookup and creation behind GetVertexPairEdge and CreateEdge, for vertices known to exist (and, to
    // create, to differ).
    FEdgeID FindEdgeOfValidVertices(FVertexID VertexA, FVertexID VertexB) const;
    FEdgeID CreateEdgeOfValidVertices(FVertexID VertexA, FVertexID VertexB) const;
    // Creates the polygon and its triangle; false (nothing created) for ids that name no element.
    bool CreateTriangleAndPolygon(FPolygonGroupID PolygonGroupID,
                                  std::span<const FVertexInstanceID> Instances, FTriangleID& OutTriangleID,
                                  FPolygonID& OutPolygonID);

    TMeshElementArray<FVertexID> VertexArray;
    TMeshElementArray<FVertexInstanceID> VertexInstanceArray;
    // Edges are made on demand (MaterializeEdges), also from const queries.
    mutable TMeshElementArray<FEdgeID> EdgeArray;
    TMeshElementArray<FTriangleID> TriangleArray;
    TMeshElementArray<FPolygonID> PolygonArray;
    TMeshElementArray<FPolygonGroupID> PolygonGroupArray;

    // Indexed by id, sized with each element array.
    std::vector<FVertexID> InstanceVertices;
    mutable std::vector<FEdgeLinks> EdgeLinks;
    // Head of each vertex's list of edges, threaded through FEdgeLinks::Next: no allocation per vertex.
    mutable std::vector<FEdgeID> VertexFirstEdge;
    // Triangle slots [0, this) have their side edges.
    mutable int32 NumTrianglesWithEdges = 0;
    std::vector<FTriangleLinks> TriangleLinks;
    std::vector<std::vector<FTriangleID>> PolygonGroupTriangles;
};
