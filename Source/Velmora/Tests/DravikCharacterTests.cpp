// The user's pawn through the real chain: synthetic input of the user-interface framework, the
// viewport client, the controller, the pawn, the gizmo and collision queries, on scenes of imported
// models and walls. Screen positions come from a pinhole camera computed here.
#include "PawnTestWorld.h"

#include "BaseGizmos/TransformProxy.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/LocalPlayer.h"
#include "Engine/PostProcessVolume.h"
#include "Engine/StaticMeshActor.h"
#include "GameFramework/SpringArmComponent.h"
#include "HAL/IConsoleManager.h"
#include "Logging/LogCapture.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "SceneView.h"
#include "String/Printf.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;

namespace
{
// Joins the names with commas in the order given, so comparing two results also compares the
// order. No actors give an empty string, which the tests below read as "nothing selected"; a null
// entry reads "null" and does not crash the test.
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
    // A yaw other than zero separates headings relative to the view from headings in the world: W
    // has to give 30 degrees here and D has to give 120.
    constexpr double Yaw = 30.0;
    Controller->SetControlRotation(FRotator(0, Yaw, 0));
    struct FCase
    {
        const char* Forward;
        const char* Right;
        double Heading; // < 0: no movement
    };
    // Headings count from the view's forward direction towards its right, so A is 270, not -90.
    // This leaves negative values free to mark the case without movement.
    const FCase Cases[] = {
        {nullptr, nullptr, -1}, {"W", nullptr, 0},   {"S", nullptr, 180},
        {nullptr, "D", 90},     {nullptr, "A", 270}, {"W", "D", 45},
        {"W", "A", 315},        {"S", "D", 135},     {"S", "A", 225},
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
        // The keys reach the movement component during the frame, so the direction can be read
        // only after it.
        Frame();
        const FVector Direction = Pawn->MovementComponent->ComputeMoveDirection();
        if (Case.Heading < 0)
        {
            EXPECT_EQ(Direction, FVector::ZeroVector);
        }
        else
        {
            // Turns the world heading into radians, with acos(-1) as pi. S and A give 225 + 30 =
            // 255 degrees. The expected vector has length 1 for two keys as well as for one, so
            // diagonals are not faster.
            const double Angle = (Case.Heading + Yaw) * std::acos(-1.0) / 180.0;
            EXPECT_NEAR(Direction.X, std::cos(Angle), 1e-6);
            EXPECT_NEAR(Direction.Y, std::sin(Angle), 1e-6);
            EXPECT_EQ(Direction.Z, 0.0);
        }
        // Lets go of the same keys and runs a frame, or they would still be held in the next case
        // and mix into its heading.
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
    // The view direction at pitch -30 has a horizontal part of cos 30 = 0.866 and a height of
    // -0.5. The component stretches the horizontal part to 1 and leaves the height alone, so the
    // result is about 1.118 long.
    FVector Direction = Pawn->MovementComponent->ComputeMoveDirection();
    EXPECT_NEAR(Direction.X, 1.0, 1e-6);
    EXPECT_NEAR(Direction.Z, -0.5, 1e-6)
        << "looking down descends; the vector keeps its full horizontal length";
    Pawn->MovementComponent->ForwardInput = -1.0f;
    EXPECT_NEAR(Pawn->MovementComponent->ComputeMoveDirection().Z, 0.5, 1e-6);
    Pawn->MovementComponent->ForwardInput = 0.0f;

    struct FCase
    {
        float Rate;
        double Expected; // units in one second
    };
    // A rate of 4 gives 600 units a second and 8 gives 1200, so one step of the rate is worth 150
    // units a second; 0 stands still.
    for (const FCase& Case : {FCase{4, 600}, FCase{8, 1200}, FCase{0, 0}})
    {
        SCOPED_TRACE(Case.Rate);
        Controller->SetControlRotation(FRotator(0, 0, 0));
        Pawn->SetActorLocation(FVector(0, 0, 0));
        Pawn->SetMoveRate(Case.Rate);
        Key(FKey("E"), IE_Pressed);
        // Ten frames of 0.1 make up the one second that the expected distances refer to.
        for (int32 Step = 0; Step < 10; ++Step)
        {
            Frame(0.1f);
        }
        Key(FKey("E"), IE_Released);
        // A frame of no length delivers the key's release without adding any distance to the
        // measured flight.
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

// W is pressed once and stays held to the end. The drag and the material setting are tried one at
// a time, and each forces the input to 0 while it lasts; when both are off, the held key counts
// again without a new press.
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
    // The near face is at X = 200, across the pawn's way. The wall reaches 2000 to either side,
    // far more than the slide covers, so the pawn cannot slip past its end.
    AddWall(FVector(200, -2000, -500), FVector(220, 2000, 500));
    Pawn->SetMoveRate(4);
    // Forward and left together make a heading of 315, half into the wall and half along it.
    // Unobstructed, the pawn would cover about 467 units on both axes in the 1.1 seconds.
    Key(FKey("W"), IE_Pressed);
    Key(FKey("A"), IE_Pressed);
    Frame(0.1f);
    for (int32 Step = 0; Step < 10; ++Step)
    {
        Frame(0.1f);
    }
    const FVector Location = Pawn->GetActorLocation();
    // Forward motion ends 30 units plus the contact offset before the face. The tolerance of 0.2
    // leaves room for the sweep's rounding, not for a pawn that has entered the wall.
    EXPECT_NEAR(Location.X, 200 - 30 - UPawnMovementComponent::ContactOffset, 0.2) << Location.ToString();
    // Heading 315: the left part keeps moving at 600 x sin 45 per second for all eleven frames.
    EXPECT_NEAR(Location.Y, -600 * std::sqrt(0.5) * 1.1, 0.5) << Location.ToString();
}

TEST_F(FPawnWorld, MouseLookTurnsTheViewAndWarpsTheCursorBack)
{
    // The cursor has to be in place before it is hidden, because the position at that moment
    // becomes the locked one to which later frames return it.
    MoveMouse(FVector2D(100, 100));
    Controller->bShowMouseCursor = false;
    Frame();
    EXPECT_TRUE(Pawn->MovementComponent->bMouseLocked);
    EXPECT_EQ(Pawn->MovementComponent->LockedMousePosition, FVector2D(100, 100));
    // Moves 50 pixels right and 20 down. The expected angles take a tenth of each, 5 and 2, times
    // 2.5: a yaw of 12.5 and a pitch of -5.
    App().OnMouseMove(FVector2D(150, 120));
    Frame();
    EXPECT_EQ(App().GetCursorPos(), FVector2D(100, 100)) << "the cursor stays where it was hidden";
    // The turn is checked after a second frame, when the cursor is already back; the way back must
    // not count as a mouse movement of its own and undo the turn.
    Frame();
    EXPECT_NEAR(Controller->GetControlRotation().Yaw, 5.0 * 2.5, 1e-4) << "right turns right";
    EXPECT_NEAR(Controller->GetControlRotation().Pitch, -2.0 * 2.5, 1e-4) << "down looks down";

    // With the vertical axis locked, 60 pixels down leave the pitch at the -5 reached before.
    // Without the lock they would take it another 15 degrees down.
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
    // The getter returns the negative angle unchanged, and the replacement happens later, when the
    // view is calculated. The first matrix element is then 1 / tan(45 degrees) = 1, which stands
    // for 90 degrees across.
    Pawn->SetActorFOV(-5.0f);
    EXPECT_EQ(Pawn->GetActorFOV(), -5.0f) << "stored as given";
    FSceneView View;
    ASSERT_TRUE(Controller->GetLocalPlayer()->CalcSceneView(View));
    EXPECT_NEAR(View.ProjectionMatrix.M[0][0], 1.0, 1e-12) << "a view with no perspective uses 90 degrees";

    // The pawn is at the origin, so the camera's place is the offset itself: view model 1 puts it
    // 1000 units behind along the view direction, and 0 puts it back on the pawn.
    Controller->SetControlRotation(FRotator(-20, 45, 0));
    Pawn->SetViewModel(1);
    EXPECT_TRUE(Pawn->GetCameraComponent()->GetComponentLocation().Equals(
        -FRotator(-20, 45, 0).Vector() * 1000.0, 1e-6));
    Pawn->SetViewModel(0);
    EXPECT_TRUE(Pawn->GetCameraComponent()->GetComponentLocation().Equals(FVector::ZeroVector, 1e-9));
}

// ---------------------------------------------------------------------------------------------------
// Depth of field

TEST_F(FPawnWorld, FocalDistanceFollowsTheFocusPointFromThePawn)
{
    // The base material's name differs in case from M_Blur, and the volume holds a dynamic child
    // of it instead of the material itself. Finding it therefore takes a walk up the parents and a
    // comparison that ignores case.
    UMaterial* Blur = NewObject<UMaterial>(nullptr, "m_BLUR");
    UMaterialInstanceDynamic* Child = UMaterialInstanceDynamic::Create(Blur, nullptr);
    APostProcessVolume* Volume = World->SpawnActor<APostProcessVolume>();
    UMaterial* Other = NewObject<UMaterial>(nullptr, "M_Other");
    // The unrelated material comes first, so the search has to pass over it. The two weights
    // differ, which shows below that the replaced entry keeps its own 0.7.
    Volume->Settings.WeightedBlendables.Array = {{0.5f, Other}, {0.7f, Child}};
    // Set while no instance exists yet: the pawn has to remember the value and hand it over when
    // the frame makes the instance.
    Pawn->SetDOFBlur(0.8f);
    Frame();
    UMaterialInstanceDynamic* Mid = Pawn->GetDOFMID();
    ASSERT_NE(Mid, nullptr) << "an instance whose parent chain ends in M_Blur (any case) counts";
    EXPECT_EQ(Volume->Settings.WeightedBlendables.Array[1].Object, Mid);
    EXPECT_EQ(Volume->Settings.WeightedBlendables.Array[1].Weight, 0.7f);
    EXPECT_EQ(Volume->Settings.WeightedBlendables.Array[0].Object, Other);
    EXPECT_EQ(Mid->K2_GetScalarParameterValue("Instensity"), 0.8f) << "a value set before the instance";

    // The pawn at X = 100 and the focus point at X = 600 are 500 apart, the distance expected
    // below.
    Pawn->SetActorLocation(FVector(100, 0, 0));
    Pawn->DOFLoc = FVector(600, 0, 0);
    struct FCase
    {
        bool bSetDOF;
        uint8 ViewModel;
        float Expected;
    };
    // Without the depth-of-field flag the distance is 0. The last case moves the camera 1000 units
    // behind the pawn and still expects 500, so the camera's place has no part in the tick's
    // measurement.
    for (const FCase& Case : {FCase{false, 0, 0.0f}, FCase{true, 0, 500.0f}, FCase{true, 1, 500.0f}})
    {
        Pawn->bSetDOF = Case.bSetDOF;
        Pawn->SetViewModel(Case.ViewModel);
        Frame();
        EXPECT_FLOAT_EQ(Mid->K2_GetScalarParameterValue("FocalDistance"), Case.Expected);
    }
    // The argument is a camera position, 300 above the focus point at (600, 0, 0), hence the 300.
    // The value lasts until the next frame, when the tick writes its own 500 over it.
    Pawn->PushDOFFocalDistanceForCamera(FVector(600, 0, 300));
    EXPECT_FLOAT_EQ(Mid->K2_GetScalarParameterValue("FocalDistance"), 300.0f);
    Frame();
    EXPECT_FLOAT_EQ(Mid->K2_GetScalarParameterValue("FocalDistance"), 500.0f)
        << "the tick measures from the pawn";

    // Neither a repeated volume nor a null one may replace or drop the instance: the volume's
    // blend list refers to it, and its parameters would be lost with it.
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
    // Holds one entry for each selection report, with the names joined by commas; an empty string
    // means that the selection was cleared.
    std::vector<FString> Reports;

    // The base set-up comes first because the gizmo, the pawn and the world used here come from
    // it. The listener is added after the models, and the closing frame lets the scene settle
    // before a test clicks.
    void SetUp() override
    {
        FPawnWorld::SetUp();
        // Arrows only: the combined gizmo's rotation sphere would catch clicks all around a selection.
        ASSERT_TRUE(Gizmo->SetTransformModeByIndex(0));
        // Looking along +X from 1000 units away, +Y is right and +Z is up on the screen. Left thus
        // appears at the lower left and Right at the upper right.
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

// Runs five clicks but expects three reports: the second click on Left and the second on empty
// space change nothing. Escape has to return true, meaning that the key was handled, and it
// reports the cleared selection like a click on empty space.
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
    // The value is compared without regard to case or surrounding spaces. "true" and "1" allow
    // selection; any other value tried here, even "yes", forbids it.
    const FCase Cases[] = {{nullptr, true},
                           {"GizmoSelectable: TRUE ", true},
                           {"gizmoselectable:1", true},
                           {"GizmoSelectable:yes", false},
                           {"GizmoSelectable:false", false}};
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Tag ? Case.Tag : "no tag");
        Left->Tags.clear();
        if (Case.Tag)
        {
            Left->Tags.push_back(Case.Tag);
        }
        // A contradicting tag goes last, so a selectable result proves that the first tag of this
        // kind decides. The case without a tag then removes it again, which leaves the list empty.
        Left->Tags.push_back("GizmoSelectable:false");
        if (!Case.Tag)
        {
            Left->Tags.clear();
        }
        EXPECT_EQ(Pawn->GetIsRuntimeGizmoSelectable(Left), Case.bSelectable);
        Click(At(Left));
        EXPECT_EQ(Pawn->GetRuntimeGizmoTarget() == Left, Case.bSelectable);
        // Clears the selection, so that a success in one case cannot pass for a success in the
        // next.
        Click(Empty());
    }
    EXPECT_FALSE(Pawn->GetIsRuntimeGizmoSelectable(Pawn));
    EXPECT_FALSE(Pawn->GetIsRuntimeGizmoSelectable(nullptr));
    EXPECT_FALSE(Pawn->SelectRuntimeGizmoActor(nullptr));

    Left->Tags.clear();
    // The suppression is used up by one press: the first click on Left is swallowed and the
    // second, at the same pixel, selects it.
    Pawn->SuppressNextRuntimeGizmoSelection();
    Click(At(Left));
    EXPECT_EQ(Pawn->GetRuntimeGizmoTarget(), nullptr) << "the suppressed press does nothing";
    Click(At(Left));
    EXPECT_EQ(Pawn->GetRuntimeGizmoTarget(), Left);

    Instance->SetIsSettingMaterial(true);
    Click(At(Right));
    EXPECT_EQ(Pawn->GetRuntimeGizmoTarget(), Left) << "no selection while a material is being set";
    Instance->SetIsSettingMaterial(false);
    // Blocked input ignores the click in the same way as material setting does: Left stays
    // selected, neither replaced by Right nor cleared.
    Pawn->bBlockInput = true;
    Click(At(Right));
    EXPECT_EQ(Pawn->GetRuntimeGizmoTarget(), Left);
    Pawn->bBlockInput = false;
    // The selection is checked after a frame has run, since the pawn may notice the changed mode
    // in its tick and not at the call.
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
        // Builds a tilted square from four corners. Its two triangles are listed in both windings,
        // so there is a face on either side of the sheet.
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
    // Type 0 takes everything in the same room, type 1 the same cabinet and type 2 the clicked
    // actor alone. Clicking A by room brings in Left, although Left, an imported model, selects
    // just itself when clicked. D's lower-case "kitchen" is a different room, and as D has no
    // cabinet, type 1 selects nothing for it.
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
        // Both lists are sorted by address because the order within a group is not under test,
        // while the joined names would otherwise depend on it.
        std::sort(Selected.begin(), Selected.end());
        std::sort(Expected.begin(), Expected.end());
        EXPECT_EQ(Names(Selected), Names(Expected));
    }
    // Control-click adds and removes groups; "Board" cannot be toggled; empty space keeps them. The
    // model goes to a corner, away from the group gizmo's plane handles.
    Right->SetActorLocation(FVector(0, 600, 600));
    // Type 1 makes the plain click select A and B together. With the control key held, the click
    // on Right then adds a third actor instead of replacing the two.
    Pawn->SetSearchType(1);
    Click(Pinhole(A->GetActorLocation()));
    Key(FKey("LeftControl"), IE_Pressed);
    Click(At(Right));
    EXPECT_EQ(Pawn->GetRuntimeGizmoTargets().size(), 3u);
    // The tag is added while Right is already selected, so the next control-click tests that a
    // board cannot be taken out of a selection.
    Right->Tags.push_back("Board");
    Click(At(Right));
    EXPECT_EQ(Pawn->GetRuntimeGizmoTargets().size(), 3u) << "a board is not toggled";
    Click(Empty());
    EXPECT_EQ(Pawn->GetRuntimeGizmoTargets().size(), 3u)
        << "control-click on empty space keeps the selection";
    // B was not the actor clicked to select the pair, yet taking it out removes A as well, and
    // Right is left alone.
    Click(Pinhole(B->GetActorLocation()));
    EXPECT_EQ(Names(Pawn->GetRuntimeGizmoTargets()), Right->GetName()) << "the group goes together";
    // Removes the "Board" tag so that it cannot stand in the way of the toggle, and empties the
    // reports so that the toggle's own is the one checked.
    Right->Tags.clear();
    Reports.clear();
    // The gizmo now sits on the model's pivot and would take a click there; the light icons toggle
    // the same way.
    EXPECT_TRUE(Pawn->ToggleRuntimeGizmoSelection(Right));
    // Taking out the last actor still counts as a successful toggle, and it is reported once as an
    // empty selection.
    EXPECT_TRUE(Pawn->GetRuntimeGizmoTargets().empty());
    EXPECT_THAT(Reports, ElementsAre(""));
    Key(FKey("LeftControl"), IE_Released);
}

