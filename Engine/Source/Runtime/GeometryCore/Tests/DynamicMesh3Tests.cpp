/*
 * Drives FDynamicMesh3 through its public calls: appending vertices and triangles, edge lookup,
 * groups, colours, bounds, iteration and orientation flips. Several tests start from one small
 * fixture whose ids are known in advance, so results can be compared with literal ids. A
 * comparison helper walks two meshes id by id, which shows whether a refused append or a
 * reservation had side effects. Tests that build or edit topology usually end in CheckValidity, so
 * links that are not compared by hand are covered as well.
 */
#include "DynamicMesh/DynamicMesh3.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Two triangles (0,1,2) and (2,1,3) share the edge 1-2; vertex 4 is free. Groups, colours and attributes are
// on so that a refused append can be seen not to touch any of them.
FDynamicMesh3 MakeSharedEdgeFixture()
{
    // Ids follow append order, so the literals in the tests depend on this sequence. The vertices
    // exist before colours are enabled, while the triangles come after groups and attributes, so
    // both filling in existing entries and growing with new ones take place here.
    FDynamicMesh3 Mesh;
    Mesh.AppendVertex(FVector(0, 0, 0));
    Mesh.AppendVertex(FVector(1, 0, 0));
    Mesh.AppendVertex(FVector(0, 1, 0));
    Mesh.AppendVertex(FVector(1, 1, 0));
    Mesh.AppendVertex(FVector(2, 2, 0));
    Mesh.EnableTriangleGroups(0);
    Mesh.EnableVertexColors(FVector3f(0, 0, 0));
    Mesh.EnableAttributes();
    Mesh.Attributes()->EnableMaterialID();
    // Triangle 0 walks the shared edge from 1 to 2 and triangle 1 walks it from 2 to 1, which
    // gives both the same orientation. Both use group 1, so the group counter stands at 2
    // afterwards. The checks are EXPECT because a fatal ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_EQ(Mesh.AppendTriangle(0, 1, 2, 1), 0);
    EXPECT_EQ(Mesh.AppendTriangle(2, 1, 3, 1), 1);
    return Mesh;
}

// Everything a refused append could have touched.
void ExpectSameTopology(const FDynamicMesh3& Actual, const FDynamicMesh3& Expected)
{
    // The counts are fatal because the loops below index Actual with ids taken from Expected. A
    // failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(Actual.VertexCount(), Expected.VertexCount());
    ASSERT_EQ(Actual.TriangleCount(), Expected.TriangleCount());
    ASSERT_EQ(Actual.EdgeCount(), Expected.EdgeCount());
    for (int32 TriangleID : Expected.TriangleIndicesItr())
    {
        EXPECT_EQ(Actual.GetTriangle(TriangleID), Expected.GetTriangle(TriangleID));
        EXPECT_EQ(Actual.GetTriEdges(TriangleID), Expected.GetTriEdges(TriangleID));
        EXPECT_EQ(Actual.GetTriangleGroup(TriangleID), Expected.GetTriangleGroup(TriangleID));
    }
    // Edge ids are taken to run from 0 without gaps, which holds because no test here removes
    // anything. Equal ids also mean that both meshes created their edges in the same sequence.
    for (int32 EdgeID = 0; EdgeID < Expected.EdgeCount(); ++EdgeID)
    {
        EXPECT_EQ(Actual.GetEdgeV(EdgeID), Expected.GetEdgeV(EdgeID));
        EXPECT_EQ(Actual.GetEdgeT(EdgeID), Expected.GetEdgeT(EdgeID));
    }
    // A refused append that had already raised the group counter would show here even though the
    // triangle count is unchanged.
    EXPECT_EQ(Actual.MaxGroupID(), Expected.MaxGroupID());
    // The layers grow with every accepted triangle; a slot past the last triangle means one was added.
    EXPECT_EQ(Actual.Attributes()->PrimaryUV()->GetTriangle(Expected.TriangleCount()), FIndex3i::Invalid());
    EXPECT_EQ(Actual.Attributes()->PrimaryNormals()->GetTriangle(Expected.TriangleCount()),
              FIndex3i::Invalid());
    EXPECT_TRUE(Actual.CheckValidity());
}
} // namespace

