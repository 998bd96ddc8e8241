// The gizmo's transform commands and scale drags through the pawn: non-finite input changes nothing,
// a scale reaches the targets, a group move lands the named actor, and a click inside one frame
// selects. Screen positions come from the pinhole camera of the test world.
#include "PawnTestWorld.h"

#include "Logging/LogCapture.h"

#include <limits>
#include <numbers>

namespace
{
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool WarnedWith(const FScopedLogCapture& Log, const FString& Prefix)
{
    for (const FCapturedLogLine& Line : Log.GetLines())
    {
        // rfind with position 0 can match at the start alone, which makes this a prefix test: text
        // after the prefix is ignored, and the prefix further along the line does not count.
        if (Line.Verbosity == ELogVerbosity::Warning && Line.Text.rfind(Prefix, 0) == 0)
        {
            return true;
        }
    }
    return false;
}
} // namespace

TEST_F(FDragWorld, NonFiniteGizmoTransformsChangeNothing)
{
    AQMStaticMeshActor* Model = AddModel(FVector(-25), FVector(25), FVector(10, 20, 30));
    ASSERT_TRUE(Gizmo->SelectActor(Model));
    struct FCase
    {
        const char* Name;
        FVector Translation;
        FQuat Rotation;
        FVector Scale;
    };
    // Each case spoils one component and keeps the others as the model has them, so the refusal
    // can be traced to that component.
    const FCase Cases[] = {
        {"translation X NaN", FVector(NaN, 0, 0), FQuat::Identity, FVector(1)},
        {"translation X +inf", FVector(Inf, 0, 0), FQuat::Identity, FVector(1)},
        {"translation X -inf", FVector(-Inf, 0, 0), FQuat::Identity, FVector(1)},
        {"rotation X NaN", FVector(10, 20, 30), FQuat(NaN, 0, 0, 1), FVector(1)},
        {"scale Z inf", FVector(10, 20, 30), FQuat::Identity, FVector(1, 1, Inf)},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        const FTransform Bad(Case.Rotation, Case.Translation, Case.Scale);
        // Both entry points get every case: the full transform and the proxy one.
        for (const bool bProxyOnly : {false, true})
        {
            // A fresh capture for each call, so that the warning of an earlier case cannot satisfy
            // this one.
            FScopedLogCapture Log;
            if (bProxyOnly)
            {
                Gizmo->ApplyProxyTransform(Bad);
            }
            else
            {
                Gizmo->SetGizmoTransform(Bad);
            }
            EXPECT_TRUE(WarnedWith(Log, bProxyOnly ? "ApplyProxyTransform: ignored a non-finite transform"
                                                   : "SetGizmoTransform: ignored a non-finite transform"));
            EXPECT_EQ(Model->GetActorLocation(), FVector(10, 20, 30));
            // Tolerance 0 demands the very same rotation, not a near one.
            EXPECT_TRUE(Model->GetActorQuat().Equals(FQuat::Identity, 0));
            EXPECT_EQ(Model->GetActorScale3D(), FVector(1));
            // The gizmo's own transform is checked besides the model's, since a NaN kept there
            // would spoil the moves that follow.
            EXPECT_FALSE(Gizmo->GetGizmoTransform().ContainsNaN());
        }
    }
    // The next honest move still lands where it is sent.
    Gizmo->SetGizmoTransform(FTransform(FVector(40, 20, 30)));
    EXPECT_TRUE(Model->GetActorLocation().Equals(FVector(40, 20, 30), 1e-9))
        << Model->GetActorLocation().ToString();
}

