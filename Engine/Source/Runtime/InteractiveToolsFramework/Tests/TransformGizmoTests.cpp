/*
 * Drives a combined transform gizmo from end to end: mouse rays go into the input router, a
 * handle's behaviour captures the press, and the drag reaches the target actor through the shared
 * proxy. The fixture builds a world, a tools context, one actor at the origin and a gizmo bound to
 * it, and the tests then check where the actor ends up or which behaviour holds the capture.
 * Handle positions in the rays are world coordinates around that origin, so they depend on the
 * target starting there. The last test needs no world and checks the pixel scale by itself.
 */
#include "BaseGizmos/GizmoComponents.h"
#include "BaseGizmos/GizmoMaterials.h"
#include "BaseGizmos/TransformGizmo.h"
#include "BaseGizmos/TransformProxy.h"
#include "InputRouter.h"
#include "InteractiveToolsContext.h"
#include "SceneView.h"

#include "CollisionQueryParams.h"
#include "Components/SceneComponent.h"
#include "Engine/HitResult.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Materials/MaterialInterface.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace
{
// A host answering from plain fields.
class FTestQueries : public IToolsContextQueriesAPI
{
public:
    // The fields are public so that a test can change the host's answers between two events.
    UWorld* World = nullptr;
    EToolContextCoordinateSystem System = EToolContextCoordinateSystem::World;
    FViewCameraState View;
    UWorld* GetCurrentEditingWorld() const override { return World; }
    void GetCurrentSelectionState(FToolBuilderState& State) const override { State.World = World; }
    void GetCurrentViewState(FViewCameraState& State) const override { State = View; }
    EToolContextCoordinateSystem GetCurrentCoordinateSystem() const override { return System; }
    EToolContextTransformGizmoMode GetCurrentTransformGizmoMode() const override
    {
        return EToolContextTransformGizmoMode::Combined;
    }
    FToolContextSnappingConfiguration GetCurrentSnappingSettings() const override { return {}; }
    UMaterialInterface* GetStandardMaterial(EStandardToolContextMaterials) const override { return nullptr; }
    void* GetHoveredViewport() const override { return nullptr; }
    void* GetFocusedViewport() const override { return nullptr; }
};

struct FToolsWorld : public ::testing::Test
{
    UWorld* World = nullptr;
    // The context shares this object, so a change to View or System after SetUp shows in the next
    // query.
    std::shared_ptr<FTestQueries> Queries = std::make_shared<FTestQueries>();
    UInteractiveToolsContext* Context = nullptr;
    AActor* Target = nullptr;
    UTransformProxy* Proxy = nullptr;
    UCombinedTransformGizmo* Gizmo = nullptr;

    void SetUp() override
    {
        World = UWorld::CreateWorld(EWorldType::Game, "Tools");
        // Has to be set before the gizmo is created, because its actor is spawned in the world the
        // host reports.
        Queries->World = World;
        Context = NewObject<UInteractiveToolsContext>();
        Context->Initialize(Queries, nullptr);
        Target = World->SpawnActor<AActor>();
        USceneComponent* Root = NewObject<USceneComponent>(Target);
        Target->SetRootComponent(Root);
        Root->RegisterComponent();
        Proxy = NewObject<UTransformProxy>();
        // With a single component the proxy takes over that component's transform, here the
        // identity, so the gizmo starts at the world origin.
        Proxy->AddComponent(Root);
        Gizmo = Context->GizmoManager->CreateCustomTransformGizmo(
            ETransformGizmoSubElements::FullTranslateRotateScale | ETransformGizmoSubElements::FreeTranslate,
            this);
        // A fatal failure here also keeps the test body from running, so the tests use Gizmo
        // without checking it.
        ASSERT_NE(Gizmo, nullptr);
        Gizmo->SetActiveTarget(Proxy, Context->GizmoManager);
    }
    void TearDown() override
    {
        // The context goes first, while the world that holds the gizmo's actor still exists.
        Context->Shutdown();
        World->CleanupWorld();
    }

    // Finds the behaviour behind a handle by comparing each sub-gizmo's hit component with it, so
    // a test can name the expected winner by its handle. Null when no sub-gizmo uses the handle.
    const UInputBehavior* CaptureOf(const UGizmoBaseComponent* Handle) const
    {
        for (USubTransformGizmo* Sub : Gizmo->GetSubGizmos())
        {
            if (Sub->HitTarget->Component == Handle)
            {
                return Sub->MouseBehavior;
            }
        }
        return nullptr;
    }

    // Sends one left-button event and returns whether a behaviour took it. Press is (true, false),
    // drag is (false, false) and release is (false, true); the button counts as down in the first
    // two. The default ray points straight down, so the origin's X and Y are also where it meets
    // the z = 0 plane.
    bool Post(const FVector& Origin, bool bPressed, bool bReleased,
              const FVector& Direction = FVector(0, 0, -1))
    {
        FInputDeviceState Input;
        Input.InputDevice = EInputDevices::Mouse;
        Input.Mouse.Left.bPressed = bPressed;
        Input.Mouse.Left.bDown = !bReleased;
        Input.Mouse.Left.bReleased = bReleased;
        Input.Mouse.WorldRay = FRay(Origin, Direction);
        return Context->InputRouter->PostInputEvent(Input);
    }
};

TEST_F(FToolsWorld, ContextHasItsManagersAndTheGizmoMaterials)
{
    EXPECT_NE(Context->ToolManager, nullptr);
    EXPECT_NE(Context->TargetManager, nullptr);
    EXPECT_NE(Context->ContextObjectStore->FindContext<UGizmoViewContext>(), nullptr);
    UMaterialInterface* Material =
        LoadObject<UMaterialInterface>(nullptr, GizmoMaterials::NotDimmedMaterialPath);
    ASSERT_NE(Material, nullptr);
    FLinearColor Color;
    EXPECT_TRUE(Material->GetVectorParameterValue("GizmoColor", Color));
    UMaterialInterface* Tinted = GizmoMaterials::MakeGizmoMaterialInstance(FLinearColor(1, 0, 0, 1), Target);
    ASSERT_NE(Tinted, nullptr);
    // Color still holds the base material's value, so a failed lookup has to stop the test before
    // the comparison.
    ASSERT_TRUE(Tinted->GetVectorParameterValue("GizmoColor", Color));
    EXPECT_EQ(Color, FLinearColor(1, 0, 0, 1));
}

TEST_F(FToolsWorld, PlaneDragFollowsTheRayPlaneHit)
{
    // The XY plane handle spans 25..45 on X and Y.
    ASSERT_TRUE(Post(FVector(35, 35, 500), true, false));
    Post(FVector(55, 15, 500), false, false);
    // The hit on z = 0 moves from (35, 35) to (55, 15), a change of (20, -20, 0). The target moves
    // by that change and doesn't jump to the hit point.
    EXPECT_TRUE(Target->GetActorLocation().Equals(FVector(20, -20, 0), 1e-9));
    Post(FVector(55, 15, 500), false, true);
    EXPECT_FALSE(Context->InputRouter->HasActiveMouseCapture());
}

TEST_F(FToolsWorld, CameraPlaneDragOfTheCentreHandle)
{
    // Looking down -Z: the camera plane through the pivot is z = 0. The centre ball is given the
    // priority that lets it win over the arrow in front of it.
    Queries->View.Orientation = FQuat(FRotator(-90, 0, 0));
    for (USubTransformGizmo* Sub : Gizmo->GetSubGizmos())
    {
        if (Sub->HitTarget->Component == Gizmo->GetGizmoActor()->FreeTranslateHandle)
        {
            // 45 is below both default priorities, 50 and 100, and the lower number wins whatever
            // the hit distance.
            Sub->MouseBehavior->SetDefaultPriority(45);
        }
    }
    ASSERT_TRUE(Post(FVector(0, 0, 500), true, false));
    ASSERT_NE(Context->InputRouter->GetActiveCapture(), nullptr);
    Post(FVector(12, -7, 500), false, false);
    EXPECT_TRUE(Target->GetActorLocation().Equals(FVector(12, -7, 0), 1e-6))
        << Target->GetActorLocation().ToString();
    Post(FVector(12, -7, 500), false, true);
}

TEST_F(FToolsWorld, LowerCapturePriorityWinsOverANearerHit)
{
    // Straight down through the centre: the Z arrow is hit first, the centre ball later.
    USubTransformGizmo* Centre = nullptr;
    for (USubTransformGizmo* Sub : Gizmo->GetSubGizmos())
    {
        if (Sub->HitTarget->Component == Gizmo->GetGizmoActor()->FreeTranslateHandle)
        {
            Centre = Sub;
        }
    }
    ASSERT_NE(Centre, nullptr);
    // 19 degrees off the Z axis, through the foot of the Z arrow and then the centre ball.
    const FVector Origin(169.5, 0, 500);
    // At 24 steps of Slope the ray is at (3.9, 0, 20), by the foot of the arrow; at 25 steps it is
    // at (-3, 0, 0), having passed about 2.8 units from the pivot.
    const FVector Slope(-6.9, 0, -20);
    // The slope is about 21.2 long and is normalized because hit depths are distances along the
    // ray.
    ASSERT_TRUE(Post(Origin, true, false, Slope.GetSafeNormal()));
    EXPECT_EQ(Context->InputRouter->GetActiveCapture(), CaptureOf(Gizmo->GetGizmoActor()->TranslateZ))
        << "equal priority: nearest wins";
    // Frees the router, since an active capture would take the next press without a new contest.
    Context->InputRouter->ForceTerminateAll();
    Centre->MouseBehavior->SetDefaultPriority(45);
    ASSERT_TRUE(Post(Origin, true, false, Slope.GetSafeNormal()));
    EXPECT_EQ(Context->InputRouter->GetActiveCapture(), Centre->MouseBehavior);
}

TEST_F(FToolsWorld, AxisHandlesPointingAtTheViewerTakeNoPress)
{
    // Straight down the Z axis the Z arrow and the Z scale box lie over the pivot; a drag along Z
    // could not be measured, so the press goes to the handles behind them.
    struct FCase
    {
        const char* Name;
        FVector Origin;
        FVector Direction;
        // Whether the Z translate arrow should win; the Z scale box must lose in each case.
        bool bZArrowTakes;
    };
    const FCase Cases[] = {
        {"along the axis", FVector(0, 0, 500), FVector(0, 0, -1), false},
        {"5 degrees off", FVector(3.9 + 480 * std::tan(5 * std::numbers::pi / 180), 0, 500),
         FVector(-std::sin(5 * std::numbers::pi / 180), 0, -std::cos(5 * std::numbers::pi / 180)), false},
        {"19 degrees off", FVector(169.5, 0, 500), FVector(-6.9, 0, -20).GetSafeNormal(), true},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        ASSERT_TRUE(Post(Case.Origin, true, false, Case.Direction));
        const UInputBehavior* Capture = Context->InputRouter->GetActiveCapture();
        EXPECT_NE(Capture, CaptureOf(Gizmo->GetGizmoActor()->AxisScaleZ));
        EXPECT_EQ(Capture == CaptureOf(Gizmo->GetGizmoActor()->TranslateZ), Case.bZArrowTakes);
        // No drag was sent, so the target is still at the origin for the next case.
        Context->InputRouter->ForceTerminateAll();
    }
}

TEST_F(FToolsWorld, ForceTerminateEndsTheCaptureLikeARelease)
{
    int32 Begins = 0;
    int32 Ends = 0;
    // The counters show that the forced end closes the edit sequence exactly once, so each begin
    // has its end.
    Proxy->OnBeginTransformEdit.AddLambda([&](UTransformProxy*) { ++Begins; });
    Proxy->OnEndTransformEdit.AddLambda([&](UTransformProxy*) { ++Ends; });
    ASSERT_TRUE(Post(FVector(80, 0, 500), true, false));
    Post(FVector(90, 0, 500), false, false);
    EXPECT_TRUE(Target->GetActorLocation().Equals(FVector(10, 0, 0), 1e-9));
    Context->InputRouter->ForceTerminateAll();
    EXPECT_FALSE(Context->InputRouter->HasActiveMouseCapture());
    EXPECT_EQ(Begins, 1);
    EXPECT_EQ(Ends, 1);
    // Nothing captured: later drags go nowhere.
    EXPECT_FALSE(Post(FVector(150, 0, 500), false, false));
    // Had the capture survived, the drag from x = 80 to x = 150 would have put the target at x =
    // 70.
    EXPECT_TRUE(Target->GetActorLocation().Equals(FVector(10, 0, 0), 1e-9));
}

TEST_F(FToolsWorld, PivotModeMovesTheSharedTransformOnly)
{
    Proxy->bSetPivotMode = true;
    Proxy->SetTransform(FTransform(FVector(100, 0, 0)));
    // Must be switched off again, or the next SetTransform would move just the pivot and leave the
    // target in place.
    Proxy->bSetPivotMode = false;
    EXPECT_TRUE(Target->GetActorLocation().Equals(FVector::ZeroVector, 1e-9));
    // Rotating about the new pivot swings the target around it.
    Proxy->SetTransform(FTransform(FQuat(FVector(0, 0, 1), 3.14159265358979323846), FVector(100, 0, 0)));
    // The target sits at (-100, 0, 0) relative to the pivot. Half a turn about Z makes that (100,
    // 0, 0), and adding the pivot gives x = 200.
    EXPECT_TRUE(Target->GetActorLocation().Equals(FVector(200, 0, 0), 1e-9))
        << Target->GetActorLocation().ToString();
}

TEST_F(FToolsWorld, ReinitializeMovesTheGizmoButNotTheTarget)
{
    Gizmo->ReinitializeGizmoTransform(FTransform(FVector(5, 6, 7)));
    EXPECT_TRUE(Gizmo->GetGizmoTransform().GetLocation().Equals(FVector(5, 6, 7), 1e-12));
    EXPECT_TRUE(Target->GetActorLocation().Equals(FVector::ZeroVector, 1e-12));
    Gizmo->SetNewGizmoTransform(FTransform(FVector(1, 2, 3)));
    // The target lands on the gizmo's new location. Had the reinitialization re-derived the offset
    // as pivot mode does, it would be at (-4, -4, -4).
    EXPECT_TRUE(Target->GetActorLocation().Equals(FVector(1, 2, 3), 1e-12));
    Gizmo->SetVisibility(false);
    FHitResult Hit;
    EXPECT_FALSE(Gizmo->GetGizmoActor()->TranslateX->LineTraceComponent(
        Hit, FVector(61, 2, 500), FVector(61, 2, -500), FCollisionQueryParams()));
}

TEST(GizmoViewContextTest, PixelScaleFromASceneView)
{
    UGizmoViewContext* View = NewObject<UGizmoViewContext>();
    // No view has been taken over yet, so the scale falls back to 1 at any location.
    EXPECT_EQ(View->GetPixelToWorldScale(FVector(100, 0, 0)), 1.0);
    FSceneView Scene;
    Scene.ViewLocation = FVector(0, 0, 0);
    Scene.UnscaledViewRect = FIntRect(0, 0, 800, 600);
    Scene.ProjectionMatrix.M[0][0] = 0.5; // tan(half angle) = 2
    // With M[2][3] = 1 and M[3][3] = 0, clip W equals view depth, which is what makes the
    // projection a perspective one.
    Scene.ProjectionMatrix.M[2][3] = 1.0;
    Scene.ProjectionMatrix.M[3][3] = 0.0;
    View->ResetFromSceneView(Scene);
    EXPECT_TRUE(View->bIsPerspective);
    // 2 * depth * tan / width = 2 * 400 * 2 / 800.
    EXPECT_DOUBLE_EQ(View->GetPixelToWorldScale(FVector(400, 30, 0)), 2.0);
    Scene.ProjectionMatrix.M[3][3] = 1.0;
    View->ResetFromSceneView(Scene);
    EXPECT_FALSE(View->bIsPerspective);
    // M[2][3] is still 1, so it is M[3][3] that switches the flag. Depth no longer counts: the
    // view is 2 / 0.5 = 4 units wide over 800 pixels, or 0.005 per pixel.
    EXPECT_DOUBLE_EQ(View->GetPixelToWorldScale(FVector(400, 30, 0)), 2.0 * 2.0 / 800.0);
}
} // namespace