// Each case appends one triangle with group 7 to a fresh fixture. Bad or repeated vertices must
// give InvalidID, and an edge that already has two triangles must give NonManifoldID.
TEST(DynamicMesh3, AppendTriangleRefusals)
{
    struct FCase
    {
        const char* Name;
        FIndex3i Triangle;
        // For a refusal this is one of the two error codes; the test takes a result of zero or
        // more as accepted.
        int32 Expected; // the new id when accepted
    };
    // The fixture has vertices 0 to 4, so 5 is the first index past the end, and 1-2 is its one
    // edge with two triangles. {1, 0, 4} joins edge 0-1, which has one triangle so far, while {4,
    // 3, 0} needs the new edges 4-3, 3-0 and 0-4.
    const FCase Cases[] = {
        {"new triangle on a boundary edge", {1, 0, 4}, 2},
        {"new triangle on free vertices only", {4, 3, 0}, 2},
        {"negative index", {-1, 1, 4}, FDynamicMesh3::InvalidID},
        {"index past the last vertex", {0, 4, 5}, FDynamicMesh3::InvalidID},
        {"first two vertices repeated", {0, 0, 4}, FDynamicMesh3::InvalidID},
        {"last two vertices repeated", {0, 4, 4}, FDynamicMesh3::InvalidID},
        {"first and last repeated", {4, 0, 4}, FDynamicMesh3::InvalidID},
        {"third triangle on edge 1-2", {1, 2, 4}, FDynamicMesh3::NonManifoldID},
        {"third triangle on edge 2-1", {2, 1, 4}, FDynamicMesh3::NonManifoldID},
        {"third triangle on the shared edge, fixture triangle repeated",
         {0, 1, 2},
         FDynamicMesh3::NonManifoldID},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // The untouched copy is the reference for both outcomes, so the copied mesh has to own its
        // attributes; shared ones would change on both sides and hide a difference.
        const FDynamicMesh3 Before = MakeSharedEdgeFixture();
        FDynamicMesh3 Mesh = Before;
        const int32 Result = Mesh.AppendTriangle(Case.Triangle, 7);
        EXPECT_EQ(Result, Case.Expected);
        if (Result >= 0)
        {
            EXPECT_EQ(Mesh.TriangleCount(), Before.TriangleCount() + 1);
            EXPECT_EQ(Mesh.GetTriangle(Result), Case.Triangle);
            EXPECT_EQ(Mesh.GetTriangleGroup(Result), 7);
            // The counter is one past the largest group: it was 2 for the fixture, and group 7
            // lifts it to 8.
            EXPECT_EQ(Mesh.MaxGroupID(), 8);
            // An accepted triangle starts with no UV corners and material 0; corners need a
            // separate SetTriangle call.
            EXPECT_FALSE(Mesh.Attributes()->PrimaryUV()->IsSetTriangle(Result));
            EXPECT_EQ(Mesh.Attributes()->GetMaterialID()->GetValue(Result), 0);
            EXPECT_TRUE(Mesh.CheckValidity());
        }
        else
        {
            ExpectSameTopology(Mesh, Before);
        }
    }
}

// Reserving only makes room: nothing already in the mesh changes, whether the request is below or above
// the current counts, and later appends give the same ids and links as on a mesh that never reserved.
TEST(DynamicMesh3, ReserveKeepsContentsAndLaterAppends)
{
    // 0 asks for nothing, 3 lies below the five vertices but above the two triangles, and 64
    // exceeds both.
    const int32 Requests[] = {0, 3, 64};
    for (const int32 Request : Requests)
    {
        SCOPED_TRACE(Request);
        FDynamicMesh3 Plain = MakeSharedEdgeFixture();
        FDynamicMesh3 Reserved = MakeSharedEdgeFixture();
        Reserved.ReserveVertices(Request);
        Reserved.ReserveTriangles(Request);
        Reserved.Attributes()->PrimaryUV()->ReserveElements(Request);
        // Comparing before the appends ties a difference to the reservation itself.
        ExpectSameTopology(Reserved, Plain);

        // Both meshes get identical edits. Triangle 2 joins the fixture at edge 0-1 and triangle 3
        // joins triangle 2 at edge 0-4, so the new links reach into old and new edges. Vertex 5
        // has to be appended before triangle 3 can name it.
        for (FDynamicMesh3* Mesh : {&Plain, &Reserved})
        {
            Mesh->SetVertexColor(4, FVector3f(0.5f, 0.25f, 1.f));
            EXPECT_EQ(Mesh->AppendVertex(FVector(3, 3, 0)), 5);
            EXPECT_EQ(Mesh->AppendTriangle(1, 0, 4, 2), 2);
            EXPECT_EQ(Mesh->AppendTriangle(4, 0, 5, 3), 3);
            FDynamicMeshUVOverlay& UVs = *Mesh->Attributes()->PrimaryUV();
            // These appends are constructor arguments, whose evaluation order the language leaves
            // open, so the ids need not rise from corner to corner. Corner B still names the (1,
            // 0) element, and that is what gets read back below.
            const FIndex3i Elements(UVs.AppendElement(FVector2f(0, 0)), UVs.AppendElement(FVector2f(1, 0)),
                                    UVs.AppendElement(FVector2f(0, 1)));
            EXPECT_EQ(UVs.SetTriangle(3, Elements), EMeshResult::Ok);
        }
        ExpectSameTopology(Reserved, Plain);
        EXPECT_EQ(Reserved.GetVertexColor(4), Plain.GetVertexColor(4));
        // Vertex 5 takes the colour given when colours were enabled, not the one last written to
        // vertex 4.
        EXPECT_EQ(Reserved.GetVertexColor(5), FVector3f(0, 0, 0));
        const FDynamicMeshUVOverlay& UVs = *Reserved.Attributes()->PrimaryUV();
        EXPECT_EQ(UVs.GetTriangle(3), Plain.Attributes()->PrimaryUV()->GetTriangle(3));
        EXPECT_EQ(UVs.GetElement(UVs.GetTriangle(3).B), FVector2f(1, 0));
        EXPECT_FALSE(UVs.IsSetTriangle(2));
        EXPECT_EQ(Reserved.Attributes()->GetMaterialID()->GetValue(3), 0);
    }
}