TEST_F(FSelectionWorld, ShowingAGroupSelectsEachOnceAndKeepsItOnFailure)
{
    // Left is named twice but kept once, at its first position: the result reads Left, Right. A
    // group of several actors also gets a box actor of its own.
    EXPECT_TRUE(Pawn->ShowRuntimeGizmoForActors({Left, Right, Left}));
    EXPECT_EQ(Names(Pawn->GetRuntimeGizmoTargets()), Names({Left, Right}));
    EXPECT_NE(Pawn->MultiSelectionBoxActor, nullptr);
    // Right becomes unselectable while it is part of the group. Asking for Right alone fails and
    // does not replace the group, but Right itself falls out of it, so of the two Left remains.
    Right->Tags = {"GizmoSelectable:false"};
    EXPECT_FALSE(Pawn->ShowRuntimeGizmoForActors({Right}));
    EXPECT_EQ(Pawn->GetRuntimeGizmoTargets().size(), 1u) << "the unselectable member drops out";
    // Selecting a single actor turns on custom depth for its mesh. Clearing the selection through
    // a new search type has to turn it off again, as checked below.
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
    // Mode 1 is set before the selection, so the 0 read afterwards can come only from selecting
    // the light.
    Gizmo->SetTargetPivotMode(1);
    EXPECT_TRUE(Pawn->SelectRuntimeGizmoActor(Left));
    EXPECT_EQ(Gizmo->GetTargetPivotMode(), 0);
}

