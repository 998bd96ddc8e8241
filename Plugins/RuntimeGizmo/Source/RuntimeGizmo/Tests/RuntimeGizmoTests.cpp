/*
 * Exercises the run-time gizmo in real game worlds: handle hits, constrained translation, pivots,
 * highlighting, surface samples and the multi-selection box. The fixture creates a world for each
 * of its tests, takes the gizmo subsystem from it and supplies models and walls with the collision
 * responses that the drag sweeps look for. A drag is driven either by pointer rays, which have to
 * hit a handle first, or by transforms set straight on the proxy; results are read from the actors
 * and the proxy. Direct drags that test blocking run between the begin and end of an edit
 * sequence. The proxy is fetched again after a new selection, which can replace it.
 */
#include "MultiSelectionBoxActor.h"
#include "RTGizmoCollisionTransformProxy.h"
#include "RTGizmoSubsystem.h"
#include "RuntimeGizmoTypes.h"
#include "TriangleMeshFixture.h"

#include "BaseGizmos/GizmoComponents.h"
#include "BaseGizmos/TransformGizmo.h"
#include "InputRouter.h"
#include "InteractiveToolsContext.h"
#include "SceneView.h"

#include "Async/TaskGraphInterfaces.h"
#include "Components/BoxComponent.h"
#include "Components/ChildActorComponent.h"
#include "Components/ProceduralMeshComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/StaticMesh.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "HAL/IConsoleManager.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

// A wall as the model import makes them: recognised by its class name.
class ATestDynamicStaticActor : public AActor
{
    // The class name has to keep the part "DynamicStaticActor", because IsDynamicStaticActorClass
    // compares text and not types; WallClassTest relies on it.
    VELMORA_CLASS(ATestDynamicStaticActor, AActor)
};
VELMORA_REGISTER_CLASS(ATestDynamicStaticActor, "RuntimeGizmoTests") {}

namespace
{
using TestSupport::AppendBoxTriangles;
using TestSupport::MakeTriangleStaticMesh;

// Default direction of the pointer rays. With an origin at z = 500 such a ray meets the plane z =
// 0 at the origin's own x and y, so the tests can name a point on a handle directly.
const FVector Down(0, 0, -1);

// The corners are in mesh space. AddModel passes a box around the origin and then moves the
// component, while AddWall passes the wanted world corners and leaves the component at the origin.
UStaticMesh* MakeBoxMesh(const FVector3f& Min, const FVector3f& Max)
{
    std::vector<FVector3f> Positions;
    std::vector<uint32> Indices;
    AppendBoxTriangles(Min, Max, Positions, Indices);
    return MakeTriangleStaticMesh(Positions, Indices);
}

// A proxy box as the model import attaches them.
UBoxComponent* AddProxy(AActor* Owner, USceneComponent* Parent, const FVector& Centre, const FVector& Extent)
{
    UBoxComponent* Proxy = NewObject<UBoxComponent>(Owner);
    Proxy->ComponentTags.push_back(RTGizmoNames::MoveCollisionProxyTag);
    Proxy->SetCollisionEnabled(ECollisionEnabled::QueryOnly);
    Proxy->SetCollisionObjectType(ECC_WorldDynamic);
    // Everything is ignored first and two channels are opened afterwards; in the other order this
    // call would wipe out both blocking responses.
    Proxy->SetCollisionResponseToAllChannels(ECR_Ignore);
    Proxy->SetCollisionResponseToChannel(ECC_GameTraceChannel1, ECR_Block);
    // Proxies have the object type WorldDynamic themselves, so blocking that channel is what lets
    // two models stop each other. A proxy owned by a wall actor ignores it.
    Proxy->SetCollisionResponseToChannel(ECC_WorldDynamic,
                                         IsDynamicStaticActorClass(Owner) ? ECR_Ignore : ECR_Block);
    Proxy->SetBoxExtent(Extent);
    // Attached before registration, as SetupAttachment is meant for components that are not
    // registered yet. Centre is then an offset from Parent, so the zero offset used by AddModel
    // puts the box right on the mesh.
    Proxy->SetupAttachment(Parent);
    Proxy->RegisterComponent();
    Proxy->SetRelativeLocation(Centre);
    return Proxy;
}

struct FGizmoWorld : public ::testing::Test
{
    UWorld* World = nullptr;
    URTGizmoSubsystem* Gizmo = nullptr;

    void SetUp() override
    {
        World = UWorld::CreateWorld(EWorldType::Game, "Gizmo");
        Gizmo = World->GetSubsystem<URTGizmoSubsystem>();
        // A fatal failure in SetUp makes the framework skip the test body, so the tests use Gizmo
        // without checking it again.
        ASSERT_NE(Gizmo, nullptr);
    }
    void TearDown() override { World->CleanupWorld(); }

    // A model of a 20 cm cube at Location with one proxy box of the same size.
    AActor* AddModel(const FVector& Location, const FVector& HalfSize = FVector(10.0))
    {
        AActor* Actor = World->SpawnActor<AActor>();
        UStaticMeshComponent* Mesh = NewObject<UStaticMeshComponent>(Actor);
        Mesh->SetStaticMesh(MakeBoxMesh(FVector3f(-HalfSize), FVector3f(HalfSize)));
        // The mesh ignores both channels that the proxy blocks. That leaves the proxy box as the
        // part of a model that sweeps can run into, so a box larger than its mesh can be tested.
        Mesh->SetCollisionResponseToChannel(ECC_GameTraceChannel1, ECR_Ignore);
        Mesh->SetCollisionResponseToChannel(ECC_WorldDynamic, ECR_Ignore);
        Actor->SetRootComponent(Mesh);
        Mesh->RegisterComponent();
        Mesh->SetWorldLocation(Location);
        AddProxy(Actor, Mesh, FVector::ZeroVector, HalfSize);
        return Actor;
    }

    // A wall of Min..Max blocking with its triangles.
    ATestDynamicStaticActor* AddWall(const FVector& Min, const FVector& Max)
    {
        ATestDynamicStaticActor* Wall = World->SpawnActor<ATestDynamicStaticActor>();
        UStaticMeshComponent* Mesh = NewObject<UStaticMeshComponent>(Wall);
        UStaticMesh* Box = MakeBoxMesh(FVector3f(Min), FVector3f(Max));
        // Makes simple queries use the triangles as well, so a sweep meets the wall's real faces.
        // It is set before RegisterComponent, so that the component's body is created with it.
        Box->GetBodySetup()->CollisionTraceFlag = CTF_UseComplexAsSimple;
        Mesh->SetStaticMesh(Box);
        Mesh->SetCollisionEnabled(ECollisionEnabled::QueryOnly);
        Mesh->SetCollisionObjectType(ECC_WorldDynamic);
        Mesh->SetCollisionResponseToChannel(ECC_GameTraceChannel1, ECR_Block);
        Mesh->SetCollisionResponseToChannel(ECC_WorldDynamic, ECR_Block);
        Wall->SetRootComponent(Mesh);
        Mesh->RegisterComponent();
        return Wall;
    }

    // Looks up the current proxy on each call. Do not keep the result across a selection or mode
    // change, and expect null when the current proxy is of another class.
    URTGizmoCollisionTransformProxy* CollisionProxy() const
    {
        return Cast<URTGizmoCollisionTransformProxy>(Gizmo->GetProxy());
    }

