/*
 * Checks point and ray queries on single triangles, then on the bounding-volume tree, and finally
 * the fast winding number built on top of that tree. The tree tests take the minimum over all
 * triangles as the reference, so they depend on the single-triangle queries tested first. The
 * winding tests compare with an exact sum over the mesh in the same way. Several tests cover
 * staleness: a mesh carries a change stamp, and a tree or winding structure must be rebuilt after
 * the data beneath it changes before it answers again.
 */
#include "Distance/DistPoint3Triangle3.h"
#include "DynamicMesh/DynamicMesh3.h"
#include "GeometryTestMeshes.h"
#include "Intersection/IntrRay3Triangle3.h"
#include "Math/RandomStream.h"
#include "Spatial/DynamicMeshAABBTree3.h"
#include "Spatial/FastWinding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace GeometryTest;

namespace
{
// Maps the stream's fraction, from 0 up to but not including 1, linearly onto Min to Max. The
// tests seed their streams with constants, so a failing sample can be reproduced.
double FRand(FRandomStream& Random, double Min, double Max)
{
    return Min + (Max - Min) * Random.GetFraction();
}

// One query point with its expected answer. ExpectedBary holds the weights of A, B and C in X, Y
// and Z, which add up to 1.
struct FPointTriangleCase
{
    const char* Name;
    FVector Point;
    FVector ExpectedNearest;
    FVector ExpectedBary;
};

TEST(DistPoint3Triangle3, NearestPointByRegion)
{
    const FVector A(0, 0, 0), B(2, 0, 0), C(0, 2, 0);
    // Both legs are 2 long, so a point (x, y) in the triangle has weights B = x / 2, C = y / 2 and
    // A the rest: (0.5, 0.5) gives 0.25, 0.25 and 0.5. There is a case for each face side, vertex
    // and edge because each region has its own nearest feature.
    const FPointTriangleCase Cases[] = {
        {"above the face", FVector(0.5, 0.5, 3), FVector(0.5, 0.5, 0), FVector(0.5, 0.25, 0.25)},
        {"below the face", FVector(0.5, 0.5, -1), FVector(0.5, 0.5, 0), FVector(0.5, 0.25, 0.25)},
        {"beyond vertex A", FVector(-1, -1, 1), A, FVector(1, 0, 0)},
        {"beyond vertex B", FVector(3, -1, 0), B, FVector(0, 1, 0)},
        {"beyond vertex C", FVector(-0.5, 4, 0), C, FVector(0, 0, 1)},
        {"beyond edge AB", FVector(1, -2, 1), FVector(1, 0, 0), FVector(0.5, 0.5, 0)},
        {"beyond edge BC", FVector(2, 2, 0), FVector(1, 1, 0), FVector(0, 0.5, 0.5)},
        {"beyond edge CA", FVector(-3, 1.5, 0), FVector(0, 1.5, 0), FVector(0.25, 0, 0.75)},
    };
    for (const FPointTriangleCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FDistPoint3Triangle3d Distance(Case.Point, A, B, C);
        const double DistSqr = Distance.ComputeResult();
        EXPECT_TRUE(Distance.ClosestTrianglePoint.Equals(Case.ExpectedNearest, 1e-12));
        EXPECT_TRUE(Distance.TriangleBaryCoords.Equals(Case.ExpectedBary, 1e-12));
        // ComputeResult returns the squared distance, so the comparison is with a squared distance
        // too.
        EXPECT_NEAR(DistSqr, FVector::DistSquared(Case.Point, Case.ExpectedNearest), 1e-12);
    }
}

TEST(DistPoint3Triangle3, DegenerateTriangleUsesItsSegment)
{
    // The three corners lie on one line and span X from 0 to 2. With no area and no usable normal,
    // the nearest point must come from the edges: (1, 0, 0), at distance 1.
    FDistPoint3Triangle3d Distance(FVector(1, 1, 0), FVector(0, 0, 0), FVector(2, 0, 0), FVector(1, 0, 0));
    EXPECT_NEAR(Distance.Get(), 1.0, 1e-12);
    EXPECT_TRUE(Distance.ClosestTrianglePoint.Equals(FVector(1, 0, 0), 1e-12));
}

TEST(IntrRay3Triangle3, HitsMissesAndBarycentrics)
{
    const FVector A(0, 0, 0), B(2, 0, 0), C(0, 2, 0);
    struct FCase
    {
        const char* Name;
        FRay3d Ray;
        bool bHit;
        // Distance along the ray to the hit. It is compared only when bHit is true, so the misses
        // just carry 0.
        double T;
    };
    // The ray parameter is a length, as the slanted case shows: from (0, 0, 1) along (1, 1, -1)
    // the plane is met at (1, 1, 0), which is sqrt(3) away. That point lies on edge BC, so an edge
    // counts as a hit. A ray lying in the triangle's plane counts as a miss, even though it
    // crosses the triangle.
    const FCase Cases[] = {
        {"straight down", FRay3d(FVector(0.5, 0.5, 5), FVector(0, 0, -1)), true, 5.0},
        {"from below (both faces count)", FRay3d(FVector(0.5, 0.5, -2), FVector(0, 0, 1)), true, 2.0},
        {"pointing away", FRay3d(FVector(0.5, 0.5, 5), FVector(0, 0, 1)), false, 0.0},
        {"outside the triangle", FRay3d(FVector(1.5, 1.5, 5), FVector(0, 0, -1)), false, 0.0},
        {"in the plane", FRay3d(FVector(-1, 0.5, 0), FVector(1, 0, 0)), false, 0.0},
        {"slanted", FRay3d(FVector(0, 0, 1), FVector(1, 1, -1)), true, std::sqrt(3.0)},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FIntrRay3Triangle3d Intersection(Case.Ray, A, B, C);
        // Stops at a wrong hit flag, since the parameter and weights read below mean something
        // only after a hit.
        ASSERT_EQ(Intersection.Find(), Case.bHit);
        if (Case.bHit)
        {
            EXPECT_NEAR(Intersection.RayParameter, Case.T, 1e-12);
            const FVector& W = Intersection.TriangleBaryCoords;
            // The weights must rebuild the same point that the ray parameter gives, which catches
            // swapped corners.
            EXPECT_TRUE((A * W.X + B * W.Y + C * W.Z).Equals(Case.Ray.PointAt(Case.T), 1e-12));
        }
    }
}

// A mesh with several parts, so nearest queries have to choose among far-apart candidates.
FDynamicMesh3 MakeQueryScene()
{
    FDynamicMesh3 Mesh = MakeSphere(40.0, 20, 24, FVector(10, -5, 3));
    const FDynamicMesh3 Box = MakeBox(FVector(120, 30, -20), FVector(25, 10, 35), 5);
    // Maps box vertex IDs to their IDs in the combined mesh. It is filled in iteration order and
    // indexed by box ID, so it needs the box's IDs to run from 0 without gaps.
    std::vector<int32> Map;
    for (int32 VertexID : Box.VertexIndicesItr())
        Map.push_back(Mesh.AppendVertex(Box.GetVertex(VertexID)));
    for (int32 TriangleID : Box.TriangleIndicesItr())
    {
        const FIndex3i& Tri = Box.GetTriangle(TriangleID);
        Mesh.AppendTriangle(Map[Tri.A], Map[Tri.B], Map[Tri.C]);
    }
    return Mesh;
}

TEST(DynamicMeshAABBTree3, NearestTriangleMatchesBruteForce)
{
    const FDynamicMesh3 Mesh = MakeQueryScene();
    const FDynamicMeshAABBTree3 Tree(&Mesh);
    FRandomStream Random(7);
    for (int32 Sample = 0; Sample < 300; ++Sample)
    {
        // The sphere spans X from -30 to 50 and the box from 95 to 145, so these ranges yield
        // points inside, between and outside the parts.
        const FVector P(FRand(Random, -80, 200), FRand(Random, -80, 80), FRand(Random, -80, 80));
        double BruteSqr = std::numeric_limits<double>::max();
        for (int32 TriangleID : Mesh.TriangleIndicesItr())
        {
            FVector A, B, C;
            Mesh.GetTriVertices(TriangleID, A, B, C);
            BruteSqr = std::min(BruteSqr, FDistPoint3Triangle3d(P, A, B, C).ComputeResult());
        }
        double TreeSqr = 0.0;
        const int32 Found = Tree.FindNearestTriangle(P, TreeSqr);
        ASSERT_GE(Found, 0);
        // The tolerance grows with the squared distance, because rounding error does too. The
        // added 1 keeps it usable close to the surface.
        EXPECT_NEAR(TreeSqr, BruteSqr, 1e-9 * (1.0 + BruteSqr));
        // Only distances are compared, not triangle IDs: on a shared edge or vertex several
        // triangles are equally near.
        EXPECT_NEAR(FVector::DistSquared(Tree.FindNearestPoint(P), P), BruteSqr, 1e-9 * (1.0 + BruteSqr));
    }
}

TEST(DynamicMeshAABBTree3, NearestHitMatchesBruteForce)
{
    const FDynamicMesh3 Mesh = MakeQueryScene();
    const FDynamicMeshAABBTree3 Tree(&Mesh);
    FRandomStream Random(11);
    int32 Hits = 0;
    for (int32 Sample = 0; Sample < 400; ++Sample)
    {
        const FVector Origin(FRand(Random, -150, 250), FRand(Random, -150, 150), FRand(Random, -150, 150));
        // Aiming at a region around both parts makes many rays hit, while the gap between the
        // parts still leaves some misses.
        const FVector Target(FRand(Random, -40, 150), FRand(Random, -40, 40), FRand(Random, -50, 50));
        const FRay3d Ray(Origin, Target - Origin);
        double BruteT = std::numeric_limits<double>::max();
        for (int32 TriangleID : Mesh.TriangleIndicesItr())
        {
            FVector A, B, C;
            Mesh.GetTriVertices(TriangleID, A, B, C);
            FIntrRay3Triangle3d Intersection(Ray, A, B, C);
            if (Intersection.Find())
                BruteT = std::min(BruteT, Intersection.RayParameter);
        }
        double T = 0.0;
        int32 TriangleID = -1;
        FVector Bary;
        const bool bHit = Tree.FindNearestHitTriangle(Ray, T, TriangleID, Bary);
        // BruteT keeps its starting maximum when no triangle is hit, so that value doubles as the
        // miss flag.
        ASSERT_EQ(bHit, BruteT < std::numeric_limits<double>::max());
        if (bHit)
        {
            ++Hits;
            EXPECT_NEAR(T, BruteT, 1e-9);
            // A distance limit short of the hit finds nothing; one past it finds the same parameter.
            EXPECT_EQ(Tree.FindNearestHitTriangle(Ray, BruteT * 0.999), -1);
            EXPECT_GE(Tree.FindNearestHitTriangle(Ray, BruteT * 1.001), 0);
        }
    }
    // Without enough hits the comparisons above would pass while checking almost nothing.
    EXPECT_GT(Hits, 100);
}

TEST(DynamicMeshAABBTree3, EmptyAndStaleTreesFindNothing)
{
    FDynamicMesh3 Mesh;
    FDynamicMeshAABBTree3 Tree(&Mesh);
    double DistSqr = 0.0;
    EXPECT_FALSE(Tree.HasRoot());
    EXPECT_EQ(Tree.FindNearestTriangle(FVector::ZeroVector, DistSqr), -1);
    EXPECT_EQ(Tree.FindNearestHitTriangle(FRay3d(FVector(0, 0, 10), FVector(0, 0, -1))), -1);
    // With nothing to search, the query point itself comes back.
    EXPECT_EQ(Tree.FindNearestPoint(FVector(1, 2, 3)), FVector(1, 2, 3));

    // Assigning to the same object keeps the tree's mesh pointer good, so only the contents have
    // changed under it.
    Mesh = MakeBox(FVector::ZeroVector, FVector(10, 10, 10));
    // Changed since the build: stale until rebuilt.
    EXPECT_FALSE(Tree.IsValid());
    EXPECT_EQ(Tree.FindNearestTriangle(FVector::ZeroVector, DistSqr), -1);
    Tree.Build();
    EXPECT_TRUE(Tree.IsValid());
    EXPECT_GE(Tree.FindNearestTriangle(FVector::ZeroVector, DistSqr), 0);
    // The box reaches 10 from its centre on each side, so the nearest face is 10 away and the
    // squared distance is 100.
    EXPECT_NEAR(DistSqr, 100.0, 1e-9);
    // Moving a single vertex is enough to make the tree stale. The ray below points straight at
    // the box and still has to report no hit.
    Mesh.SetVertex(0, Mesh.GetVertex(0) * 2.0);
    EXPECT_EQ(Tree.FindNearestHitTriangle(FRay3d(FVector(0, 0, 50), FVector(0, 0, -1))), -1);
}

TEST(DynamicMesh3ChangeStamp, EveryEditChangesItCopiesKeepIt)
{
    FDynamicMesh3 Mesh;
    uint64 Last = Mesh.GetChangeStamp();
    // Compares with the stamp of the previous step and then records the new one, so each call
    // judges only the edits made since the last.
    auto ExpectChanged = [&](const char* What)
    {
        SCOPED_TRACE(What);
        EXPECT_NE(Mesh.GetChangeStamp(), Last);
        Last = Mesh.GetChangeStamp();
    };
    Mesh.AppendVertex(FVector(0, 0, 0));
    ExpectChanged("AppendVertex");
    Mesh.AppendVertex(FVector(1, 0, 0));
    Mesh.AppendVertex(FVector(0, 1, 0));
    // Takes a new baseline after two unchecked appends. Otherwise the next check could pass
    // because of them and not because of AppendTriangle.
    Last = Mesh.GetChangeStamp();
    Mesh.AppendTriangle(0, 1, 2);
    ExpectChanged("AppendTriangle");
    Mesh.SetVertex(1, FVector(2, 0, 0));
    ExpectChanged("SetVertex");
    Mesh.ReverseOrientation();
    ExpectChanged("ReverseOrientation");
    // A refused triangle changes nothing, so the stamp stays.
    EXPECT_LT(Mesh.AppendTriangle(0, 0, 1), 0);
    EXPECT_EQ(Mesh.GetChangeStamp(), Last);

    // Equal contents keep equal stamps in a copy. A move hands the stamp to the new mesh and
    // leaves the source empty under a different one.
    const FDynamicMesh3 Copy = Mesh;
    EXPECT_EQ(Copy.GetChangeStamp(), Mesh.GetChangeStamp());
    FDynamicMesh3 Moved = std::move(Mesh);
    EXPECT_EQ(Moved.GetChangeStamp(), Last);
    EXPECT_NE(Mesh.GetChangeStamp(), Last);
    EXPECT_EQ(Mesh.TriangleCount(), 0);
}

TEST(FastWindingTree, MatchesExactSolidAngleSum)
{
    // A closed sphere and an open box (no top), near and far from the surfaces. With the defaults (second
    // order, beta 2) the far field is an approximation; a larger beta sums more nodes exactly.
    const FDynamicMesh3 Meshes[] = {
        MakeSphere(50.0, 16, 20),
        WithoutFacesFacing(MakeBox(FVector::ZeroVector, FVector(30, 20, 25), 4), FVector(0, 0, 1))};
    // At beta 1e9 no node counts as far away, so the sum is exact up to rounding, hence the 1e-12
    // tolerance.
    struct FCase
    {
        double Beta;
        double Tolerance;
    };
    for (const FDynamicMesh3& Mesh : Meshes)
    {
        const FDynamicMeshAABBTree3 Tree(&Mesh);
        for (const FCase Case : {FCase{2.0, 0.1}, FCase{8.0, 1e-3}, FCase{1e9, 1e-12}})
        {
            SCOPED_TRACE(Case.Beta);
            // Passing false puts off the build, because beta has to be set before Build runs.
            TFastWindingTree<FDynamicMesh3> Winding(&Tree, false);
            Winding.FWNBeta = Case.Beta;
            Winding.Build();
            ASSERT_TRUE(Winding.IsValid());
            FRandomStream Random(3);
            double WorstError = 0.0;
            for (int32 Sample = 0; Sample < 400; ++Sample)
            {
                // The first 200 samples stay in or near the mesh, where triangles are summed
                // directly. The rest range out to 400, where the far-field approximation matters.
                const double Range = Sample < 200 ? 60.0 : 400.0;
                const FVector P(FRand(Random, -Range, Range), FRand(Random, -Range, Range),
                                FRand(Random, -Range, Range));
                const double Exact = WindingNumber::ExactWindingNumber(Mesh, P);
                WorstError = std::max(WorstError, std::abs(Winding.FastWindingNumber(P) - Exact));
            }
            EXPECT_LT(WorstError, Case.Tolerance);
        }
    }
    const FDynamicMesh3 Sphere = MakeSphere(50.0, 16, 20);
    const FDynamicMeshAABBTree3 Tree(&Sphere);
    const TFastWindingTree<FDynamicMesh3> Winding(&Tree);
    // A closed surface has winding number 0 outside and 1 inside. The probes at 0 and 20 lie
    // within the radius of 50, the one at 60 beyond it.
    EXPECT_NEAR(Winding.FastWindingNumber(FVector(500, 0, 0)), 0.0, 1e-9);
    EXPECT_TRUE(Winding.IsInside(FVector(0, 0, 0)));
    EXPECT_TRUE(Winding.IsInside(FVector(20, 0, 0)));
    EXPECT_FALSE(Winding.IsInside(FVector(60, 0, 0)));
}

TEST(FastWindingTree, FarFieldErrorShrinksFasterWithTheSecondOrder)
{
    // One open cluster seen from ever farther: the first-order error falls with the cube of the distance
    // distance; the second-order error one power faster.
    const FDynamicMesh3 Open =
        WithoutFacesFacing(MakeBox(FVector::ZeroVector, FVector(10, 10, 10), 2), FVector(0, 0, 1));
    const FDynamicMeshAABBTree3 Tree(&Open);
    // Indexed by order minus one, then by distance: near first, far second.
    double Errors[2][2];
    for (int32 Order = 1; Order <= 2; ++Order)
    {
        TFastWindingTree<FDynamicMesh3> Winding(&Tree, false);
        Winding.FWNApproxOrder = Order;
        // A small beta lets the far field be used early, so the error measured is that of the
        // approximation.
        Winding.FWNBeta = 1.0;
        Winding.Build();
        int32 Index = 0;
        for (const double Distance : {100.0, 400.0})
        {
            // All three coordinates scale together, so the direction stays the same and the true
            // distance also grows by exactly 4. The unequal factors keep the point off the box's
            // symmetry planes.
            const FVector P(Distance * 0.3, Distance * 0.5, Distance);
            Errors[Order - 1][Index++] =
                std::abs(Winding.FastWindingNumber(P) - WindingNumber::ExactWindingNumber(Open, P));
        }
    }
    // Four times farther: the first order error drops about 4^3 = 64 times, the second about 4^4 = 256.
    EXPECT_GT(Errors[0][0] / Errors[0][1], 40.0);
    EXPECT_GT(Errors[1][0] / Errors[1][1], 150.0);
    EXPECT_LT(Errors[1][0], Errors[0][0]);
}

TEST(FastWindingTree, InvalidAfterTheTreeIsRebuilt)
{
    FDynamicMesh3 Mesh = MakeBox(FVector::ZeroVector, FVector(10, 10, 10));
    FDynamicMeshAABBTree3 Tree(&Mesh);
    TFastWindingTree<FDynamicMesh3> Winding(&Tree);
    EXPECT_TRUE(Winding.IsValid());
    // The mesh has not changed here, but the winding data belongs to one particular build of the
    // tree, so a rebuild alone makes it invalid.
    Tree.Build();
    EXPECT_FALSE(Winding.IsValid());
    Winding.Build();
    EXPECT_TRUE(Winding.IsValid());
    // An edit to the mesh makes the tree stale, and with it the winding data.
    Mesh.SetVertex(0, FVector(-20, -20, -20));
    EXPECT_FALSE(Winding.IsValid());
}
} // namespace