TEST(DynamicMesh3, SharesEdgesBetweenNeighbours)
{
    const FDynamicMesh3 Mesh = MakeSharedEdgeFixture();
    // Two triangles have six sides, and one edge is shared, so five edges remain.
    EXPECT_EQ(Mesh.EdgeCount(), 5);

    const int32 Shared = Mesh.FindEdge(1, 2);
    ASSERT_NE(Shared, FDynamicMesh3::InvalidID);
    EXPECT_EQ(Mesh.FindEdge(2, 1), Shared);
    // The ends read (1, 2) although triangle 1 walks the edge from 2 to 1, and the triangles are
    // listed in append order.
    EXPECT_EQ(Mesh.GetEdgeV(Shared), FIndex2i(1, 2));
    EXPECT_EQ(Mesh.GetEdgeT(Shared), FIndex2i(0, 1));
    EXPECT_FALSE(Mesh.IsBoundaryEdge(Shared));

    // Triangle (2,1,3): edges (2,1), (1,3), (3,2) in corner order.
    EXPECT_EQ(Mesh.GetTriEdges(1), FIndex3i(Shared, Mesh.FindEdge(1, 3), Mesh.FindEdge(3, 2)));
    EXPECT_TRUE(Mesh.IsBoundaryEdge(Mesh.FindEdge(0, 1)));
    // A missing edge between used vertices, a vertex without edges and an index past the last
    // vertex all give the same InvalidID.
    EXPECT_EQ(Mesh.FindEdge(0, 3), FDynamicMesh3::InvalidID);
    EXPECT_EQ(Mesh.FindEdge(0, 4), FDynamicMesh3::InvalidID);
    EXPECT_EQ(Mesh.FindEdge(0, 99), FDynamicMesh3::InvalidID);
    EXPECT_TRUE(Mesh.CheckValidity());
}

TEST(DynamicMesh3, FindsEdgesAroundAHighValenceVertex)
{
    // A fan of 12 triangles around vertex 0 threads 24 edges through one vertex list.
    FDynamicMesh3 Mesh;
    Mesh.AppendVertex(FVector(0, 0, 0));
    constexpr int32 Rim = 12;
    for (int32 Index = 0; Index < Rim; ++Index)
    {
        Mesh.AppendVertex(FVector(Index, 1, 0));
    }
    // The modulo closes the fan: for Index 11 the triangle is (0, 12, 1), which reuses the spoke
    // 0-1 of the first triangle.
    for (int32 Index = 0; Index < Rim; ++Index)
    {
        EXPECT_EQ(Mesh.AppendTriangle(0, 1 + Index, 1 + (Index + 1) % Rim), Index);
    }
    // Twelve triangles have 36 sides; each of the 12 spokes is used twice, which leaves 24 edges,
    // half spokes and half rim.
    EXPECT_EQ(Mesh.EdgeCount(), 2 * Rim);
    for (int32 Index = 0; Index < Rim; ++Index)
    {
        // The rim vertex is passed first, so the lookup must succeed whichever argument is the
        // crowded hub.
        const int32 Spoke = Mesh.FindEdge(1 + Index, 0);
        ASSERT_NE(Spoke, FDynamicMesh3::InvalidID);
        EXPECT_FALSE(Mesh.IsBoundaryEdge(Spoke)) << "spoke " << Index;
        EXPECT_TRUE(Mesh.IsBoundaryEdge(Mesh.FindEdge(1 + Index, 1 + (Index + 1) % Rim)));
    }
    EXPECT_TRUE(Mesh.CheckValidity());
}

