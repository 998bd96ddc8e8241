/*
 * Checks how FMeshDescription numbers its elements, sizes its attribute arrays, refuses bad
 * triangles, shares edges and copies itself. Vertices come first, then the instances that refer to
 * them, then a polygon group, and only then triangles, which need both instances and a group. Most
 * tests start from FQuadFixture, which makes everything up to the group and leaves the triangles
 * to the test. Ids are compared as plain numbers counted from 0, so the order of the creation
 * calls in a test is part of what it checks.
 */
#include "MeshDescription.h"
#include "StaticMeshAttributes.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{
// Quad 0-1-2-3 with one instance per vertex, in one polygon group, as the triangles (0,1,2) and (0,2,3).
struct FQuadFixture
{
    // The index of a corner in Vertices and Instances is also its id, 0 to 3, because both kinds
    // are created in step on an empty description. Tests rely on this when they name elements by
    // number.
    FMeshDescription Description;
    std::vector<FVertexID> Vertices;
    std::vector<FVertexInstanceID> Instances;
    FPolygonGroupID Group;

    FQuadFixture()
    {
        // Registration has to come before GetVertexPositions, since the attribute must exist
        // before a ref to it can be used.
        FStaticMeshAttributes(Description).Register();
        // This ref is taken while there are no vertices and then written after each CreateVertex,
        // so it must stay usable while the array behind it grows.
        TVertexAttributesRef<FVector3f> Positions = FStaticMeshAttributes(Description).GetVertexPositions();
        const FVector3f Corners[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        for (const FVector3f& Corner : Corners)
        {
            Vertices.push_back(Description.CreateVertex());
            Positions[Vertices.back()] = Corner;
            Instances.push_back(Description.CreateVertexInstance(Vertices.back()));
        }
        Group = Description.CreatePolygonGroup();
    }

    // A, B and C index Instances, without a range check, so only 0 to 3 are allowed. Their order
    // becomes the corner order of the triangle. The result is returned unchecked, and callers
    // compare it with FTriangleID::Invalid where it matters.
    FTriangleID AddTriangle(int32 A, int32 B, int32 C, FPolygonGroupID InGroup)
    {
        const std::array<FVertexInstanceID, 3> Corners = {Instances[A], Instances[B], Instances[C]};
        return Description.CreateTriangle(InGroup, Corners);
    }
};
} // namespace

// Follows the element counts of several attributes while vertices and one instance are added, for
// attributes registered before the elements and for one registered after them.
TEST(MeshDescription, AttributeArraysGrowWithTheirElements)
{
    FMeshDescription Description;
    FStaticMeshAttributes Attributes(Description);
    Attributes.Register();
    EXPECT_EQ(Attributes.GetVertexPositions().GetNumElements(), 0);

    const FVertexID First = Description.CreateVertex();
    const FVertexID Second = Description.CreateVertex();
    EXPECT_EQ(First, FVertexID(0));
    EXPECT_EQ(Second, FVertexID(1));
    EXPECT_EQ(Attributes.GetVertexPositions().GetNumElements(), 2);
    // The position of Second was never written, so this checks the default that growth gives a new
    // element.
    EXPECT_EQ(Attributes.GetVertexPositions()[Second], FVector3f::ZeroVector);

    // The instance is made on vertex 1 although it is the first instance, so a lookup that
    // confused instance ids with vertex ids would give a different answer below.
    const FVertexInstanceID Instance = Description.CreateVertexInstance(Second);
    for (const TVertexInstanceAttributesRef<FVector3f>& Ref :
         {Attributes.GetVertexInstanceNormals(), Attributes.GetVertexInstanceTangents()})
    {
        EXPECT_EQ(Ref.GetNumElements(), 1);
    }
    EXPECT_EQ(Attributes.GetVertexInstanceColors().GetNumElements(), 1);
    EXPECT_EQ(Description.GetVertexInstanceVertex(Instance), Second);

    // An attribute registered after the elements exist covers them all at once.
    TVertexAttributesRef<int32> Late = Description.VertexAttributes().RegisterAttribute<int32>("Late", 1, 42);
    ASSERT_TRUE(Late.IsValid());
    EXPECT_EQ(Late.GetNumElements(), 2);
    EXPECT_EQ(Late[First], 42);
    // Late was obtained when there were two vertices. The same ref has to report the third one
    // without being fetched again.
    Description.CreateVertex();
    EXPECT_EQ(Late.GetNumElements(), 3);
}