// ---------------------------------------------------------------------------------------------------
// Mirroring and align-to-floor

TEST_F(FPawnWorld, MirrorReflectsThroughTheBoundsCentreOrTheMedian)
{
    // A chair whose mesh sits off its origin: the mirror plane goes through the bounds centre.
    AQMStaticMeshActor* Chair = AddModel(FVector(20, -10, 0), FVector(60, 10, 40), FVector(100, 0, 0));
    EXPECT_FALSE(Pawn->MirrorRuntimeGizmoTarget(0)) << "nothing selected";
    ASSERT_TRUE(Pawn->SelectRuntimeGizmoActor(Chair));
    // Axes run from 0 to 2 for X, Y and Z. One value beyond either end is tried with the chair
    // selected, so the refusal is due to the axis and not to a missing target.
    EXPECT_FALSE(Pawn->MirrorRuntimeGizmoTarget(3));
    EXPECT_FALSE(Pawn->MirrorRuntimeGizmoTarget(-1));
    EXPECT_TRUE(Chair->GetActorLocation().Equals(FVector(100, 0, 0), 1e-9)) << "a bad axis changes nothing";
    std::vector<FString> Moves;
    Pawn->OnRuntimeGizmoEndMove.AddLambda([&](const std::vector<AActor*>& Moved)
                                          { Moves.push_back(Names(Moved)); });
    ASSERT_TRUE(Pawn->MirrorRuntimeGizmoTarget(0));
    // Bounds centre x = 140; the origin 100 goes to 180 and the mesh reaches back along -X.
    EXPECT_TRUE(Chair->GetActorLocation().Equals(FVector(180, 0, 0), 1e-6))
        << Chair->GetActorLocation().ToString();
    EXPECT_TRUE(Chair->GetActorScale3D().Equals(FVector(-1, 1, 1), 1e-9));
    // The bounds stay where they were. Before, they ran from 100 + 20 = 120 to 100 + 60 = 160; now
    // the mesh points the other way from 180, giving 180 - 60 = 120 and 180 - 20 = 160.
    const FBox Box = ADravikCharacter::ComputeActorSelectionBounds(Chair);
    EXPECT_NEAR(Box.Min.X, 120, 1e-6);
    EXPECT_NEAR(Box.Max.X, 160, 1e-6);
    // A mirror is reported like a finished move, and the refused calls before it added nothing to
    // the list.
    EXPECT_THAT(Moves, ElementsAre(Chair->GetName()));
    // Reflecting 180 through the same centre gives 2 x 140 - 180 = 100. This works only because
    // the bounds, and with them the plane, did not move the first time.
    ASSERT_TRUE(Pawn->MirrorRuntimeGizmoTarget(0));
    EXPECT_TRUE(Chair->GetActorLocation().Equals(FVector(100, 0, 0), 1e-6)) << "twice restores the placement";
    EXPECT_TRUE(Chair->GetActorScale3D().Equals(FVector(1, 1, 1), 1e-9));

    // Mirroring along Z turns an unscaled model upside down with a negative X scale.
    ASSERT_TRUE(Pawn->MirrorRuntimeGizmoTarget(2));
    // A half-turn about Y reverses X and Z, and the negative X scale takes back the reversal of X.
    // What remains is a reflection in Z, without a negative Z scale.
    EXPECT_TRUE(Chair->GetActorScale3D().Equals(FVector(-1, 1, 1), 1e-9));
    EXPECT_NEAR(Chair->GetActorUpVector().Z, -1.0, 1e-9);

    // Three models along Y reflect through the median of their centres (20), not the union's (35).
    AQMStaticMeshActor* A = AddModel(FVector(-10), FVector(10), FVector(0, -50, 300));
    AQMStaticMeshActor* B = AddModel(FVector(-10), FVector(10), FVector(0, 20, 300));
    AQMStaticMeshActor* C = AddModel(FVector(-10), FVector(10), FVector(0, 120, 300));
    ASSERT_TRUE(Pawn->ShowRuntimeGizmoForActors({A, B, C}));
    ASSERT_TRUE(Pawn->MirrorRuntimeGizmoTarget(1));
    // Every Y becomes 2 x 20 - Y: -50 goes to 90, 20 stays and 120 goes to -80. The union's centre
    // of 35 would have given 120, 50 and -50.
    EXPECT_NEAR(A->GetActorLocation().Y, 90, 1e-6);
    EXPECT_NEAR(B->GetActorLocation().Y, 20, 1e-6);
    EXPECT_NEAR(C->GetActorLocation().Y, -80, 1e-6);
    EXPECT_EQ(Pawn->GetRuntimeGizmoTargets().size(), 3u) << "the group is selected again";
}

