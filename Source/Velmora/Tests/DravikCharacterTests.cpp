// The user's pawn through the real chain: synthetic input of the user-interface framework, the
// viewport client, the controller, the pawn, the gizmo and collision queries, on scenes of imported
// models and walls. Screen positions come from a pinhole camera computed here.
#include "PawnTestWorld.h"

#include "BaseGizmos/TransformProxy.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/LocalPlayer.h"
#include "Engine/StaticMeshActor.h"
#include "SceneView.h"
#include "Engine/PostProcessVolume.h"
#include "GameFramework/SpringArmComponent.h"
#include "HAL/IConsoleManager.h"
#include "Logging/LogCapture.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "String/Printf.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;

namespace
{
FString Names(const std::vector<AActor*>& Actors)
{
    FString Text;
    for (const AActor* Actor : Actors)
    {
        Text += (Text.empty() ? "" : ",") + (Actor ? Actor->GetName() : FString("null"));
    }
    return Text;
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Movement and camera

TEST_F(FPawnWorld, HeadingsOfTheMovementKeysFollowTheViewYaw)
{
    constexpr double Yaw = 30.0;
    Controller->SetControlRotation(FRotator(0, Yaw, 0));
    struct FCase
    {
        const char* Forward;
        const char* Right;
        double Heading; // < 0: no movement
    };
    const FCase Cases[] = {
        {nullptr, nullptr, -1}, {"W", nullptr, 0}, {"S", nullptr, 180}, {nullptr, "D", 90}, {nullptr, "A", 270},
        {"W", "D", 45},         {"W", "A", 315},   {"S", "D", 135},     {"S", "A", 225},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Printf("%s %s", Case.Forward ? Case.Forward : "-", Case.Right ? Case.Right : "-"));
        for (const char* Name : {Case.Forward, Case.Right})
        {
            if (Name)
            {
                Key(FKey(Name), IE_Pressed);
            }
        }
        Frame();
        const FVector Direction = Pawn->MovementComponent->ComputeMoveDirection();
        if (Case.Heading < 0)
        {
            EXPECT_EQ(Direction, FVector::ZeroVector);
        }
        else
        {
            const double Angle = (Case.Heading + Yaw) * std::acos(-1.0) / 180.0;
            EXPECT_NEAR(Direction.X, std::cos(Angle), 1e-6);
            EXPECT_NEAR(Direction.Y, std::sin(Angle), 1e-6);
            EXPECT_EQ(Direction.Z, 0.0);
        }
        for (const char* Name : {Case.Forward, Case.Right})
        {
            if (Name)
            {
                Key(FKey(Name), IE_Released);
            }
        }
        Frame();
    }
}

TEST_F(FPawnWorld, PitchTiltsForwardFlightAndTheSpeedFollowsTheRate)
{
    Controller->SetControlRotation(FRotator(-30, 0, 0));
    Pawn->MovementComponent->ForwardInput = 1.0f;
    FVector Direction = Pawn->MovementComponent->ComputeMoveDirection();
    EXPECT_NEAR(Direction.X, 1.0, 1e-6);
    EXPECT_NEAR(Direction.Z, -0.5, 1e-6) << "looking down descends; the vector keeps its full horizontal length";
    Pawn->MovementComponent->ForwardInput = -1.0f;
    EXPECT_NEAR(Pawn->MovementComponent->ComputeMoveDirection().Z, 0.5, 1e-6);
    Pawn->MovementComponent->ForwardInput = 0.0f;

    struct FCase
    {
        float Rate;
        double Expected; // units in one second
    };
    for (const FCase& Case : {FCase{4, 600}, FCase{8, 1200}, FCase{0, 0}})
    {
        SCOPED_TRACE(Case.Rate);
        Controller->SetControlRotation(FRotator(0, 0, 0));
        Pawn->SetActorLocation(FVector(0, 0, 0));
        Pawn->SetMoveRate(Case.Rate);
        Key(FKey("E"), IE_Pressed);
        for (int32 Step = 0; Step < 10; ++Step)
        {
            Frame(0.1f);
        }
        Key(FKey("E"), IE_Released);
        Frame(0.0f);
        // The controller hands the axis over before the pawn moves, so all ten frames move.
        EXPECT_NEAR(Pawn->GetActorLocation().Z, Case.Expected, 1e-3);
    }
    // A rate a script made non-finite moves nothing instead of turning the place into NaN.
    Pawn->SetMoveRate(std::nanf(""));
    Pawn->MovementComponent->UpInput = 1.0f;
    Frame(0.1f);
    EXPECT_FALSE(Pawn->GetActorLocation().ContainsNaN());
}

TEST_F(FPawnWorld, MovementKeysDoNothingWhileDraggingOrSettingAMaterial)
{
    Key(FKey("W"), IE_Pressed);
    Pawn->SetRuntimeGizmoIsDragging(true);
    Frame();
    EXPECT_EQ(Pawn->MovementComponent->ForwardInput, 0.0f);
    Pawn->SetRuntimeGizmoIsDragging(false);
    Instance->SetIsSettingMaterial(true);
    Frame();
    EXPECT_EQ(Pawn->MovementComponent->ForwardInput, 0.0f);
    Instance->SetIsSettingMaterial(false);
    Frame();
    EXPECT_EQ(Pawn->MovementComponent->ForwardInput, 1.0f);
}

TEST_F(FPawnWorld, DiagonalIntoAWallSlidesAlongIt)
{
    AddWall(FVector(200, -2000, -500), FVector(220, 2000, 500));
    Pawn->SetMoveRate(4);
    Key(FKey("W"), IE_Pressed);
    Key(FKey("A"), IE_Pressed);
    Frame(0.1f);
    for (int32 Step = 0; Step < 10; ++Step)
    {
        Frame(0.1f);
    }
    const FVector Location = Pawn->GetActorLocation();
    EXPECT_NEAR(Location.X, 200 - 30 - UPawnMovementComponent::ContactOffset, 0.2) << Location.ToString();
    // Heading 315: the left part keeps moving at 600 x sin 45 per second for all eleven frames.
    EXPECT_NEAR(Location.Y, -600 * std::sqrt(0.5) * 1.1, 0.5) << Location.ToString();
}

TEST_F(FPawnWorld, MouseLookTurnsTheViewAndWarpsTheCursorBack)
{
    MoveMouse(FVector2D(100, 100));
    Controller->bShowMouseCursor = false;
    Frame();
    EXPECT_TRUE(Pawn->MovementComponent->bMouseLocked);
    EXPECT_EQ(Pawn->MovementComponent->LockedMousePosition, FVector2D(100, 100));
    App().OnMouseMove(FVector2D(150, 120));
    Frame();
    EXPECT_EQ(App().GetCursorPos(), FVector2D(100, 100)) << "the cursor stays where it was hidden";
    Frame();
    EXPECT_NEAR(Controller->GetControlRotation().Yaw, 5.0 * 2.5, 1e-4) << "right turns right";
    EXPECT_NEAR(Controller->GetControlRotation().Pitch, -2.0 * 2.5, 1e-4) << "down looks down";

    Pawn->MovementComponent->IsLockMouseY = true;
    App().OnMouseMove(FVector2D(100, 160));
    Frame();
    Frame();
    EXPECT_NEAR(Controller->GetControlRotation().Pitch, -5.0, 1e-4);
    Controller->bShowMouseCursor = true;
    Frame();
    EXPECT_FALSE(Pawn->MovementComponent->bMouseLocked);
}

TEST_F(FPawnWorld, FieldOfViewAndViewModel)
{
    Pawn->SetActorFOV(60.0f);
    EXPECT_EQ(Pawn->GetActorFOV(), 60.0f);
    Pawn->SetActorFOV(-5.0f);
    EXPECT_EQ(Pawn->GetActorFOV(), -5.0f) << "stored as given";
    FSceneView View;
    ASSERT_TRUE(Controller->GetLocalPlayer()->CalcSceneView(View));
    EXPECT_NEAR(View.ProjectionMatrix.M[0][0], 1.0, 1e-12) << "a view with no perspective uses 90 degrees";

    Controller->SetControlRotation(FRotator(-20, 45, 0));
    Pawn->SetViewModel(1);
    EXPECT_TRUE(Pawn->GetCameraComponent()->GetComponentLocation().Equals(-FRotator(-20, 45, 0).Vector() * 1000.0,
                                                                           1e-6));
    Pawn->SetViewModel(0);
    EXPECT_TRUE(Pawn->GetCameraComponent()->GetComponentLocation().Equals(FVector::ZeroVector, 1e-9));
}

// ---------------------------------------------------------------------------------------------------
// Depth of field

TEST_F(FPawnWorld, FocalDistanceFollowsTheFocusPointFromThePawn)
{
    UMaterial* Blur = NewObject<UMaterial>(nullptr, "m_BLUR");
    UMaterialInstanceDynamic* Child = UMaterialInstanceDynamic::Create(Blur, nullptr);
    APostProcessVolume* Volume = World->SpawnActor<APostProcessVolume>();
    UMaterial* Other = NewObject<UMaterial>(nullptr, "M_Other");
    Volume->Settings.WeightedBlendables.Array = {{0.5f, Other}, {0.7f, Child}};
    Pawn->SetDOFBlur(0.8f);
    Frame();
    UMaterialInstanceDynamic* Mid = Pawn->GetDOFMID();
    ASSERT_NE(Mid, nullptr) << "an instance whose parent chain ends in M_Blur (any case) counts";
    EXPECT_EQ(Volume->Settings.WeightedBlendables.Array[1].Object, Mid);
    EXPECT_EQ(Volume->Settings.WeightedBlendables.Array[1].Weight, 0.7f);
    EXPECT_EQ(Volume->Settings.WeightedBlendables.Array[0].Object, Other);
    EXPECT_EQ(Mid->K2_GetScalarParameterValue("Instensity"), 0.8f) << "a value set before the instance";

    Pawn->SetActorLocation(FVector(100, 0, 0));
    Pawn->DOFLoc = FVector(600, 0, 0);
    struct FCase
    {
        bool bSetDOF;
        uint8 ViewModel;
        float Expected;
    };
    for (const FCase& Case : {FCase{false, 0, 0.0f}, FCase{true, 0, 500.0f}, FCase{true, 1, 500.0f}})
    {
        Pawn->bSetDOF = Case.bSetDOF;
        Pawn->SetViewModel(Case.ViewModel);
        Frame();
        EXPECT_FLOAT_EQ(Mid->K2_GetScalarParameterValue("FocalDistance"), Case.Expected);
    }
    Pawn->PushDOFFocalDistanceForCamera(FVector(600, 0, 300));
    EXPECT_FLOAT_EQ(Mid->K2_GetScalarParameterValue("FocalDistance"), 300.0f);
    Frame();
    EXPECT_FLOAT_EQ(Mid->K2_GetScalarParameterValue("FocalDistance"), 500.0f) << "the tick measures from the pawn";

    Pawn->InitDOFMID(Volume);
    EXPECT_EQ(Pawn->GetDOFMID(), Mid) << "the same volume again does nothing";
    Pawn->InitDOFMID(nullptr);
    EXPECT_EQ(Pawn->GetDOFMID(), Mid);
}

// ---------------------------------------------------------------------------------------------------
// Selection

struct FSelectionWorld : public FPawnWorld
{
    AQMStaticMeshActor* Left = nullptr;
    AQMStaticMeshActor* Right = nullptr;
    std::vector<FString> Reports;

