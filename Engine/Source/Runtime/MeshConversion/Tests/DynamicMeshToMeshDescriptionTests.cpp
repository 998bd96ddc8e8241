/*
 * Checks the conversion of a dynamic mesh into a mesh description by comparing the result with the
 * small mesh it came from. MakeSmoothQuad builds the source and MakeRegisteredDescription the
 * target, whose attributes must be registered before Convert runs. The comparisons rely on small
 * consecutive ids: in the quad, vertex n, normal element n and UV element n belong together, and
 * description triangle n is expected to come from dynamic triangle n. Further tests vary the quad
 * with a UV seam, group ids, colours and tangents, or try refused and empty input.
 */
#include "DynamicMeshToMeshDescription.h"

#include "DynamicMesh/DynamicMesh3.h"
#include "MeshDescription.h"
#include "StaticMeshAttributes.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{
// A unit quad as two triangles over four shared corners, with one smooth normal and one UV per
// vertex. The UVs differ per vertex so a corner given another corner's element shows.
FDynamicMesh3 MakeSmoothQuad()
{
    FDynamicMesh3 Mesh;
    const FVector Positions[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const FVector2f UVs[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    Mesh.EnableAttributes();
    for (int32 Vertex = 0; Vertex < 4; ++Vertex)
    {
        Mesh.AppendVertex(Positions[Vertex]);
        // Tilted differently per vertex, as smooth shading of a curved surface would give.
        Mesh.Attributes()->PrimaryNormals()->AppendElement(
            FVector3f(0.1f * static_cast<float>(Vertex), 0, 1).GetSafeNormal());
        Mesh.Attributes()->PrimaryUV()->AppendElement(UVs[Vertex]);
    }
    // The loop above appended one normal and one UV per vertex, so element ids equal vertex ids
    // and the same index triple serves the vertices and both overlays. The triangles share the
    // diagonal 0-2, which makes six corners over four vertices.
    for (const FIndex3i Triangle : {FIndex3i(0, 1, 2), FIndex3i(0, 2, 3)})
    {
        const int32 ID = Mesh.AppendTriangle(Triangle);
        Mesh.Attributes()->PrimaryNormals()->SetTriangle(ID, Triangle);
        Mesh.Attributes()->PrimaryUV()->SetTriangle(ID, Triangle);
    }
    return Mesh;
}

FMeshDescription MakeRegisteredDescription()
{
    FMeshDescription Description;
    FStaticMeshAttributes(Description).Register();
    return Description;
}
} // namespace

// The two corners at vertex 0 use the same (vertex, normal, UV) triple, and so do the two at
// vertex 2, which leaves four instances for six corners. The loop then follows each triangle
// corner to its instance and compares vertex, UV and normal with the source, so a swapped corner
// fails even when the counts are right.
TEST(DynamicMeshToMeshDescription, CornersKeepTheirOwnNormalAndUV)
{
    const FDynamicMesh3 Mesh = MakeSmoothQuad();
    FMeshDescription Description = MakeRegisteredDescription();
    ASSERT_TRUE(FDynamicMeshToMeshDescription::Convert(&Mesh, Description));

    EXPECT_EQ(Description.Vertices().Num(), 4);
    EXPECT_EQ(Description.VertexInstances().Num(), 4) << "smooth corners share one instance per vertex";
    ASSERT_EQ(Description.Triangles().Num(), 2);
    FStaticMeshAttributes Attributes(Description);
    for (const FTriangleID Triangle : Description.Triangles())
    {
        const FIndex3i Source = Mesh.GetTriangle(Triangle.GetValue());
        const auto& Instances = Description.GetTriangleVertexInstances(Triangle);
        for (int32 Corner = 0; Corner < 3; ++Corner)
        {
            SCOPED_TRACE(testing::Message() << "triangle " << Triangle.GetValue() << " corner " << Corner);
            const FVertexInstanceID Instance = Instances[static_cast<size_t>(Corner)];
            const int32 Vertex = Source[Corner];
            EXPECT_EQ(Description.GetVertexInstanceVertex(Instance).GetValue(), Vertex);
            EXPECT_EQ(Attributes.GetVertexInstanceUVs().Get(Instance, 0),
                      Mesh.Attributes()->PrimaryUV()->GetElement(Vertex));
            EXPECT_EQ(Attributes.GetVertexInstanceNormals()[Instance],
                      Mesh.Attributes()->PrimaryNormals()->GetElement(Vertex));
        }
    }
    EXPECT_EQ(Attributes.GetVertexPositions()[FVertexID(2)], FVector3f(1, 1, 0));
}

TEST(DynamicMeshToMeshDescription, SplitUVSeamGetsTwoInstances)
{
    FDynamicMesh3 Mesh = MakeSmoothQuad();
    // The second triangle gets its own UV for vertex 0: a seam through that corner.
    const int32 SeamUV = Mesh.Attributes()->PrimaryUV()->AppendElement(FVector2f(0.5f, 0.5f));
    // SeamUV is 4, after elements 0 to 3, so triangle 1 uses UVs 4, 2 and 3. Vertex 0 now occurs
    // as (0, 0, 0) and as (0, 0, 4), which adds one instance to the four of the smooth quad.
    ASSERT_EQ(Mesh.Attributes()->PrimaryUV()->SetTriangle(1, FIndex3i(SeamUV, 2, 3)), EMeshResult::Ok);
    FMeshDescription Description = MakeRegisteredDescription();
    ASSERT_TRUE(FDynamicMeshToMeshDescription::Convert(&Mesh, Description));
    EXPECT_EQ(Description.VertexInstances().Num(), 5);
    // Corner 0 of triangle (0, 2, 3) is the seam corner: still vertex 0, but with the new UV.
    const FVertexInstanceID Corner = Description.GetTriangleVertexInstances(FTriangleID(1))[0];
    EXPECT_EQ(Description.GetVertexInstanceVertex(Corner), FVertexID(0));
    EXPECT_EQ(FStaticMeshAttributes(Description).GetVertexInstanceUVs().Get(Corner, 0),
              FVector2f(0.5f, 0.5f));
}

TEST(DynamicMeshToMeshDescription, PolygonGroupsFromMaterialsOrTriangleGroups)
{
    // One row of the table. The two flags choose where Values goes: to material ids, to triangle
    // groups or, with both off, nowhere, so {5, 5} must not affect the result.
    struct FCase
    {
        const char* Name;
        bool bMaterialIDs;
        bool bTriangleGroups;
        std::vector<int32> Values; // per triangle
        int32 ExpectedGroups;
        std::vector<int32> ExpectedGroupOfTriangle;
    };
    // The expected count is the largest id plus one: {0, 2} gives three groups with group 1 empty,
    // and {-3, 1} gives two, with the -3 triangle in group 0.
    const FCase Cases[] = {
        {"material ids, a gap kept as an empty group", true, false, {0, 2}, 3, {0, 2}},
        {"triangle groups without material ids", false, true, {1, 1}, 2, {1, 1}},
        {"neither: one group", false, false, {5, 5}, 1, {0, 0}},
        {"negative ids land in group 0", true, false, {-3, 1}, 2, {0, 1}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FDynamicMesh3 Mesh = MakeSmoothQuad();
        if (Case.bTriangleGroups)
        {
            // Groups are set at append time, so rebuild the triangles with them.
            FDynamicMesh3 Grouped;
            for (int32 Vertex = 0; Vertex < 4; ++Vertex)
            {
                Grouped.AppendVertex(Mesh.GetVertex(Vertex));
            }
            Grouped.EnableTriangleGroups(0);
            Grouped.AppendTriangle(FIndex3i(0, 1, 2), Case.Values[0]);
            Grouped.AppendTriangle(FIndex3i(0, 2, 3), Case.Values[1]);
            // Grouped never had attributes enabled, so this case also converts a mesh without
            // normal and UV overlays.
            Mesh = Grouped;
        }
        if (Case.bMaterialIDs)
        {
            Mesh.Attributes()->EnableMaterialID();
            for (int32 Triangle = 0; Triangle < 2; ++Triangle)
            {
                Mesh.Attributes()->GetMaterialID()->SetValue(Triangle,
                                                             Case.Values[static_cast<size_t>(Triangle)]);
            }
        }
        FMeshDescription Description = MakeRegisteredDescription();
        ASSERT_TRUE(FDynamicMeshToMeshDescription::Convert(&Mesh, Description));
        EXPECT_EQ(Description.PolygonGroups().Num(), Case.ExpectedGroups);
        for (int32 Triangle = 0; Triangle < 2; ++Triangle)
        {
            EXPECT_EQ(Description.GetTrianglePolygonGroup(FTriangleID(Triangle)).GetValue(),
                      Case.ExpectedGroupOfTriangle[static_cast<size_t>(Triangle)]);
        }
    }
}

TEST(DynamicMeshToMeshDescription, ColoursAndTangentFrames)
{
    FDynamicMesh3 Mesh = MakeSmoothQuad();
    Mesh.EnableVertexColors(FVector3f(0, 0, 0));
    Mesh.SetVertexColor(1, FVector3f(1, 0.5f, 0));
    FDynamicMeshAttributeSet& Attributes = *Mesh.Attributes();
    Attributes.SetNumNormalLayers(3);
    const int32 Tangent = Attributes.GetNormalLayer(1)->AppendElement(FVector3f(1, 0, 0));
    const int32 Tangent2 = Attributes.GetNormalLayer(1)->AppendElement(FVector3f(0, 1, 0));
    const int32 Tangent3 = Attributes.GetNormalLayer(1)->AppendElement(FVector3f(0, 0, 1));
    // Bitangents against the right-handed N x T, so the sign must come out negative.
    const int32 Flipped = Attributes.GetNormalLayer(2)->AppendElement(FVector3f(0, -1, 0));
    const int32 Flipped2 = Attributes.GetNormalLayer(2)->AppendElement(FVector3f(0, -1, 0.1f));
    const int32 Flipped3 = Attributes.GetNormalLayer(2)->AppendElement(FVector3f(0, -1, 0.2f));
    // Triangle 1 stays unset in both layers although it shares the instances at vertices 0 and 2.
    // The checks on corner 0 below therefore also fail if the unset triangle overwrites a tangent.
    Attributes.GetNormalLayer(1)->SetTriangle(0, FIndex3i(Tangent, Tangent2, Tangent3));
    Attributes.GetNormalLayer(2)->SetTriangle(0, FIndex3i(Flipped, Flipped2, Flipped3));

    for (const bool bCopyTangents : {false, true})
    {
        SCOPED_TRACE(bCopyTangents ? "tangents copied" : "tangents left out");
        FMeshDescription Description = MakeRegisteredDescription();
        ASSERT_TRUE(FDynamicMeshToMeshDescription::Convert(&Mesh, Description, bCopyTangents));
        FStaticMeshAttributes Out(Description);
        const auto& Corners = Description.GetTriangleVertexInstances(FTriangleID(0));
        EXPECT_EQ(Out.GetVertexInstanceColors()[Corners[1]], FLinearColor(1, 0.5f, 0, 1));
        EXPECT_EQ(Out.GetVertexInstanceColors()[Corners[0]], FLinearColor(0, 0, 0, 1));
        // When left out, tangent and sign keep their registered defaults, zero and 1.
        EXPECT_EQ(Out.GetVertexInstanceTangents()[Corners[0]],
                  bCopyTangents ? FVector3f(1, 0, 0) : FVector3f(0, 0, 0));
        // Corner 0 has normal (0, 0, 1) and tangent (1, 0, 0), whose cross product N x T is (0, 1,
        // 0). The bitangent (0, -1, 0) points the other way, hence -1.
        EXPECT_EQ(Out.GetVertexInstanceBinormalSigns()[Corners[0]], bCopyTangents ? -1.f : 1.f);
    }
}

TEST(DynamicMeshToMeshDescription, RefusesNullOrFilledOutput)
{
    FMeshDescription Description = MakeRegisteredDescription();
    EXPECT_FALSE(FDynamicMeshToMeshDescription::Convert(nullptr, Description));
    EXPECT_EQ(Description.Vertices().Num(), 0);

    const FDynamicMesh3 Mesh = MakeSmoothQuad();
    // Reuses the description from the refused null call, which works because a refusal leaves it
    // empty. The next call must then be refused because of the vertices added here.
    ASSERT_TRUE(FDynamicMeshToMeshDescription::Convert(&Mesh, Description));
    EXPECT_FALSE(FDynamicMeshToMeshDescription::Convert(&Mesh, Description))
        << "a second pass would double it";
    EXPECT_EQ(Description.Vertices().Num(), 4);
    EXPECT_EQ(Description.Triangles().Num(), 2);

    // An empty mesh converts to an empty description with its one group.
    FMeshDescription Empty = MakeRegisteredDescription();
    const FDynamicMesh3 Nothing;
    ASSERT_TRUE(FDynamicMeshToMeshDescription::Convert(&Nothing, Empty));
    EXPECT_EQ(Empty.Triangles().Num(), 0);
    // With no triangles there is no largest id, yet group 0 is still expected.
    EXPECT_EQ(Empty.PolygonGroups().Num(), 1);
}