TEST_F(FPawnWorld, AlignToFloorDropsOntoTheHighestSupportUnderTheFootprint)
{
    AddWall(FVector(-1000, -1000, -10), FVector(1000, 1000, 0)); // floor
    // The half-size is 20, so a centre at height 40 puts the underside at 20 and the resting
    // height of the centre is 20 above its support.
    AQMStaticMeshActor* Box = AddModel(FVector(-20), FVector(20), FVector(0, 0, 40));
    ASSERT_TRUE(Pawn->SelectRuntimeGizmoActor(Box));
    std::vector<FString> Moves;
    Pawn->OnRuntimeGizmoEndMove.AddLambda([&](const std::vector<AActor*>& Moved)
                                          { Moves.push_back(Names(Moved)); });
    // Hovering 20 above the floor: down by 20 - 0.0001.
    ASSERT_TRUE(Pawn->AlignRuntimeGizmoTargetToFloor());
    EXPECT_NEAR(Box->GetActorLocation().Z, 20.0001, 1e-6);
    // The tiny gap left by the first call must not count as a drop. The second call returns false
    // and reports no move, which is why the list below holds one entry.
    EXPECT_FALSE(Pawn->AlignRuntimeGizmoTargetToFloor()) << "already resting";
    EXPECT_THAT(Moves, ElementsAre(Box->GetName()));

    // Over a table: its top wins over the floor below it (the highest support under the footprint).
    // A footprint that straddles the table's edge meets the table's side in the engine's box sweep
    // first, with a sideways normal, so the table here reaches past the footprint.
    AddWall(FVector(-100, -100, 0), FVector(200, 100, 80)); // table, top at 80
    // The underside is now at 130, above the table's top at 80. Resting there puts the centre at
    // 80 + 20 + 0.0001; the floor would have given 20.0001.
    Box->SetActorLocation(FVector(0, 0, 150));
    ASSERT_TRUE(Pawn->AlignRuntimeGizmoTargetToFloor());
    EXPECT_NEAR(Box->GetActorLocation().Z, 100.0001, 1e-6);
}