// Creating groups under chosen ids may leave holes. The test builds one at slot 1, tries ids that
// are taken, negative or past the end, and then lets plain creation use up the holes.
TEST(MeshDescription, PolygonGroupsByChosenID)
{
    FMeshDescription Description;
    FStaticMeshAttributes Attributes(Description);
    Attributes.Register();
    ASSERT_TRUE(Description.CreatePolygonGroupWithID(FPolygonGroupID(0)));
    ASSERT_TRUE(Description.CreatePolygonGroupWithID(FPolygonGroupID(2)));
    // This value is a marker: it is read again after the refused calls to show that they did not
    // reset slot 2.
    Attributes.GetPolygonGroupMaterialSlotNames()[FPolygonGroupID(2)] = "2";

    EXPECT_EQ(Description.PolygonGroups().Num(), 2);
    // Num counts allocated groups, while the array size reaches one past the highest id: ids 0 and
    // 2 give 2 groups in 3 slots. Attribute arrays follow the array size, so the hole at 1 has an
    // element too.
    EXPECT_EQ(Description.PolygonGroups().GetArraySize(), 3);
    EXPECT_FALSE(Description.PolygonGroups().IsValid(FPolygonGroupID(1))) << "skipped ids stay unallocated";
    EXPECT_EQ(Attributes.GetPolygonGroupMaterialSlotNames().GetNumElements(), 3);
    EXPECT_EQ(Description.PolygonGroups().GetElementIDs(),
              (std::vector<FPolygonGroupID>{FPolygonGroupID(0), FPolygonGroupID(2)}));

    struct FCase
    {
        const char* Name;
        int32 ID;
        bool bCreated;
    };
    const FCase Cases[] = {{"id taken", 2, false}, {"negative id", -1, false}, {"id past the end", 5, true}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Read anew for each case, because the last case does add a group and the cases share one
        // description.
        const int32 Before = Description.PolygonGroups().Num();
        EXPECT_EQ(Description.CreatePolygonGroupWithID(FPolygonGroupID(Case.ID)), Case.bCreated);
        EXPECT_EQ(Description.PolygonGroups().Num(), Before + (Case.bCreated ? 1 : 0));
    }
    EXPECT_EQ(Attributes.GetPolygonGroupMaterialSlotNames()[FPolygonGroupID(2)], "2")
        << "a refusal keeps values";

    // Plain creation fills the lowest free slots, then appends.
    EXPECT_EQ(Description.CreatePolygonGroup(), FPolygonGroupID(1));
    // Slots 0, 2 and 5 were taken by id and 1 has just been filled, so 3 and 4 are the free ones
    // left and the next call appends 6. Ids 0 to 6 are then all in use, which makes the count 7.
    EXPECT_EQ(Description.CreatePolygonGroup(), FPolygonGroupID(3));
    EXPECT_EQ(Description.CreatePolygonGroup(), FPolygonGroupID(4));
    EXPECT_EQ(Description.CreatePolygonGroup(), FPolygonGroupID(6));
    EXPECT_EQ(Description.PolygonGroups().Num(), 7);
}

