/*
 * Checks FMeshBoolean by comparing its results with volumes known in advance, with closedness
 * tests and with point sampling against the input solids. Inputs are generated boxes and spheres,
 * placed so that faces overlap, cross, nest or stay apart. Compute's return value is tested along
 * with the geometry, since an open input still yields a mesh but reports false. Later cases cover
 * empty and null inputs and vertices that fall together when stored as floats.
 */
#include "DynamicMesh/DynamicMesh3.h"
#include "GeometryTestMeshes.h"
#include "Math/RandomStream.h"
#include "Operations/MeshBoolean.h"
#include "Spatial/DynamicMeshAABBTree3.h"
#include "Spatial/FastWinding.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

using namespace GeometryTest;
using EBooleanOp = FMeshBoolean::EBooleanOp;

namespace
{
bool Inside(const FDynamicMesh3& Mesh, const FVector& P)
{
    return WindingNumber::ExactWindingNumber(Mesh, P) > 0.5;
}

// The rule for a single point; the default branch stands for Intersect.
bool Expected(EBooleanOp Operation, bool bInA, bool bInB)
{
    switch (Operation)
    {
    case EBooleanOp::Union:
        return bInA || bInB;
    case EBooleanOp::Difference:
        return bInA && !bInB;
    default:
        return bInA && bInB;
    }
}

// The result's solid agrees with the set operation of the inputs' solids at random points (points within
// Margin of any input surface are skipped: the exact winding number is ambiguous on a surface).
void ExpectContainment(const FDynamicMesh3& A, const FDynamicMesh3& B, const FDynamicMesh3& Result,
                       EBooleanOp Operation)
{
    const FDynamicMeshAABBTree3 TreeA(&A), TreeB(&B);
    const FDynamicMeshAABBTree3 TreeResult(&Result);
    const TFastWindingTree<FDynamicMesh3> WindingResult(&TreeResult);
    FBox Bounds = A.GetBounds() + B.GetBounds();
    // The enlarged box also yields points outside both solids, where a stray piece of the result
    // would be noticed.
    Bounds = Bounds.ExpandBy(5.0);
    // The fixed seed gives the same points on each run, so a failure can be repeated.
    FRandomStream Random(5);
    int32 Checked = 0;
    for (int32 Sample = 0; Sample < 600; ++Sample)
    {
        const FVector P =
            Bounds.Min + (Bounds.Max - Bounds.Min) *
                             FVector(Random.GetFraction(), Random.GetFraction(), Random.GetFraction());
        double DA = 0.0, DB = 0.0;
        TreeA.FindNearestTriangle(P, DA);
        TreeB.FindNearestTriangle(P, DB);
        // The tree returns squared distances, so 0.01 skips points closer than 0.1 to either
        // input. The result needs no test of its own because its surface is made of pieces of the
        // input surfaces.
        if (DA < 0.01 || DB < 0.01)
            continue;
        ++Checked;
        // The inputs are judged by the exact winding number and the result by the fast tree. The
        // first mismatch ends this helper, but not the calling test.
        ASSERT_EQ(WindingResult.IsInside(P), Expected(Operation, Inside(A, P), Inside(B, P))) << P.ToString();
    }
    // Without this check the test could pass with nearly every point skipped.
    EXPECT_GT(Checked, 400);
}

// Runs with both inputs untransformed and hands success back through bSuccess, so each caller
// decides how strictly to check it.
FDynamicMesh3 RunBoolean(const FDynamicMesh3& A, const FDynamicMesh3& B, EBooleanOp Operation, bool& bSuccess)
{
    FDynamicMesh3 Result;
    FMeshBoolean Boolean(&A, FTransform(), &B, FTransform(), &Result, Operation);
    bSuccess = Boolean.Compute();
    return Result;
}

TEST(MeshBoolean, OverlappingBoxesMatchAnalyticVolumes)
{
    // A is 20 x 20 x 20 at the origin, B 20 x 10 x 30 shifted: their overlap is 10 x 10 x 20.
    const FDynamicMesh3 A = MakeBox(FVector(0, 0, 0), FVector(10, 10, 10), 3);
    // B spans x 0 to 20, y 0 to 10 and z -15 to 15. Its face at y = 10 lies in the plane of A's
    // face there, so coplanar faces are covered as well as plain crossings.
    const FDynamicMesh3 B = MakeBox(FVector(10, 5, 0), FVector(10, 5, 15), 2);
    const double VolumeA = 8000.0, VolumeB = 6000.0, Overlap = 10.0 * 10.0 * 20.0;
    struct FCase
    {
        EBooleanOp Operation;
        double Volume;
    };
    // Worked out, the union is 8000 + 6000 - 2000 = 12000, the difference 6000 and the
    // intersection 2000.
    for (const FCase Case :
         {FCase{EBooleanOp::Union, VolumeA + VolumeB - Overlap},
          FCase{EBooleanOp::Difference, VolumeA - Overlap}, FCase{EBooleanOp::Intersect, Overlap}})
    {
        SCOPED_TRACE(static_cast<int32>(Case.Operation));
        bool bSuccess = false;
        const FDynamicMesh3 Result = RunBoolean(A, B, Case.Operation, bSuccess);
        EXPECT_TRUE(bSuccess);
        EXPECT_TRUE(IsClosedManifold(Result));
        EXPECT_NEAR(EnclosedVolume(Result), Case.Volume, 1e-6);
        ExpectContainment(A, B, Result, Case.Operation);
        // Every result triangle carries normals (from the input face it lies on) and UVs.
        for (int32 TriangleID : Result.TriangleIndicesItr())
        {
            ASSERT_TRUE(Result.Attributes()->PrimaryNormals()->IsSetTriangle(TriangleID));
            const FIndex3i Elements = Result.Attributes()->PrimaryNormals()->GetTriangle(TriangleID);
            // A dot product of 1 means that the stored normal agrees with the triangle's winding.
            // In the difference, faces taken from B are turned round, so their normals must be
            // turned with them.
            ASSERT_NEAR(FVector(Result.Attributes()->PrimaryNormals()->GetElement(Elements.A)) |
                            Result.GetTriNormal(TriangleID),
                        1.0, 1e-5);
            ASSERT_TRUE(Result.Attributes()->PrimaryUV()->IsSetTriangle(TriangleID));
        }
    }
}

TEST(MeshBoolean, BoxAndSphereByInclusionExclusion)
{
    const FDynamicMesh3 Box = MakeBox(FVector(0, 0, 0), FVector(50, 50, 50), 4);
    const FDynamicMesh3 Sphere = MakeSphere(40.0, 16, 20, FVector(40, 10, 0));
    // The volumes are measured from the meshes and not taken from formulas, because a faceted
    // sphere holds less than a round one.
    const double VolumeBox = EnclosedVolume(Box), VolumeSphere = EnclosedVolume(Sphere);
    bool bUnion, bDifference, bIntersect;
    const FDynamicMesh3 Union = RunBoolean(Box, Sphere, EBooleanOp::Union, bUnion);
    const FDynamicMesh3 Difference = RunBoolean(Box, Sphere, EBooleanOp::Difference, bDifference);
    const FDynamicMesh3 Intersection = RunBoolean(Box, Sphere, EBooleanOp::Intersect, bIntersect);
    ASSERT_TRUE(bUnion && bDifference && bIntersect);
    const double VU = EnclosedVolume(Union), VD = EnclosedVolume(Difference),
                 VI = EnclosedVolume(Intersection);
    // These bounds make sure that the sphere truly crosses the box: it spans x 0 to 80 while the
    // box ends at 50. Otherwise the sums below could hold for a trivial overlap.
    EXPECT_GT(VI, 0.1 * VolumeSphere);
    EXPECT_LT(VI, VolumeSphere);
    // Union plus intersection counts each input once. The box holds 1,000,000, so the tolerance
    // comes to about 1 unit of volume.
    EXPECT_NEAR(VU + VI, VolumeBox + VolumeSphere, 1e-6 * VolumeBox);
    EXPECT_NEAR(VD, VolumeBox - VI, 1e-6 * VolumeBox);
    for (const FDynamicMesh3* Result : {&Union, &Difference, &Intersection})
        EXPECT_TRUE(IsClosedAfterWelding(*Result));
    ExpectContainment(Box, Sphere, Difference, EBooleanOp::Difference);
    ExpectContainment(Box, Sphere, Union, EBooleanOp::Union);

    // A sphere wholly inside: the difference is the box with a cavity.
    const FDynamicMesh3 Inner = MakeSphere(20.0, 12, 12, FVector(5, 0, 0));
    bool bSuccess = false;
    const FDynamicMesh3 Cavity = RunBoolean(Box, Inner, EBooleanOp::Difference, bSuccess);
    EXPECT_TRUE(bSuccess);
    EXPECT_NEAR(EnclosedVolume(Cavity), VolumeBox - EnclosedVolume(Inner), 1e-6 * VolumeBox);
    // The surfaces do not meet, so no triangle is cut and the counts simply add up.
    EXPECT_EQ(Cavity.TriangleCount(), Box.TriangleCount() + Inner.TriangleCount());
}

TEST(MeshBoolean, TransformsPlaceTheInputs)
{
    const FDynamicMesh3 A = MakeBox(FVector::ZeroVector, FVector(10, 10, 10));
    const FDynamicMesh3 B = MakeBox(FVector::ZeroVector, FVector(10, 10, 10));
    FDynamicMesh3 Result;
    FMeshBoolean Boolean(&A, FTransform(FVector(-5, 0, 0)), &B, FTransform(FVector(5, 0, 0)), &Result,
                         EBooleanOp::Intersect);
    ASSERT_TRUE(Boolean.Compute());
    // The shifted boxes span x -15 to 5 and -5 to 15, so they share 10 units in x and the full 20
    // in y and z.
    EXPECT_NEAR(EnclosedVolume(Result), 10.0 * 20.0 * 20.0, 1e-6);
    EXPECT_TRUE(Result.GetBounds().Min.Equals(FVector(-5, -10, -10), 1e-9));
    // The input transforms are already in the result's vertices, so the remaining transform must
    // be exactly the identity.
    EXPECT_TRUE(Boolean.ResultTransform.Equals(FTransform(), 0.0));
}

TEST(MeshBoolean, OpenInputGivesBestEffortAndFalse)
{
    // The open box cannot bound a volume: its triangles are kept whole by the other input's winding number.
    const FDynamicMesh3 Open =
        WithoutFacesFacing(MakeBox(FVector::ZeroVector, FVector(10, 10, 10), 3), FVector(0, 0, 1));
    // This box starts at x = 25 and the open one ends at 10, so they cannot touch.
    const FDynamicMesh3 Closed = MakeBox(FVector(30, 0, 0), FVector(5, 5, 5));
    bool bSuccess = true;
    FDynamicMesh3 Result;
    FMeshBoolean Boolean(&Open, FTransform(), &Closed, FTransform(), &Result, EBooleanOp::Union);
    bSuccess = Boolean.Compute();
    EXPECT_FALSE(bSuccess);
    EXPECT_TRUE(Boolean.UsedFallback());
    // The reason names the input by its position in the constructor.
    EXPECT_EQ(Boolean.GetFallbackReason(), "the first input is open");
    // Disjoint inputs: everything is kept, nothing is cut.
    EXPECT_EQ(Result.TriangleCount(), Open.TriangleCount() + Closed.TriangleCount());

    // Difference with an overlapping closed box drops the open box's triangles inside it and keeps the
    // closed box's triangles inside the open box's (half-)solid, flipped.
    const FDynamicMesh3 Cutter = MakeBox(FVector(10, 0, 0), FVector(4, 4, 4));
    FDynamicMesh3 Difference;
    FMeshBoolean Subtract(&Open, FTransform(), &Cutter, FTransform(), &Difference, EBooleanOp::Difference);
    EXPECT_FALSE(Subtract.Compute());
    // The cutter spans x 6 to 14 and straddles the open box's face at x = 10. Only a range is
    // checked: some triangles must go, but the result must not be empty.
    EXPECT_LT(Difference.TriangleCount(), Open.TriangleCount() + Cutter.TriangleCount());
    EXPECT_GT(Difference.TriangleCount(), 0);
}

TEST(MeshBoolean, EmptyInputsAndNullArguments)
{
    const FDynamicMesh3 Box = MakeBox(FVector::ZeroVector, FVector(10, 10, 10));
    const FDynamicMesh3 Empty;
    struct FCase
    {
        const FDynamicMesh3* A;
        const FDynamicMesh3* B;
        EBooleanOp Operation;
        int32 Triangles;
    };
    // A box with two vertices per edge has 12 triangles, two on each of six faces. An empty mesh
    // acts as the empty set: subtracting it changes nothing, and subtracting from it leaves
    // nothing.
    const FCase Cases[] = {
        {&Box, &Empty, EBooleanOp::Union, 12},      {&Empty, &Box, EBooleanOp::Union, 12},
        {&Box, &Empty, EBooleanOp::Difference, 12}, {&Empty, &Box, EBooleanOp::Difference, 0},
        {&Box, &Empty, EBooleanOp::Intersect, 0},   {&Empty, &Empty, EBooleanOp::Union, 0},
    };
    for (const FCase& Case : Cases)
    {
        // The output starts with an unrelated box of 12 triangles. Appending to it would break the
        // cases that expect 12, and leaving it alone would break those that expect 0.
        FDynamicMesh3 Result = MakeBox(FVector(100, 0, 0), FVector(1, 1, 1));
        FMeshBoolean Boolean(Case.A, FTransform(), Case.B, FTransform(), &Result, Case.Operation);
        EXPECT_TRUE(Boolean.Compute());
        EXPECT_EQ(Result.TriangleCount(), Case.Triangles);
    }
    FDynamicMesh3 Untouched = MakeBox(FVector::ZeroVector, FVector(1, 1, 1));
    // Unlike an empty mesh, a null input makes Compute return false, and the output keeps its old
    // contents.
    FMeshBoolean Null(nullptr, FTransform(), &Box, FTransform(), &Untouched, EBooleanOp::Union);
    EXPECT_FALSE(Null.Compute());
    EXPECT_EQ(Untouched.TriangleCount(), 12);
}
} // namespace