// Runs the same failing alignment twice, first with the diagnostics off and then on. The result
// has to be the same both times: false, and a box that has not moved.
TEST_F(FPawnWorld, SteepSurfacesAreNoSupportAndTheDiagnosticsFollowTheVariable)
{
    // A ramp rising 3 in 1 (normal Z about 0.32) under a box, nothing else. Hidden, it still collides
    // but gets no level move-collision boxes that would stand in for its slope.
    AStaticMeshActor* Ramp = World->SpawnActor<AStaticMeshActor>();
    Ramp->GetStaticMeshComponent()->SetStaticMesh(
        TestSupport::MakeTriangleStaticMesh({FVector3f(-100, -100, -300), FVector3f(100, -100, 300),
                                             FVector3f(100, 100, 300), FVector3f(-100, 100, -300)},
                                            {0, 2, 1, 0, 3, 2}));
    Ramp->SetActorHiddenInGame(true);
    AQMStaticMeshActor* Box = AddModel(FVector(-5), FVector(5), FVector(0, 0, 500));
    ASSERT_TRUE(Pawn->SelectRuntimeGizmoActor(Box));
    IConsoleVariable* Debug = IConsoleManager::Get().FindConsoleVariable("r.AlignFloor.DebugDraw");
    {
        // The inner block ends this capture before the variable is switched on, so the lines of
        // the two runs are not mixed.
        FScopedLogCapture Log;
        EXPECT_FALSE(Pawn->AlignRuntimeGizmoTargetToFloor());
        for (const FCapturedLogLine& Line : Log.GetLines())
        {
            EXPECT_EQ(Line.Text.find("[AlignFloor]"), FString::npos) << "diagnostics are off by default";
        }
    }
    Debug->Set(1, ECVF_SetByCode);
    FScopedLogCapture Log;
    EXPECT_FALSE(Pawn->AlignRuntimeGizmoTargetToFloor());
    // Switched off again before the checks, because the console variable belongs to the whole
    // process and would keep the diagnostics on for later tests.
    Debug->Set(0, ECVF_SetByCode);
    EXPECT_TRUE(Box->GetActorLocation().Equals(FVector(0, 0, 500), 1e-9));
    int32 ChannelLines = 0;
    bool bWarned = false, bSteepHit = false;
    for (const FCapturedLogLine& Line : Log.GetLines())
    {
        for (const char* Channel : {"MoveProxy", "WorldStatic", "WorldDynamic", "Visibility"})
        {
            // Finding the text at position 0 with rfind tests for a line that starts with it. A
            // channel can hit several things and write several lines, hence the "at least 4"
            // below.
            if (Line.Text.rfind(Printf("[AlignFloor]   ch=%s: no hit", Channel), 0) == 0 ||
                Line.Text.rfind(Printf("[AlignFloor]   ch=%s HIT", Channel), 0) == 0)
            {
                ++ChannelLines;
            }
        }
        // Both parts must stand in the same line: the hit has to name the ramp and mark that very
        // hit as not upward.
        bSteepHit |= Line.Text.find("HIT actor=" + Ramp->GetName()) != FString::npos &&
                     Line.Text.find("upward=0") != FString::npos;
        // The height in the warning is the box's underside: centre 500 minus half-size 5 is
        // 495.00.
        bWarned |= Line.Verbosity == ELogVerbosity::Warning &&
                   Line.Text == "[AlignFloor] FindSupport: NO support found below bottomZ=495.00";
    }
    EXPECT_GE(ChannelLines, 4) << "every channel writes a no-hit line or its hits";
    EXPECT_TRUE(bSteepHit) << "the ramp is hit but is not upward";
    EXPECT_TRUE(bWarned);
}