    void SetUp() override
    {
        FPawnWorld::SetUp();
        // Arrows only: the combined gizmo's rotation sphere would catch clicks all around a selection.
        ASSERT_TRUE(Gizmo->SetTransformModeByIndex(0));
        PlaceCamera(FVector(-1000, 0, 0), FRotator(0, 0, 0));
        // Apart in both screen directions, so that neither lies on the other's gizmo handles.
        Left = AddModel(FVector(-100), FVector(100), FVector(0, -250, -200));
        Right = AddModel(FVector(-100), FVector(100), FVector(0, 250, 200));
        Pawn->OnRuntimeGizmoSelectionChanged.AddLambda([this](const std::vector<AActor*>& Selected)
                                                       { Reports.push_back(Names(Selected)); });
        Frame();
    }
    // The model's centre on screen.
    FVector2D At(const AActor* Actor) { return Pinhole(Actor->GetActorLocation()); }
    // An empty patch of the view.
    FVector2D Empty() { return FVector2D(5.0, Height - 5.0); }
};

TEST_F(FSelectionWorld, ClicksAtProjectedPixelsSelectAndEscapeClears)
{
    Click(At(Left));
    EXPECT_EQ(Names(Pawn->GetRuntimeGizmoTargets()), Left->GetName());
    EXPECT_TRUE(Pawn->IsRuntimeGizmoShown());
    EXPECT_TRUE(Gizmo->HasTargets());
    Click(At(Left));
    Click(At(Right));
    Click(Empty());
    Click(Empty());
    EXPECT_THAT(Reports, ElementsAre(Left->GetName(), Right->GetName(), ""))
        << "notifications only when the selection changes";
    Click(At(Right));
    EXPECT_TRUE(Key(EKeys::Escape, IE_Pressed));
    EXPECT_TRUE(Pawn->GetRuntimeGizmoTargets().empty());
    EXPECT_EQ(Reports.back(), "");
}

TEST_F(FSelectionWorld, SelectableTagsAndSuppression)
{
    struct FCase
    {
        const char* Tag;
        bool bSelectable;
    };
    const FCase Cases[] = {{nullptr, true}, {"GizmoSelectable: TRUE ", true}, {"gizmoselectable:1", true},
                           {"GizmoSelectable:yes", false}, {"GizmoSelectable:false", false}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Tag ? Case.Tag : "no tag");
        Left->Tags.clear();
        if (Case.Tag)
        {
            Left->Tags.push_back(Case.Tag);
        }
        Left->Tags.push_back("GizmoSelectable:false");
        if (!Case.Tag)
        {
            Left->Tags.clear();
        }
        EXPECT_EQ(Pawn->GetIsRuntimeGizmoSelectable(Left), Case.bSelectable);
        Click(At(Left));
        EXPECT_EQ(Pawn->GetRuntimeGizmoTarget() == Left, Case.bSelectable);
        Click(Empty());
    }
    EXPECT_FALSE(Pawn->GetIsRuntimeGizmoSelectable(Pawn));
    EXPECT_FALSE(Pawn->GetIsRuntimeGizmoSelectable(nullptr));
    EXPECT_FALSE(Pawn->SelectRuntimeGizmoActor(nullptr));

