/*
 * Checks an actor's spatial queries and mesh edits against answers found another way: brute-force
 * loops over the triangles, volumes worked out by hand, or a second boolean. The tests share one
 * pattern: spawn an actor, set its properties, call an edit such as RebuildActorMesh, then query
 * it or inspect its mesh. The order matters, because the query flags take effect at the next edit,
 * not when they are set. Change stamps, build counts and a broadcast counter show whether an
 * operation touched the mesh. Random samples come from streams with fixed seeds, so each run tests
 * the same points.
 */
#include "DynamicMeshTestSupport.h"
#include "DynamicPMCActor.h"
#include "DynamicSMCActor.h"

#include "Components/ProceduralMeshComponent.h"
#include "Distance/DistPoint3Triangle3.h"
#include "Intersection/IntrRay3Triangle3.h"
#include "Logging/LogCapture.h"
#include "Math/RandomStream.h"
#include "Math/Rotator.h"
#include "Spatial/FastWinding.h"
#include "TempFolder.h"

#include <cmath>
#include <limits>
#include <numbers>

using namespace DynamicMeshTest;

namespace
{
using DynamicMeshQueries = FDynamicMeshActorTest;

// Scales the stream's next fraction onto Min..Max. Each call advances the stream, so an extra draw
// in a loop changes all the samples after it.
double Frand(FRandomStream& Random, double Min, double Max)
{
    return Min + (Max - Min) * Random.GetFraction();
}

// A closed pentagonal bipyramid: 7 vertices, 10 outward triangles.
void MakeBipyramid(FDynamicMesh3& Mesh)
{
    // EditActorMesh hands over the actor's present mesh, so the old box has to go before the new
    // vertices are added.
    Mesh.Clear();
    const int32 Top = Mesh.AppendVertex(FVector(0, 0, 30));
    const int32 Bottom = Mesh.AppendVertex(FVector(0, 0, -30));
    int32 Ring[5];
    for (int32 I = 0; I < 5; ++I)
        Ring[I] = Mesh.AppendVertex(FVector(20 * std::cos(2 * std::numbers::pi * I / 5),
                                            20 * std::sin(2 * std::numbers::pi * I / 5), 0));
    for (int32 I = 0; I < 5; ++I)
    {
        // Each of the five ring edges gets one triangle to the top and one to the bottom, which
        // makes the 10 triangles.
        for (const int32 Apex : {Top, Bottom})
        {
            // The modulo closes the ring: for I = 4 the edge runs from Ring[4] back to Ring[0].
            FIndex3i Tri(Apex, Ring[I], Ring[(I + 1) % 5]);
            FVector A, B, C;
            A = Mesh.GetVertex(Tri.A), B = Mesh.GetVertex(Tri.B), C = Mesh.GetVertex(Tri.C);
            // The solid is convex around the origin, so A + B + C, three times the centroid,
            // points outward. A negative dot product means the triangle faces inward, and swapping
            // two corners turns it. Both apexes use the same ring order, so one of the two
            // triangles on each edge needs the swap.
            if ((TriNormalUnnormalized(A, B, C) | (A + B + C)) < 0.0)
                std::swap(Tri.B, Tri.C);
            Mesh.AppendTriangle(Tri);
        }
    }
}

// The placement combines rotation with a different scale on each axis, so mixing up local and
// world space gives visibly wrong numbers. The expected values are computed in local space and
// only positions are carried back to the world.
TEST_F(DynamicMeshQueries, DistanceNearestPointAndRaysMatchBruteForceOnAScaledRotatedActor)
{
    const FTransform Placement(FRotator(20, 35, -15), FVector(300, -120, 40), FVector(2.0, 0.5, 1.5));
    ADynamicPMCActor* Actor = Spawn<ADynamicPMCActor>(Placement);
    // Set before the rebuild, since the edit is what builds the tree that the queries below use.
    Actor->bEnableSpatialQueries = true;
    Actor->PrimitiveType = EDynamicMeshActorPrimitiveType::Sphere;
    Actor->TessellationLevel = 16;
    Actor->RebuildActorMesh();
    ASSERT_TRUE(Actor->GetActorTransform().Equals(Placement, 1e-9));
    const FDynamicMesh3& Mesh = Actor->GetActorMesh();
    FRandomStream Random(21);
    for (int32 Sample = 0; Sample < 100; ++Sample)
    {
        const FVector World =
            Placement.GetLocation() +
            FVector(Frand(Random, -200, 200), Frand(Random, -200, 200), Frand(Random, -200, 200));
        // The nearest point is sought in local space. Under non-uniform scale it can differ from
        // the point nearest in the world, so the brute-force search must also work on local
        // coordinates.
        const FVector Local = Placement.InverseTransformPosition(World);
        double Best = std::numeric_limits<double>::max();
        FVector BestPoint;
        for (int32 TriangleID : Mesh.TriangleIndicesItr())
        {
            FVector A, B, C;
            Mesh.GetTriVertices(TriangleID, A, B, C);
            FDistPoint3Triangle3d Distance(Local, A, B, C);
            // Best holds a squared distance throughout the loop; the root is taken once, in the
            // comparison with the actor's answer.
            if (Distance.ComputeResult() < Best)
            {
                Best = Distance.DistanceSquared;
                BestPoint = Distance.ClosestTrianglePoint;
            }
        }
        FVector Nearest, Bary;
        // -2 is neither a triangle ID nor the -1 of a failed query, so a query that leaves the
        // output unwritten is caught.
        int32 Triangle = -2;
        const float Distance = Actor->DistanceToPoint(World, Nearest, Triangle, Bary);
        ASSERT_GE(Triangle, 0);
        // Local units, not world units.
        EXPECT_NEAR(Distance, std::sqrt(Best), 1e-3);
        EXPECT_TRUE(Nearest.Equals(Placement.TransformPosition(BestPoint), 1e-6));
        EXPECT_TRUE(Actor->NearestPoint(World).Equals(Nearest, 1e-6));
        FVector A, B, C;
        Mesh.GetTriVertices(Triangle, A, B, C);
        // The weights X, Y and Z belong to corners A, B and C in that order. Blending the local
        // corners and then transforming works because an affine transform keeps barycentric
        // weights.
        EXPECT_TRUE(Placement.TransformPosition(A * Bary.X + B * Bary.Y + C * Bary.Z).Equals(Nearest, 1e-6));
    }
    int32 Hits = 0;
    for (int32 Sample = 0; Sample < 100; ++Sample)
    {
        // Rays start 250 above the actor's location and aim at a spot within 80 units of it in X
        // and Y, which yields both hits and misses.
        const FVector Origin =
            Placement.GetLocation() + FVector(Frand(Random, -300, 300), Frand(Random, -300, 300), 250);
        const FVector Target =
            Placement.GetLocation() + FVector(Frand(Random, -80, 80), Frand(Random, -80, 80), 0);
        // Deliberately not of unit length: the hit distance must not depend on how long the
        // direction is.
        const FVector Direction = (Target - Origin) * 3.0;
        // Normalised a second time because the inverse scale changes the length. With a unit local
        // direction the ray parameter is a distance in local units, the same units HitDistance is
        // compared in.
        const FVector LocalDirection =
            Placement.InverseTransformVector(Direction.GetSafeNormal()).GetSafeNormal();
        const FRay3d LocalRay(Placement.InverseTransformPosition(Origin), LocalDirection, true);
        // Stays at the maximum when no triangle is hit, which is how a miss is recognised below.
        double BestT = std::numeric_limits<double>::max();
        for (int32 TriangleID : Mesh.TriangleIndicesItr())
        {
            FVector A, B, C;
            Mesh.GetTriVertices(TriangleID, A, B, C);
            FIntrRay3Triangle3d Intersection(LocalRay, A, B, C);
            if (Intersection.Find())
                BestT = std::min(BestT, Intersection.RayParameter);
        }
        FVector Hit, Bary;
        float HitDistance = -1;
        int32 Triangle = -2;
        const bool bHit = Actor->IntersectRay(Origin, Direction, Hit, HitDistance, Triangle, Bary, 0.0f);
        ASSERT_EQ(bHit, BestT < std::numeric_limits<double>::max());
        if (!bHit)
        {
            // With a current tree a miss still writes the triangle output: -1 replaces the -2 set
            // above.
            EXPECT_EQ(Triangle, -1);
            continue;
        }
        ++Hits;
        EXPECT_NEAR(HitDistance, BestT, 1e-3);
        EXPECT_TRUE(Hit.Equals(Placement.TransformPosition(LocalRay.PointAt(BestT)), 1e-6));
        // A limit short of the hit finds nothing; zero and negative limits mean none.
        EXPECT_FALSE(Actor->IntersectRay(Origin, Direction, Hit, HitDistance, Triangle, Bary,
                                         static_cast<float>(BestT * 0.9)));
        EXPECT_TRUE(Actor->IntersectRay(Origin, Direction, Hit, HitDistance, Triangle, Bary, -5.0f));
    }
    // Guards the loop itself: if nearly all rays missed, the checks on hits would hardly run.
    EXPECT_GT(Hits, 30);
}

// Follows one actor through flags off, flags on without an edit, a fresh rebuild, stale
// containment and an empty mesh. The outputs start with odd values so that it shows which ones a
// query writes and which it leaves alone.
TEST_F(DynamicMeshQueries, QueriesWithFlagsOffStaleStructuresAndEmptyMeshes)
{
    ADynamicPMCActor* Actor = Spawn<ADynamicPMCActor>();
    const FVector Probe(200, 10, 5);
    FVector Nearest(1, 2, 3), Bary(7, 7, 7), Hit(9, 9, 9);
    int32 Triangle = 5;
    float HitDistance = 42;
    // Flags off: the fixed answers, outputs as the table says.
    EXPECT_EQ(Actor->DistanceToPoint(Probe, Nearest, Triangle, Bary), 3.4028235e38f);
    // Without a tree the nearest point falls back to the query point itself, while the barycentric
    // output keeps its 7s.
    EXPECT_EQ(Nearest, Probe);
    EXPECT_EQ(Triangle, -1);
    EXPECT_EQ(Bary, FVector(7, 7, 7));
    EXPECT_EQ(Actor->NearestPoint(Probe), Probe);
    // Reset because DistanceToPoint has just written -1. The ray query with the flag off must
    // leave the 5 in place, along with the hit point and distance.
    Triangle = 5;
    EXPECT_FALSE(
        Actor->IntersectRay(FVector(200, 0, 0), FVector(-1, 0, 0), Hit, HitDistance, Triangle, Bary, 0.0f));
    EXPECT_EQ(Hit, FVector(9, 9, 9));
    EXPECT_EQ(Triangle, 5);
    EXPECT_EQ(HitDistance, 42.0f);
    EXPECT_FALSE(Actor->ContainsPoint(FVector::ZeroVector, 0.5f));

    // Switched on after the last change: nothing until the next edit.
    const uint64 TreeBuilds = Actor->GetSpatialTree().GetBuildCount();
    Actor->bEnableSpatialQueries = true;
    Actor->bEnableInsideQueries = true;
    EXPECT_EQ(Actor->DistanceToPoint(Probe, Nearest, Triangle, Bary), 3.4028235e38f);
    EXPECT_EQ(Triangle, -1);
    EXPECT_FALSE(
        Actor->IntersectRay(FVector(200, 0, 0), FVector(-1, 0, 0), Hit, HitDistance, Triangle, Bary, 0.0f));
    EXPECT_EQ(Triangle, -1);
    EXPECT_FALSE(Actor->ContainsPoint(FVector::ZeroVector, 0.5f));
    // The queries in between did not build the tree on demand; only an edit does that.
    EXPECT_EQ(Actor->GetSpatialTree().GetBuildCount(), TreeBuilds);

    Actor->RebuildActorMesh();
    // The default box ends at X = 50 and the probe's Y and Z lie within that face, so the distance
    // is 200 - 50 = 150.
    EXPECT_NEAR(Actor->DistanceToPoint(Probe, Nearest, Triangle, Bary), 150.0f, 1e-3);
    // The direction has length 3, yet the distance stays 150 rather than 50.
    EXPECT_TRUE(
        Actor->IntersectRay(FVector(200, 0, 0), FVector(-3, 0, 0), Hit, HitDistance, Triangle, Bary, 0.0f));
    EXPECT_NEAR(HitDistance, 150.0f, 1e-4);
    EXPECT_TRUE(Actor->ContainsPoint(FVector::ZeroVector, 0.5f));
    EXPECT_FALSE(Actor->ContainsPoint(Probe, 0.5f));

    // Inside queries off at an edit: containment is stale afterwards even when switched on again.
    Actor->bEnableInsideQueries = false;
    Actor->RebuildActorMesh();
    Actor->bEnableInsideQueries = true;
    // The rebuilt box does contain the origin, so false here comes from the outdated structure,
    // not from the geometry.
    EXPECT_FALSE(Actor->ContainsPoint(FVector::ZeroVector, 0.5f));

    // Both off at an edit: neither structure is rebuilt.
    Actor->bEnableSpatialQueries = Actor->bEnableInsideQueries = false;
    // Read after the previous rebuild, which still had spatial queries on and so may have raised
    // the count.
    const uint64 Builds = Actor->GetSpatialTree().GetBuildCount();
    Actor->RebuildActorMesh();
    EXPECT_EQ(Actor->GetSpatialTree().GetBuildCount(), Builds);

    // An empty mesh answers -1.
    Actor->bEnableSpatialQueries = Actor->bEnableInsideQueries = true;
    Actor->EditActorMesh([](FDynamicMesh3& Mesh) { Mesh.Clear(); });
    EXPECT_EQ(Actor->GetTriangleCount(), 0);
    EXPECT_EQ(Actor->DistanceToPoint(Probe, Nearest, Triangle, Bary), 3.4028235e38f);
    EXPECT_EQ(Triangle, -1);
    EXPECT_FALSE(
        Actor->IntersectRay(FVector(200, 0, 0), FVector(-1, 0, 0), Hit, HitDistance, Triangle, Bary, 0.0f));
    EXPECT_EQ(Triangle, -1);
    EXPECT_EQ(Actor->NearestPoint(Probe), Probe);
    EXPECT_FALSE(Actor->ContainsPoint(FVector::ZeroVector, 0.5f));
}

// A spans X from -50 to 50 and B, placed at 50, spans 0 to 100, so they share half a box. That
// gives a union of 1e6 + 1e6 - 0.5e6 = 1.5e6, and 0.5e6 for both the difference and the
// intersection.
TEST_F(DynamicMeshQueries, BooleansUseWorldPlacementAndCopyIgnoresIt)
{
    ADynamicSMCActor* A = Spawn<ADynamicSMCActor>();
    ADynamicSMCActor* B = Spawn<ADynamicSMCActor>(FTransform(FVector(50, 0, 0)));
    A->TessellationLevel = B->TessellationLevel = 2;
    A->RebuildActorMesh();
    B->RebuildActorMesh();
    struct FCase
    {
        EDynamicMeshActorBooleanOperation Operation;
        double Volume;
        double MinX, MaxX;
    };
    // The last case casts 7, which is no named operation, and expects the same numbers as the
    // union.
    for (const FCase Case : {FCase{EDynamicMeshActorBooleanOperation::Union, 1.5e6, -50, 100},
                             FCase{EDynamicMeshActorBooleanOperation::Subtraction, 0.5e6, -50, 0},
                             FCase{EDynamicMeshActorBooleanOperation::Intersection, 0.5e6, 0, 50},
                             FCase{static_cast<EDynamicMeshActorBooleanOperation>(7), 1.5e6, -50, 100}})
    {
        SCOPED_TRACE(static_cast<int32>(Case.Operation));
        // A boolean replaces A's mesh, so each case has to start from a fresh box.
        A->RebuildActorMesh();
        A->BooleanWithMesh(B, Case.Operation);
        EXPECT_NEAR(EnclosedVolume(A->GetActorMesh()), Case.Volume, 1e-3);
        EXPECT_NEAR(A->GetActorMesh().GetBounds().Min.X, Case.MinX, 1e-9);
        EXPECT_NEAR(A->GetActorMesh().GetBounds().Max.X, Case.MaxX, 1e-9);
        EXPECT_TRUE(IsClosedAfterWelding(A->GetActorMesh()));
    }
    // Null does nothing, and nothing is broadcast.
    int32 Broadcasts = 0;
    A->OnActorMeshChanged.AddLambda([&](ADynamicMeshBaseActor*) { ++Broadcasts; });
    const int32 Before = A->GetTriangleCount();
    A->UnionWithMesh(nullptr);
    A->SubtractMesh(nullptr);
    A->IntersectWithMesh(nullptr);
    A->CopyFromMesh(nullptr, true);
    EXPECT_EQ(Broadcasts, 0);
    EXPECT_EQ(A->GetTriangleCount(), Before);
    // The copy is B's local mesh, without B's placement.
    A->CopyFromMesh(B, false);
    EXPECT_EQ(Broadcasts, 1);
    // With B's placement applied the minimum X would be 0 instead of -50.
    EXPECT_TRUE(A->GetActorMesh().GetBounds().Min.Equals(FVector(-50, -50, -50), 1e-9));
}

// The overlap is measured by a separate intersection, so the subtraction can be checked by
// conservation: what remains must equal the box minus the overlap. The sphere is centred at X = 30
// with radius 35, reaches past the face at 50, and so overlaps only in part.
TEST_F(DynamicMeshQueries, BoxMinusSphereByVolumeAndContainment)
{
    ADynamicPMCActor* Box = Spawn<ADynamicPMCActor>();
    ADynamicPMCActor* Sphere = Spawn<ADynamicPMCActor>(FTransform(FVector(30, 20, 10)));
    Sphere->PrimitiveType = EDynamicMeshActorPrimitiveType::Sphere;
    Sphere->MinimumRadius = 35;
    Sphere->TessellationLevel = 16;
    Sphere->RebuildActorMesh();
    ADynamicPMCActor* Overlap = Spawn<ADynamicPMCActor>();
    Overlap->IntersectWithMesh(Sphere);
    const double VolumeBox = 1e6, VolumeSphere = EnclosedVolume(Sphere->GetActorMesh());
    const double VolumeOverlap = EnclosedVolume(Overlap->GetActorMesh());
    EXPECT_GT(VolumeOverlap, 0.1 * VolumeSphere);
    EXPECT_LT(VolumeOverlap, VolumeSphere);

    // Set before the subtraction, because that edit builds what ContainsPoint reads later.
    Box->bEnableInsideQueries = true;
    Box->SubtractMesh(Sphere);
    EXPECT_NEAR(EnclosedVolume(Box->GetActorMesh()), VolumeBox - VolumeOverlap, 1e-6 * VolumeBox);
    EXPECT_TRUE(IsClosedAfterWelding(Box->GetActorMesh()));
    // Containment at sample points follows "in the box and not in the sphere".
    const FDynamicMeshAABBTree3 SphereTree(&Sphere->GetActorMesh());
    // Both structures refer to the sphere's own mesh, which must stay unedited while they are in
    // use.
    const TFastWindingTree<FDynamicMesh3> SphereWinding(&SphereTree);
    FRandomStream Random(4);
    int32 Checked = 0;
    for (int32 Sample = 0; Sample < 400; ++Sample)
    {
        const FVector P(Frand(Random, -60, 60), Frand(Random, -60, 60), Frand(Random, -60, 60));
        // The winding tree works in the sphere's local space. Its placement is a pure translation,
        // so subtracting the location is the whole inverse transform.
        const FVector InSphereLocal = P - FVector(30, 20, 10);
        const double SphereWindingValue = SphereWinding.FastWindingNumber(InSphereLocal);
        const bool bInBox = P.GetAbsMax() < 50.0;
        // Points near a surface are skipped, since rounding could decide them either way. A
        // largest coordinate of 49.7 is too close to a box face, and a winding value of 0.9 is too
        // far from a clear 0 or 1; 0.98 is kept.
        if (std::abs(P.GetAbsMax() - 50.0) < 0.5 || std::abs(SphereWindingValue - 0.5) < 0.45)
            continue;
        ++Checked;
        ASSERT_EQ(Box->ContainsPoint(P, 0.5f), bInBox && SphereWindingValue < 0.5) << P.ToString();
    }
    // Makes sure the skipping above left enough samples to mean something.
    EXPECT_GT(Checked, 200);
}

TEST_F(DynamicMeshQueries, SimplifyTargets)
{
    ADynamicPMCActor* Actor = Spawn<ADynamicPMCActor>();
    int32 Broadcasts = 0;
    Actor->OnActorMeshChanged.AddLambda([&](ADynamicMeshBaseActor*) { ++Broadcasts; });
    Actor->EditActorMesh(&MakeBipyramid);
    ASSERT_EQ(Actor->GetTriangleCount(), 10);
    // Discards what the setup edit counted, so that only simplification is measured from here.
    Broadcasts = 0;
    // At the current count: nothing changes and nothing is broadcast.
    Actor->SimplifyMeshToTriCount(10);
    // A target above the current count is also a no-op; simplification does not add triangles.
    Actor->SimplifyMeshToTriCount(25);
    EXPECT_EQ(Broadcasts, 0);
    EXPECT_EQ(Actor->GetTriangleCount(), 10);
    // 0 asks for 1; a closed mesh stops at a tetrahedron and stays closed.
    Actor->SimplifyMeshToTriCount(0);
    EXPECT_EQ(Broadcasts, 1);
    EXPECT_LT(Actor->GetTriangleCount(), 10);
    // Four is the fewest triangles a closed mesh can have without folding flat onto itself.
    EXPECT_GE(Actor->GetTriangleCount(), 4);
    EXPECT_TRUE(IsClosedAfterWelding(Actor->GetActorMesh()));

    // After simplifying with split normals there are no UVs and no normal elements: the component uses face
    // normals.
    Actor->RebuildActorMesh();
    // The rebuilt box must have more than 100 triangles for this to do anything; otherwise the
    // call would return early, as with 25 above, and the overlays would not be emptied.
    Actor->SimplifyMeshToTriCount(100);
    const FDynamicMesh3& Mesh = Actor->GetActorMesh();
    ASSERT_NE(Mesh.Attributes(), nullptr);
    EXPECT_EQ(Mesh.Attributes()->PrimaryUV()->ElementCount(), 0);
    EXPECT_EQ(Mesh.Attributes()->PrimaryNormals()->ElementCount(), 0);
    const FProcMeshSection* Section = Actor->MeshComponent->GetProcMeshSection(0);
    ASSERT_NE(Section, nullptr);
    int32 Emitted = 0;
    // Triangle IDs can have gaps after collapses, so Emitted counts positions in iteration order
    // instead. The section stores three vertices per triangle: the third one emitted occupies
    // entries 6, 7 and 8.
    for (int32 TriangleID : Mesh.TriangleIndicesItr())
    {
        const FVector Face = Mesh.GetTriNormal(TriangleID);
        for (int32 Corner = 0; Corner < 3; ++Corner)
            ASSERT_TRUE(Section->ProcVertexBuffer[3 * Emitted + Corner].Normal.Equals(Face, 1e-6));
        ++Emitted;
    }
}

TEST_F(DynamicMeshQueries, SolidifyGridAndRefusals)
{
    ADynamicPMCActor* Actor = Spawn<ADynamicPMCActor>();
    int32 Broadcasts = 0;
    Actor->OnActorMeshChanged.AddLambda([&](ADynamicMeshBaseActor*) { ++Broadcasts; });
    // The stamp reveals an edit even if it happened to leave the same number of triangles.
    const uint64 Stamp = Actor->GetActorMesh().GetChangeStamp();
    // Below one cell: unchanged, nothing broadcast (it used to empty the mesh).
    for (const int32 Resolution : {0, -1, -64})
    {
        Actor->SolidifyMesh(Resolution, 0.5f);
        EXPECT_EQ(Actor->GetActorMesh().GetChangeStamp(), Stamp);
    }
    {
        FScopedLogCapture Capture;
        // 100000 cubed is 1e15, far beyond 32 bits, so the count in the message also shows that
        // the product did not wrap.
        Actor->SolidifyMesh(100000, 0.5f);
        EXPECT_TRUE(Capture.Contains(
            "SolidifyMesh: a grid of 1000000000000000 cells is over the limit of 16777216 cells; the mesh "
            "is unchanged"));
        EXPECT_EQ(Actor->GetActorMesh().GetChangeStamp(), Stamp);
    }
    EXPECT_EQ(Broadcasts, 0);

    // The default box (100 across) with the defaults: a 1.625 cell over (-52, 52), closed.
    Actor->SolidifyMesh(64, 0.5f);
    EXPECT_EQ(Broadcasts, 1);
    const FDynamicMesh3& Solid = Actor->GetActorMesh();
    ASSERT_GT(Solid.TriangleCount(), 0);
    EXPECT_TRUE(IsClosedAfterWelding(Solid));
    // The surface follows grid cells, so the volume is only approximate: 5 percent, or 50000, is
    // allowed.
    EXPECT_NEAR(EnclosedVolume(Solid), 1e6, 0.05e6);
    EXPECT_LE(Solid.GetBounds().Max.GetMax(), 52.0);
    EXPECT_GE(Solid.GetBounds().Min.GetMin(), -52.0);
    // The range of 104 split into 64 gives the 1.625 cell. The solid may fall short of the face at
    // 50 by less than one cell, so its maximum X must exceed 48.375.
    EXPECT_GT(Solid.GetBounds().Max.X, 50.0 - 1.625);

    // An open box (top removed) comes out closed.
    Actor->RebuildActorMesh();
    Actor->EditActorMesh(
        [](FDynamicMesh3& Mesh)
        {
            // Triangles are copied with their old vertex IDs, which is valid only while the source
            // IDs run from 0 without gaps, as appending hands out new IDs in sequence.
            FDynamicMesh3 Open;
            for (int32 VertexID : Mesh.VertexIndicesItr())
                Open.AppendVertex(Mesh.GetVertex(VertexID));
            // Top faces have a normal Z of 1 and are dropped; the sides, at 0, and the bottom, at
            // -1, pass the test.
            for (int32 TriangleID : Mesh.TriangleIndicesItr())
                if (Mesh.GetTriNormal(TriangleID).Z < 0.5)
                    Open.AppendTriangle(Mesh.GetTriangle(TriangleID));
            Mesh = std::move(Open);
        });
    EXPECT_FALSE(IsClosedAfterWelding(Actor->GetActorMesh()));
    Actor->SolidifyMesh(32, 0.5f);
    EXPECT_TRUE(IsClosedAfterWelding(Actor->GetActorMesh()));
    // Half the resolution means coarser cells, hence twice the tolerance used for the closed box.
    EXPECT_NEAR(EnclosedVolume(Actor->GetActorMesh()), 1e6, 0.1e6);

    // An empty mesh gives an empty solid.
    Actor->EditActorMesh([](FDynamicMesh3& Mesh) { Mesh.Clear(); });
    Actor->SolidifyMesh(64, 0.5f);
    EXPECT_EQ(Actor->GetTriangleCount(), 0);
}

TEST_F(DynamicMeshQueries, ImportMeshReplacesOnlyOnSuccess)
{
    ADynamicSMCActor* Actor = Spawn<ADynamicSMCActor>();
    // Set before importing, because recomputing normals during the import follows this mode.
    Actor->NormalsMode = EDynamicMeshActorNormalsMode::FaceNormals;
    FTempFolder Folder;
    const FString Path = Folder.Write("quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    const int32 Before = Actor->GetTriangleCount();
    {
        FScopedLogCapture Capture;
        EXPECT_FALSE(Actor->ImportMesh(Folder.Path("missing.obj"), true, true));
        int32 Lines = 0;
        for (const FCapturedLogLine& Line : Capture.GetLines())
            Lines += Line.Text == "Error reading mesh file " + Folder.Path("missing.obj");
        // The whole line must match, and it must be logged exactly once.
        EXPECT_EQ(Lines, 1);
        EXPECT_EQ(Actor->GetTriangleCount(), Before);
    }
    // Relative paths are used as given (no content-folder lookup).
    EXPECT_FALSE(Actor->ImportMesh("quad.obj", true, true));
    ASSERT_TRUE(Actor->ImportMesh(Path, false, true));
    EXPECT_EQ(Actor->GetTriangleCount(), 2);
    // The import changes the mesh but not the properties that describe its source.
    EXPECT_EQ(Actor->SourceType, EDynamicMeshActorSourceType::Primitive);
    EXPECT_TRUE(Actor->ImportPath.empty());
    // Not centred or scaled; with bRecomputeNormals the face normals of the mode.
    EXPECT_EQ(Actor->GetActorMesh().GetBounds().Min, FVector(0, 0, 0));
    // Two triangles with three corners each give 6 separate elements; normals shared per vertex
    // would give 4.
    EXPECT_EQ(Actor->GetActorMesh().Attributes()->PrimaryNormals()->ElementCount(), 6);
}
} // namespace
