/*
 * Checks line traces and shape sweeps against boxes, triangle meshes and procedural meshes,
 * comparing hit time, position, normal and component with expected results. Tests build a small
 * world through FCollisionWorld, place components in it and query either the world, which filters
 * by channel and response, or a single component, which doesn't. Two larger tests compare the
 * answers with a slower reference: a walk over every box, and a double-precision test of every
 * triangle. Others cover cooking of triangle data, on the spot and in the background, and the
 * ownership of child actors and instance components. Hit times are fractions of the way from start
 * to end, so 0.4 on a path of 200 means 80 units.
 */
#include "CollisionQueryParams.h"
#include "CollisionShape.h"
#include "Components/BoxComponent.h"
#include "Components/ChildActorComponent.h"
#include "Components/ProceduralMeshComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/HitResult.h"
#include "Engine/StaticMesh.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "PhysicsEngine/BodySetup.h"
#include "TriangleMeshFixture.h"

#include "Async/TaskGraphInterfaces.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double Tolerance = 1e-6;

// Owns a game world for the length of a scope. The destructor cleans the world up, so the
// components it hands out must not be used after it goes out of scope.
struct FCollisionWorld
{
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, "Collision");
    ~FCollisionWorld() { World->CleanupWorld(); }

    // A registered box of half size Extent (before Scale) at Location.
    UBoxComponent* AddBox(const FVector& Location, const FVector& Extent,
                          const FRotator& Rotation = FRotator(), const FVector& Scale = FVector(1.0),
                          AActor* Owner = nullptr)
    {
        AActor* Actor = Owner ? Owner : World->SpawnActor<AActor>();
        UBoxComponent* Box = NewObject<UBoxComponent>(Actor);
        Box->SetBoxExtent(Extent);
        // A box with its own actor becomes that actor's root, so placing the box places the actor.
        // An actor passed in keeps the root it has.
        if (!Owner)
        {
            Actor->SetRootComponent(Box);
        }
        Box->RegisterComponent();
        // No collision response is set here. Tests that use the box as it comes rely on the
        // default, which blocks both ECC_WorldStatic and ECC_Visibility.
        Box->SetWorldTransform(FTransform(Rotation, Location, Scale));
        return Box;
    }

    UStaticMeshComponent* AddMesh(UStaticMesh* Mesh, const FTransform& Transform)
    {
        AActor* Actor = World->SpawnActor<AActor>();
        UStaticMeshComponent* Component = NewObject<UStaticMeshComponent>(Actor);
        Component->SetStaticMesh(Mesh);
        Actor->SetRootComponent(Component);
        Component->RegisterComponent();
        Component->SetWorldTransform(Transform);
        return Component;
    }
};

// A quad in the local plane X = 0, Y in [-50, 50], Z in [0, 100].
UStaticMesh* MakeQuadWall(bool bCook = true)
{
    // Two triangles share the diagonal from corner 0 to corner 2. With bCook false the mesh starts
    // without triangle data, so a test can start the cook itself.
    return TestSupport::MakeTriangleStaticMesh(
        {FVector3f(0, -50, 0), FVector3f(0, 50, 0), FVector3f(0, 50, 100), FVector3f(0, -50, 100)},
        {0, 1, 2, 0, 2, 3}, bCook);
}

// One sweep against one box. Time is the expected fraction of the way from Start to End and Normal
// a unit vector; for a miss neither is compared.
struct FSweepCase
{
    const char* Name;
    FCollisionShape Shape;
    FQuat ShapeRotation;
    FVector Start;
    FVector End;
    // Target box: location, half extent, rotation, scale.
    FVector BoxLocation;
    FVector BoxExtent;
    FRotator BoxRotation;
    FVector BoxScale;
    bool bHit;
    double Time;
    FVector Normal;
};