    Left->Tags.clear();
    Pawn->SuppressNextRuntimeGizmoSelection();
    Click(At(Left));
    EXPECT_EQ(Pawn->GetRuntimeGizmoTarget(), nullptr) << "the suppressed press does nothing";
    Click(At(Left));
    EXPECT_EQ(Pawn->GetRuntimeGizmoTarget(), Left);

    Instance->SetIsSettingMaterial(true);
    Click(At(Right));
    EXPECT_EQ(Pawn->GetRuntimeGizmoTarget(), Left) << "no selection while a material is being set";
    Instance->SetIsSettingMaterial(false);
    Pawn->bBlockInput = true;
    Click(At(Right));
    EXPECT_EQ(Pawn->GetRuntimeGizmoTarget(), Left);
    Pawn->bBlockInput = false;
    Instance->DisableEditorMode();
    Frame();
    EXPECT_TRUE(Pawn->GetRuntimeGizmoTargets().empty()) << "without editor mode nothing stays selected";
}

TEST_F(FSelectionWorld, SearchTypesGroupByRoomAndCabinet)
{
    // Plain mesh actors group; imported models are always alone.
    const auto AddPlain = [this](const FVector& Location, std::vector<FString> Tags)
    {
        AStaticMeshActor* Actor = World->SpawnActor<AStaticMeshActor>();
        Actor->GetStaticMeshComponent()->SetStaticMesh(
            TestSupport::MakeTriangleStaticMesh({FVector3f(-30, -30, -30), FVector3f(30, -30, -30),
                                                 FVector3f(30, 30, 30), FVector3f(-30, 30, 30)},
                                                {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2}));
        Actor->SetActorLocation(Location);
        Actor->Tags = std::move(Tags);
        return Actor;
    };
    // Rows and columns apart from each other's gizmo arrows.
    AStaticMeshActor* A = AddPlain(FVector(0, -60, 0), {"RoomName:Kitchen", "CabinetName:C1"});
    AStaticMeshActor* B = AddPlain(FVector(0, 60, 0), {"RoomName:Kitchen", "CabinetName:C1"});
    AStaticMeshActor* C = AddPlain(FVector(0, 0, -400), {"RoomName:Kitchen", "CabinetName:C2"});
    AStaticMeshActor* D = AddPlain(FVector(0, 400, -400), {"RoomName:kitchen"});
    Left->Tags = {"RoomName:Kitchen"};
    Frame();
    struct FCase
    {
        int32 SearchType;
        AActor* Clicked;
        std::vector<AActor*> Expected;
    };
    const FCase Cases[] = {
        {0, A, {A, B, C, Left}}, {1, A, {A, B}}, {2, A, {A}}, {0, Left, {Left}}, {1, D, {}}, {0, D, {D}},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Printf("type %d, %s", Case.SearchType, Case.Clicked->GetName()));
        Pawn->SetSearchType(Case.SearchType);
        Click(Pinhole(Case.Clicked->GetActorLocation()));
        std::vector<AActor*> Selected = Pawn->GetRuntimeGizmoTargets();
        std::vector<AActor*> Expected = Case.Expected;
        std::sort(Selected.begin(), Selected.end());
        std::sort(Expected.begin(), Expected.end());
        EXPECT_EQ(Names(Selected), Names(Expected));
    }
    // Control-click adds and removes groups; "Board" cannot be toggled; empty space keeps them. The
    // model goes to a corner, away from the group gizmo's plane handles.
    Right->SetActorLocation(FVector(0, 600, 600));
    Pawn->SetSearchType(1);
    Click(Pinhole(A->GetActorLocation()));
    Key(FKey("LeftControl"), IE_Pressed);
    Click(At(Right));
    EXPECT_EQ(Pawn->GetRuntimeGizmoTargets().size(), 3u);
    Right->Tags.push_back("Board");
    Click(At(Right));
    EXPECT_EQ(Pawn->GetRuntimeGizmoTargets().size(), 3u) << "a board is not toggled";
    Click(Empty());
    EXPECT_EQ(Pawn->GetRuntimeGizmoTargets().size(), 3u) << "control-click on empty space keeps the selection";
    Click(Pinhole(B->GetActorLocation()));
    EXPECT_EQ(Names(Pawn->GetRuntimeGizmoTargets()), Right->GetName()) << "the group goes together";
    Right->Tags.clear();
    Reports.clear();
    // The gizmo now sits on the model's pivot and would take a click there; the light icons toggle
    // the same way.
    EXPECT_TRUE(Pawn->ToggleRuntimeGizmoSelection(Right));
    EXPECT_TRUE(Pawn->GetRuntimeGizmoTargets().empty());
    EXPECT_THAT(Reports, ElementsAre(""));
    Key(FKey("LeftControl"), IE_Released);
}

