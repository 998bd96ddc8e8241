/*
 * Drives the builder and reads the results back from the description it fills, covering grouped
 * triangles, extra UV layers and refused ids. Each test owns a fixture with the attributes
 * registered and the builder attached, then appends in dependency order: vertices, instances on
 * them, groups, and triangles joining the two. Reading goes through the const accessors or the
 * description itself, so the builder's own handles are not what is being trusted.
 */
#include "MeshDescription.h"
#include "MeshDescriptionBuilder.h"
#include "StaticMeshAttributes.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Registration has to precede SetMeshDescription, which expects the static-mesh attributes to be
// there. The builder keeps a plain pointer to the Description beside it, so a copied fixture would
// still write into the original's.
struct FBuilderFixture
{
    FMeshDescription Description;
    FMeshDescriptionBuilder Builder;

    FBuilderFixture()
    {
        FStaticMeshAttributes(Description).Register();
        Builder.SetMeshDescription(&Description);
        Builder.EnablePolyGroups();
        Builder.SetNumUVLayers(1);
    }
};
} // namespace

TEST(MeshDescriptionBuilder, BuildsGroupedTrianglesWithInstanceAttributes)
{
    FBuilderFixture Fixture;
    FMeshDescriptionBuilder& Builder = Fixture.Builder;
    std::vector<FVertexInstanceID> Instances;
    // 0.1 has no exact binary form, so its double and float values differ and the last position
    // reveals the narrowing.
    const FVector Positions[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.1, 1, 0}};
    for (int32 Index = 0; Index < 4; ++Index)
    {
        const FVertexID Vertex = Builder.AppendVertex(Positions[Index]);
        Instances.push_back(Builder.AppendInstance(Vertex));
        // Values vary with the index to tell instances apart: instance 2 gets normal Z 1 + 2 = 3,
        // instance 3 gets U 0.5 * 3 = 1.5. The normals are deliberately not unit length.
        Builder.SetInstanceNormal(Instances.back(), FVector3f(0, 0, 1.0f + Index));
        Builder.SetInstanceUV(Instances.back(), FVector2D(0.5 * Index, -0.25));
    }
    const FPolygonGroupID First = Builder.AppendPolygonGroup("0");
    const FPolygonGroupID Second = Builder.AppendPolygonGroup("1");
    // The first triangle goes into the second group, so mixing up group order and triangle order
    // would fail the checks below.
    const FTriangleID T0 = Builder.AppendTriangle(Instances[0], Instances[1], Instances[2], Second);
    const FTriangleID T1 = Builder.AppendTriangle(Instances[0], Instances[2], Instances[3], First);
    ASSERT_NE(T0, FTriangleID::Invalid);
    ASSERT_NE(T1, FTriangleID::Invalid);

    const FMeshDescription& Description = Fixture.Description;
    const FStaticMeshConstAttributes Attributes(Description);
    EXPECT_EQ(Attributes.GetVertexPositions()[FVertexID(3)], FVector3f(0.1f, 1, 0)) << "narrowed to float";
    EXPECT_EQ(Attributes.GetVertexInstanceNormals()[Instances[2]], FVector3f(0, 0, 3));
    EXPECT_EQ(Attributes.GetVertexInstanceUVs()[Instances[3]], FVector2f(1.5f, -0.25f));
    EXPECT_EQ(Attributes.GetPolygonGroupMaterialSlotNames()[First], "0");
    EXPECT_EQ(Attributes.GetPolygonGroupMaterialSlotNames()[Second], "1");
    EXPECT_EQ(Description.GetPolygonGroupTriangles(Second), (std::vector<FTriangleID>{T0}));
    EXPECT_EQ(Description.GetPolygonGroupTriangles(First), (std::vector<FTriangleID>{T1}));
    // Every triangle gets its own polygon, even though these two share a side.
    EXPECT_EQ(Description.Polygons().Num(), 2);

    // The fixture enabled this attribute before any triangle existed, so its entries must have
    // grown to two, still at the default 0.
    TMeshAttributesRef<FTriangleID, const int32> PolyGroups =
        Description.TriangleAttributes().GetAttributesRef<int32>(
            FMeshDescriptionBuilder::PolyGroupAttributeName);
    ASSERT_TRUE(PolyGroups.IsValid());
    EXPECT_EQ(PolyGroups.GetNumElements(), 2);
    EXPECT_EQ(PolyGroups[T1], 0);
}

TEST(MeshDescriptionBuilder, MoreUVLayers)
{
    FBuilderFixture Fixture;
    // Raises the fixture's single layer to two; layer 1 must exist before a UV is written to it.
    Fixture.Builder.SetNumUVLayers(2);
    const FVertexInstanceID Instance =
        Fixture.Builder.AppendInstance(Fixture.Builder.AppendVertex(FVector(1, 2, 3)));
    Fixture.Builder.SetInstanceUV(Instance, FVector2D(0.5, 0.5), 1);

    const TVertexInstanceAttributesConstRef<FVector2f> UVs =
        FStaticMeshConstAttributes(Fixture.Description).GetVertexInstanceUVs();
    EXPECT_EQ(UVs.GetNumChannels(), 2);
    EXPECT_EQ(UVs.Get(Instance, 1), FVector2f(0.5f, 0.5f));
    EXPECT_EQ(UVs.Get(Instance, 0), FVector2f::ZeroVector);
}

TEST(MeshDescriptionBuilder, RefusesMissingElements)
{
    FBuilderFixture Fixture;
    FMeshDescriptionBuilder& Builder = Fixture.Builder;
    EXPECT_EQ(Builder.AppendInstance(FVertexID(0)), FVertexInstanceID::Invalid);
    const FVertexID Vertex = Builder.AppendVertex(FVector(0, 0, 0));
    const FVertexInstanceID A = Builder.AppendInstance(Vertex);
    const FVertexInstanceID B = Builder.AppendInstance(Builder.AppendVertex(FVector(1, 0, 0)));
    const FVertexInstanceID C = Builder.AppendInstance(Builder.AppendVertex(FVector(0, 1, 0)));

    // The three instances are valid, so only the missing group can cause the refusal; the same
    // group id is created on the next line.
    EXPECT_EQ(Builder.AppendTriangle(A, B, C, FPolygonGroupID(0)), FTriangleID::Invalid) << "no group yet";
    const FPolygonGroupID Group = Builder.AppendPolygonGroup();
    // Instances 0 to 2 exist, so id 7 names nothing.
    EXPECT_EQ(Builder.AppendTriangle(A, B, FVertexInstanceID(7), Group), FTriangleID::Invalid);
    EXPECT_EQ(Fixture.Description.Triangles().Num(), 0);
    // Edges() first creates any side edges still owed to triangles, so zero shows the refused
    // calls left none pending.
    EXPECT_EQ(Fixture.Description.Edges().Num(), 0);
    // Getting id 0 shows that the refused attempts used up no triangle slot.
    EXPECT_EQ(Builder.AppendTriangle(A, B, C, Group), FTriangleID(0));
}
