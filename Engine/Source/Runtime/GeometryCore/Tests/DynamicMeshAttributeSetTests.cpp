/*
 * Checks the attribute layers attached to a mesh: UV and normal overlays, whose triangles refer to
 * shared elements by id, and one material value per triangle. The tests start from a two-triangle
 * quad and switch attributes on; for an overlay they then append elements and bind triangles to
 * them, in that order, since a triangle can only name elements that exist. Triangles appended to
 * the mesh later reach the layers without a separate call and start unset.
 */
#include "DynamicMesh/DynamicMesh3.h"
#include "DynamicMesh/DynamicMeshAttributeSet.h"

#include <gtest/gtest.h>

namespace
{
// Unit quad 0-1-2-3 as the triangles (0,1,2) and (0,2,3).
FDynamicMesh3 MakeQuad()
{
    // Both triangles turn counter-clockwise seen from +Z and share the diagonal 0-2.
    FDynamicMesh3 Mesh;
    Mesh.AppendVertex(FVector(0, 0, 0));
    Mesh.AppendVertex(FVector(1, 0, 0));
    Mesh.AppendVertex(FVector(1, 1, 0));
    Mesh.AppendVertex(FVector(0, 1, 0));
    EXPECT_EQ(Mesh.AppendTriangle(0, 1, 2), 0);
    EXPECT_EQ(Mesh.AppendTriangle(0, 2, 3), 1);
    return Mesh;
}
} // namespace

TEST(DynamicMeshAttributeSet, StartsWithOneUnsetLayerOfEachKind)
{
    FDynamicMesh3 Mesh = MakeQuad();
    EXPECT_FALSE(Mesh.HasAttributes());
    // The set is null until EnableAttributes is called, so it must not be dereferenced before
    // that.
    EXPECT_EQ(Mesh.Attributes(), nullptr);

    Mesh.EnableAttributes();
    // This reference stays in use after the mesh grows below, so the same set has to follow the
    // new triangle.
    const FDynamicMeshAttributeSet& Attributes = *Mesh.Attributes();
    EXPECT_EQ(Attributes.NumUVLayers(), 1);
    EXPECT_EQ(Attributes.NumNormalLayers(), 1);
    // Material ids are opted into separately: enabling attributes brings the UV and normal layers
    // but leaves this pointer null.
    EXPECT_FALSE(Attributes.HasMaterialID());
    EXPECT_EQ(Attributes.GetMaterialID(), nullptr);
    EXPECT_EQ(Attributes.PrimaryUV()->ElementCount(), 0);
    for (int32 TriangleID : Mesh.TriangleIndicesItr())
    {
        EXPECT_FALSE(Attributes.PrimaryUV()->IsSetTriangle(TriangleID));
        EXPECT_FALSE(Attributes.PrimaryNormals()->IsSetTriangle(TriangleID));
        EXPECT_EQ(Attributes.PrimaryNormals()->GetTriangle(TriangleID), FIndex3i::Invalid());
    }

    // Triangles appended later get unset slots in every layer.
    Mesh.AppendVertex(FVector(2, 0, 0));
    const int32 Later = Mesh.AppendTriangle(1, 4, 2);
    ASSERT_EQ(Later, 2);
    EXPECT_FALSE(Attributes.PrimaryUV()->IsSetTriangle(Later));
    // The triangle has a slot, but the layer holds no elements yet, so the refusal is about the
    // elements and not about the triangle.
    EXPECT_EQ(Mesh.Attributes()->PrimaryUV()->SetTriangle(Later, {0, 1, 2}),
              EMeshResult::Failed_NotAnElement);
}

TEST(DynamicMeshAttributeSet, OverlaySetTriangleRefusals)
{
    struct FCase
    {
        const char* Name;
        int32 TriangleID;
        FIndex3i Elements;
        EMeshResult Expected;
    };
    // There are triangles 0 and 1 and elements 0 to 3, so 2 and 4 are the first ids past the end.
    // Each refused case breaks a single rule, so the table says nothing about which check comes
    // first.
    const FCase Cases[] = {
        {"three distinct elements", 1, {3, 2, 0}, EMeshResult::Ok},
        {"negative triangle", -1, {0, 1, 2}, EMeshResult::Failed_NotATriangle},
        {"triangle past the last", 2, {0, 1, 2}, EMeshResult::Failed_NotATriangle},
        {"negative element", 1, {0, -1, 2}, EMeshResult::Failed_NotAnElement},
        {"element past the last", 1, {0, 1, 4}, EMeshResult::Failed_NotAnElement},
        {"one element on all corners", 1, {2, 2, 2}, EMeshResult::Failed_RepeatedElement},
        {"first and last corner alike", 1, {1, 2, 1}, EMeshResult::Failed_RepeatedElement},
        {"first two corners alike", 1, {3, 3, 0}, EMeshResult::Failed_RepeatedElement},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FDynamicMesh3 Mesh = MakeQuad();
        Mesh.EnableAttributes();
        FDynamicMeshNormalOverlay& Normals = *Mesh.Attributes()->PrimaryNormals();
        for (int32 Index = 0; Index < 4; ++Index)
        {
            EXPECT_EQ(Normals.AppendElement(FVector3f(0, 0, 1)), Index);
        }
        // Triangle 1 gets corners beforehand, so a refusal that cleared or partly wrote them could
        // be told from one that left them alone.
        ASSERT_EQ(Normals.SetTriangle(1, {0, 2, 3}), EMeshResult::Ok);

        EXPECT_EQ(Normals.SetTriangle(Case.TriangleID, Case.Elements), Case.Expected);
        // Triangle 1 is also read back in the cases that name triangle -1 or 2, where a write that
        // strayed onto it would show.
        const FIndex3i Expected = Case.Expected == EMeshResult::Ok ? Case.Elements : FIndex3i(0, 2, 3);
        EXPECT_EQ(Normals.GetTriangle(1), Expected) << "a refusal keeps the earlier corners";
        EXPECT_FALSE(Normals.IsSetTriangle(0));
    }
}

