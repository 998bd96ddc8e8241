/*
 * Checks the sphere and grid-box generators, the normal computations and the mesh transforms
 * against closed formulas. Each test builds its own meshes and compares counts, bounds, normals
 * and enclosed volume with values worked out by hand, so nothing carries over from one test to
 * another. The enclosed volume is signed, which lets it serve as an orientation check as well: it
 * turns negative when the triangles face inward.
 */
#include "DynamicMesh/DynamicMesh3.h"
#include "Generators/GridBoxMeshGenerator.h"
#include "Generators/SphereGenerator.h"
#include "GeometryTestMeshes.h"
#include "Math/Rotator.h"
#include "MeshNormals.h"
#include "MeshTransforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace GeometryTest;

namespace
{
TEST(SphereGenerator, CountsClosednessAndOrientation)
{
    struct FCase
    {
        int32 NumPhi, NumTheta;
    };
    for (const FCase Case : {FCase{3, 3}, FCase{8, 8}, FCase{3, 50}, FCase{50, 50}, FCase{52, 100}})
    {
        SCOPED_TRACE(testing::Message() << Case.NumPhi << " x " << Case.NumTheta);
        const FDynamicMesh3 Mesh = MakeSphere(50.0, Case.NumPhi, Case.NumTheta);
        // NumPhi counts the two poles as rows, which leaves NumPhi - 2 full rings plus one vertex
        // per pole. For 8 x 8 that is 6 * 8 + 2 = 50.
        EXPECT_EQ(Mesh.VertexCount(), (Case.NumPhi - 2) * Case.NumTheta + 2);
        // Each pole has a fan of NumTheta triangles and each band between rings has 2 * NumTheta.
        // For 8 x 8: 2 * 8 + 5 * 16 = 96 = 2 * 8 * 6.
        EXPECT_EQ(Mesh.TriangleCount(), 2 * Case.NumTheta * (Case.NumPhi - 2));
        // UVs need more elements than there are vertices: each ring repeats its first vertex at
        // the seam, and each pole has one element per fan triangle. For 8 x 8: 6 * 9 + 2 * 8 = 70.
        EXPECT_EQ(Mesh.Attributes()->PrimaryUV()->ElementCount(),
                  (Case.NumPhi - 2) * (Case.NumTheta + 1) + 2 * Case.NumTheta);
        EXPECT_EQ(Mesh.Attributes()->PrimaryNormals()->ElementCount(), Mesh.VertexCount());
        EXPECT_TRUE(IsClosedManifold(Mesh));
        for (int32 TriangleID : Mesh.TriangleIndicesItr())
        {
            // The sphere is centred on the origin, so a triangle's centroid also serves as its
            // outward direction.
            ASSERT_GT(Mesh.GetTriNormal(TriangleID) | Mesh.GetTriCentroid(TriangleID), 0.0);
            ASSERT_TRUE(Mesh.Attributes()->PrimaryNormals()->IsSetTriangle(TriangleID));
            ASSERT_TRUE(Mesh.Attributes()->PrimaryUV()->IsSetTriangle(TriangleID));
        }
        for (int32 VertexID : Mesh.VertexIndicesItr())
            EXPECT_NEAR(Mesh.GetVertex(VertexID).Size(), 50.0, 1e-9);
        EXPECT_GT(EnclosedVolume(Mesh), 0.0);
    }
    // The polyhedron converges to the ball from inside.
    const double Ball = 4.0 / 3.0 * std::numbers::pi * 50.0 * 50.0 * 50.0;
    // The vertices lie on the sphere and the flat faces cut inside it, so the volume must stay
    // below the ball's.
    const double Fine = EnclosedVolume(MakeSphere(50.0, 50, 50));
    EXPECT_LT(Fine, Ball);
    EXPECT_GT(Fine, 0.99 * Ball);
}

TEST(GridBoxMeshGenerator, CountsClosednessAndVolume)
{
    for (const FIndex3i Counts :
         {FIndex3i(2, 2, 2), FIndex3i(8, 8, 8), FIndex3i(3, 4, 5), FIndex3i(50, 2, 2)})
    {
        SCOPED_TRACE(Counts.ToString());
        FGridBoxMeshGenerator Generator;
        Generator.Center = FVector(5, -3, 2);
        Generator.Extents = FVector(10, 20, 5);
        Generator.EdgeVertices = Counts;
        FDynamicMesh3 Mesh;
        Generator.Generate().MakeDynamicMesh(Mesh);
        const int32 NX = Counts.A, NY = Counts.B, NZ = Counts.C;
        // All lattice points minus those strictly inside. For 3 x 4 x 5: 60 - 1 * 2 * 3 = 54. An
        // axis with 2 vertices has no interior, so nothing is subtracted.
        EXPECT_EQ(Mesh.VertexCount(), NX * NY * NZ - (NX - 2) * (NY - 2) * (NZ - 2));
        // Two triangles per quad and two faces per axis pair give the factor 4. For 3 x 4 x 5: 4 *
        // (6 + 12 + 8) = 104.
        EXPECT_EQ(Mesh.TriangleCount(),
                  4 * ((NX - 1) * (NY - 1) + (NY - 1) * (NZ - 1) + (NX - 1) * (NZ - 1)));
        // Faces do not share normals along box edges, so each face counts its full grid. For 3 x 4
        // x 5 that makes 2 * (12 + 20 + 15) = 94 elements on 54 vertices.
        EXPECT_EQ(Mesh.Attributes()->PrimaryNormals()->ElementCount(), 2 * (NX * NY + NY * NZ + NX * NZ));
        EXPECT_TRUE(IsClosedManifold(Mesh));
        // Extents are half sizes, so (10, 20, 5) spans 20 x 40 x 10.
        EXPECT_NEAR(EnclosedVolume(Mesh), 20.0 * 40.0 * 10.0, 1e-6);
        const FBox Bounds = Mesh.GetBounds();
        EXPECT_TRUE(Bounds.Min.Equals(FVector(-5, -23, -3), 1e-12));
        EXPECT_TRUE(Bounds.Max.Equals(FVector(15, 17, 7), 1e-12));
        // Per-face normals point out of the box.
        for (int32 TriangleID : Mesh.TriangleIndicesItr())
        {
            const FIndex3i Elements = Mesh.Attributes()->PrimaryNormals()->GetTriangle(TriangleID);
            const FVector N(Mesh.Attributes()->PrimaryNormals()->GetElement(Elements.A));
            ASSERT_NEAR(N | Mesh.GetTriNormal(TriangleID), 1.0, 1e-6);
        }
    }
}

TEST(MeshNormals, VertexAndFaceNormals)
{
    FDynamicMesh3 Sphere = MakeSphere(10.0, 24, 24);
    FMeshNormals::InitializeOverlayToPerVertexNormals(Sphere);
    const FDynamicMeshNormalOverlay* Normals = Sphere.Attributes()->PrimaryNormals();
    EXPECT_EQ(Normals->ElementCount(), Sphere.VertexCount());
    for (int32 VertexID : Sphere.VertexIndicesItr())
    {
        // Reading elements by vertex ID relies on the per-vertex overlay giving each vertex the
        // element with its own ID.
        EXPECT_GT(FVector(Normals->GetElement(VertexID)) | Sphere.GetVertex(VertexID).GetSafeNormal(), 0.999);
    }

    // On a cube corner, area and angle weighting give the diagonal (each face meets it at 90 degrees).
    FDynamicMesh3 Box = MakeBox(FVector::ZeroVector, FVector(1, 1, 1));
    // A face's diagonal puts either one 90-degree or two 45-degree triangle corners at a box
    // corner. Weighting by angle as well as area makes both cases count the same.
    const std::vector<FVector> VertexNormals = FMeshNormals::ComputeWeightedVertexNormals(Box);
    for (int32 VertexID : Box.VertexIndicesItr())
    {
        const FVector Corner = Box.GetVertex(VertexID);
        EXPECT_GT(VertexNormals[VertexID] | Corner.GetSafeNormal(), 0.9);
    }

    FMeshNormals::InitializeOverlayToPerTriangleNormals(Box);
    // Three separate elements per triangle, even where neighbours are coplanar, keep the shading
    // flat.
    EXPECT_EQ(Box.Attributes()->PrimaryNormals()->ElementCount(), 3 * Box.TriangleCount());
    for (int32 TriangleID : Box.TriangleIndicesItr())
    {
        const FIndex3i Elements = Box.Attributes()->PrimaryNormals()->GetTriangle(TriangleID);
        for (int32 Corner = 0; Corner < 3; ++Corner)
            EXPECT_TRUE(FVector(Box.Attributes()->PrimaryNormals()->GetElement(Elements[Corner]))
                            .Equals(Box.GetTriNormal(TriangleID), 1e-6));
    }
}

TEST(MeshTransforms, PositionsNormalsAndMirroring)
{
    // Half sizes (1, 2, 3) give a volume of 2 * 4 * 6 = 48, which the scale checks below build on.
    const FDynamicMesh3 Original = MakeBox(FVector::ZeroVector, FVector(1, 2, 3), 3);
    {
        FDynamicMesh3 Mesh = Original;
        MeshTransforms::Translate(Mesh, FVector(5, 6, 7));
        EXPECT_TRUE(Mesh.GetBounds().Min.Equals(FVector(4, 4, 4), 1e-12));
    }
    // A negative scale mirrors: with the switch the triangles still face out (positive volume).
    for (const bool bReverse : {false, true})
    {
        FDynamicMesh3 Mesh = Original;
        MeshTransforms::Scale(Mesh, FVector(-2, 1, 1), FVector::ZeroVector, bReverse);
        // Doubling X turns 48 into 96. The mirrored mesh reads -96 unless the triangles are
        // reversed too.
        EXPECT_NEAR(EnclosedVolume(Mesh), (bReverse ? 1.0 : -1.0) * 2.0 * 48.0, 1e-9);
    }
    {
        FDynamicMesh3 Mesh = Original;
        MeshTransforms::Scale(Mesh, FVector(2, 2, 2), FVector(1, 1, 1));
        // Scaling about (1, 1, 1) sends the minimum (-1, -2, -3) to 1 + 2 * (-1 - 1) = -3, and
        // likewise to -5 and -7.
        EXPECT_TRUE(Mesh.GetBounds().Min.Equals(FVector(-3, -5, -7), 1e-12));
    }
    // ApplyTransform then ApplyTransformInverse gives the mesh back; normals stay perpendicular to faces
    // under non-uniform scale.
    const FTransform Transform(FRotator(30, 45, 10), FVector(100, -20, 5), FVector(2, 0.5, 3));
    FDynamicMesh3 Mesh = Original;
    MeshTransforms::ApplyTransform(Mesh, Transform);
    for (int32 TriangleID : Mesh.TriangleIndicesItr())
    {
        const FIndex3i Elements = Mesh.Attributes()->PrimaryNormals()->GetTriangle(TriangleID);
        const FVector N(Mesh.Attributes()->PrimaryNormals()->GetElement(Elements.A));
        EXPECT_NEAR(N | Mesh.GetTriNormal(TriangleID), 1.0, 1e-5);
    }
    // Undoes the transform in place. IDs survive both steps, so vertices and normal elements can
    // be compared with the original one by one.
    MeshTransforms::ApplyTransformInverse(Mesh, Transform);
    for (int32 VertexID : Mesh.VertexIndicesItr())
        EXPECT_TRUE(Mesh.GetVertex(VertexID).Equals(Original.GetVertex(VertexID), 1e-9));
    for (int32 ElementID = 0; ElementID < Mesh.Attributes()->PrimaryNormals()->ElementCount(); ++ElementID)
        EXPECT_TRUE(Mesh.Attributes()->PrimaryNormals()->GetElement(ElementID).Equals(
            Original.Attributes()->PrimaryNormals()->GetElement(ElementID), 1e-5f));
}
} // namespace