TEST(MeshBoolean, CutPointsThatMeetInSinglePrecisionAreWelded)
{
    // The sphere's centre on the box's corner: many cut points land within float rounding of each
    // other. Stored as floats they would be zero-length edges with edges used once beside them.
    const FDynamicMesh3 Box = MakeBox(FVector::ZeroVector, FVector(50, 50, 50), 8);
    const FDynamicMesh3 Sphere = MakeSphere(50.0, 50, 50, FVector(50, 50, 50));
    const double VolumeBox = EnclosedVolume(Box), VolumeSphere = EnclosedVolume(Sphere);
    // The sphere is symmetric about the box's three corner planes: an eighth of it is inside.
    struct FCase
    {
        EBooleanOp Operation;
        double Volume;
    };
    // The union counts the box and the sphere less the shared eighth, which leaves seven eighths
    // of the sphere on top of the box.
    for (const FCase Case : {FCase{EBooleanOp::Union, VolumeBox + 7.0 / 8.0 * VolumeSphere},
                             FCase{EBooleanOp::Difference, VolumeBox - VolumeSphere / 8.0},
                             FCase{EBooleanOp::Intersect, VolumeSphere / 8.0}})
    {
        SCOPED_TRACE(static_cast<int32>(Case.Operation));
        bool bSuccess = false;
        const FDynamicMesh3 Result = RunBoolean(Box, Sphere, Case.Operation, bSuccess);
        EXPECT_TRUE(bSuccess);
        // Welded in float: distinct vertices have distinct float positions, and every edge of the
        // float mesh has two triangles, one each way.
        std::map<std::tuple<float, float, float>, int32> Welded;
        // Maps each result vertex to its welded id. It is filled in iteration order and indexed by
        // vertex id, so the ids must run from 0 without gaps.
        std::vector<int32> Map;
        for (int32 VertexID : Result.VertexIndicesItr())
        {
            const FVector& P = Result.GetVertex(VertexID);
            // A new position gets the next free id, because the size is read before the insertion;
            // a position seen before returns the id it already has.
            Map.push_back(
                Welded.try_emplace({float(P.X), float(P.Y), float(P.Z)}, int32(Welded.size())).first->second);
        }
        // Equal sizes mean that no two vertices were merged by the rounding to float.
        EXPECT_EQ(Welded.size(), size_t(Result.VertexCount())) << "vertices that meet in float";
        std::vector<FIndex3i> FloatTriangles;
        for (int32 TriangleID : Result.TriangleIndicesItr())
        {
            const FIndex3i& T = Result.GetTriangle(TriangleID);
            // Two equal welded ids in one triangle mean that an edge has shrunk to a point.
            const FIndex3i W(Map[T.A], Map[T.B], Map[T.C]);
            EXPECT_TRUE(W.A != W.B && W.B != W.C && W.C != W.A) << "a zero-length edge in float";
            FloatTriangles.push_back(W);
        }
        EXPECT_TRUE(TestSupport::DirectedEdgesPair(FloatTriangles));
        // The exact eighth belongs to a round sphere and the faceted one only comes close, so the
        // tolerance is 0.2 percent of the expected volume, far wider than in the tests above.
        EXPECT_NEAR(EnclosedVolume(Result), Case.Volume, 0.002 * Case.Volume);
    }
}