TEST(DynamicMeshAttributeSet, ElementsSharedBetweenTrianglesKeepCornerOrder)
{
    FDynamicMesh3 Mesh = MakeQuad();
    Mesh.EnableAttributes();
    FDynamicMeshUVOverlay& UVs = *Mesh.Attributes()->PrimaryUV();
    const FVector2f Corners[] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const FVector2f& UV : Corners)
    {
        UVs.AppendElement(UV);
    }
    // The diagonal's elements 0 and 2 serve both triangles.
    ASSERT_EQ(UVs.SetTriangle(0, {0, 1, 2}), EMeshResult::Ok);
    ASSERT_EQ(UVs.SetTriangle(1, {0, 2, 3}), EMeshResult::Ok);
    EXPECT_EQ(UVs.ElementCount(), 4);
    EXPECT_EQ(UVs.GetTriangle(0), FIndex3i(0, 1, 2));
    EXPECT_EQ(UVs.GetTriangle(1), FIndex3i(0, 2, 3));

    // Corner k of a triangle reads the element set for corner k, whatever the order.
    ASSERT_EQ(UVs.SetTriangle(1, {2, 3, 0}), EMeshResult::Ok);
    EXPECT_EQ(UVs.GetTriangle(1), FIndex3i(2, 3, 0));
    // Corner A now names element 2, whose value is (1, 1); before the second set it named element
    // 0.
    EXPECT_EQ(UVs.GetElement(UVs.GetTriangle(1).A), FVector2f(1, 1));

    // Changing a shared element changes it for every triangle that uses it.
    UVs.SetElement(2, FVector2f(0.5f, 0.5f));
    // Element 2 sits at corner C of triangle 0 and at corner A of triangle 1, so one write is seen
    // from two different corners.
    EXPECT_EQ(UVs.GetElement(UVs.GetTriangle(0).C), FVector2f(0.5f, 0.5f));
    EXPECT_EQ(UVs.GetElement(UVs.GetTriangle(1).A), FVector2f(0.5f, 0.5f));
}

TEST(DynamicMeshAttributeSet, LayerCountChanges)
{
    FDynamicMesh3 Mesh = MakeQuad();
    Mesh.EnableAttributes();
    FDynamicMeshAttributeSet& Attributes = *Mesh.Attributes();
    // Layer 0 gets elements and one bound triangle so that there is something to lose when the
    // count changes.
    Attributes.PrimaryNormals()->AppendElement(FVector3f(0, 0, 1));
    Attributes.PrimaryNormals()->AppendElement(FVector3f(0, 1, 0));
    Attributes.PrimaryNormals()->AppendElement(FVector3f(1, 0, 0));
    ASSERT_EQ(Attributes.PrimaryNormals()->SetTriangle(0, {0, 1, 2}), EMeshResult::Ok);

    Attributes.SetNumNormalLayers(3);
    EXPECT_EQ(Attributes.NumNormalLayers(), 3);
    EXPECT_EQ(Attributes.PrimaryNormals()->GetTriangle(0), FIndex3i(0, 1, 2)) << "layer 0 is kept";
    EXPECT_EQ(Attributes.PrimaryNormals()->ElementCount(), 3);
    // Element ids belong to one layer: 0, 1 and 2 exist in layer 0, yet the new layers refuse them
    // because they hold no elements of their own.
    for (int32 Layer : {1, 2})
    {
        ASSERT_NE(Attributes.GetNormalLayer(Layer), nullptr);
        EXPECT_EQ(Attributes.GetNormalLayer(Layer)->ElementCount(), 0);
        EXPECT_FALSE(Attributes.GetNormalLayer(Layer)->IsSetTriangle(0));
        EXPECT_EQ(Attributes.GetNormalLayer(Layer)->SetTriangle(1, {0, 1, 2}),
                  EMeshResult::Failed_NotAnElement);
    }
    // An index outside the layers gives null on either side, so callers can probe for a layer.
    EXPECT_EQ(Attributes.GetNormalLayer(3), nullptr);
    EXPECT_EQ(Attributes.GetNormalLayer(-1), nullptr);

    Attributes.SetNumUVLayers(2);
    EXPECT_EQ(Attributes.NumUVLayers(), 2);
    // This element exists to be dropped: going from two layers to one and back must not bring it
    // back.
    Attributes.GetUVLayer(1)->AppendElement(FVector2f(1, 1));
    Attributes.SetNumUVLayers(1);
    EXPECT_EQ(Attributes.NumUVLayers(), 1);
    EXPECT_EQ(Attributes.GetUVLayer(1), nullptr);
    Attributes.SetNumUVLayers(2);
    EXPECT_EQ(Attributes.GetUVLayer(1)->ElementCount(), 0) << "a dropped layer comes back empty";

    // This differs from vertex colours on the mesh, where enabling a second time resets the
    // values.
    Mesh.EnableAttributes();
    EXPECT_EQ(Mesh.Attributes()->NumNormalLayers(), 3) << "enabling again keeps the layers";
}