TEST(CollisionQueryTest, SweepsAgainstBoxesMatchHandComputedContacts)
{
    // Half the chord for a sphere of radius 5 passing 2 beside an edge: sqrt(5 * 5 - 2 * 2), about
    // 4.583. Its centre therefore stops at x = 85.417, at time 0.427.
    const double Sqrt21 = std::sqrt(21.0);
    // A square of half size 10 turned by 45 degrees reaches 10 * sqrt(2) from its centre, so its
    // nearest corner is at x = 85.858. Two units to the side the line meets the face at 87.858, at
    // time 0.439.
    const double Corner = 100.0 - 10.0 * std::sqrt(2.0);
    // The two misses are close ones. "passing beside" runs at y = 16, 6 from the box side at y =
    // 10 with a radius of 5. "stopping short" ends with its front face at x = 85, 5 before the box
    // at 90. In "capsule onto box" the centre stops at z = 10 + 20 = 30, which is 70 of the 100
    // units travelled, hence 0.7.
    const FSweepCase Cases[] = {
        // The scaled box's face is at x = 100 - 10 * 2 = 80.
        {"line vs scaled box", FCollisionShape(), FQuat::Identity, FVector(0, 0, 0), FVector(200, 0, 0),
         FVector(100, 0, 0), FVector(10), FRotator(), FVector(2, 1, 1), true, 80.0 / 200.0,
         FVector(-1, 0, 0)},
        // A 45-degree box: the face x - y = Corner is met at y = 2.
        {"line vs rotated box", FCollisionShape(), FQuat::Identity, FVector(0, 2, 0), FVector(200, 2, 0),
         FVector(100, 0, 0), FVector(10), FRotator(0, 45, 0), FVector(1), true, (Corner + 2.0) / 200.0,
         FVector(-1, 1, 0) / std::sqrt(2.0)},
        {"box vs scaled box", FCollisionShape::MakeBox(FVector(5)), FQuat::Identity, FVector(0, 0, 0),
         FVector(200, 0, 0), FVector(100, 0, 0), FVector(10), FRotator(), FVector(2, 1, 1), true,
         75.0 / 200.0, FVector(-1, 0, 0)},
        // A box turned 45 degrees reaches 5 * sqrt(2) ahead of its centre.
        {"rotated box vs box", FCollisionShape::MakeBox(FVector(5)), FQuat(FRotator(0, 45, 0)),
         FVector(0, 0, 0), FVector(200, 0, 0), FVector(100, 0, 0), FVector(10), FRotator(), FVector(1), true,
         (90.0 - 5.0 * std::sqrt(2.0)) / 200.0, FVector(-1, 0, 0)},
        {"sphere vs box face", FCollisionShape::MakeSphere(5), FQuat::Identity, FVector(0, 0, 0),
         FVector(200, 0, 0), FVector(100, 0, 0), FVector(10), FRotator(), FVector(1), true, 85.0 / 200.0,
         FVector(-1, 0, 0)},
        // Grazing the edge (90, 10): (90 - x)^2 + 2^2 = 5^2.
        {"sphere vs box edge", FCollisionShape::MakeSphere(5), FQuat::Identity, FVector(0, 12, 0),
         FVector(200, 12, 0), FVector(100, 0, 0), FVector(10), FRotator(), FVector(1), true,
         (90.0 - Sqrt21) / 200.0, FVector(-Sqrt21, 2, 0) / 5.0},
        // The capsule's lower tip is 20 below its centre; the box top is at z = 10.
        {"capsule onto box", FCollisionShape::MakeCapsule(5, 20), FQuat::Identity, FVector(0, 0, 100),
         FVector(0, 0, 0), FVector(0, 0, 0), FVector(50, 50, 10), FRotator(), FVector(1), true, 0.7,
         FVector(0, 0, 1)},
        // Lying along X (pitch 90), the capsule reaches 20 ahead.
        {"turned capsule vs box", FCollisionShape::MakeCapsule(5, 20), FQuat(FRotator(90, 0, 0)),
         FVector(0, 0, 0), FVector(200, 0, 0), FVector(100, 0, 0), FVector(10), FRotator(), FVector(1), true,
         70.0 / 200.0, FVector(-1, 0, 0)},
        {"passing beside", FCollisionShape::MakeSphere(5), FQuat::Identity, FVector(0, 16, 0),
         FVector(200, 16, 0), FVector(100, 0, 0), FVector(10), FRotator(), FVector(1), false, 1.0, FVector()},
        {"stopping short", FCollisionShape::MakeBox(FVector(5)), FQuat::Identity, FVector(0, 0, 0),
         FVector(80, 0, 0), FVector(100, 0, 0), FVector(10), FRotator(), FVector(1), false, 1.0, FVector()},
    };
    for (const FSweepCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // A new world for each case, so that no box from an earlier row can be hit.
        FCollisionWorld W;
        UBoxComponent* Box = W.AddBox(Case.BoxLocation, Case.BoxExtent, Case.BoxRotation, Case.BoxScale);
        FHitResult Hit;
        const bool bHit = W.World->SweepSingleByChannel(Hit, Case.Start, Case.End, Case.ShapeRotation,
                                                        ECC_WorldStatic, Case.Shape);
        ASSERT_EQ(bHit, Case.bHit);
        if (!Case.bHit)
        {
            EXPECT_FALSE(Hit.bBlockingHit);
            continue;
        }
        EXPECT_TRUE(Hit.bBlockingHit);
        EXPECT_FALSE(Hit.bStartPenetrating);
        EXPECT_NEAR(Hit.Time, Case.Time, 1e-7);
        // Distance and Location describe how far the shape's centre moved, not the contact point.
        // The sphere against the face stops with its centre at x = 85, while the face is at 90.
        EXPECT_NEAR(Hit.Distance, Case.Time * (Case.End - Case.Start).Size(), 1e-5);
        EXPECT_TRUE(Hit.Location.Equals(Case.Start + (Case.End - Case.Start) * Case.Time, 1e-5))
            << Hit.Location.ToString();
        EXPECT_TRUE(Hit.Normal.Equals(Case.Normal, 1e-4)) << Hit.Normal.ToString();
        EXPECT_EQ(Hit.GetComponent(), Box);
        EXPECT_EQ(Hit.GetActor(), Box->GetOwner());
    }
}

TEST(CollisionQueryTest, ShapeStartingInsideGetsTimeZeroAndNormalAgainstTheMotion)
{
    // A default FCollisionShape is a line, so the rule is checked for traces as well as for all
    // three volumes.
    const FCollisionShape Shapes[] = {FCollisionShape(), FCollisionShape::MakeBox(FVector(5)),
                                      FCollisionShape::MakeSphere(5), FCollisionShape::MakeCapsule(5, 10)};
    for (const FCollisionShape& Shape : Shapes)
    {
        FCollisionWorld W;
        W.AddBox(FVector(0, 0, 0), FVector(50));
        FHitResult Hit;
        ASSERT_TRUE(W.World->SweepSingleByChannel(Hit, FVector(10, 0, 0), FVector(0, 200, 0), FQuat::Identity,
                                                  ECC_WorldStatic, Shape));
        EXPECT_TRUE(Hit.bStartPenetrating);
        EXPECT_EQ(Hit.Time, 0.0);
        // Deep inside a box no face was crossed, so the expected normal is the reversed direction
        // of motion. Here the motion is (-10, 200, 0), which gives about (0.05, -0.999, 0), not
        // the normal of any face.
        EXPECT_TRUE(Hit.Normal.Equals(-(FVector(0, 200, 0) - FVector(10, 0, 0)).GetSafeNormal(), 1e-9));
        EXPECT_TRUE(Hit.Location.Equals(FVector(10, 0, 0), Tolerance));
    }
}

TEST(CollisionQueryTest, TouchingAtTheStartAndMovingAwayIsNoHit)
{
    FCollisionWorld W;
    // The target's face is at x = 10. A sweep box of half size 5 centred at x = 15 has its own
    // face in exactly that plane.
    W.AddBox(FVector(0, 0, 0), FVector(10));
    FHitResult Hit;
    // The sweep box's face lies on the target's face and moves away from it.
    EXPECT_FALSE(W.World->SweepSingleByChannel(Hit, FVector(15, 0, 0), FVector(100, 0, 0), FQuat::Identity,
                                               ECC_WorldStatic, FCollisionShape::MakeBox(FVector(5))));
    // Moving into it from the touching position blocks at once, without penetration.
    ASSERT_TRUE(W.World->SweepSingleByChannel(Hit, FVector(15, 0, 0), FVector(-100, 0, 0), FQuat::Identity,
                                              ECC_WorldStatic, FCollisionShape::MakeBox(FVector(5))));
    // Touching is not overlapping: the hit comes at time 0, yet it carries the real face normal
    // rather than the reversed motion used for a start inside.
    EXPECT_FALSE(Hit.bStartPenetrating);
    EXPECT_NEAR(Hit.Time, 0.0, 1e-12);
    EXPECT_TRUE(Hit.Normal.Equals(FVector(1, 0, 0), 1e-9));
}