TEST_F(FDragWorld, NonFiniteRotationAndScaleDeltasAreSkipped)
{
    AQMStaticMeshActor* Model = AddModel(FVector(-20), FVector(20));
    ASSERT_TRUE(Pawn->SelectRuntimeGizmoActor(Model));
    // No mouse drag runs here to choose an axis, so the one the rotation delta turns about is set
    // by hand.
    Pawn->DragRotationAxis = FVector(0, 1, 0);
    // An honest turn comes first, so that a refused angle which reset the model to no rotation
    // would show up.
    Pawn->ApplyRuntimeGizmoRotationDelta(30.0f);
    const FQuat Turned = Model->GetActorQuat();
    // 30 degrees is pi / 6 in radians.
    ASSERT_TRUE(Turned.Equals(FQuat(FVector(0, 1, 0), std::numbers::pi / 6), 1e-6));
    const float Angles[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};
    for (const float Angle : Angles)
    {
        SCOPED_TRACE(Angle);
        FScopedLogCapture Log;
        Pawn->ApplyRuntimeGizmoRotationDelta(Angle);
        EXPECT_TRUE(Model->GetActorQuat().Equals(Turned, 0)) << Model->GetActorRotation().ToString();
        EXPECT_TRUE(WarnedWith(Log, "ApplyRuntimeGizmoRotationDelta: ignored a non-finite angle"));
    }
    Pawn->ApplyRuntimeGizmoRotationDelta(20.0f);
    // The two honest angles add up, 30 + 20 = 50 degrees, so the refused ones between them left
    // nothing behind.
    EXPECT_TRUE(Model->GetActorQuat().Equals(FQuat(FVector(0, 1, 0), std::numbers::pi * 50 / 180), 1e-6));

    // A different axis is spoilt each time, with NaN, plus and minus infinity.
    const FVector Deltas[] = {FVector(NaN, 0, 0), FVector(0, Inf, 0), FVector(0, 0, -Inf)};
    for (const FVector& Delta : Deltas)
    {
        SCOPED_TRACE(Delta.ToString());
        FScopedLogCapture Log;
        Pawn->ApplyRuntimeGizmoScaleDelta(Delta);
        EXPECT_EQ(Model->GetActorScale3D(), FVector(1));
        EXPECT_TRUE(WarnedWith(Log, "ApplyRuntimeGizmoScaleDelta: ignored a non-finite delta"));
        // The text is what the first delta would give when added to a scale of 1: NaN in X, 1 in Y
        // and Z.
        EXPECT_FALSE(Log.Contains("TargetGizmoScale: X=nan Y=1.000 Z=1.000")) << "nothing is attempted";
    }
}

TEST_F(FDragWorld, ScaleDeltaScalesTheSelection)
{
    AQMStaticMeshActor* Model = AddModel(FVector(-20), FVector(20));
    // Index 2 is the scale mode; it is chosen before the selection.
    ASSERT_TRUE(Gizmo->SetTransformModeByIndex(2));
    ASSERT_TRUE(Pawn->SelectRuntimeGizmoActor(Model));
    // A delta is added to the scale: 1 + 1 = 2 on each axis.
    Pawn->ApplyRuntimeGizmoScaleDelta(FVector(1, 1, 1));
    EXPECT_TRUE(Model->GetActorScale3D().Equals(FVector(2), 1e-9)) << Model->GetActorScale3D().ToString();
    // This step tells adding from multiplying: 2 + 1 = 3 in Y, where a factor of 1 + 1 would give
    // 4. The zeros leave X and Z at 2.
    Pawn->ApplyRuntimeGizmoScaleDelta(FVector(0, 1, 0));
    EXPECT_TRUE(Model->GetActorScale3D().Equals(FVector(2, 3, 2), 1e-9))
        << Model->GetActorScale3D().ToString();
    EXPECT_EQ(Model->GetActorLocation(), FVector(0)) << "scaling keeps the pivot";
}

// A drag from 2 pixels beside the pivot to 4, 10 and 20 pixels scales 2, 5 and 10 times, whether or
// not one of the scale axes points straight at the camera.
TEST_F(FDragWorld, ScaleDragFollowsTheDistanceRatioFromAnyCamera)
{
    struct FCase
    {
        const char* Name;
        FVector Camera;
        FRotator View;
    };
    // Both cameras stand 1000 units from the pivot and at its height, looking straight at it: yaw
    // -90 looks along -Y, and yaw 36.87 along (0.8, 0.6), which is (800, 600) over 1000.
    const FCase Cases[] = {
        {"Y axis towards the camera", FVector(0, 1000, 100), FRotator(0, -90, 0)},
        {"oblique", FVector(-800, -600, 100), FRotator(0, 36.87, 0)},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        AQMStaticMeshActor* Model = AddModel(FVector(-50), FVector(50), FVector(0, 0, 100));
        PlaceCamera(Case.Camera, Case.View);
        ASSERT_TRUE(Gizmo->SetTransformModeByIndex(2));
        ASSERT_TRUE(Pawn->SelectRuntimeGizmoActor(Model));
        // A frame passes so that the new camera and selection have been through a tick before the
        // press.
        Frame();
        const FVector2D Pivot = Pinhole(FVector(0, 0, 100));
        // The press fixes the reference distance of 2 pixels; the moves below are measured against
        // it, so 10 pixels give 10 / 2 = 5.
        Press(Pivot + FVector2D(2, 0));
        ASSERT_TRUE(Gizmo->IsGizmoInteracting());
        // The tolerance grows with the distance, from 4e-6 at 4 pixels to 2e-5 at 20, because the
        // expected scale grows too.
        for (const double Pixels : {4.0, 10.0, 20.0})
        {
            MoveMouse(Pivot + FVector2D(Pixels, 0));
            // The drag plane faces the camera through the pivot, so pixel distances keep their ratio.
            EXPECT_TRUE(Model->GetActorScale3D().Equals(FVector(Pixels / 2), 1e-6 * Pixels))
                << Pixels << " px: " << Model->GetActorScale3D().ToString();
        }
        // The drag is ended and the selection cleared before the model is destroyed, so the next
        // case starts with no target and no drag.
        Release(Pivot + FVector2D(20, 0));
        Pawn->ClearRuntimeGizmoSelection();
        Model->Destroy();
        Frame();
    }
}

