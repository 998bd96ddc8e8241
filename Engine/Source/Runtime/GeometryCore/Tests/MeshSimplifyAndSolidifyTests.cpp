/*
 * Checks mesh simplification and the solidifier that turns an open mesh into a closed one.
 * Simplification is judged by triangle count, closedness, volume and the Hausdorff distance to the
 * original, so a result that reaches its target by losing the shape still fails. Solidifying
 * chains three structures over one mesh: the tree, the winding number on that tree, and the
 * solidifier that uses both.
 */
#include "DynamicMesh/DynamicMesh3.h"
#include "GeometryTestMeshes.h"
#include "Implicit/ImplicitSolidify.h"
#include "MeshSimplification.h"
#include "Spatial/DynamicMeshAABBTree3.h"
#include "Spatial/FastWinding.h"

#include <gtest/gtest.h>

using namespace GeometryTest;

namespace
{
TEST(QEMSimplification, TenThousandTriangleSphereToOneThousand)
{
    const FDynamicMesh3 Original = MakeSphere(100.0, 52, 100);
    // 2 * 100 * (52 - 2) = 10000 triangles.
    ASSERT_EQ(Original.TriangleCount(), 10000);
    FDynamicMesh3 Mesh = Original;
    FQEMSimplification(&Mesh).SimplifyToTriangleCount(1000);
    // Collapsing an edge of a closed mesh removes two triangles at a time, so the result may end a
    // little under the target but not over it.
    EXPECT_LE(Mesh.TriangleCount(), 1000);
    EXPECT_GE(Mesh.TriangleCount(), 990);
    EXPECT_TRUE(IsClosedManifold(Mesh));
    EXPECT_TRUE(Mesh.CheckValidity());
    // Near the original: within 1.5% of the radius everywhere, both ways.
    EXPECT_LT(HausdorffDistance(Original, Mesh), 1.5);
    EXPECT_NEAR(EnclosedVolume(Mesh), EnclosedVolume(Original), 0.02 * EnclosedVolume(Original));
}

TEST(QEMSimplification, TargetsAtOrAboveTheCountAndVeryLowTargets)
{
    const FDynamicMesh3 Box = MakeBox(FVector::ZeroVector, FVector(10, 10, 10), 4);
    FDynamicMesh3 Same = Box;
    FQEMSimplification(&Same).SimplifyToTriangleCount(Box.TriangleCount());
    // An unchanged stamp shows that the mesh was not edited at all, which is stricter than
    // comparing counts.
    EXPECT_EQ(Same.GetChangeStamp(), Box.GetChangeStamp());

    // A closed mesh cannot go below a tetrahedron; it stays closed.
    FDynamicMesh3 Low = MakeSphere(10.0, 8, 8);
    FQEMSimplification(&Low).SimplifyToTriangleCount(1);
    EXPECT_GE(Low.TriangleCount(), 4);
    EXPECT_LE(Low.TriangleCount(), 8);
    EXPECT_TRUE(IsClosedManifold(Low));

    // A flat box face simplifies to two triangles per face without moving the corners.
    FDynamicMesh3 Flat = Box;
    FQEMSimplification(&Flat).SimplifyToTriangleCount(12);
    EXPECT_EQ(Flat.TriangleCount(), 12);
    // Twelve triangles are just enough for a box, and 20 * 20 * 20 = 8000 survives only if all
    // eight corners stay put.
    EXPECT_NEAR(EnclosedVolume(Flat), 8000.0, 1e-6);
}

TEST(QEMSimplification, OpenBoundariesStayInPlace)
{
    const FDynamicMesh3 Open =
        WithoutFacesFacing(MakeBox(FVector::ZeroVector, FVector(10, 10, 10), 6), FVector(0, 0, 1));
    FDynamicMesh3 Mesh = Open;
    FQEMSimplification(&Mesh).SimplifyToTriangleCount(40);
    EXPECT_LE(Mesh.TriangleCount(), 40);
    // The remaining walls and floor are flat, so merging triangles within them should cost no
    // distance at all.
    EXPECT_LT(HausdorffDistance(Open, Mesh), 1e-6);
    int32 BoundaryEdges = 0;
    for (int32 EdgeID = 0; EdgeID < Mesh.EdgeCount(); ++EdgeID)
    {
        if (Mesh.IsBoundaryEdge(EdgeID))
        {
            ++BoundaryEdges;
            const FIndex2i V = Mesh.GetEdgeV(EdgeID);
            // The missing top leaves its rim at Z = 10 as the only boundary, so both ends of every
            // boundary edge must still lie there.
            EXPECT_NEAR(Mesh.GetVertex(V.A).Z, 10.0, 1e-9);
            EXPECT_NEAR(Mesh.GetVertex(V.B).Z, 10.0, 1e-9);
        }
    }
    EXPECT_GE(BoundaryEdges, 4);
}

// Builds the tree, the winding number and the solidifier in that order, since each takes pointers
// to the ones before. All three are locals, and only the finished mesh leaves the function.
FDynamicMesh3 Solidify(const FDynamicMesh3& Mesh, double CellSize, double ExtendBounds, int32 SearchSteps = 5)
{
    FDynamicMeshAABBTree3 Tree(&Mesh);
    TFastWindingTree<FDynamicMesh3> Winding(&Tree);
    TImplicitSolidify<FDynamicMesh3> Solidifier(&Mesh, &Tree, &Winding);
    Solidifier.GridCellSize = CellSize;
    Solidifier.ExtendBounds = ExtendBounds;
    Solidifier.SurfaceSearchSteps = SearchSteps;
    FDynamicMesh3 Result;
    Solidifier.Generate().MakeDynamicMesh(Result);
    return Result;
}

TEST(ImplicitSolidify, OpenBoxComesOutClosed)
{
    const FDynamicMesh3 Open =
        WithoutFacesFacing(MakeBox(FVector::ZeroVector, FVector(50, 50, 50), 4), FVector(0, 0, 1));
    ASSERT_FALSE(IsClosedManifold(Open));
    // The box is 100 across plus 2 on each side, so 104 / 32 makes cells of 3.25.
    const FDynamicMesh3 Solid = Solidify(Open, 104.0 / 32.0, 2.0);
    ASSERT_GT(Solid.TriangleCount(), 0);
    EXPECT_TRUE(IsClosedManifold(Solid));
    EXPECT_TRUE(Solid.CheckValidity());
    // The solid fills the box up to about one cell.
    EXPECT_NEAR(EnclosedVolume(Solid), 1.0e6, 0.1e6);
    // Two cells, or 6.5 units, is the most the surface may stray from the full box.
    EXPECT_LT(HausdorffDistance(MakeBox(FVector::ZeroVector, FVector(50, 50, 50)), Solid),
              2.0 * 104.0 / 32.0);
}

TEST(ImplicitSolidify, GridCellCountsAndRefusals)
{
    const FDynamicMesh3 Box = MakeBox(FVector::ZeroVector, FVector(50, 50, 50));
    FDynamicMeshAABBTree3 Tree(&Box);
    TFastWindingTree<FDynamicMesh3> Winding(&Tree);
    TImplicitSolidify<FDynamicMesh3> Solidifier(&Box, &Tree, &Winding);
    Solidifier.ExtendBounds = 2.0;
    // Zero, negative and infinite cell sizes give 0 cells. A cell larger than the bounds still
    // gives 1.
    struct FCase
    {
        double CellSize;
        int64 Expected;
    };
    // 104 units across: the default resolution 64 gives a 1.625 cell and 64 cells per axis.
    for (const FCase Case :
         {FCase{104.0 / 64.0, 64}, FCase{1.625, 64}, FCase{104.0, 1}, FCase{1000.0, 1}, FCase{0.0, 0},
          FCase{-1.0, 0}, FCase{std::numeric_limits<double>::infinity(), 0}})
    {
        Solidifier.GridCellSize = Case.CellSize;
        int64 Counts[3];
        Solidifier.GetGridCellCounts(Counts);
        EXPECT_EQ(Counts[0], Case.Expected) << Case.CellSize;
        EXPECT_EQ(Counts[2], Case.Expected) << Case.CellSize;
    }
    Solidifier.GridCellSize = 0.1;
    // 104 / 0.1 is 1040 cells per axis, about 1.12 billion in total. Generate must refuse this and
    // return no triangles.
    EXPECT_GT(Solidifier.GetGridCellCount(), TImplicitSolidify<FDynamicMesh3>::MaxGridCellCount);
    EXPECT_EQ(Solidifier.Generate().Triangles.size(), 0u);
    Solidifier.GridCellSize = 1e-300;
    // The true count does not fit in 64 bits, so it must stop at the maximum and not wrap round to
    // a small number that would pass the limit.
    EXPECT_EQ(Solidifier.GetGridCellCount(), std::numeric_limits<int64>::max());

    const FDynamicMesh3 Empty;
    EXPECT_EQ(Solidify(Empty, 1.0, 2.0).TriangleCount(), 0);
}
} // namespace