// ---------------------------------------------------------------------------------------------------
// Drag reports and transform commands

TEST_F(FDragWorld, ArrowDragReportsTheFirstDeltaAndStopsFlushAtAWall)
{
    // Looking along +Y: world +X runs to the left of the screen.
    PlaceCamera(FVector(0, -1000, 0), FRotator(0, 90, 0));
    AQMStaticMeshActor* Model = AddModel(FVector(-20), FVector(20));
    AddWall(FVector(300, -200, -200), FVector(320, 200, 200));
    ASSERT_TRUE(Gizmo->SetTransformModeByIndex(0));
    // Clicks 15 below the centre, still on the model, whose half-size is 20. The old events are
    // dropped afterwards, so the list begins with the drag.
    Click(Pinhole(FVector(0, 0, -15)));
    ASSERT_EQ(Pawn->GetRuntimeGizmoTarget(), Model);
    Events.clear();
    // 60 pixels along the arrow.
    const double Unit = 1.0 / PixelsPerUnit(1000.0);
    // Unit is the length that one pixel covers at the camera's distance of 1000, so this point
    // lies 60 pixels from the pivot on the X arrow. The press alone already reports the start and
    // a first delta.
    Press(Pinhole(FVector(60 * Unit, 0, 0)));
    EXPECT_EQ(Gizmo->ActiveAxisIndex, 0);
    EXPECT_THAT(Events, ElementsAre("Begin 0 0.0,0.0,0.0", "Delta 0 0.0,0.0,0.0"))
        << "the first delta is zero";
    // The pointer goes 150 beyond the point where it took hold, and the delta is 150: it is
    // measured from the grab and not from the pivot.
    MoveMouse(Pinhole(FVector(60 * Unit + 150, 0, 0)));
    EXPECT_NEAR(LastDelta.X, 150, 1e-3);
    // Asks for 600, far beyond the wall. The model's front is 20 ahead of its centre, so the
    // centre stops at 300 - 0.5 - 20 = 279.5.
    MoveMouse(Pinhole(FVector(60 * Unit + 600, 0, 0)));
    // The model's proxy stops 0.5 short of the wall's face at 300.
    EXPECT_NEAR(Model->GetActorLocation().X, 279.5, 1e-3);
    Release(Pinhole(FVector(60 * Unit + 600, 0, 0)));
    EXPECT_TRUE(Pawn->bRuntimeGizmoIsDragging) << "a release ends no drag";
    EXPECT_EQ(Events.back().rfind("Delta", 0), 0u) << "and reports no end";
    // The repeated calls report nothing, since the flag does not change: four calls give the two
    // events "End 0" and "End 1".
    Pawn->SetRuntimeGizmoIsDragging(false);
    Pawn->SetRuntimeGizmoIsDragging(false);
    Pawn->SetRuntimeGizmoIsDragging(true);
    Pawn->SetRuntimeGizmoIsDragging(true);
    EXPECT_THAT(std::vector<FString>(Events.end() - 2, Events.end()), ElementsAre("End 0", "End 1"));
}