TEST(DynamicMeshAttributeSet, MaterialIDsPerTriangle)
{
    FDynamicMesh3 Mesh = MakeQuad();
    Mesh.EnableAttributes();
    Mesh.Attributes()->EnableMaterialID();
    FDynamicMeshMaterialAttribute& MaterialID = *Mesh.Attributes()->GetMaterialID();
    EXPECT_EQ(MaterialID.GetValue(0), 0);
    EXPECT_EQ(MaterialID.GetValue(1), 0);
    MaterialID.SetValue(1, 5);

    Mesh.AppendVertex(FVector(2, 2, 0));
    const int32 Later = Mesh.AppendTriangle(2, 4, 3);
    // Fatal, because a refused append would give a negative id that is then used to read the
    // material value.
    ASSERT_GE(Later, 0);
    // The new triangle takes 0, not the 5 last written, and the older value survives the growth.
    EXPECT_EQ(Mesh.Attributes()->GetMaterialID()->GetValue(Later), 0);
    EXPECT_EQ(Mesh.Attributes()->GetMaterialID()->GetValue(1), 5);

    Mesh.Attributes()->EnableMaterialID();
    EXPECT_EQ(Mesh.Attributes()->GetMaterialID()->GetValue(1), 5) << "enabling again keeps the values";
}

// A layer holds no corner entries until one is set; the first set must still see every triangle that
// exists, before and after it, and a flip must only touch the triangle that was set.
TEST(DynamicMeshAttributeSet, LayerFirstSetLateCoversEveryTriangle)
{
    FDynamicMesh3 Mesh = MakeQuad();
    Mesh.EnableAttributes();
    Mesh.Attributes()->SetNumNormalLayers(2);
    Mesh.AppendVertex(FVector(2, 0, 0));
    ASSERT_EQ(Mesh.AppendTriangle(1, 4, 2), 2);
    FDynamicMeshNormalOverlay& Layer = *Mesh.Attributes()->GetNormalLayer(1);
    for (int32 Element = 0; Element < 3; ++Element)
    {
        Layer.AppendElement(FVector3f(static_cast<float>(Element), 0, 1));
    }
    // The mesh has triangles 0 to 2 here and the elements are valid, so the triangle id is the
    // only ground for refusal.
    EXPECT_EQ(Layer.SetTriangle(3, {0, 1, 2}), EMeshResult::Failed_NotATriangle);
    EXPECT_FALSE(Layer.IsSetTriangle(2)) << "a refused set leaves the layer unset";
    // The first set goes to the last triangle, so the slots of triangles 0 and 1 must come into
    // being as unset.
    ASSERT_EQ(Layer.SetTriangle(2, {0, 1, 2}), EMeshResult::Ok);
    for (int32 TriangleID : {0, 1})
    {
        EXPECT_FALSE(Layer.IsSetTriangle(TriangleID));
        EXPECT_EQ(Layer.GetTriangle(TriangleID), FIndex3i::Invalid());
    }
    EXPECT_EQ(Layer.GetTriangle(2), FIndex3i(0, 1, 2));

    Mesh.AppendVertex(FVector(2, 1, 0));
    // This triangle arrives when the layer already holds corners, so its slot has to be added as
    // unset too.
    ASSERT_EQ(Mesh.AppendTriangle(2, 4, 5), 3);
    EXPECT_FALSE(Layer.IsSetTriangle(3));
    EXPECT_EQ(Layer.SetTriangle(3, {2, 1, 0}), EMeshResult::Ok);
    EXPECT_EQ(Layer.SetTriangle(4, {0, 1, 2}), EMeshResult::Failed_NotATriangle);

    // The first two corners swap: (0,1,2) becomes (1,0,2) and (2,1,0) becomes (1,2,0). Triangle 0
    // has no corners to swap and must not look set afterwards.
    Mesh.ReverseOrientation(false);
    EXPECT_EQ(Layer.GetTriangle(2), FIndex3i(1, 0, 2));
    EXPECT_EQ(Layer.GetTriangle(3), FIndex3i(1, 2, 0));
    EXPECT_FALSE(Layer.IsSetTriangle(0));
    EXPECT_FALSE(Mesh.Attributes()->PrimaryNormals()->IsSetTriangle(3)) << "other layers stay unset";
}