    // One constrained drag request, as the gizmo makes it.
    void Request(const FVector& Location)
    {
        // Starts from the proxy's present transform and replaces only the location. Rotation and
        // scale therefore stay equal, which matters because a request that changes either passes
        // without any collision test. Location is the absolute place asked for, not an offset.
        FTransform Target = Gizmo->GetProxy()->GetTransform();
        Target.SetTranslation(Location);
        Gizmo->GetProxy()->SetTransform(Target);
    }

    // The three pointer helpers differ in their button flags: press is pressed and down, drag is
    // down alone, release is released alone. The ray picks the handle and sets the movement, and
    // the tests vary only that; the screen positions are fixed.
    bool Press(const FVector& Origin, const FVector& Direction = Down)
    {
        return Gizmo->HandleMouseInput(Origin, Direction, FVector2D(0, 0), true, true, false, false, false,
                                       false, false);
    }
    bool Drag(const FVector& Origin, const FVector& Direction = Down)
    {
        return Gizmo->HandleMouseInput(Origin, Direction, FVector2D(5, 5), false, true, false, false, false,
                                       false, false);
    }
    bool Release(const FVector& Origin, const FVector& Direction = Down)
    {
        return Gizmo->HandleMouseInput(Origin, Direction, FVector2D(5, 5), false, false, true, false, false,
                                       false, false);
    }
};

TEST_F(FGizmoWorld, FreshSubsystemDefaultsAndSettings)
{
    EXPECT_TRUE(Gizmo->GetMoveCollisionEnabled());
    EXPECT_TRUE(Gizmo->IsEnabled());
    // The defaults come back as the plain enum bytes: 8 for Combined and 1 for Local.
    EXPECT_EQ(Gizmo->GetTransformMode(), 8);
    EXPECT_EQ(Gizmo->GetCoordinateSystem(), 1);
    EXPECT_FLOAT_EQ(Gizmo->GetMoveCollisionPassThroughDistance(), 50.0f);
    EXPECT_FLOAT_EQ(Gizmo->GetMoveCollisionPullbackDistance(), 0.5f);
    EXPECT_NE(Gizmo->GetToolsContext(), nullptr);
    EXPECT_FALSE(Gizmo->HasTargets());

    Gizmo->SetMoveCollisionPassThroughDistance(-5.0f);
    EXPECT_EQ(Gizmo->GetMoveCollisionPassThroughDistance(), 0.0f);
    // Every ordered comparison with NaN is false, so a bare test for values below zero would let
    // it through. The setter has to end at 0 here too.
    Gizmo->SetMoveCollisionPullbackDistance(std::nanf(""));
    EXPECT_EQ(Gizmo->GetMoveCollisionPullbackDistance(), 0.0f);

    AActor* Model = AddModel(FVector(0, 0, 0));
    // The proxy only exists once something is selected, and the next lines need a live one to show
    // that a changed setting is passed on at once.
    ASSERT_TRUE(Gizmo->SelectActor(Model));
    Gizmo->SetMoveCollisionPassThroughDistance(12.5f);
    EXPECT_FLOAT_EQ(CollisionProxy()->PassThroughDistance, 12.5f);

    EXPECT_FALSE(Gizmo->SetTransformModeByIndex(3));
    EXPECT_FALSE(Gizmo->SetTransformModeByIndex(-1));
    EXPECT_EQ(Gizmo->GetTransformMode(), 8);
    ASSERT_TRUE(Gizmo->SetTransformModeByIndex(1));
    UCombinedTransformGizmo* RotationGizmo = Gizmo->GetGizmo();
    EXPECT_TRUE(Gizmo->SetTransformModeByIndex(1));
    EXPECT_EQ(Gizmo->GetGizmo(), RotationGizmo) << "an unchanged mode rebuilds nothing";
    // The rotation mode leaves the arrows out altogether: the pointer is null, not just the
    // component hidden. Code that touches handles has to check each one for null.
    EXPECT_EQ(RotationGizmo->GetGizmoActor()->TranslateX, nullptr);
    EXPECT_NE(RotationGizmo->GetGizmoActor()->RotateX, nullptr);

    // The gizmo's own answers through the reflected names the application core calls.
    std::vector<FReflectedValue> Args{FReflectedValue(false)};
    FReflectedValue Result;
    // Called by name, as a caller without the C++ type would do it. Disabling has to take the
    // targets and the context with it, and both selection and input must then be refused.
    ASSERT_TRUE(Gizmo->CallFunctionByName("SetEnabled", Args, &Result));
    EXPECT_FALSE(Gizmo->IsEnabled());
    EXPECT_FALSE(Gizmo->HasTargets());
    EXPECT_EQ(Gizmo->GetToolsContext(), nullptr);
    EXPECT_FALSE(Gizmo->SelectActor(Model));
    EXPECT_FALSE(Press(FVector(60, 0, 500)));
    Args = {FReflectedValue(true)};
    ASSERT_TRUE(Gizmo->CallFunctionByName("SetEnabled", Args, &Result));
    EXPECT_TRUE(Gizmo->IsEnabled());
    ASSERT_TRUE(Gizmo->SelectActor(Model));
    std::vector<FReflectedValue> NoArgs;
    ASSERT_TRUE(Gizmo->CallFunctionByName("ResetTargets", NoArgs));
    EXPECT_FALSE(Gizmo->HasTargets());
    EXPECT_NE(Gizmo->GetToolsContext(), nullptr) << "clearing targets keeps the context";
}

TEST_F(FGizmoWorld, XArrowDragFollowsTheRaysClosestPointOnTheAxis)
{
    AActor* Model = AddModel(FVector(0, 0, 0));
    ASSERT_TRUE(Gizmo->SelectActor(Model));
    ASSERT_TRUE(Gizmo->HasTargets());
    // The arrow spans x 20..100 (one unit a centimetre without a view); at x = 80 the ray from
    // above meets no plane handle first.
    ASSERT_TRUE(Press(FVector(80, 0, 500)));
    EXPECT_EQ(Gizmo->ActiveAxisIndex, 0);
    EXPECT_TRUE(Gizmo->IsGizmoInteracting());
    // The nearest point on the X axis to this ray is x = 110, so the sideways 30 in Y has no
    // effect. The press was at 80, which makes the move 110 - 80 = 30.
    EXPECT_TRUE(Drag(FVector(110, 30, 500)));
    EXPECT_TRUE(Model->GetActorLocation().Equals(FVector(30, 0, 0), 1e-9))
        << Model->GetActorLocation().ToString();
    // The release ray counts as a last drag step: 95 - 80 = 15, measured from the press and not
    // from the previous step, so the model comes back from 30 to 15.
    EXPECT_TRUE(Release(FVector(95, -40, 500)));
    EXPECT_TRUE(Model->GetActorLocation().Equals(FVector(15, 0, 0), 1e-9));
    EXPECT_FALSE(Gizmo->IsGizmoInteracting());
    EXPECT_TRUE(Gizmo->GetGizmoTransform().GetLocation().Equals(FVector(15, 0, 0), 1e-9));
    // Press, drag and release together record a single change, and a depth of 0 shows that no
    // transaction was left open.
    EXPECT_EQ(Gizmo->GetTransactionsAPI()->ChangeCount, 1);
    EXPECT_EQ(Gizmo->GetTransactionsAPI()->TransactionDepth, 0);

    // No buttons and no capture: a hover, not taken.
    EXPECT_FALSE(Gizmo->HandleMouseInput(FVector(60, 0, 500), Down, FVector2D(9, 9), false, false, false,
                                         false, false, false, false));
}

TEST_F(FGizmoWorld, RingDragRotatesByTheAngleOnItsPlane)
{
    AActor* Model = AddModel(FVector(0, 0, 0));
    ASSERT_TRUE(Gizmo->SelectActor(Model));
    // The Z ring lies in the plane z = 0 with radius 120.
    ASSERT_TRUE(Press(FVector(120, 0, 500)));
    EXPECT_EQ(Gizmo->ActiveAxisIndex, 2);
    // Seen from the centre, the pointer goes from (120, 0) to (0, 120), an angle of 0 to 90
    // degrees, so the model turns by pi / 2 about Z and its location stays put.
    Drag(FVector(0, 120, 500));
    EXPECT_TRUE(Model->GetActorQuat().Equals(FQuat(FVector(0, 0, 1), std::numbers::pi / 2), 1e-9));
    EXPECT_TRUE(Model->GetActorLocation().Equals(FVector::ZeroVector, 1e-9));
    Release(FVector(0, 120, 500));

    // In local axes the gizmo turned with the object: its X ring now lies in the world plane
    // y = 0 and its Y ring in x = 0, which a ray along -X meets at radius 120.
    ASSERT_TRUE(Press(FVector(500, 0, 120), FVector(-1, 0, 0)));
    EXPECT_EQ(Gizmo->ActiveAxisIndex, 1);
    Release(FVector(500, 0, 120), FVector(-1, 0, 0));
    ASSERT_TRUE(Press(FVector(0, 500, 120), FVector(0, -1, 0)));
    EXPECT_EQ(Gizmo->ActiveAxisIndex, 0);
    Release(FVector(0, 500, 120), FVector(0, -1, 0));
}

TEST_F(FGizmoWorld, AxisScaleDragScalesByTheRatioAlongTheAxis)
{
    AActor* Model = AddModel(FVector(0, 0, 0));
    // Index 2 is chosen before the selection, so the gizmo is built with the scale handles from
    // the start.
    ASSERT_TRUE(Gizmo->SetTransformModeByIndex(2));
    ASSERT_TRUE(Gizmo->SelectActor(Model));
    // The X scale handle sits at 140 on the axis.
    ASSERT_TRUE(Press(FVector(140, 0, 500)));
    EXPECT_EQ(Gizmo->ActiveAxisIndex, 0);
    // The factor is the ratio of the distances along the axis, 210 / 140 = 1.5. It applies to X
    // alone and leaves the other two axes at 1.
    Drag(FVector(210, 0, 500));
    EXPECT_TRUE(Model->GetActorScale3D().Equals(FVector(1.5, 1, 1), 1e-9))
        << Model->GetActorScale3D().ToString();
    Release(FVector(210, 0, 500));
}

TEST_F(FGizmoWorld, CentreHandleWinsWithPriority45AndSuppressesMoveCollision)
{
    AActor* Model = AddModel(FVector(0, 0, 0));
    ASSERT_TRUE(Gizmo->SelectActor(Model));
    ACombinedTransformGizmoActor* Actor = Gizmo->GetGizmo()->GetGizmoActor();
    EXPECT_TRUE(Actor->FreeTranslateHandle->GetRelativeScale3D().Equals(FVector(0.65f), 1e-12));
    EXPECT_EQ(Actor->FreeTranslateHandle->TranslucencySortPriority, 6000);
    EXPECT_EQ(Actor->UniformScale->TranslucencySortPriority, 6001);
    // A higher sort priority draws later. Arrows therefore lie over rings and rings over plane
    // handles, with the two centre handles above them.
    EXPECT_LT(Actor->TranslateXY->TranslucencySortPriority, Actor->RotateX->TranslucencySortPriority);
    EXPECT_LT(Actor->RotateX->TranslucencySortPriority, Actor->TranslateX->TranslucencySortPriority);
    EXPECT_GE(Actor->TranslateXY->TranslucencySortPriority, 5000);
    // Every handle keeps its own colour in an instance of the not-dimmed material.
    auto* XMaterial = Cast<UMaterialInstanceDynamic>(Actor->TranslateX->GetMaterial(0));
    ASSERT_NE(XMaterial, nullptr);
    EXPECT_EQ(XMaterial->GetParent(),
              LoadObject<UMaterialInterface>(
                  nullptr, "/Engine/InteractiveToolsFramework/Materials/GizmoComponentMaterial_NotDimmed"));
    FLinearColor XColor;
    ASSERT_TRUE(XMaterial->GetVectorParameterValue("GizmoColor", XColor));
    EXPECT_EQ(XColor, FLinearColor(1, 0, 0, 1));
    EXPECT_EQ(Actor->TranslateX->DepthPriorityGroup, SDPG_Foreground);
    EXPECT_TRUE(Actor->TranslateX->bRenderCustomDepth);
    for (USubTransformGizmo* Sub : Gizmo->GetGizmo()->GetSubGizmos())
    {
        // The lower number wins the capture. Only the free-translate handle has 45, so a ray
        // through several handles goes to it even where another one lies nearer to the eye.
        const bool bFree = Sub->HitTarget->Component == Actor->FreeTranslateHandle;
        EXPECT_EQ(Sub->MouseBehavior->GetDefaultPriority(), bFree ? 45 : 100);
    }
    // Straight down through the centre, passing the Z arrow and the uniform-scale box first.
    ASSERT_TRUE(Press(FVector(0, 0, 500)));
    EXPECT_EQ(Gizmo->ActiveAxisIndex, -1);
    // While the centre handle is held, the proxy is suppressed and the drag is not limited by
    // obstacles. The release has to lift this again, or later axis drags would pass through walls.
    EXPECT_TRUE(CollisionProxy()->bSuppressed);
    UInputBehavior* Capture = Gizmo->GetToolsContext()->InputRouter->GetActiveCapture();
    ASSERT_NE(Capture, nullptr);
    EXPECT_EQ(Capture->GetDefaultPriority(), 45);
    Release(FVector(0, 0, 500));
    EXPECT_FALSE(CollisionProxy()->bSuppressed);

    // A plane handle gives -1 too; a hidden gizmo is never hit.
    Press(FVector(35, 35, 500));
    EXPECT_EQ(Gizmo->ActiveAxisIndex, -1);
    Release(FVector(35, 35, 500));
    // Done last because nothing shows the actor again. The next ray crosses the X arrow's span of
    // 20 to 100 at x = 60, so only the hidden state can make the press fail.
    Actor->SetActorHiddenInGame(true);
    EXPECT_FALSE(Press(FVector(60, 0, 500)));
    EXPECT_EQ(Gizmo->ActiveAxisIndex, -1);
}

TEST_F(FGizmoWorld, HandlesKeepTheirOnScreenSizeInTheView)
{
    AActor* Model = AddModel(FVector(0, 0, 0));
    ASSERT_TRUE(Gizmo->SelectActor(Model));
    // 90 degrees across 1000 pixels from 1000 cm: two centimetres a pixel at the gizmo.
    FSceneView View;
    View.ViewLocation = FVector(-1000, 0, 0);
    View.ViewRotation = FRotator(0, 0, 0);
    View.UnscaledViewRect = FIntRect(0, 0, 1000, 500);
    View.ProjectionMatrix = FMatrix::Identity;
    // The horizontal angle follows from this entry as 2 * atan(1 / 1.0) = 90 degrees, and the
    // aspect ratio from the two diagonal entries as 2.0 / 1.0 = 2, which agrees with the 1000 by
    // 500 rectangle.
    View.ProjectionMatrix.M[0][0] = 1.0;
    View.ProjectionMatrix.M[1][1] = 2.0;
    View.ProjectionMatrix.M[2][2] = 0.0;
    // Copies the depth into w, which makes the projection a perspective one; together with the 0
    // in M[3][3] this is why the view must not be reported as orthographic.
    View.ProjectionMatrix.M[2][3] = 1.0;
    View.ProjectionMatrix.M[3][2] = 10.0;
    View.ProjectionMatrix.M[3][3] = 0.0;
    EXPECT_FALSE(URTGizmoSubsystem::ComputeGizmoViewFOVDegrees(Gizmo, View));
    EXPECT_FLOAT_EQ(Gizmo->GetViewState().HorizontalFOVDegrees, 90.0f);
    EXPECT_FLOAT_EQ(Gizmo->GetViewState().AspectRatio, 2.0f);
    EXPECT_FALSE(Gizmo->GetViewState().bIsOrthographic);
    // The Y arrow spans 20..100 pixels: 40..200 cm here; the X ring's radius 120 pixels is 240 cm.
    const FVector Eye = View.ViewLocation;
    // Aims at y = 150, inside the scaled arrow's 40 to 200 but beyond the 100 where an unscaled
    // arrow ends. The hit shows that the view's scale reaches the hit test.
    Press(Eye, (FVector(0, 150, 0) - Eye).GetSafeNormal());
    EXPECT_EQ(Gizmo->ActiveAxisIndex, 1);
    Release(Eye, (FVector(0, 150, 0) - Eye).GetSafeNormal());
    Press(Eye, (FVector(0, 240, 0) - Eye).GetSafeNormal());
    EXPECT_EQ(Gizmo->ActiveAxisIndex, 0);
    Release(Eye, (FVector(0, 240, 0) - Eye).GetSafeNormal());
}

TEST_F(FGizmoWorld, TranslationStopsFlushAtAWallThenPassesAfterALongPush)
{
    AActor* Model = AddModel(FVector(0, 0, 0));
    ATestDynamicStaticActor* Wall = AddWall(FVector(100, -200, -200), FVector(400, 200, 200));
    ASSERT_TRUE(Gizmo->SelectActor(Model));
    URTGizmoCollisionTransformProxy* Proxy = CollisionProxy();
    // Opens the drag. The push distance, the last request and the bypass checked below build up
    // over the requests of one such sequence.
    Proxy->BeginTransformEditSequence();
    // Contact when the front (x + 10) reaches 100; the pull-back keeps 0.5 cm.
    Request(FVector(150, 0, 0));
    EXPECT_NEAR(Model->GetActorLocation().X, 89.5, 1e-4);
    EXPECT_TRUE(Proxy->bHadBlockedMove);
    EXPECT_EQ(Proxy->BlockingActor.Get(), Wall);

    // Pushing on: 2 cm count per request, so 25 requests reach the 50 cm pass-through.
    int32 Requests = 0;
    double X = 150.0;
    while (Model->GetActorLocation().X < 90.0 && Requests < 100)
    {
        // The pointer advances 5 cm a step although only 2 cm count towards the push. After 25
        // steps X is 150 + 125 = 275, which lies inside the wall's 100 to 400. The limit of 100
        // requests just keeps the loop finite.
        X += 5.0;
        Request(FVector(X, 0, 0));
        ++Requests;
        if (Model->GetActorLocation().X < 90.0)
        {
            EXPECT_NEAR(Model->GetActorLocation().X, 89.5, 1e-4);
        }
    }
    EXPECT_EQ(Requests, 25);
    EXPECT_NEAR(Model->GetActorLocation().X, X, 1e-6) << "into the wall, where the pointer is";
    EXPECT_TRUE(Proxy->bBypassActive);
    // Inside, the wall no longer holds the object back.
    Request(FVector(300, 0, 0));
    EXPECT_NEAR(Model->GetActorLocation().X, 300.0, 1e-6);
    EXPECT_TRUE(Proxy->bBypassActive);

    // Past the far face at 400 the bypass clears; moving back is blocked again at that face.
    Request(FVector(450, 0, 0));
    EXPECT_NEAR(Model->GetActorLocation().X, 450.0, 1e-6);
    EXPECT_FALSE(Proxy->bBypassActive);
    EXPECT_FALSE(Proxy->bHadBlockedMove);
    // Coming from 450, the rear face at x - 10 reaches the wall's far side at 400 when x = 410.
    // The pull-back acts against the motion, so here it adds 0.5 and gives 410.5.
    Request(FVector(0, 0, 0));
    EXPECT_NEAR(Model->GetActorLocation().X, 410.5, 1e-4);
    Proxy->EndTransformEditSequence();
    EXPECT_FALSE(Proxy->bHadBlockedMove);
}

TEST_F(FGizmoWorld, NeighboursBlockAndRepeatsDoNotMove)
{
    AActor* Model = AddModel(FVector(0, 0, 0));
    AActor* Neighbour = AddModel(FVector(0, 100, 0));
    ASSERT_TRUE(Gizmo->SelectActor(Model));
    URTGizmoCollisionTransformProxy* Proxy = CollisionProxy();
    Proxy->BeginTransformEditSequence();
    // The front face at y + 10 meets the neighbour's near face at 90 when y = 80, and the
    // pull-back of 0.5 leaves 79.5.
    Request(FVector(0, 200, 0));
    EXPECT_NEAR(Model->GetActorLocation().Y, 79.5, 1e-4);
    EXPECT_EQ(Proxy->BlockingActor.Get(), Neighbour);
    // The same request again sweeps the full remaining offset again, adding no push.
    Request(FVector(0, 200, 0));
    EXPECT_NEAR(Model->GetActorLocation().Y, 79.5, 1e-4);
    EXPECT_EQ(Proxy->PushDistance, 0.0f);
    // A sideways pointer motion is followed along that motion only: the object slides along
    // the neighbour instead of jumping to the pointer.
    Request(FVector(40, 200, 0));
    EXPECT_NEAR(Model->GetActorLocation().X, 40.0, 1e-6);
    EXPECT_NEAR(Model->GetActorLocation().Y, 79.5, 1e-4);
    Proxy->EndTransformEditSequence();

    // Without a block a repeated request leaves the object where it is.
    Proxy->BeginTransformEditSequence();
    Request(FVector(-30, 0, 0));
    EXPECT_NEAR(Model->GetActorLocation().X, -30.0, 1e-9);
    // Places the proxy exactly where the next request points, so that request has a zero delta and
    // must not move the model.
    Proxy->SetTransformNoNotify(FTransform(FVector(-30, 0, 0)));
    Request(FVector(-30, 0, 0));
    EXPECT_NEAR(Model->GetActorLocation().X, -30.0, 1e-9);
    Proxy->EndTransformEditSequence();
}

TEST_F(FGizmoWorld, SurfaceConfirmationMovesOnToTheRealSurfaceOrIgnoresPhantoms)
{
    IConsoleVariable* Confirm =
        IConsoleManager::Get().FindConsoleVariable("rtgizmo.MoveCollision.SurfaceConfirm");
    ASSERT_NE(Confirm, nullptr);
    // Console variables belong to the process and not to the world, so the value outlives this
    // test's world. The last line sets it back to 0; any new early exit in between needs the same
    // reset.
    Confirm->Set(1);
    // A 10 cm model inside a 40 cm proxy, and a neighbour of the same make 60 cm along Y.
    AActor* Model = AddModel(FVector(0, 0, 0), FVector(5));
    // Child 0 of the root is the proxy box that AddModel attached. Widening it to a half size of
    // 20 around a mesh of half size 5 leaves 15 cm of empty space on each side.
    Cast<UBoxComponent>(Model->GetRootComponent()->GetAttachChildren()[0])->SetBoxExtent(FVector(20));
    AActor* Neighbour = AddModel(FVector(0, 60, 0), FVector(5));
    Cast<UBoxComponent>(Neighbour->GetRootComponent()->GetAttachChildren()[0])->SetBoxExtent(FVector(20));
    ASSERT_TRUE(Gizmo->SelectActor(Model));
    URTGizmoCollisionTransformProxy* Proxy = CollisionProxy();
    Proxy->BeginTransformEditSequence();
    // The box faces are 60 - 20 - 20 = 20 apart, but the mesh faces are 55 - 5 = 50 apart, of
    // which the probe's radius takes 1.
    Request(FVector(0, 100, 0));
    // The boxes meet after 20 cm, but the 1 cm probes on the model's front face (y = 5) meet the
    // neighbour's face (y = 55) only after 49: the later contact wins, less the pull-back.
    EXPECT_NEAR(Model->GetActorLocation().Y, 49.0 - 0.5, 1e-3);
    Proxy->EndTransformEditSequence();

    // Passing beside the neighbour's mesh within its proxy: no probe confirms the box hit. The
    // neighbour is turned (the same box) so that the bounds fallback, which confirms nothing,
    // leaves it out.
    Neighbour->SetActorRotation(FRotator(0, 90, 0));
    // At x = 15 the model's box covers -5 to 35 and overlaps the neighbour's -20 to 20, so the box
    // sweep does hit. The meshes cover 10 to 20 and -5 to 5, a gap of 5 that the 1 cm probes do
    // not bridge.
    Model->SetActorLocation(FVector(15, 0, 0));
    // Selected again because the actor was moved directly and not through the gizmo; the new drag
    // must start from the new place. The proxy is fetched afresh for the same reason.
    ASSERT_TRUE(Gizmo->SelectActor(Model));
    Proxy = CollisionProxy();
    Proxy->BeginTransformEditSequence();
    Request(FVector(15, 100, 0));
    EXPECT_NEAR(Model->GetActorLocation().Y, 100.0, 1e-9) << "a phantom block is ignored";
    Proxy->EndTransformEditSequence();
    Confirm->Set(0);
}

TEST_F(FGizmoWorld, ScreenCoordinatesWorkAsLocalAxes)
{
    AActor* Model = AddModel(FVector(0, 0, 0));
    Model->SetActorRotation(FRotator(0, 90, 0));
    ASSERT_TRUE(Gizmo->SelectActor(Model));
    // Changed while the model is selected, so the present gizmo has to take it over. The second
    // getter reads the same byte and must agree.
    Gizmo->SetCoordinateSystem(2);
    EXPECT_EQ(Gizmo->GetCoordinateSystem(), 2);
    EXPECT_EQ(Gizmo->GetTargetPivotMode(), 2);
    // Turned 90 degrees, the local X arrow lies along the world Y.
    ASSERT_TRUE(Press(FVector(0, 80, 500)));
    EXPECT_EQ(Gizmo->ActiveAxisIndex, 0);
    // The arrow lies along the world Y, so the move is 110 - 80 = 30 in Y although the handle is
    // still reported as axis 0.
    Drag(FVector(0, 110, 500));
    EXPECT_TRUE(Model->GetActorLocation().Equals(FVector(0, 30, 0), 1e-9))
        << Model->GetActorLocation().ToString();
    Release(FVector(0, 110, 500));
    // World axes: the X arrow lies along the world X again.
    Gizmo->SetCoordinateSystem(0);
    // The model now stands at y = 30, and the world X arrow starts from there; the ray has to aim
    // at y = 30 to meet it.
    ASSERT_TRUE(Press(FVector(80, 30, 500)));
    EXPECT_EQ(Gizmo->ActiveAxisIndex, 0);
    Release(FVector(80, 30, 500));
}

TEST_F(FGizmoWorld, RotationScalePivotAndSuppressedDragsAreNeverConstrained)
{
    AActor* Model = AddModel(FVector(0, 0, 0));
    AddWall(FVector(100, -200, -200), FVector(120, 200, 200));
    ASSERT_TRUE(Gizmo->SelectActor(Model));
    URTGizmoCollisionTransformProxy* Proxy = CollisionProxy();
    Proxy->BeginTransformEditSequence();
    // Each case in this test crosses the wall at 100 to 120, so a constrained move would stop
    // short of its goal. Here the rotation differs from the current one, which lets the request
    // through.
    Proxy->SetTransform(FTransform(FQuat(FVector(0, 0, 1), 0.5), FVector(150, 0, 0)));
    EXPECT_NEAR(Model->GetActorLocation().X, 150.0, 1e-9) << "a rotating request passes unchanged";
    // The rotation equals the previous request's, so this time the changed scale alone has to let
    // the move back across the wall pass.
    Proxy->SetTransform(FTransform(FQuat(FVector(0, 0, 1), 0.5), FVector(0, 0, 0), FVector(2)));
    EXPECT_TRUE(Model->GetActorScale3D().Equals(FVector(2), 1e-9));
    Proxy->EndTransformEditSequence();

    Gizmo->SetMoveCollisionEnabled(false);
    Proxy->BeginTransformEditSequence();
    // From 0 to 200 with the same rotation and scale: a pure translation, which only the
    // switched-off setting lets through.
    Request(FVector(200, 0, 0));
    EXPECT_NEAR(Model->GetActorLocation().X, 200.0, 1e-9);
    Proxy->EndTransformEditSequence();
    Gizmo->SetMoveCollisionEnabled(true);

    Proxy->BeginTransformEditSequence();
    Proxy->SetSuppressed(true);
    Request(FVector(-50, 0, 0));
    EXPECT_NEAR(Model->GetActorLocation().X, -50.0, 1e-9);
    // Ending the sequence also lifts the suppression, so a forgotten SetSuppressed(false) does not
    // carry over into the next drag.
    Proxy->EndTransformEditSequence();
    EXPECT_FALSE(Proxy->bSuppressed);
}

TEST_F(FGizmoWorld, MultiSelectionSweepsOnlyItsBox)
{
    AActor* A = AddModel(FVector(0, 0, 0));
    AActor* B = AddModel(FVector(0, 200, 0));
    // Between the two, where only the group's box reaches.
    AddModel(FVector(100, 100, 0));
    ASSERT_TRUE(Gizmo->SetTargetActors({A, B}));
    EXPECT_TRUE(Gizmo->GetRotatePerObject());
    // The pivot is the centre of the union of the visible bounds.
    EXPECT_TRUE(Gizmo->GetGizmoTransform().GetLocation().Equals(FVector(0, 100, 0), 1e-9));

    AActor* BoxActor = nullptr;
    // The group box covers y from -10 to 210 and so takes in the neighbour's 90 to 110, which
    // neither single model's proxy does.
    AMultiSelectionBoxActor::UpdateMultiSelectionBox(World, {A, B}, BoxActor);
    ASSERT_NE(BoxActor, nullptr);
    AMultiSelectionBoxActor* Box = Cast<AMultiSelectionBoxActor>(BoxActor);
    EXPECT_TRUE(Box->GetActorLocation().Equals(FVector(0, 100, 0), 1e-9));
    // The factor applies to the full size: 220 * 0.51 = 112.2 is the half size 110 with a margin
    // of 2 percent, and 20 * 0.51 = 10.2 is 10 with the same margin.
    EXPECT_TRUE(Box->MoveCollisionProxy->GetUnscaledBoxExtent().Equals(
        FVector(20 * 0.51f, 220 * 0.51f, 20 * 0.51f), 1e-4));

    URTGizmoCollisionTransformProxy* Proxy = CollisionProxy();
    Proxy->BeginTransformEditSequence();
    Request(FVector(200, 100, 0));
    // The box's front 10.2 ahead of the pivot meets the neighbour's face at 90.
    EXPECT_NEAR(Gizmo->GetProxy()->GetTransform().GetLocation().X, 90.0 - 20 * 0.51f - 0.5, 1e-3);
    Proxy->EndTransformEditSequence();

    // Without the box each proxy sweeps alone and passes beside the neighbour.
    Box->Destroy();
    // Setting the targets again starts from the place where the blocked drag left them, so the
    // start is read from the new proxy and not assumed to be 0.
    ASSERT_TRUE(Gizmo->SetTargetActors({A, B}));
    Proxy = CollisionProxy();
    Proxy->BeginTransformEditSequence();
    const double Start = Gizmo->GetProxy()->GetTransform().GetLocation().X;
    Request(FVector(Start + 200, 100, 0));
    EXPECT_NEAR(Gizmo->GetProxy()->GetTransform().GetLocation().X, Start + 200, 1e-6);
    Proxy->EndTransformEditSequence();
}

TEST_F(FGizmoWorld, BoundsFallbackUsesAxisAlignedProxiesOnly)
{
    AActor* Model = AddModel(FVector(0, 0, 0));
    AActor* Other = AddModel(FVector(60, 0, 0));
    AActor* Turned = AddModel(FVector(-60, 0, 0));
    Turned->SetActorRotation(FRotator(0, 30, 0));
    ASSERT_TRUE(Gizmo->SelectActor(Model));
    URTGizmoCollisionTransformProxy* Proxy = CollisionProxy();
    // Collects box components only, which for a model from AddModel is its single proxy; the mesh
    // does not become a mover.
    std::vector<UBoxComponent*> Mine;
    Model->GetComponents(Mine);
    std::vector<UPrimitiveComponent*> Movers(Mine.begin(), Mine.end());
    FMoveBlockResult Result;
    // The mover [-10, 10] meets [50, 70] after 40 of 100.
    ASSERT_TRUE(Proxy->FindBoundsBlockingMove(FVector(100, 0, 0), Movers, {Model}, {}, Result));
    // 40 cm free out of 100 is 0.4, and the pull-back of 0.5 cm costs another 0.005 of the delta.
    // The remaining 0.395 allows a move of 39.5 cm.
    EXPECT_NEAR(Result.Alpha, 0.4f - 0.5f / 100.0f, 1e-6);
    EXPECT_EQ(Result.HitActor.Get(), Other);
    // A fresh result, so that the hit found above cannot be mistaken for one in the other
    // direction.
    FMoveBlockResult Back;
    EXPECT_FALSE(Proxy->FindBoundsBlockingMove(FVector(-100, 0, 0), Movers, {Model}, {}, Back))
        << "a rotated proxy takes no part";
}

TEST_F(FGizmoWorld, SurfaceSamplesOfAQuadAndTheirCache)
{
    UStaticMesh* Quad = MakeTriangleStaticMesh(
        {FVector3f(0, 0, 0), FVector3f(100, 0, 0), FVector3f(100, 100, 0), FVector3f(0, 100, 0)},
        {0, 1, 2, 0, 2, 3});
    // The result is a reference into the cache and not a copy, so it must not be used once the
    // mesh has been rebuilt or dropped.
    const std::vector<FVector>& Samples = URTGizmoCollisionTransformProxy::GetSurfaceSamples(Quad, 4);
    ASSERT_EQ(Samples.size(), 4u);
    // First sample: u = 1/4, r = 1/2, phi = frac(0.5 + 0.618.../4) in the first triangle.
    const double Phi = 0.5 + 0.6180339887498949 / 4.0;
    // Phi is about 0.6545. In the triangle (0,0), (100,0), (100,100) the weights are 1 - r = 0.5
    // for the first corner, r * (1 - Phi) for the second and r * Phi for the third, which gives x
    // = 50 and y of about 32.7.
    EXPECT_TRUE(Samples[0].Equals(FVector(50.0, 50.0 * Phi, 0.0), 1e-9)) << Samples[0].ToString();
    for (const FVector& Sample : Samples)
    {
        EXPECT_GE(Sample.X, -1e-9);
        EXPECT_LE(Sample.X, 100 + 1e-9);
        EXPECT_EQ(Sample.Z, 0.0);
    }
    // A live, unchanged mesh keeps its first count.
    EXPECT_EQ(URTGizmoCollisionTransformProxy::GetSurfaceSamples(Quad, 16).size(), 4u);
    // A rebuild samples afresh.
    auto Data = std::make_unique<FStaticMeshRenderData>();
    FStaticMeshLODResources& LOD = Data->LODResources.emplace_back();
    LOD.VertexBuffers.PositionVertexBuffer.Init(
        {FVector3f(0, 0, 0), FVector3f(10, 0, 0), FVector3f(0, 10, 0)});
    LOD.IndexBuffer.SetIndices({0, 1, 2}, EIndexBufferStride::Force32Bit);
    // The mesh object stays the same and only its render data is new. A cache keyed by the mesh
    // alone would go on returning the four quad samples.
    Quad->SetRenderData(std::move(Data));
    const std::vector<FVector>& Rebuilt = URTGizmoCollisionTransformProxy::GetSurfaceSamples(Quad, 8);
    EXPECT_EQ(Rebuilt.size(), 8u);
    for (const FVector& Sample : Rebuilt)
    {
        // The new triangle is bounded by x + y = 10. Samples left over from the quad would fail
        // here: the first one alone sums to about 82.7.
        EXPECT_LE(Sample.X + Sample.Y, 10.0 + 1e-9);
    }
    // The cache is static and may hold meshes of other tests, so only the difference is checked
    // and not an absolute size.
    const int32 Before = URTGizmoCollisionTransformProxy::GetSurfaceSampleCacheSize();
    Quad->MarkAsGarbage();
    EXPECT_EQ(URTGizmoCollisionTransformProxy::GetSurfaceSampleCacheSize(), Before - 1)
        << "dead meshes drop out";
}

TEST_F(FGizmoWorld, PerObjectUpdateGuardsEachZeroScaleAxis)
{
    AActor* A = AddModel(FVector(0, 0, 0));
    AActor* B = AddModel(FVector(100, 0, 0));
    B->SetActorRotation(FRotator(0, 90, 0));
    ASSERT_TRUE(Gizmo->SetTargetActors({A, B}));
    URTGizmoCollisionTransformProxy* Proxy = CollisionProxy();
    ASSERT_TRUE(Proxy->bRotatePerObject);
    // A pivot whose X scale is 0, then a scaling from it.
    Proxy->bSetPivotMode = true;
    // In pivot mode the request changes the proxy's own transform and leaves the objects alone.
    // This makes the X scale of 0 the starting value for the next request.
    Proxy->SetTransform(FTransform(FQuat::Identity, FVector(50, 0, 0), FVector(0, 1, 1)));
    Proxy->bSetPivotMode = false;
    // The factors are new over old: 2 / 1 = 2 for Y and 1 / 1 = 1 for Z. For X, 5 / 0 has no
    // value, so the factor must fall back to 1 for that axis alone. The location change is 60 - 50
    // = 10.
    Proxy->SetTransform(FTransform(FQuat::Identity, FVector(60, 0, 0), FVector(5, 2, 1)));
    EXPECT_TRUE(A->GetActorScale3D().Equals(FVector(1, 2, 1), 1e-9)) << A->GetActorScale3D().ToString();
    // B is turned 90 degrees: its local X lies along the world Y, which doubles.
    EXPECT_TRUE(B->GetActorScale3D().Equals(FVector(2, 1, 1), 1e-9)) << B->GetActorScale3D().ToString();
    // Both objects move by the proxy's 10 cm, each from its own place: 0 to 10 and 100 to 110.
    EXPECT_TRUE(A->GetActorLocation().Equals(FVector(10, 0, 0), 1e-9));
    EXPECT_TRUE(B->GetActorLocation().Equals(FVector(110, 0, 0), 1e-9));
}

TEST_F(FGizmoWorld, ModeChangeKeepsPivotAndDestroyingATargetClears)
{
    AActor* A = AddModel(FVector(0, 0, 0));
    AActor* B = AddModel(FVector(100, 0, 0));
    AActor* Unrelated = AddModel(FVector(-300, 0, 0));
    ASSERT_TRUE(Gizmo->SetTargetActors({A, B}));
    const FVector Pivot = Gizmo->GetGizmoTransform().GetLocation();
    EXPECT_TRUE(Pivot.Equals(FVector(50, 0, 0), 1e-9));
    UTransformProxy* OldProxy = Gizmo->GetProxy();
    // A changed mode makes a new proxy. The pivot has to be carried over, and the targets must not
    // move while the new proxy takes hold of them.
    ASSERT_TRUE(Gizmo->SetTransformModeByIndex(0));
    EXPECT_NE(Gizmo->GetProxy(), OldProxy);
    EXPECT_TRUE(Gizmo->GetGizmoTransform().GetLocation().Equals(Pivot, 1e-9));
    EXPECT_TRUE(A->GetActorLocation().Equals(FVector(0, 0, 0), 1e-9)) << "targets stay";

    // Destroyed first, while both targets live, to show that only the loss of a target clears the
    // selection. Losing B then clears A as well.
    Unrelated->Destroy();
    EXPECT_TRUE(Gizmo->HasTargets());
    B->Destroy();
    EXPECT_FALSE(Gizmo->HasTargets());
    EXPECT_EQ(Gizmo->GetTargetCount(), 0);
}

TEST_F(FGizmoWorld, PivotsOfTargetSets)
{
    AActor* Light = World->SpawnActor<AActor>();
    USceneComponent* LightRoot = NewObject<USceneComponent>(Light);
    Light->SetRootComponent(LightRoot);
    LightRoot->RegisterComponent();
    LightRoot->SetWorldLocation(FVector(100, 0, 0));
    // The tag is what gives the light a size: it has no mesh, and its 32 cm cube stands in for
    // bounds.
    Light->Tags.push_back("PointLight");
    AActor* Chair = AddModel(FVector(0, 0, 0));
    FTransform Pivot;
    // The light's 32 cm cube [84, 116] and the chair's [-10, 10]: centre 53.
    ASSERT_TRUE(URTGizmoSubsystem::ComputePivotTransform({Light, Chair, Light, nullptr}, Pivot));
    EXPECT_TRUE(Pivot.GetLocation().Equals(FVector(53, 0, 0), 1e-9));

    // One actor with several meshes: the one furthest towards -X, then -Y.
    AActor* Model = AddModel(FVector(0, 0, 0));
    for (const FVector& Location : {FVector(-20, 5, 0), FVector(-20, -5, 9), FVector(30, -50, 0)})
    {
        UStaticMeshComponent* Extra = NewObject<UStaticMeshComponent>(Model);
        Extra->SetupAttachment(Model->GetRootComponent());
        Extra->RegisterComponent();
        Extra->SetWorldLocation(Location);
    }
    // Two meshes tie at x = -20, and Y decides between them: -5 comes before 5. The mesh at y =
    // -50 loses although its Y is smallest, since X = 30 is compared first.
    ASSERT_TRUE(URTGizmoSubsystem::ComputePivotTransform({Model}, Pivot));
    EXPECT_TRUE(Pivot.GetLocation().Equals(FVector(-20, -5, 9), 1e-9));
    EXPECT_FALSE(URTGizmoSubsystem::ComputePivotTransform({}, Pivot));
    // The tag helps only within a set. A single actor needs a mesh component to give a pivot, so
    // the lone light returns false and the caller must check the result.
    EXPECT_FALSE(URTGizmoSubsystem::ComputePivotTransform({Light}, Pivot)) << "no mesh component";

    // Nothing visible: the mean of the roots.
    Chair->GetRootComponent()->SetVisibility(false, true);
    AActor* Empty = World->SpawnActor<AActor>();
    USceneComponent* EmptyRoot = NewObject<USceneComponent>(Empty);
    Empty->SetRootComponent(EmptyRoot);
    EmptyRoot->RegisterComponent();
    EmptyRoot->SetWorldLocation(FVector(0, 40, 0));
    ASSERT_TRUE(URTGizmoSubsystem::ComputePivotTransform({Chair, Empty}, Pivot));
    EXPECT_TRUE(Pivot.GetLocation().Equals(FVector(0, 20, 0), 1e-9));
}

TEST_F(FGizmoWorld, TranslucentSelectionGetsAnOutlineProxyAndIsRestored)
{
    AActor* Glass = AddModel(FVector(0, 0, 0));
    AActor* Other = AddModel(FVector(300, 0, 0));
    UStaticMeshComponent* Panel = Cast<UStaticMeshComponent>(Glass->GetRootComponent());
    UMaterial* Translucent = NewObject<UMaterial>();
    Translucent->BlendMode = BLEND_Translucent;
    Panel->SetMaterial(0, Translucent);
    // The starting settings differ from the highlight's on purpose: custom depth is already on and
    // the stencil value is 7, not 1. A restore that merely switched custom depth off would be
    // noticed below.
    Panel->SetRenderCustomDepth(true);
    Panel->SetCustomDepthStencilValue(7);
    Panel->SetCustomDepthStencilWriteMask(ERendererStencilMask::ERSM_4);

    ASSERT_TRUE(Gizmo->SelectActor(Glass));
    EXPECT_EQ(Panel->CustomDepthStencilValue, 1);
    UStaticMeshComponent* Outline = Gizmo->FindOutlineProxy(Panel);
    ASSERT_NE(Outline, nullptr);
    EXPECT_TRUE(Outline->ComponentHasTag(RTGizmoNames::OutlineProxyTag));
    EXPECT_EQ(Outline->GetAttachParent(), Panel);
    EXPECT_FALSE(Outline->bRenderInMainPass);
    const std::vector<UPrimitiveComponent*> Highlighted = Gizmo->GetHighlightedComponents();
    // The outline component must not count as highlighted itself, or later highlight work would
    // treat it like a component of the selection.
    EXPECT_EQ(std::count(Highlighted.begin(), Highlighted.end(), Outline), 0);
    // Selecting again keeps the saved settings, not the highlight's.
    ASSERT_TRUE(Gizmo->SelectActor(Glass));
    ASSERT_TRUE(Gizmo->SelectActor(Other));
    EXPECT_TRUE(Outline->IsBeingDestroyed());
    EXPECT_TRUE(Panel->bRenderCustomDepth);
    EXPECT_EQ(Panel->CustomDepthStencilValue, 7);
    EXPECT_EQ(Panel->CustomDepthStencilWriteMask, ERendererStencilMask::ERSM_4);
}

TEST(MultiSelectionBoxTest, WireframeCubeGeometry)
{
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, "Box");
    AActor* Holder = World->SpawnActor<AActor>();
    UProceduralMeshComponent* Mesh = NewObject<UProceduralMeshComponent>(Holder);
    AMultiSelectionBoxActor::GenerateWireframeCubeMesh(Mesh, FVector(100, 50, 25));
    const FProcMeshSection* Section = Mesh->GetProcMeshSection(0);
    ASSERT_NE(Section, nullptr);
    // Twelve bars with 8 corners each give 96 vertices; 6 faces of 2 triangles and 3 indices give
    // 36 per bar, or 432 in all.
    ASSERT_EQ(Section->ProcVertexBuffer.size(), 96u);
    EXPECT_EQ(Section->ProcIndexBuffer.size(), 432u);
    // The bar's end is offset by half its 1 cm thickness from the box corner (-100, -50, -25):
    // -0.5 in Y and +0.5 in Z.
    EXPECT_TRUE(Section->ProcVertexBuffer[0].Position.Equals(FVector(-100, -50.5, -24.5), 1e-12));
    EXPECT_EQ(Section->ProcVertexBuffer[0].Color, FLinearColor(1.0f, 0.35f, 0.0f, 1.0f));
    // The vertical edge 0-4 uses X as its up vector: S = (0,0,1) x (1,0,0) = (0,1,0).
    EXPECT_TRUE(Section->ProcVertexBuffer[64].Position.Equals(FVector(-100 + 0.5, -50 + 0.5, -25), 1e-12))
        << Section->ProcVertexBuffer[64].Position.ToString();
    // Even without any extent all twelve bars are built, since their thickness does not depend on
    // it. The section is replaced and not added to, so the count stays at 96.
    AMultiSelectionBoxActor::GenerateWireframeCubeMesh(Mesh, FVector(0, 0, 0));
    EXPECT_EQ(Mesh->GetProcMeshSection(0)->ProcVertexBuffer.size(), 96u);
    // A null mesh has to return without effect; reaching the next line is the whole check.
    AMultiSelectionBoxActor::GenerateWireframeCubeMesh(nullptr, FVector(1));
    World->CleanupWorld();
}