TEST_F(FDragWorld, QuarterTurnsOnTheRingsAccumulateIntoTheirAngle)
{
    // From and To have length 1 and are at right angles, as the sweep below needs. Axis is the
    // index of the ring taken hold of, while Axis3 is the direction in the world that it turns
    // about.
    struct FCase
    {
        const char* Name;
        FVector Camera;
        FRotator View;
        FQuat Start;
        uint8 PivotMode;
        FVector From; // ring points, in ring radii from the pivot
        FVector To;
        int32 Axis;
        FVector Axis3;
        int32 Component; // 0 pitch, 1 yaw, 2 roll of the report
    };
    const double Pi = std::acos(-1.0);
    const double S = std::sqrt(0.5);
    // The second case starts at 200 degrees, the same as -160, so its angles wrap round where the
    // first case's do not, and the report must still be 90. In the last case the model is turned
    // by 90 degrees, so its own X axis points along world +Y: the index stays 0 and the report
    // stays roll, but the drag axis is (0, 1, 0).
    const FCase Cases[] = {
        {"Z ring", FVector(0, 0, 1000), FRotator(-89.9, 0, 0), FQuat::Identity, 0, FVector(1, 0, 0),
         FVector(0, 1, 0), 2, FVector(0, 0, 1), 1},
        {"Z ring across the sign flip", FVector(0, 0, 1000), FRotator(-89.9, 0, 0),
         FQuat(FVector(0, 0, 1), Pi * 200 / 180), 0, FVector(1, 0, 0), FVector(0, 1, 0), 2, FVector(0, 0, 1),
         1},
        // Points between the other rings' planes, which these views see edge-on.
        {"X ring", FVector(-1000, 0, 0), FRotator(0, 0, 0), FQuat::Identity, 0, FVector(0, S, S),
         FVector(0, S, -S), 0, FVector(1, 0, 0), 2},
        {"local X ring of a turned model", FVector(0, -1000, 0), FRotator(0, 90, 0),
         FQuat(FVector(0, 0, 1), Pi / 2), 1, FVector(S, 0, S), FVector(S, 0, -S), 0, FVector(0, 1, 0), 2},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        AQMStaticMeshActor* Model = AddModel(FVector(-20), FVector(20));
        Model->SetActorRotation(Case.Start.Rotator());
        PlaceCamera(Case.Camera, Case.View);
        ASSERT_TRUE(Gizmo->SetTransformModeByIndex(1));
        Gizmo->SetTargetPivotMode(Case.PivotMode);
        ASSERT_TRUE(Pawn->SelectRuntimeGizmoActor(Model));
        // Set again after the selection, so that the case's own mode holds for the drag whatever
        // selecting did to it.
        Gizmo->SetTargetPivotMode(Case.PivotMode);
        Frame();
        Events.clear();
        // The rings have a radius of 120 pixels.
        const double Radius = 120.0 / PixelsPerUnit(1000.0);
        Press(Pinhole(Case.From * Radius));
        ASSERT_EQ(Gizmo->ActiveAxisIndex, Case.Axis);
        EXPECT_TRUE(Pawn->DragRotationAxis.Equals(Case.Axis3, 1e-6)) << Pawn->DragRotationAxis.ToString();
        // Goes along the quarter circle in six steps of 15 degrees, so the angle has to add up
        // over several moves. The weights cos T and sin T keep every point on the ring: at 30
        // degrees it is 0.866 From + 0.5 To.
        for (int32 Step = 1; Step <= 6; ++Step)
        {
            const double T = Step / 6.0 * Pi / 2;
            MoveMouse(Pinhole((Case.From * std::cos(T) + Case.To * std::sin(T)) * Radius));
        }
        Release(Pinhole(Case.To * Radius));
        const double Reported[] = {LastDelta.X, LastDelta.Y, LastDelta.Z};
        // The sign depends on the direction of the turn, so the size alone is compared, within one
        // degree. The other two components have to stay at zero, which shows that the turn did not
        // spill into another axis.
        EXPECT_NEAR(std::abs(Reported[Case.Component]), 90.0, 1.0) << LastDelta.ToString();
        for (int32 Other = 0; Other < 3; ++Other)
        {
            if (Other != Case.Component)
            {
                EXPECT_NEAR(Reported[Other], 0.0, 1e-3);
            }
        }
        ASSERT_FALSE(Events.empty());
        // The event's number is 1 for a rotation, where the arrow drag above reports 0.
        EXPECT_EQ(Events.front().rfind("Begin 1", 0), 0u);
        // The selection is cleared before the model is destroyed, so that the gizmo lets go of it
        // first and the next case starts with its own model alone.
        Pawn->ClearRuntimeGizmoSelection();
        Model->Destroy();
    }
}