TEST_F(FSelectionWorld, ShowingAGroupSelectsEachOnceAndKeepsItOnFailure)
{
    EXPECT_TRUE(Pawn->ShowRuntimeGizmoForActors({Left, Right, Left}));
    EXPECT_EQ(Names(Pawn->GetRuntimeGizmoTargets()), Names({Left, Right}));
    EXPECT_NE(Pawn->MultiSelectionBoxActor, nullptr);
    Right->Tags = {"GizmoSelectable:false"};
    EXPECT_FALSE(Pawn->ShowRuntimeGizmoForActors({Right}));
    EXPECT_EQ(Pawn->GetRuntimeGizmoTargets().size(), 1u) << "the unselectable member drops out";
    EXPECT_TRUE(Pawn->SelectRuntimeGizmoActor(Left));
    EXPECT_TRUE(Left->GetStaticMeshComponent()->bRenderCustomDepth);
    Pawn->ClearRuntimeGizmoSelection();
    EXPECT_EQ(Pawn->MultiSelectionBoxActor, nullptr);
    EXPECT_TRUE(Pawn->SelectRuntimeGizmoActor(Left));
    Pawn->SetSearchType(0);
    EXPECT_TRUE(Pawn->GetRuntimeGizmoTargets().empty()) << "a new search type clears first";
    EXPECT_FALSE(Left->GetStaticMeshComponent()->bRenderCustomDepth);

    // A light alone puts a translating gizmo into world axes.
    Left->Tags = {"PointLight"};
    ASSERT_TRUE(Gizmo->SetTransformModeByIndex(0));
    Gizmo->SetTargetPivotMode(1);
    EXPECT_TRUE(Pawn->SelectRuntimeGizmoActor(Left));
    EXPECT_EQ(Gizmo->GetTargetPivotMode(), 0);
}