TEST(CollisionQueryTest, TrianglesAreHitFromBothSidesWithNormalsFacingTheQuery)
{
    FCollisionWorld W;
    // Scale (1, 2, 1) and yaw 90 turn the local plane X = 0 into the world plane Y = 0, X in [0, 200].
    UStaticMeshComponent* Wall =
        W.AddMesh(MakeQuadWall(), FTransform(FRotator(0, 90, 0), FVector(100, 0, 0), FVector(1, 2, 1)));
    // The true asks for complex collision, which tests the cooked triangles instead of simple
    // shapes.
    FCollisionQueryParams Complex("Test", true);
    FHitResult Hit;
    ASSERT_TRUE(W.World->LineTraceSingleByChannel(Hit, FVector(50, -100, 50), FVector(50, 100, 50),
                                                  ECC_WorldStatic, Complex));
    // The wall plane y = 0 is halfway between -100 and 100. The normal points back to the side the
    // query came from, whatever the winding of the triangle.
    EXPECT_NEAR(Hit.Time, 0.5, 1e-6);
    EXPECT_TRUE(Hit.ImpactPoint.Equals(FVector(50, 0, 50), 1e-4)) << Hit.ImpactPoint.ToString();
    EXPECT_TRUE(Hit.ImpactNormal.Equals(FVector(0, -1, 0), 1e-6)) << Hit.ImpactNormal.ToString();
    EXPECT_GE(Hit.FaceIndex, 0);
    EXPECT_EQ(Hit.GetComponent(), Wall);

    // The same wall from the other side: 100 of 400 units gives 0.25, and the normal flips to +Y.
    ASSERT_TRUE(W.World->LineTraceSingleByChannel(Hit, FVector(150, 100, 20), FVector(150, -300, 20),
                                                  ECC_WorldStatic, Complex));
    EXPECT_NEAR(Hit.Time, 0.25, 1e-6);
    EXPECT_TRUE(Hit.ImpactNormal.Equals(FVector(0, 1, 0), 1e-6));

    // Past the wall's end at x = 200 nothing is hit.
    EXPECT_FALSE(W.World->LineTraceSingleByChannel(Hit, FVector(210, -100, 50), FVector(210, 100, 50),
                                                   ECC_WorldStatic, Complex));

    // A box of half size 5 touches the plane when its centre is 5 short of it.
    ASSERT_TRUE(W.World->SweepSingleByChannel(Hit, FVector(50, -100, 50), FVector(50, 100, 50),
                                              FQuat::Identity, ECC_WorldStatic,
                                              FCollisionShape::MakeBox(FVector(5)), Complex));
    EXPECT_NEAR(Hit.Time, 95.0 / 200.0, 1e-9);
    EXPECT_TRUE(Hit.ImpactNormal.Equals(FVector(0, -1, 0), 1e-9));
    EXPECT_TRUE(Hit.Normal.Equals(FVector(0, -1, 0), 1e-9));
    // A sphere of radius 5 in the same way, from the far side.
    ASSERT_TRUE(W.World->SweepSingleByChannel(Hit, FVector(50, 100, 50), FVector(50, -100, 50),
                                              FQuat::Identity, ECC_WorldStatic,
                                              FCollisionShape::MakeSphere(5), Complex));
    EXPECT_NEAR(Hit.Time, 95.0 / 200.0, 1e-9);
    EXPECT_TRUE(Hit.Normal.Equals(FVector(0, 1, 0), 1e-6));
    // Rotated box: 45 degrees about Z, its corner leads by 5 * sqrt(2).
    ASSERT_TRUE(W.World->SweepSingleByChannel(Hit, FVector(50, -100, 50), FVector(50, 100, 50),
                                              FQuat(FRotator(0, 45, 0)), ECC_WorldStatic,
                                              FCollisionShape::MakeBox(FVector(5)), Complex));
    // The leading corner is about 7.07 ahead of the centre, so contact comes at 92.93 / 200, about
    // 0.465.
    EXPECT_NEAR(Hit.Time, (100.0 - 5.0 * std::sqrt(2.0)) / 200.0, 1e-9);
}

TEST(CollisionQueryTest, ComplexAndSimpleQueriesPickTheirGeometry)
{
    FCollisionWorld W;
    UStaticMesh* Mesh = MakeQuadWall();
    // A simple box element 40 thick around the quad.
    FKBoxElem Elem;
    // The element's X, Y and Z are full lengths, so 40 means 20 to each side. With the mesh at x =
    // 100 the box starts at x = 80 and the quad lies at 100; a hit at 0.4 therefore means the box
    // was used, and 0.5 means the triangles.
    Elem.Center = FVector(0, 0, 50);
    Elem.X = 40;
    Elem.Y = 100;
    Elem.Z = 100;
    Mesh->GetBodySetup()->AggGeom.BoxElems.push_back(Elem);
    W.AddMesh(Mesh, FTransform(FVector(100, 0, 0)));
    const FVector Start(0, 0, 50);
    const FVector End(200, 0, 50);
    FHitResult Hit;
    ASSERT_TRUE(W.World->LineTraceSingleByChannel(Hit, Start, End, ECC_WorldStatic,
                                                  FCollisionQueryParams("S", false)));
    EXPECT_NEAR(Hit.Time, 80.0 / 200.0, 1e-9);
    ASSERT_TRUE(W.World->LineTraceSingleByChannel(Hit, Start, End, ECC_WorldStatic,
                                                  FCollisionQueryParams("C", true)));
    EXPECT_NEAR(Hit.Time, 0.5, 1e-6);

    // Complex as simple: simple queries use the triangles too.
    Mesh->GetBodySetup()->CollisionTraceFlag = CTF_UseComplexAsSimple;
    // The mesh stays registered while its flag changes, so queries have to read the flag when they
    // run instead of a copy made at registration.
    ASSERT_TRUE(W.World->LineTraceSingleByChannel(Hit, Start, End, ECC_WorldStatic,
                                                  FCollisionQueryParams("S", false)));
    EXPECT_NEAR(Hit.Time, 0.5, 1e-6);
    // Simple as complex: complex queries use the box.
    Mesh->GetBodySetup()->CollisionTraceFlag = CTF_UseSimpleAsComplex;
    ASSERT_TRUE(W.World->LineTraceSingleByChannel(Hit, Start, End, ECC_WorldStatic,
                                                  FCollisionQueryParams("C", true)));
    EXPECT_NEAR(Hit.Time, 80.0 / 200.0, 1e-9);

    // Uncooked: complex queries fall back to the simple elements.
    Mesh->GetBodySetup()->CollisionTraceFlag = CTF_UseDefault;
    // Throws away the cooked triangles while the box element stays. Without the fallback this
    // complex query would find nothing.
    Mesh->GetBodySetup()->InvalidatePhysicsData();
    ASSERT_TRUE(W.World->LineTraceSingleByChannel(Hit, Start, End, ECC_WorldStatic,
                                                  FCollisionQueryParams("C", true)));
    EXPECT_NEAR(Hit.Time, 80.0 / 200.0, 1e-9);
}