TEST_F(FDragWorld, RotateAndScaleCommandsTurnAboutTheLastDragAxis)
{
    AQMStaticMeshActor* Model = AddModel(FVector(-20), FVector(20));
    ASSERT_TRUE(Pawn->SelectRuntimeGizmoActor(Model));
    // Without an axis from an earlier rotate drag, the command leaves the model as it is.
    Pawn->ApplyRuntimeGizmoRotationDelta(45.0f);
    EXPECT_TRUE(Model->GetActorQuat().Equals(FQuat::Identity, 1e-9)) << "no rotate drag yet";
    // Writing the axis directly stands in for a drag on the Y ring. The command takes degrees, so
    // 90 compares with a quaternion of pi / 2 about the same axis.
    Pawn->DragRotationAxis = FVector(0, 1, 0);
    Pawn->ApplyRuntimeGizmoRotationDelta(90.0f);
    EXPECT_TRUE(Model->GetActorQuat().Equals(FQuat(FVector(0, 1, 0), std::acos(-1.0) / 2), 1e-6));

    ASSERT_TRUE(Gizmo->SetTransformModeByIndex(2));
    ASSERT_TRUE(Pawn->SelectRuntimeGizmoActor(Model));
    FScopedLogCapture Log;
    // A delta of zero still logs both scales, and they are equal. The next call shows that a delta
    // is added and not multiplied: 1 + 1 = 2 on X, and 1 + 0 = 1 on Y and Z.
    Pawn->ApplyRuntimeGizmoScaleDelta(FVector(0, 0, 0));
    EXPECT_TRUE(Log.Contains("CurrentGizmoScale: X=1.000 Y=1.000 Z=1.000"));
    EXPECT_TRUE(Log.Contains("TargetGizmoScale: X=1.000 Y=1.000 Z=1.000"));
    Pawn->ApplyRuntimeGizmoScaleDelta(FVector(1, 0, 0));
    EXPECT_TRUE(Log.Contains("TargetGizmoScale: X=2.000 Y=1.000 Z=1.000"));
}

TEST_F(FDragWorld, MoveToLocationSelectsOrMovesTheWholeGroup)
{
    AQMStaticMeshActor* A = AddModel(FVector(-10), FVector(10), FVector(0, 0, 0));
    AQMStaticMeshActor* B = AddModel(FVector(-10), FVector(10), FVector(0, 100, 0));
    std::vector<FString> Moves, Selections;
    Pawn->OnRuntimeGizmoEndMove.AddLambda([&](const std::vector<AActor*>& Moved)
                                          { Moves.push_back(Names(Moved)); });
    Pawn->OnRuntimeGizmoSelectionChanged.AddLambda([&](const std::vector<AActor*>& S)
                                                   { Selections.push_back(Names(S)); });
    // A null actor and a place that is not a number are both refused before anything changes: the
    // lists checked below hold a single selection and a single move, both from the valid call.
    EXPECT_FALSE(Pawn->MoveSelectedRuntimeGizmoActorToLocation(nullptr, FVector(1, 2, 3)));
    EXPECT_FALSE(Pawn->MoveSelectedRuntimeGizmoActorToLocation(A, FVector(std::nan(""), 0, 0)));

    ASSERT_TRUE(Pawn->MoveSelectedRuntimeGizmoActorToLocation(A, FVector(50, 0, 0)));
    EXPECT_TRUE(A->GetActorLocation().Equals(FVector(50, 0, 0), 1e-9));
    EXPECT_THAT(Selections, ElementsAre(A->GetName())) << "an unselected actor is selected first";
    EXPECT_THAT(Moves, ElementsAre(A->GetName()));
    EXPECT_TRUE(A->GetStaticMeshComponent()->bRenderCustomDepth);

    // The primary target of a group: the group moves and the report names all of it.
    ASSERT_TRUE(Pawn->ShowRuntimeGizmoForActors({A, B}));
    // The target gives A a new place, and B takes over the shift instead: A rises by 200, so B
    // rises from 0 to 200. The selection of two outlasts the move.
    ASSERT_TRUE(Pawn->MoveSelectedRuntimeGizmoActorToLocation(A, FVector(50, 0, 200)));
    EXPECT_NEAR(B->GetActorLocation().Z, 200, 1e-6) << "the whole group moved";
    EXPECT_EQ(Moves.back(), Names({A, B}));
    EXPECT_EQ(Pawn->GetRuntimeGizmoTargets().size(), 2u);
}