TEST_F(FGizmoWorld, MultiSelectionBoxFollowsItsTargets)
{
    AActor* A = AddModel(FVector(0, 0, 0));
    AActor* B = AddModel(FVector(200, 0, 0));
    // A target whose only mesh is a proxy-tagged mesh does not enlarge the box.
    AActor* Ghost = World->SpawnActor<AActor>();
    UStaticMeshComponent* GhostMesh = NewObject<UStaticMeshComponent>(Ghost);
    GhostMesh->SetStaticMesh(MakeBoxMesh(FVector3f(-500), FVector3f(500)));
    GhostMesh->ComponentTags.push_back(RTGizmoNames::OutlineProxyTag);
    Ghost->SetRootComponent(GhostMesh);
    GhostMesh->RegisterComponent();

    AActor* BoxActor = nullptr;
    // A and B span x from -10 to 210, so the centre is 100. The ghost's cube of -500 to 500 would
    // pull the centre to 0 if its tag were not respected.
    AMultiSelectionBoxActor::UpdateMultiSelectionBox(World, {A, B, Ghost}, BoxActor);
    ASSERT_NE(BoxActor, nullptr);
    EXPECT_TRUE(BoxActor->GetActorLocation().Equals(FVector(100, 0, 0), 1e-9));
    auto* Box = Cast<AMultiSelectionBoxActor>(BoxActor);
    EXPECT_TRUE(Box->MoveCollisionProxy->GetUnscaledBoxExtent().Equals(FVector(220, 20, 20) * 0.51f, 1e-4));
    EXPECT_TRUE(Box->MoveCollisionProxy->ComponentHasTag(RTGizmoNames::MoveCollisionProxyTag));

    A->SetActorLocation(FVector(-100, 0, 0));
    AActor* Same = BoxActor;
    // With A at -100 the span is -110 to 210 and the centre 50. The slot already holds a living
    // box, so that one is fitted again and the pointer stays the same.
    AMultiSelectionBoxActor::UpdateMultiSelectionBox(World, {A, B}, BoxActor);
    EXPECT_EQ(BoxActor, Same) << "no second box";
    EXPECT_TRUE(BoxActor->GetActorLocation().Equals(FVector(50, 0, 0), 1e-9));

    // A destroyed box in the slot counts as none.
    BoxActor->Destroy();
    AMultiSelectionBoxActor::UpdateMultiSelectionBox(World, {A, B}, BoxActor);
    ASSERT_NE(BoxActor, nullptr);
    EXPECT_NE(BoxActor, Same);
    EXPECT_FALSE(BoxActor->IsActorBeingDestroyed());

    // An empty target list removes the box and clears the caller's slot, so the caller is not left
    // with a pointer to a destroyed actor.
    AMultiSelectionBoxActor::UpdateMultiSelectionBox(World, {}, BoxActor);
    EXPECT_EQ(BoxActor, nullptr);
}

TEST(RuntimeGizmoNamesTest, WallClassTest)
{
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, "Names");
    EXPECT_TRUE(IsDynamicStaticActorClass(World->SpawnActor<ATestDynamicStaticActor>()));
    // A plain actor gives false only after its whole class chain has been searched, while the null
    // in the next line is answered before any search.
    EXPECT_FALSE(IsDynamicStaticActorClass(World->SpawnActor<AActor>()));
    EXPECT_FALSE(IsDynamicStaticActorClass(nullptr));
    World->CleanupWorld();
}
} // namespace