TEST(DynamicMesh3, TriangleGroupsAndTheirCounter)
{
    FDynamicMesh3 Mesh;
    for (int32 Index = 0; Index < 5; ++Index)
    {
        // The points lie on a parabola, so no three are in line and each triangle has an area.
        Mesh.AppendVertex(FVector(Index, Index * Index, 0));
    }
    // Group 4 is passed while groups are off and is not remembered: enabling them below gives this
    // triangle group 3.
    EXPECT_EQ(Mesh.AppendTriangle(0, 1, 2, 4), 0);
    EXPECT_FALSE(Mesh.HasTriangleGroups());
    EXPECT_EQ(Mesh.GetTriangleGroup(0), 0) << "groups off: every triangle reads group 0";
    EXPECT_EQ(Mesh.MaxGroupID(), 0);

    Mesh.EnableTriangleGroups(3);
    EXPECT_EQ(Mesh.GetTriangleGroup(0), 3);
    EXPECT_EQ(Mesh.MaxGroupID(), 4);

    // Group 1 is below the counter's 4 and cannot raise it; group 9 moves it to 10.
    EXPECT_EQ(Mesh.AppendTriangle(0, 2, 3, 1), 1);
    EXPECT_EQ(Mesh.AppendTriangle(0, 3, 4, 9), 2);
    EXPECT_EQ(Mesh.GetTriangleGroup(1), 1);
    EXPECT_EQ(Mesh.GetTriangleGroup(2), 9);
    EXPECT_EQ(Mesh.MaxGroupID(), 10);

    FDynamicMesh3 Empty;
    Empty.EnableTriangleGroups(0);
    EXPECT_EQ(Empty.MaxGroupID(), 0) << "no triangle, no group";
}

TEST(DynamicMesh3, VertexColours)
{
    FDynamicMesh3 Mesh;
    Mesh.AppendVertex(FVector(0, 0, 0));
    Mesh.AppendVertex(FVector(1, 0, 0));
    EXPECT_FALSE(Mesh.HasVertexColors());

    // Enabling fills in the vertices that already exist and sets the colour that later ones start
    // with.
    Mesh.EnableVertexColors(FVector3f(0.25f, 0.5f, 0.75f));
    EXPECT_EQ(Mesh.GetVertexColor(0), FVector3f(0.25f, 0.5f, 0.75f));
    Mesh.SetVertexColor(1, FVector3f(1, 0, 0));
    EXPECT_EQ(Mesh.GetVertexColor(1), FVector3f(1, 0, 0));
    EXPECT_EQ(Mesh.GetVertexColor(0), FVector3f(0.25f, 0.5f, 0.75f));

    EXPECT_EQ(Mesh.AppendVertex(FVector(2, 0, 0)), 2);
    EXPECT_EQ(Mesh.GetVertexColor(2), FVector3f(0.25f, 0.5f, 0.75f))
        << "later vertices take the initial colour";

    // Vertex 1 loses the red it was given, so a caller that wants to keep colours must check
    // HasVertexColors first.
    Mesh.EnableVertexColors(FVector3f(0, 0, 0));
    EXPECT_EQ(Mesh.GetVertexColor(1), FVector3f(0, 0, 0)) << "enabling again resets";
}

TEST(DynamicMesh3, BoundsCoverEveryVertex)
{
    FDynamicMesh3 Mesh;
    // Without vertices the box is flagged as not valid, which differs from a valid box of zero
    // size such as the one a single vertex gives below.
    EXPECT_FALSE(Mesh.GetBounds().IsValid);

    Mesh.AppendVertex(FVector(1, -2, 3));
    EXPECT_EQ(Mesh.GetBounds(), FBox(FVector(1, -2, 3), FVector(1, -2, 3)));

    Mesh.AppendVertex(FVector(-4, 5, 0.5));
    Mesh.AppendVertex(FVector(2, 0, -6));
    // The limits are found per axis: x from -4 to 2, y from -2 to 5, z from -6 to 3. Neither
    // corner of the box is itself a vertex.
    EXPECT_EQ(Mesh.GetBounds(), FBox(FVector(-4, -2, -6), FVector(2, 5, 3)))
        << "vertices outside any triangle count too";
}