TEST_F(FDragWorld, MovingTheLeadOfAGroupLandsItOnTheLocation)
{
    AQMStaticMeshActor* A = AddModel(FVector(-25), FVector(25), FVector(0, 5000, 0));
    AQMStaticMeshActor* B = AddModel(FVector(-25), FVector(25), FVector(100, 5000, 0));
    ASSERT_TRUE(Pawn->ShowRuntimeGizmoForActors({A, B}));
    // The first actor of the list leads the group.
    ASSERT_EQ(Pawn->GetRuntimeGizmoTarget(), A);
    // A travels by (10, 30, 25), and B must take the same offset: (100, 5000, 0) becomes (110,
    // 5030, 25), which keeps the gap of 100 in X.
    ASSERT_TRUE(Pawn->MoveSelectedRuntimeGizmoActorToLocation(A, FVector(10, 5030, 25)));
    EXPECT_TRUE(A->GetActorLocation().Equals(FVector(10, 5030, 25), 1e-6))
        << A->GetActorLocation().ToString();
    EXPECT_TRUE(B->GetActorLocation().Equals(FVector(110, 5030, 25), 1e-6))
        << B->GetActorLocation().ToString();
    EXPECT_EQ(Pawn->GetRuntimeGizmoTargets().size(), 2u);

    // Alone, the actor lands on the location too, and a second move of it is relative to where it is.
    Pawn->ClearRuntimeGizmoSelection();
    // The selection was just cleared, so the call must also work for an actor that was not
    // selected beforehand.
    ASSERT_TRUE(Pawn->MoveSelectedRuntimeGizmoActorToLocation(B, FVector(-300, 0, 0)));
    ASSERT_TRUE(Pawn->MoveSelectedRuntimeGizmoActorToLocation(B, FVector(-200, 0, 0)));
    EXPECT_TRUE(B->GetActorLocation().Equals(FVector(-200, 0, 0), 1e-6)) << B->GetActorLocation().ToString();
    // A stays where the group move left it; the cleared group no longer follows B.
    EXPECT_TRUE(A->GetActorLocation().Equals(FVector(10, 5030, 25), 1e-6));
}

TEST_F(FDragWorld, APressAndReleaseInOneFrameSelects)
{
    PlaceCamera(FVector(-1000, 0, 0), FRotator(0, 0, 0));
    ASSERT_TRUE(Gizmo->SetTransformModeByIndex(0));
    AQMStaticMeshActor* Model = AddModel(FVector(-50), FVector(50), FVector(0, -200, 0));
    AQMStaticMeshActor* Other = AddModel(FVector(-50), FVector(50), FVector(0, 200, 0));
    Frame();
    // Unlike Click, which runs a frame after the press and another after the release, this queues
    // both before a single frame.
    const auto Tap = [this](const FVector2D& Pixel)
    {
        App().OnMouseMove(Pixel);
        App().OnMouseDown(EKeys::LeftMouseButton, Pixel);
        App().OnMouseUp(EKeys::LeftMouseButton, Pixel);
        Frame();
    };
    Tap(Pinhole(FVector(0, -200, 0)));
    EXPECT_EQ(Pawn->GetRuntimeGizmoTarget(), Model);
    // A tap on the selection's own gizmo centre starts no drag that would never see its release.
    Tap(Pinhole(FVector(0, -200, 0)));
    EXPECT_FALSE(Gizmo->IsGizmoInteracting());
    // The tap on the other model must move the selection there, which a drag left over from the
    // tap before would prevent.
    Tap(Pinhole(FVector(0, 200, 0)));
    EXPECT_EQ(Pawn->GetRuntimeGizmoTarget(), Other);
    EXPECT_FALSE(Gizmo->IsGizmoInteracting());
}