// Runs CreatePolygon over good and bad input and checks that a refusal leaves no polygon,
// triangle, edge or group entry behind.
TEST(MeshDescription, TriangleRefusalsCreateNothing)
{
    struct FCase
    {
        const char* Name;
        std::vector<int32> Corners; // instance ids; 99 names no instance
        // Group 0 comes from the fixture and 2 is added in the loop, so 1 is an empty slot inside
        // the array and 7 lies beyond it.
        int32 Group;
        bool bCreated;
    };
    // What counts as a repeat is the instance, not the vertex: 0, 4, 1 is accepted although 0 and
    // 4 both sit on vertex 0, while 0, 1, 0 is refused.
    const FCase Cases[] = {
        {"three instances", {0, 1, 2}, 0, true},
        {"instances of one vertex (degenerate)", {0, 4, 1}, 0, true},
        {"missing group", {0, 1, 2}, 7, false},
        {"unallocated group slot", {0, 1, 2}, 1, false},
        {"missing instance", {0, 99, 2}, 0, false},
        {"negative instance", {0, -1, 2}, 0, false},
        {"repeated instance", {0, 1, 0}, 0, false},
        {"two corners", {0, 1}, 0, false},
        {"four corners", {0, 1, 2, 3}, 0, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Each case gets its own mesh, so the counts below can be absolute and no accepted
        // triangle carries over.
        FQuadFixture Quad;
        // Instance 4 is a second instance of vertex 0; group 2 leaves slot 1 unallocated.
        ASSERT_EQ(Quad.Description.CreateVertexInstance(Quad.Vertices[0]), FVertexInstanceID(4));
        ASSERT_TRUE(Quad.Description.CreatePolygonGroupWithID(FPolygonGroupID(2)));
        std::vector<FVertexInstanceID> Corners;
        for (int32 Corner : Case.Corners)
        {
            Corners.push_back(FVertexInstanceID(Corner));
        }

        // The corners go in as a vector because its length is under test too. The three-element
        // array used by AddTriangle could not express two or four corners.
        const FPolygonID Polygon = Quad.Description.CreatePolygon(FPolygonGroupID(Case.Group), Corners);
        EXPECT_EQ(Polygon != FPolygonID::Invalid, Case.bCreated);
        EXPECT_EQ(Quad.Description.Polygons().Num(), Case.bCreated ? 1 : 0);
        EXPECT_EQ(Quad.Description.Triangles().Num(), Case.bCreated ? 1 : 0);
        if (!Case.bCreated)
        {
            EXPECT_EQ(Quad.Description.Edges().Num(), 0);
            EXPECT_TRUE(Quad.Description.GetPolygonGroupTriangles(Quad.Group).empty());
        }
    }
}

// Two groups receive triangles alternately, so a group's list has to pick out its own and still
// keep the order of creation.
TEST(MeshDescription, TrianglesPerPolygonGroupInCreationOrder)
{
    FQuadFixture Quad;
    const FPolygonGroupID Other = Quad.Description.CreatePolygonGroup();
    const FTriangleID T0 = Quad.AddTriangle(0, 1, 2, Other);
    const FTriangleID T1 = Quad.AddTriangle(0, 2, 3, Quad.Group);
    // Winds the other way round from the first triangle, which makes any reordering of the corners
    // visible in the checks at the end.
    const FTriangleID T2 = Quad.AddTriangle(3, 2, 1, Other);
    ASSERT_NE(T2, FTriangleID::Invalid);

    EXPECT_EQ(Quad.Description.GetPolygonGroupTriangles(Other), (std::vector<FTriangleID>{T0, T2}));
    EXPECT_EQ(Quad.Description.GetPolygonGroupTriangles(Quad.Group), (std::vector<FTriangleID>{T1}));
    EXPECT_EQ(Quad.Description.GetTrianglePolygonGroup(T1), Quad.Group);
    EXPECT_EQ(Quad.Description.GetTrianglePolygonGroup(T2), Other);
    // CreateTriangle makes a polygon for each triangle as well, hence three of both.
    EXPECT_EQ(Quad.Description.Polygons().Num(), 3);
    EXPECT_EQ(Quad.Description.Triangles().Num(), 3);

    // Corners keep the order they were given in.
    const std::array<FVertexInstanceID, 3> Expected = {Quad.Instances[3], Quad.Instances[2],
                                                       Quad.Instances[1]};
    EXPECT_EQ(Quad.Description.GetTriangleVertexInstances(T2), Expected);
    const std::array<FVertexID, 3> ExpectedVertices = {Quad.Vertices[3], Quad.Vertices[2], Quad.Vertices[1]};
    EXPECT_EQ(Quad.Description.GetTriangleVertices(T2), ExpectedVertices);
}

// Two triangles that meet along the diagonal must refer to one edge there, whichever direction it
// is asked for in.
TEST(MeshDescription, TrianglesShareTheEdgesOfTheirSides)
{
    FQuadFixture Quad;
    ASSERT_NE(Quad.AddTriangle(0, 1, 2, Quad.Group), FTriangleID::Invalid);
    ASSERT_NE(Quad.AddTriangle(0, 2, 3, Quad.Group), FTriangleID::Invalid);
    // Two triangles have six sides, and the diagonal 0-2 is common to both, which leaves five
    // edges.
    EXPECT_EQ(Quad.Description.Edges().Num(), 5);

    const FEdgeID Diagonal = Quad.Description.GetVertexPairEdge(Quad.Vertices[2], Quad.Vertices[0]);
    ASSERT_NE(Diagonal, FEdgeID::Invalid);
    EXPECT_EQ(Quad.Description.GetVertexPairEdge(Quad.Vertices[0], Quad.Vertices[2]), Diagonal);
    EXPECT_EQ(Quad.Description.GetEdgeVertex(Diagonal, 0), Quad.Vertices[2]) << "first seen as the side 2-0";
    EXPECT_EQ(Quad.Description.GetEdgeVertex(Diagonal, 1), Quad.Vertices[0]);
    // Vertices 1 and 3 are opposite corners that no triangle joins, so the lookup must find
    // nothing rather than create an edge.
    EXPECT_EQ(Quad.Description.GetVertexPairEdge(Quad.Vertices[1], Quad.Vertices[3]), FEdgeID::Invalid);

    // A second instance of vertex 0 on a corner: the side between the two instances of vertex 0 has no edge.
    const FVertexInstanceID Split = Quad.Description.CreateVertexInstance(Quad.Vertices[0]);
    // On vertices this triangle reads 0, 0, 1. Its sides are 0-0, which gets no edge, and 0-1 and
    // 1-0, which both match the edge that is already there.
    const std::array<FVertexInstanceID, 3> Degenerate = {Quad.Instances[0], Split, Quad.Instances[1]};
    EXPECT_NE(Quad.Description.CreateTriangle(Quad.Group, Degenerate), FTriangleID::Invalid);
    EXPECT_EQ(Quad.Description.Edges().Num(), 5) << "sides 0-0 and 0-1 add no edge";
    // An explicit request follows the same rule as a triangle side: both ends on one vertex give
    // no edge.
    EXPECT_EQ(Quad.Description.CreateEdge(Quad.Vertices[1], Quad.Vertices[1]), FEdgeID::Invalid);
}

TEST(MeshDescription, EdgesAreNumberedAsIfEachTriangleMadeItsOwn)
{
    // Edges appear when first asked for; their ids must be those that making them with each
    // triangle would give, also around an explicit edge and in a copy taken before any query.
    FQuadFixture Quad;
    ASSERT_NE(Quad.AddTriangle(0, 1, 2, Quad.Group), FTriangleID::Invalid);
    // Made between the two triangles on purpose. To get id 3 it must be numbered after sides 0-1,
    // 1-2 and 2-0, although nothing has asked for those yet.
    const FEdgeID Explicit = Quad.Description.CreateEdge(Quad.Vertices[1], Quad.Vertices[3]);
    ASSERT_NE(Quad.AddTriangle(0, 2, 3, Quad.Group), FTriangleID::Invalid);
    // No edge has been queried since the second triangle was added, so the copy has to work out
    // that triangle's edges for itself.
    const FMeshDescription Copy = Quad.Description;
    // The cast gives both list items the same pointer type, without which the type of the braced
    // list could not be deduced.
    for (const FMeshDescription* Description : {static_cast<const FMeshDescription*>(&Quad.Description), &Copy})
    {
        SCOPED_TRACE(Description == &Copy ? "copy" : "original");
        EXPECT_EQ(Description->Edges().Num(), 6);
        EXPECT_EQ(Explicit, FEdgeID(3)) << "after the first triangle's three sides";
        // The ids in order: the first triangle gives 0-1, 1-2 and 2-0 the ids 0, 1 and 2, and the
        // explicit edge takes 3. The second triangle finds its side 0-2 already present as edge 2,
        // then adds 2-3 as 4 and 3-0 as 5.
        EXPECT_EQ(Description->GetVertexPairEdge(Quad.Vertices[0], Quad.Vertices[1]), FEdgeID(0));
        EXPECT_EQ(Description->GetVertexPairEdge(Quad.Vertices[1], Quad.Vertices[2]), FEdgeID(1));
        EXPECT_EQ(Description->GetVertexPairEdge(Quad.Vertices[2], Quad.Vertices[0]), FEdgeID(2));
        EXPECT_EQ(Description->GetVertexPairEdge(Quad.Vertices[3], Quad.Vertices[1]), FEdgeID(3));
        EXPECT_EQ(Description->GetVertexPairEdge(Quad.Vertices[2], Quad.Vertices[3]), FEdgeID(4));
        EXPECT_EQ(Description->GetVertexPairEdge(Quad.Vertices[3], Quad.Vertices[0]), FEdgeID(5));
        EXPECT_EQ(Description->GetEdgeVertex(FEdgeID(5), 0), Quad.Vertices[3]);
    }
}

// Changes a copy in two ways, by overwriting a value and by growing an array, and checks that the
// source shows neither.
TEST(MeshDescription, CopiesOwnTheirAttributes)
{
    FQuadFixture Quad;
    FMeshDescription Copy = Quad.Description;
    FStaticMeshAttributes(Copy).GetVertexPositions()[FVertexID(1)] = FVector3f(9, 9, 9);
    // Growth is tested apart from the write above: the copy goes to five vertices while the
    // original must stay at four.
    Copy.CreateVertex();

    FStaticMeshAttributes Original(Quad.Description);
    EXPECT_EQ(Original.GetVertexPositions()[FVertexID(1)], FVector3f(1, 0, 0));
    EXPECT_EQ(Original.GetVertexPositions().GetNumElements(), 4);
    EXPECT_EQ(Quad.Description.Vertices().Num(), 4);
    EXPECT_EQ(FStaticMeshAttributes(Copy).GetVertexPositions().GetNumElements(), 5);
}