TEST(CollisionQueryTest, CookNeedsBothCpuCopiesAndAsyncCookCompletesOnTheGameThread)
{
    // The last argument leaves out the CPU copies of the geometry. Cooking is asked for, but there
    // is nothing to read, so no triangle data results.
    UStaticMesh* NoCopies = TestSupport::MakeTriangleStaticMesh(
        {FVector3f(0, 0, 0), FVector3f(1, 0, 0), FVector3f(0, 1, 0)}, {0, 1, 2}, true, false);
    EXPECT_FALSE(NoCopies->GetBodySetup()->HasCookedTriMesh());

    UStaticMesh* Mesh = MakeQuadWall(false);
    UBodySetup* Setup = Mesh->GetBodySetup();
    ASSERT_FALSE(Setup->HasCookedTriMesh());
    int32 Calls = 0;
    bool bResult = false;
    // The callback holds references to Calls and bResult, so both must stay alive until it has
    // run. Calls is a counter rather than a flag so that a second call would show.
    Setup->CreatePhysicsMeshesAsync([&](bool bSuccess) { ++Calls, bResult = bSuccess; });
    // No game-thread tasks have been processed since the request, so the cook can't have been
    // completed yet, however fast the background work was.
    EXPECT_TRUE(Setup->IsCookPending());
    // Completion is delivered by ProcessGameThreadTasks, so the loop has to keep calling it;
    // sleeping alone would wait in vain. The limit of 2000 rounds turns a cook that never
    // completes into a failure instead of a hang.
    for (int32 Spin = 0; Spin < 2000 && Calls == 0; ++Spin)
    {
        ProcessGameThreadTasks();
        if (Calls == 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_EQ(Calls, 1);
    EXPECT_TRUE(bResult);
    EXPECT_TRUE(Setup->HasCookedTriMesh());
    EXPECT_EQ(Setup->GetTriMesh()->NumTriangles(), 2);
}

TEST(CollisionQueryTest, CookDropsTrianglesWithBadIndicesOrNonFiniteCorners)
{
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    // Read in threes, the indices give (0, 1, 2), which is good, (0, 1, 7), where 7 is beyond the
    // four positions, and (0, 3, 1), which uses the NaN corner. The trailing 2, 1 don't make a
    // whole triangle. One triangle is left.
    auto Cooked = FCookedTriMesh::Cook(
        {FVector3f(0, 0, 0), FVector3f(1, 0, 0), FVector3f(0, 1, 0), FVector3f(NaN, 0, 0)},
        {0, 1, 2, 0, 1, 7, 0, 3, 1, 2, 1});
    ASSERT_TRUE(Cooked);
    EXPECT_EQ(Cooked->NumTriangles(), 1);
    // Records which source triangle each cooked one came from, so numbering can still refer to the
    // source after others were dropped.
    EXPECT_EQ(Cooked->SourceTriangles, std::vector<int32>({0}));
    // When no triangle survives, the result is null, not an empty mesh.
    EXPECT_FALSE(FCookedTriMesh::Cook({FVector3f(0, 0, 0)}, {0, 0, 5}));
}

// Four boxes along the X axis with different answers to ECC_Visibility: Unseen at 25 ignores it,
// TouchNear at 50 overlaps, Block at 100 keeps the blocking default and TouchFar at 150 overlaps.
// A line from 0 to 200 at y = z = 0 passes through all of them, so what it reports depends on
// responses alone.
struct FResponseWorld : FCollisionWorld
{
    UBoxComponent* TouchNear = nullptr;
    UBoxComponent* Block = nullptr;
    UBoxComponent* TouchFar = nullptr;
    UBoxComponent* Unseen = nullptr;

    FResponseWorld()
    {
        TouchNear = AddBox(FVector(50, 0, 0), FVector(5));
        TouchNear->SetCollisionResponseToChannel(ECC_Visibility, ECR_Overlap);
        Block = AddBox(FVector(100, 0, 0), FVector(5));
        TouchFar = AddBox(FVector(150, 0, 0), FVector(5));
        TouchFar->SetCollisionResponseToChannel(ECC_Visibility, ECR_Overlap);
        Unseen = AddBox(FVector(25, 0, 0), FVector(5));
        Unseen->SetCollisionResponseToChannel(ECC_Visibility, ECR_Ignore);
    }
};

TEST(CollisionQueryTest, MultiQueriesReturnTouchesInTimeOrderThenTheClosestBlock)
{
    FResponseWorld W;
    std::vector<FHitResult> Hits;
    ASSERT_TRUE(W.World->LineTraceMultiByChannel(Hits, FVector(0, 0, 0), FVector(200, 0, 0), ECC_Visibility));
    // Unseen is ignored and TouchFar lies behind the block, which leaves two hits. TouchNear's
    // front face is at x = 45, hence 45 / 200.
    ASSERT_EQ(Hits.size(), 2u);
    EXPECT_EQ(Hits[0].GetComponent(), W.TouchNear);
    EXPECT_FALSE(Hits[0].bBlockingHit);
    EXPECT_NEAR(Hits[0].Time, 45.0 / 200.0, 1e-12);
    EXPECT_EQ(Hits[1].GetComponent(), W.Block);
    EXPECT_TRUE(Hits[1].bBlockingHit);

    // Without the block the far touch is reported too, and the query answers false.
    W.Block->SetCollisionResponseToChannel(ECC_Visibility, ECR_Overlap);
    // The return value says whether something blocked, not whether anything was found. The same
    // Hits array is passed in again, and its size of 3 shows that old entries are replaced rather
    // than added to.
    EXPECT_FALSE(W.World->SweepMultiByChannel(Hits, FVector(0, 0, 0), FVector(200, 0, 0), FQuat::Identity,
                                              ECC_Visibility, FCollisionShape::MakeSphere(1)));
    ASSERT_EQ(Hits.size(), 3u);
    EXPECT_EQ(Hits[2].GetComponent(), W.TouchFar);
    EXPECT_LT(Hits[0].Time, Hits[1].Time);

    FCollisionQueryParams NoTouches;
    NoTouches.bIgnoreTouches = true;
    EXPECT_FALSE(W.World->LineTraceMultiByChannel(Hits, FVector(0, 0, 0), FVector(200, 0, 0), ECC_Visibility,
                                                  NoTouches));
    // With touches ignored and nothing blocking, the three entries from the previous query must be
    // gone as well.
    EXPECT_TRUE(Hits.empty());
}

TEST(CollisionQueryTest, SingleQueriesSkipTouchesIgnoredObjectsAndActorsWithoutCollision)
{
    FResponseWorld W;
    FHitResult Hit;
    ASSERT_TRUE(W.World->LineTraceSingleByChannel(Hit, FVector(0, 0, 0), FVector(200, 0, 0), ECC_Visibility));
    // TouchNear is closer, but a single query reports blocking hits only and goes past it.
    EXPECT_EQ(Hit.GetComponent(), W.Block);

    FCollisionQueryParams IgnoreBlockActor;
    IgnoreBlockActor.AddIgnoredActor(W.Block->GetOwner());
    // With the blocker ignored the answer is no hit; the touches aren't promoted in its place.
    EXPECT_FALSE(W.World->LineTraceSingleByChannel(Hit, FVector(0, 0, 0), FVector(200, 0, 0), ECC_Visibility,
                                                   IgnoreBlockActor));

    FCollisionQueryParams IgnoreBlockComponent;
    IgnoreBlockComponent.AddIgnoredComponent(W.Block);
    EXPECT_FALSE(W.World->LineTraceSingleByChannel(Hit, FVector(0, 0, 0), FVector(200, 0, 0), ECC_Visibility,
                                                   IgnoreBlockComponent));

    W.Block->GetOwner()->SetActorEnableCollision(false);
    EXPECT_FALSE(
        W.World->LineTraceSingleByChannel(Hit, FVector(0, 0, 0), FVector(200, 0, 0), ECC_Visibility));
    // Turned back on so that the next check starts from a box that blocks again. Otherwise its
    // miss would prove nothing.
    W.Block->GetOwner()->SetActorEnableCollision(true);

    // The query's own response to the object type counts too.
    W.Block->SetCollisionObjectType(ECC_WorldDynamic);
    // The box still blocks the traced channel. The miss comes from the query's side, which ignores
    // the box's object type, so one Ignore from either side is enough.
    FCollisionResponseParams IgnoreDynamic;
    IgnoreDynamic.CollisionResponse.SetResponse(ECC_WorldDynamic, ECR_Ignore);
    EXPECT_FALSE(W.World->LineTraceSingleByChannel(Hit, FVector(0, 0, 0), FVector(200, 0, 0), ECC_Visibility,
                                                   FCollisionQueryParams::DefaultQueryParam, IgnoreDynamic));

    // PhysicsOnly takes the box out of queries without changing its responses.
    W.Block->SetCollisionEnabled(ECollisionEnabled::PhysicsOnly);
    EXPECT_FALSE(
        W.World->LineTraceSingleByChannel(Hit, FVector(0, 0, 0), FVector(200, 0, 0), ECC_Visibility));
    // Makes the box available to queries again, so the miss below is due to its being
    // unregistered.
    W.Block->SetCollisionEnabled(ECollisionEnabled::QueryOnly);
    W.Block->UnregisterComponent();
    EXPECT_FALSE(
        W.World->LineTraceSingleByChannel(Hit, FVector(0, 0, 0), FVector(200, 0, 0), ECC_Visibility));
}

// Many primitives: line traces take the candidates from the world's box scene, sweeps from its
// bounds hierarchy; both must see what a walk over every component sees, also after moves.
TEST(CollisionQueryTest, ManyPrimitivesAgreeWithAWalkOverEveryComponent)
{
    FCollisionWorld W;
    std::vector<UBoxComponent*> Boxes;
    for (int32 I = 0; I < 60; ++I)
    {
        // Places the centres from x = 10 to 1190 in steps of 20 and shifts them sideways in cycles
        // of 7 and 5. A slightly slanted path therefore meets some boxes and misses others.
        Boxes.push_back(W.AddBox(FVector(20.0 * I + 10.0, (I % 7) * 3.0, (I % 5) * 2.0), FVector(2)));
        // Two blockers, at x = 610 and x = 910, so a path can meet the nearer of them first from
        // either end.
        Boxes.back()->SetCollisionResponseToChannel(ECC_Visibility,
                                                    (I == 30 || I == 45) ? ECR_Block : ECR_Overlap);
    }
    // Runs one world sweep and works out the same answer without any spatial structure.
    // SweepComponent takes no notice of channels, so the responses have to be applied by hand
    // here.
    auto Check = [&](const FVector& Start, const FVector& End, const FCollisionShape& Shape)
    {
        std::vector<FHitResult> Hits;
        const bool bBlock =
            W.World->SweepMultiByChannel(Hits, Start, End, FQuat::Identity, ECC_Visibility, Shape);
        // The expected answer, component by component.
        std::vector<std::pair<double, UBoxComponent*>> Expected;
        // Times never exceed 1, so 2 stands for "nothing blocks" and lets every touch through the
        // comparison below.
        double FirstBlock = 2.0;
        for (UBoxComponent* Box : Boxes)
        {
            FHitResult Hit;
            if (Box->SweepComponent(Hit, Start, End, FQuat::Identity, Shape))
            {
                Expected.emplace_back(Hit.Time, Box);
                if (Box->GetCollisionResponseToChannel(ECC_Visibility) == ECR_Block)
                {
                    FirstBlock = std::min(FirstBlock, Hit.Time);
                }
            }
        }
        size_t Wanted = 0;
        for (const auto& [Time, Box] : Expected)
        {
            const bool bIsBlock = Box->GetCollisionResponseToChannel(ECC_Visibility) == ECR_Block;
            // Counts the touches up to and including the time of the first block, plus the block
            // itself. Blocks further along and touches behind the first one are left out. The
            // conditional applies to the whole expression, so each box adds 1 or 0.
            Wanted += (!bIsBlock && Time <= FirstBlock) || (bIsBlock && Time == FirstBlock) ? 1 : 0;
        }
        // Guards the comparison itself: if the path met next to nothing, equal counts would say
        // little.
        EXPECT_GT(Wanted, 1u) << "the path crosses several boxes";
        EXPECT_EQ(bBlock, FirstBlock <= 1.0);
        EXPECT_EQ(Hits.size(), Wanted);
        for (size_t I = 1; I < Hits.size(); ++I)
        {
            EXPECT_LE(Hits[I - 1].Time, Hits[I].Time);
        }
        if (bBlock)
        {
            // The blocking hit comes last, after the touches that precede it.
            EXPECT_NEAR(Hits.back().Time, FirstBlock, 1e-12);
        }
    };
    Check(FVector(-50, 1, 1), FVector(1300, 9, 5), FCollisionShape());
    Check(FVector(-50, 1, 1), FVector(1300, 9, 5), FCollisionShape::MakeSphere(3));
    // This one runs from high x to low, so the order of the hits can't simply be the order in
    // which the boxes were created.
    Check(FVector(1300, 5, 0), FVector(-50, 5, 4), FCollisionShape::MakeBox(FVector(2, 4, 4)));
    // Moving boxes must be found where they are now.
    for (UBoxComponent* Box : Boxes)
    {
        Box->SetWorldLocation(Box->GetComponentLocation() + FVector(0, 500, 0));
    }
    FHitResult Hit;
    // The old path is empty now. A structure still holding the old bounds could report boxes that
    // have moved 500 units away.
    EXPECT_FALSE(
        W.World->LineTraceSingleByChannel(Hit, FVector(-50, 1, 1), FVector(1300, 9, 5), ECC_Visibility));
    // The first path shifted by the same 500 units, so it meets the boxes as before the move.
    Check(FVector(-50, 501, 1), FVector(1300, 509, 5), FCollisionShape());
    // A box destroyed between queries is gone from both.
    Boxes[3]->DestroyComponent();
    // The reference walk calls into every entry of Boxes, so the destroyed component has to leave
    // the list before the next Check.
    Boxes.erase(Boxes.begin() + 3);
    Check(FVector(-50, 501, 1), FVector(1300, 509, 5), FCollisionShape());
}

TEST(CollisionQueryTest, DegenerateInputGivesNoHit)
{
    FCollisionWorld W;
    UBoxComponent* Box = W.AddBox(FVector(0, 0, 0), FVector(10));
    FHitResult Hit;
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    // Start and end are the same point, so there is no direction to trace along.
    EXPECT_FALSE(
        W.World->LineTraceSingleByChannel(Hit, FVector(-50, 0, 0), FVector(-50, 0, 0), ECC_WorldStatic));
    EXPECT_FALSE(
        W.World->LineTraceSingleByChannel(Hit, FVector(NaN, 0, 0), FVector(50, 0, 0), ECC_WorldStatic));
    // The positions are fine here; a single NaN in the rotation is enough to give no hit.
    EXPECT_FALSE(W.World->SweepSingleByChannel(Hit, FVector(-50, 0, 0), FVector(50, 0, 0),
                                               FQuat(NaN, 0, 0, 1), ECC_WorldStatic,
                                               FCollisionShape::MakeBox(FVector(1))));
    // A zero-size shape sweeps like a line.
    ASSERT_TRUE(W.World->SweepSingleByChannel(Hit, FVector(-50, 0, 0), FVector(50, 0, 0), FQuat::Identity,
                                              ECC_WorldStatic, FCollisionShape::MakeBox(FVector(0))));
    // The box face is at x = -10, which is 40 of 100 units from the start.
    EXPECT_NEAR(Hit.Time, 0.4, 1e-12);
    // This point is inside the box, yet a trace without length still finds nothing, also when the
    // component is asked directly.
    EXPECT_FALSE(Box->LineTraceComponent(Hit, FVector(5, 5, 5), FVector(5, 5, 5), FCollisionQueryParams()));
}

TEST(CollisionQueryTest, ComponentQueriesIgnoreChannels)
{
    FCollisionWorld W;
    UBoxComponent* Box = W.AddBox(FVector(100, 0, 0), FVector(10));
    // No world query can find the box from here on, so the hits below come purely from its
    // geometry.
    Box->SetCollisionResponseToAllChannels(ECR_Ignore);
    FHitResult Hit;
    EXPECT_FALSE(
        W.World->LineTraceSingleByChannel(Hit, FVector(0, 0, 0), FVector(200, 0, 0), ECC_WorldStatic));
    ASSERT_TRUE(Box->LineTraceComponent(Hit, FVector(0, 0, 0), FVector(200, 0, 0), FCollisionQueryParams()));
    // A direct component query marks its hit as blocking even though the box ignores every
    // channel.
    EXPECT_TRUE(Hit.bBlockingHit);
    EXPECT_NEAR(Hit.Time, 90.0 / 200.0, 1e-12);
    ASSERT_TRUE(Box->SweepComponent(Hit, FVector(0, 0, 0), FVector(200, 0, 0), FQuat::Identity,
                                    FCollisionShape::MakeSphere(10)));
    // The box face is at 90 and the sphere's radius is 10, so the centre stops at x = 80.
    EXPECT_NEAR(Hit.Time, 80.0 / 200.0, 1e-9);
}

// Random rays against a random triangle soup under a rotated, non-uniformly scaled transform,
// checked against every triangle in double precision.
TEST(CollisionQueryTest, MeshRaysAgreeWithBruteForceOracle)
{
    // The fixed seed makes a failing ray come up again on the next run.
    std::mt19937 Random(1234);
    std::uniform_real_distribution<float> Coord(-100.0f, 100.0f);
    std::vector<FVector3f> Positions;
    std::vector<uint32> Indices;
    for (uint32 Tri = 0; Tri < 3000; ++Tri)
    {
        const FVector3f Centre(Coord(Random), Coord(Random), Coord(Random));
        for (int32 Corner = 0; Corner < 3; ++Corner)
        {
            // The corners lie within 10 units of the centre on each axis, and no two triangles
            // share a vertex. Triangle N therefore owns positions N * 3 to N * 3 + 2, which the
            // loops below count on.
            Positions.push_back(Centre + FVector3f(Coord(Random), Coord(Random), Coord(Random)) * 0.1f);
            Indices.push_back(static_cast<uint32>(Positions.size() - 1));
        }
    }
    FCollisionWorld W;
    const FTransform Transform(FRotator(20, 35, -10), FVector(10, -20, 30), FVector(1.5, 0.7, 2.0));
    W.AddMesh(TestSupport::MakeTriangleStaticMesh(Positions, Indices), Transform);
    const FCollisionQueryParams Complex("Oracle", true);
    int32 Hits = 0;
    for (int32 Ray = 0; Ray < 400; ++Ray)
    {
        // Aim at a triangle's centroid, from far outside.
        const uint32 Target = Random() % 3000;
        FVector Centroid = FVector::ZeroVector;
        for (int32 Corner = 0; Corner < 3; ++Corner)
        {
            Centroid += Transform.TransformPosition(FVector(Positions[Target * 3 + Corner]));
        }
        Centroid = Centroid / 3.0;
        const FVector Start = FVector(Coord(Random), Coord(Random), Coord(Random)).GetSafeNormal() * 600.0;
        // Goes half as far again beyond the centroid, which then lies at 1 / 1.5, about 0.667 of
        // the way. Each ray therefore has at least one triangle to hit, though a nearer one may be
        // met first.
        const FVector End = Start + (Centroid - Start) * 1.5;
        // Beyond the valid range of 0 to 1, so the first hit found replaces it.
        double OracleT = 2.0;
        int32 OracleFace = -1;
        for (uint32 Tri = 0; Tri < 3000; ++Tri)
        {
            const FVector A = Transform.TransformPosition(FVector(Positions[Tri * 3]));
            const FVector B = Transform.TransformPosition(FVector(Positions[Tri * 3 + 1]));
            const FVector C = Transform.TransformPosition(FVector(Positions[Tri * 3 + 2]));
            // Moller-Trumbore in double, two-sided.
            const FVector E1 = B - A;
            const FVector E2 = C - A;
            // ^ is the cross product and | the dot product. U and V locate the point within the
            // triangle and T along the ray.
            const FVector D = End - Start;
            const FVector P = D ^ E2;
            const double Det = E1 | P;
            // A determinant near zero means that the ray runs parallel to the triangle or the
            // triangle has no area; dividing by it would give useless numbers. Testing the
            // absolute value keeps triangles facing either way.
            if (std::abs(Det) < 1e-12)
            {
                continue;
            }
            const FVector S = Start - A;
            const double U = (S | P) / Det;
            const FVector Q = S ^ E1;
            const double V = (D | Q) / Det;
            const double T = (E2 | Q) / Det;
            // Inside the triangle, on the segment and nearer than the best so far. On an exact tie
            // the lower triangle number stays.
            if (U >= 0 && V >= 0 && U + V <= 1 && T >= 0 && T <= 1 && T < OracleT)
            {
                OracleT = T;
                OracleFace = static_cast<int32>(Tri);
            }
        }
        ASSERT_GE(OracleFace, 0);
        FHitResult Hit;
        ASSERT_TRUE(W.World->LineTraceSingleByChannel(Hit, Start, End, ECC_WorldStatic, Complex)) << Ray;
        // The tolerance is wider than in the box tests because the mesh corners are stored as
        // floats.
        EXPECT_NEAR(Hit.Time, OracleT, 1e-5) << Ray;
        // The face number is only counted here, while the time has to match for every single ray.
        Hits += Hit.FaceIndex == OracleFace ? 1 : 0;
    }
    // Faces agree wherever two candidates are not within float noise of each other.
    EXPECT_GE(Hits, 390);
}

TEST(CollisionQueryTest, ProceduralMeshSectionsWithCollisionAreQueried)
{
    FCollisionWorld W;
    AActor* Actor = W.World->SpawnActor<AActor>();
    UProceduralMeshComponent* Proc = NewObject<UProceduralMeshComponent>(Actor);
    Actor->SetRootComponent(Proc);
    Proc->RegisterComponent();
    // The final true gives the section collision. The triangle stands in the plane x = 100 and
    // surrounds the X axis, so the trace below meets it halfway.
    Proc->CreateMeshSection_LinearColor(0,
                                        {FVector(100, -50, -50), FVector(100, 50, -50), FVector(100, 0, 50)},
                                        {0, 1, 2}, {}, {}, {FLinearColor(1, 0.35f, 0, 1)}, {}, true);
    EXPECT_EQ(Proc->GetProcMeshSection(0)->ProcVertexBuffer[0].Color, FLinearColor(1, 0.35f, 0, 1));
    FHitResult Hit;
    ASSERT_TRUE(W.World->LineTraceSingleByChannel(Hit, FVector(0, 0, 0), FVector(200, 0, 0), ECC_WorldStatic,
                                                  FCollisionQueryParams("P", true)));
    EXPECT_NEAR(Hit.Time, 0.5, 1e-6);
    // The same section number and triangle again, now without collision. It replaces the earlier
    // section, so the old collision must not linger.
    Proc->CreateMeshSection_LinearColor(0,
                                        {FVector(100, -50, -50), FVector(100, 50, -50), FVector(100, 0, 50)},
                                        {0, 1, 2}, {}, {}, {}, {}, false);
    EXPECT_FALSE(W.World->LineTraceSingleByChannel(Hit, FVector(0, 0, 0), FVector(200, 0, 0), ECC_WorldStatic,
                                                   FCollisionQueryParams("P", true)));
}

TEST(CollisionQueryTest, ProceduralMeshUVChannelsTraceFlagAndAsyncCooking)
{
    FCollisionWorld W;
    AActor* Actor = W.World->SpawnActor<AActor>();
    UProceduralMeshComponent* Proc = NewObject<UProceduralMeshComponent>(Actor);
    Actor->SetRootComponent(Proc);
    Proc->RegisterComponent();
    const std::vector<FVector> Corners = {FVector(100, -50, -50), FVector(100, 50, -50), FVector(100, 0, 50)};
    // Four UV channels, each shorter than the vertex list: missing entries take zero.
    Proc->CreateMeshSection_LinearColor(0, Corners, {0, 1, 2}, {}, {FVector2D(1, 2)},
                                        {FVector2D(3, 4), FVector2D(5, 6)}, {},
                                        {FVector2D(7, 8), FVector2D(9, 10), FVector2D(11, 12)}, {}, {}, true);
    // Points into the component's own section data, so it is read only before section 0 is created
    // again below.
    const FProcMeshSection* Section = Proc->GetProcMeshSection(0);
    EXPECT_EQ(Section->ProcVertexBuffer[0].UV0, FVector2D(1, 2));
    // UV0 was given a single entry, so vertex 1 falls back to zero. UV2 was given none at all.
    EXPECT_EQ(Section->ProcVertexBuffer[1].UV0, FVector2D(0, 0));
    EXPECT_EQ(Section->ProcVertexBuffer[1].UV1, FVector2D(5, 6));
    EXPECT_EQ(Section->ProcVertexBuffer[2].UV2, FVector2D(0, 0));
    EXPECT_EQ(Section->ProcVertexBuffer[2].UV3, FVector2D(11, 12));
    EXPECT_TRUE(Proc->bUseComplexAsSimpleCollision);
    EXPECT_EQ(Proc->GetBodySetup()->CollisionTraceFlag, CTF_UseComplexAsSimple);
    // Kept to show that creating the section again raises the revision.
    const uint64 Revision = Proc->GetMeshRevision();

    // Without complex-as-simple the body setup keeps the default flag; with async cooking the new
    // triangles arrive on a later game-thread pass.
    Proc->bUseComplexAsSimpleCollision = false;
    Proc->bUseAsyncCooking = true;
    Proc->CreateMeshSection_LinearColor(0,
                                        {FVector(300, -50, -50), FVector(300, 50, -50), FVector(300, 0, 50)},
                                        {0, 1, 2}, {}, {}, {}, {}, true);
    EXPECT_GT(Proc->GetMeshRevision(), Revision);
    // Fetched after the section was created, so the checks look at the setup that is doing the
    // cooking.
    UBodySetup* Setup = Proc->GetBodySetup();
    EXPECT_EQ(Setup->CollisionTraceFlag, CTF_UseDefault);
    EXPECT_TRUE(Setup->IsCookPending());
    // Game-thread passes are needed to finish the cook, and the limit keeps a stuck one from
    // hanging the test.
    for (int32 Spin = 0; Spin < 2000 && Setup->IsCookPending(); ++Spin)
    {
        ProcessGameThreadTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(Setup->IsCookPending());
    ASSERT_TRUE(Setup->HasCookedTriMesh());
    // The new triangle is at x = 300 and the earlier one was at 100, so leftover data from the
    // first cook would show here.
    EXPECT_FLOAT_EQ(Setup->GetTriMesh()->Positions[0].X, 300.0f);
    // Material slots follow the sections.
    Proc->CreateMeshSection_LinearColor(2, Corners, {0, 1, 2}, {}, {}, {}, {}, false);
    // Section 1 was never created, but the slots run up to the highest section number: 0, 1 and 2
    // make three.
    EXPECT_EQ(Proc->GetNumMaterials(), 3);
}

TEST(CollisionQueryTest, InstanceComponentsAndChildActors)
{
    FCollisionWorld W;
    AActor* Parent = W.World->SpawnActor<AActor>();
    UChildActorComponent* ChildComponent = NewObject<UChildActorComponent>(Parent);
    Parent->SetRootComponent(ChildComponent);
    // The class is set before registration, and registering is what brings the child actor into
    // being.
    ChildComponent->SetChildActorClass(AActor::StaticClass());
    ChildComponent->RegisterComponent();
    AActor* Child = ChildComponent->GetChildActor();
    ASSERT_NE(Child, nullptr);
    UChildActorComponent* GrandComponent = NewObject<UChildActorComponent>(Child);
    Child->SetRootComponent(GrandComponent);
    GrandComponent->SetChildActorClass(AActor::StaticClass());
    GrandComponent->RegisterComponent();
    std::vector<AActor*> All;
    // By default the search goes down through the children's own child actors and lists a parent
    // before its descendants. With false, as below, it stops after the first level.
    Parent->GetAllChildActors(All);
    ASSERT_EQ(All.size(), 2u);
    EXPECT_EQ(All[0], Child);
    EXPECT_EQ(All[1], GrandComponent->GetChildActor());
    std::vector<AActor*> Direct;
    Parent->GetAllChildActors(Direct, false);
    EXPECT_EQ(Direct.size(), 1u);

    UBoxComponent* Box = NewObject<UBoxComponent>(Parent);
    Parent->AddInstanceComponent(Box);
    // Adding the same component twice leaves one entry, so a single removal empties the list.
    Parent->AddInstanceComponent(Box);
    EXPECT_EQ(Parent->GetInstanceComponents().size(), 1u);
    Parent->RemoveInstanceComponent(Box);
    EXPECT_TRUE(Parent->GetInstanceComponents().empty());

    // The component owns the actor it spawned: unregistering it also destroys the child.
    ChildComponent->UnregisterComponent();
    EXPECT_TRUE(Child->IsActorBeingDestroyed());
}
} // namespace