TEST(DynamicMesh3, IteratesIdsInAppendOrder)
{
    const FDynamicMesh3 Mesh = MakeSharedEdgeFixture();
    std::vector<int32> VertexIDs;
    for (int32 VertexID : Mesh.VertexIndicesItr())
    {
        VertexIDs.push_back(VertexID);
    }
    // Vertex 4 belongs to no triangle and is visited all the same.
    EXPECT_EQ(VertexIDs, (std::vector<int32>{0, 1, 2, 3, 4}));
    std::vector<int32> TriangleIDs;
    for (int32 TriangleID : Mesh.TriangleIndicesItr())
    {
        TriangleIDs.push_back(TriangleID);
    }
    EXPECT_EQ(TriangleIDs, (std::vector<int32>{0, 1}));
    EXPECT_EQ(Mesh.GetVertex(3), FVector(1, 1, 0));
}

TEST(DynamicMesh3, ReverseOrientationKeepsCornersMatched)
{
    for (const bool bFlipNormals : {true, false})
    {
        SCOPED_TRACE(bFlipNormals ? "flip normals" : "keep normals");
        FDynamicMesh3 Mesh = MakeSharedEdgeFixture();
        FDynamicMeshAttributeSet& Attributes = *Mesh.Attributes();
        // The layer count is changed before references to the layers are taken, so none is held
        // across the change.
        Attributes.SetNumNormalLayers(2);
        FDynamicMeshNormalOverlay& Normals = *Attributes.PrimaryNormals();
        FDynamicMeshNormalOverlay& Tangents = *Attributes.GetNormalLayer(1);
        FDynamicMeshUVOverlay& UVs = *Attributes.PrimaryUV();
        // One element per vertex, shared by both triangles; element i belongs to vertex i.
        for (int32 VertexID = 0; VertexID < 4; ++VertexID)
        {
            // Each element has its own value, so elements swapped by the reversal would show in
            // the last loop.
            Normals.AppendElement(FVector3f(0, 0, 1.0f + VertexID));
            Tangents.AppendElement(FVector3f(1.0f + VertexID, 0, 0));
            UVs.AppendElement(FVector2f(0.1f * VertexID, 0.2f));
        }
        for (int32 TriangleID : Mesh.TriangleIndicesItr())
        {
            const FIndex3i Tri = Mesh.GetTriangle(TriangleID);
            ASSERT_EQ(Normals.SetTriangle(TriangleID, Tri), EMeshResult::Ok);
            ASSERT_EQ(Tangents.SetTriangle(TriangleID, Tri), EMeshResult::Ok);
            ASSERT_EQ(UVs.SetTriangle(TriangleID, Tri), EMeshResult::Ok);
        }

        Mesh.ReverseOrientation(bFlipNormals);

        // Reversing swaps the first two corners and keeps the third: (0,1,2) becomes (1,0,2) and
        // (2,1,3) becomes (1,2,3).
        EXPECT_EQ(Mesh.GetTriangle(0), FIndex3i(1, 0, 2));
        EXPECT_EQ(Mesh.GetTriangle(1), FIndex3i(1, 2, 3));
        // Edge slots follow the corners, so with the first two corners swapped the second and
        // third edges trade places.
        EXPECT_EQ(Mesh.GetTriEdges(0),
                  FIndex3i(Mesh.FindEdge(1, 0), Mesh.FindEdge(0, 2), Mesh.FindEdge(2, 1)));
        EXPECT_TRUE(Mesh.CheckValidity());
        for (int32 TriangleID : Mesh.TriangleIndicesItr())
        {
            // Each corner still carries its own vertex's element.
            EXPECT_EQ(Normals.GetTriangle(TriangleID), Mesh.GetTriangle(TriangleID));
            EXPECT_EQ(Tangents.GetTriangle(TriangleID), Mesh.GetTriangle(TriangleID));
            EXPECT_EQ(UVs.GetTriangle(TriangleID), Mesh.GetTriangle(TriangleID));
        }
        // Only the primary normals follow the flag. Elements 1 and 2 serve both triangles, so a
        // flip must negate once per element; once per corner would turn them back. Element 2 goes
        // from (0,0,3) to (0,0,-3).
        const float Sign = bFlipNormals ? -1.0f : 1.0f;
        for (int32 Element = 0; Element < 4; ++Element)
        {
            EXPECT_EQ(Normals.GetElement(Element), FVector3f(0, 0, Sign * (1.0f + Element)));
            EXPECT_EQ(Tangents.GetElement(Element), FVector3f(1.0f + Element, 0, 0))
                << "tangents keep direction";
            EXPECT_EQ(UVs.GetElement(Element), FVector2f(0.1f * Element, 0.2f));
        }
    }
}
