// The player's input chain and view: input settings, the controller's stack and rotation, the pawn's
// components, the local player's view against a pinhole camera, and swept moves.
#include "Camera/CameraComponent.h"
#include "CollisionShape.h"
#include "Components/BoxComponent.h"
#include "Components/CapsuleComponent.h"
#include "Components/InputComponent.h"
#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "Engine/GameViewportClient.h"
#include "Engine/LocalPlayer.h"
#include "Engine/Viewport.h"
#include "Engine/World.h"
#include "GameFramework/GameModeBase.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PawnMovementComponent.h"
#include "GameFramework/PlayerController.h"
#include "GameFramework/PlayerInput.h"
#include "GameFramework/SpringArmComponent.h"
#include "HAL/PlatformApplicationMisc.h"
#include "Kismet/GameplayStatics.h"
#include "SceneView.h"
#include "String/Printf.h"
#include "TempProject.h"
#include "UObject/ReflectionBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

using ::testing::ElementsAre;

// A pawn that notes each input handler call as text, so tests can compare both the calls and their
// order. Its capsule is the root and the moved component, and the camera hangs on a spring arm
// attached to it.
class AInputTestPawn : public APawn
{
    VELMORA_CLASS(AInputTestPawn, APawn)
    AInputTestPawn()
    {
        Capsule = CreateDefaultSubobject<UCapsuleComponent>("Capsule");
        // The 30 is the radius that the wall test subtracts when it works out where the pawn
        // stops. With an equal half height the capsule is a sphere.
        Capsule->InitCapsuleSize(30, 30);
        SetRootComponent(Capsule);
        Arm = CreateDefaultSubobject<USpringArmComponent>("Arm");
        Arm->SetupAttachment(Capsule);
        // A zero arm puts the camera at the pawn's own location, which lets the view test treat
        // that location as the eye point. The spring arm test lengthens it for itself.
        Arm->TargetArmLength = 0;
        // The arm, and the camera with it, takes the controller's rotation rather than that of the
        // capsule.
        Arm->bUsePawnControlRotation = true;
        Camera = CreateDefaultSubobject<UCameraComponent>("Camera");
        Camera->SetupAttachment(Arm);
        Movement = CreateDefaultSubobject<UPawnMovementComponent>("Movement");
        Movement->SetUpdatedComponent(Capsule);
    }
    void SetupPlayerInputComponent(UInputComponent* Input) override
    {
        Input->BindAxis("MoveForward", this, &AInputTestPawn::MoveForward);
        Input->BindKey(EKeys::LeftMouseButton, IE_Pressed, this, &AInputTestPawn::Click);
        // The handler still runs, but the key is not consumed, so InputKey reports false for it.
        // The flag is set on the binding that BindKey returns.
        Input->BindKey(EKeys::Escape, IE_Pressed, this, &AInputTestPawn::Escape).bConsumeInput = false;
    }
    // One decimal gives stable text for the summed axis value, for example "Forward -1.0" with S
    // held.
    void MoveForward(float Value) { Seen.push_back(Printf("Forward %.1f", Value)); }
    void Click() { Seen.push_back("Click"); }
    void Escape() { Seen.push_back("Escape"); }

    UCapsuleComponent* Capsule = nullptr;
    USpringArmComponent* Arm = nullptr;
    UCameraComponent* Camera = nullptr;
    UPawnMovementComponent* Movement = nullptr;
    std::vector<FString> Seen;
};
VELMORA_REGISTER_CLASS(AInputTestPawn, "EngineTests") {}

namespace
{
FInputKeyEventArgs Key(const FKey& InKey, EInputEvent Event)
{
    FInputKeyEventArgs Args;
    Args.Key = InKey;
    Args.Event = Event;
    return Args;
}

// An engine in play with the test pawn possessed; the project maps W/S to "MoveForward".
struct FPlayerWorld : public ::testing::Test
{
    FTempProject Project{"PlayerInput"};
    UEngine* Engine = nullptr;
    UWorld* World = nullptr;
    APlayerController* Controller = nullptr;
    AInputTestPawn* Pawn = nullptr;

    void SetUp() override
    {
        // The mappings have to be on disk before the engine is created and started below, as the
        // axis tests rely on W and S being mapped.
        Project.Write("Config/DefaultInput.ini",
                      "[/Script/Engine.InputSettings]\n"
                      "+AxisMappings=(AxisName=\"MoveForward\",Key=W,Scale=1.0)\n"
                      "+AxisMappings=(AxisName=\"MoveForward\",Key=S,Scale=-1.0)\n");
        Engine = NewObject<UEngine>();
        // Rooted so that a garbage collection during the test cannot remove the engine. TearDown
        // undoes this.
        Engine->AddToRoot();
        // The view and mouse tests compute with this size: the centre is (400, 300), and 800 is
        // the right edge.
        Engine->ViewportSize = FIntPoint(800, 600);
        Engine->DefaultPawnClass = AInputTestPawn::StaticClass();
        Engine->GameModeClass = AGameModeBase::StaticClass();
        Engine->Init();
        Engine->Start();
        World = Engine->GetCurrentPlayWorld();
        Controller = World->GetFirstPlayerController();
        // The cast gives null if the game mode spawned some other pawn class, and the assertion
        // then stops the test before its body uses Pawn.
        Pawn = Cast<AInputTestPawn>(Controller->GetPawn());
        ASSERT_NE(Pawn, nullptr);
    }
    void TearDown() override
    {
        // The headless desktop is shared by the whole process. A window left behind would break
        // the check that no mouse position exists without one.
        FHeadlessDesktop::Get().ClearWindow();
        Engine->PreExit();
        Engine->RemoveFromRoot();
    }
    // Sends a key along the viewport's route and returns whether a binding consumed it, which is
    // not the same as whether a handler ran.
    bool Send(const FKey& InKey, EInputEvent Event)
    {
        return Engine->GameViewport->InputKey(Key(InKey, Event));
    }
};
} // namespace

TEST(PlayerInputSettings, AxisMappingLinesAndTheirFaults)
{
    // Of the eight mapping lines the first three are kept. The others are skipped one by one
    // without ending the parse: an unknown key, a scale that is no number, a missing axis name,
    // missing brackets and an action mapping. The second line also shows that surrounding spaces
    // and a carriage return are tolerated.
    const auto Mappings =
        UPlayerInput::ParseAxisMappings("[/Script/Engine.InputSettings]\n"
                                        "+AxisMappings=(AxisName=\"MoveRight\",Key=D,Scale=1.0)\n"
                                        "  +AxisMappings=(AxisName=\"MoveRight\",Key=A,Scale=-1.0)  \r\n"
                                        "+AxisMappings=(AxisName=\"MoveUp\",Key=E)\n"
                                        "+AxisMappings=(AxisName=\"MoveUp\",Key=NoSuchKey,Scale=1.0)\n"
                                        "+AxisMappings=(AxisName=\"MoveUp\",Key=Q,Scale=fast)\n"
                                        "+AxisMappings=(Key=Q,Scale=1.0)\n"
                                        "+AxisMappings=AxisName=\"MoveUp\",Key=Q\n"
                                        "+ActionMappings=(ActionName=\"Jump\",Key=SpaceBar)\n");
    ASSERT_EQ(Mappings.size(), 3u);
    EXPECT_EQ(Mappings[0].AxisName, "MoveRight");
    EXPECT_EQ(Mappings[0].Key, FKey("D"));
    EXPECT_EQ(Mappings[1].Scale, -1.0f);
    EXPECT_EQ(Mappings[2].Key, FKey("E"));
    EXPECT_EQ(Mappings[2].Scale, 1.0f) << "the scale defaults to 1";
}

TEST_F(FPlayerWorld, KeyEventsRunBindingsAndUnknownKeysReachNone)
{
    EXPECT_TRUE(Send(EKeys::LeftMouseButton, IE_Pressed));
    EXPECT_FALSE(Send(EKeys::LeftMouseButton, IE_Released)) << "no binding for the release";
    EXPECT_FALSE(Send(EKeys::Escape, IE_Pressed)) << "a binding that does not consume";
    EXPECT_FALSE(Send(FKey("Gamepad_Banana"), IE_Pressed));
    EXPECT_FALSE(Controller->IsInputKeyDown(FKey("Gamepad_Banana")));
    // Two entries for four events: the release had no binding and the unknown key reached none,
    // while Escape ran although its event was reported as not consumed.
    EXPECT_THAT(Pawn->Seen, ElementsAre("Click", "Escape"));

    // Not while paused.
    Pawn->Seen.clear();
    UGameplayStatics::SetGamePaused(World, true);
    EXPECT_FALSE(Send(EKeys::LeftMouseButton, IE_Pressed));
    EXPECT_TRUE(Pawn->Seen.empty());
    UGameplayStatics::SetGamePaused(World, false);

    // A component pushed above the pawn's that blocks hides the pawn's bindings.
    UInputComponent* Blocker = NewObject<UInputComponent>(Controller);
    // The blocker has no bindings of its own, so the click is neither handled nor consumed.
    // Blocking stops the search at this component instead of claiming the key.
    Blocker->bBlockInput = true;
    Controller->PushInputComponent(Blocker);
    EXPECT_FALSE(Send(EKeys::LeftMouseButton, IE_Pressed));
    EXPECT_TRUE(Pawn->Seen.empty());
    EXPECT_TRUE(Controller->PopInputComponent(Blocker));
    // Popping the blocker restores the pawn's bindings without binding them again.
    EXPECT_TRUE(Send(EKeys::LeftMouseButton, IE_Pressed));
    EXPECT_THAT(Pawn->Seen, ElementsAre("Click"));
}

TEST_F(FPlayerWorld, AxisHandlersRunEveryFrameWithTheHeldKeysSum)
{
    // No key is down yet, but the handler still runs with 0. Movement code can therefore rely on a
    // call each frame.
    World->Tick(LEVELTICK_All, 0.1f);
    Send(FKey("W"), IE_Pressed);
    World->Tick(LEVELTICK_All, 0.1f);
    Send(FKey("S"), IE_Pressed);
    World->Tick(LEVELTICK_All, 0.1f);
    Send(FKey("W"), IE_Released);
    World->Tick(LEVELTICK_All, 0.1f);
    // One entry per tick: nothing held gives 0, W gives 1, W and S together give 1 - 1 = 0, and S
    // alone gives -1.
    EXPECT_THAT(Pawn->Seen, ElementsAre("Forward 0.0", "Forward 1.0", "Forward 0.0", "Forward -1.0"));
    EXPECT_TRUE(Controller->IsInputKeyDown(FKey("S")));
}

TEST_F(FPlayerWorld, LookInputIsScaledAppliedAtTheTickAndPitchIsLimited)
{
    Pawn->AddControllerYawInput(2.0f);
    Pawn->AddControllerPitchInput(4.0f);
    // Look input is gathered first and used at the next tick, so the rotation must not have moved
    // yet.
    EXPECT_EQ(Controller->GetControlRotation(), FRotator::ZeroRotator) << "applied at the controller's tick";
    World->Tick(LEVELTICK_All, 0.1f);
    // Yaw input is scaled by 2.5, so 2 becomes 5 degrees. Pitch uses the same size with the sign
    // turned, so 4 becomes -10.
    EXPECT_DOUBLE_EQ(Controller->GetControlRotation().Yaw, 5.0);
    EXPECT_DOUBLE_EQ(Controller->GetControlRotation().Pitch, -10.0) << "mouse down looks down";
    EXPECT_NEAR(Pawn->Camera->GetComponentRotation().Yaw, 5.0, 1e-9)
        << "the arm follows the control rotation";

    // Each frame adds 10 * -2.5 = -25 degrees. From -10 the pitch goes to -35, -60 and -85, and
    // the fourth frame hits the limit, where the remaining frames must hold it.
    for (int32 Frame = 0; Frame < 10; ++Frame)
    {
        Pawn->AddControllerPitchInput(10.0f);
        World->Tick(LEVELTICK_All, 0.1f);
    }
    EXPECT_NEAR(Controller->GetControlRotation().Pitch, -89.9, 1e-4);
    // Going back up covers 179.8 degrees at 25 a frame, so the upper limit is reached on the
    // eighth of ten frames.
    for (int32 Frame = 0; Frame < 10; ++Frame)
    {
        Pawn->AddControllerPitchInput(-10.0f);
        World->Tick(LEVELTICK_All, 0.1f);
    }
    EXPECT_NEAR(Controller->GetControlRotation().Pitch, 89.9, 1e-4);
    // A NaN added to the yaw would make every later rotation NaN, so the input has to be dropped
    // and the yaw stays at 5.
    Pawn->AddControllerYawInput(std::nanf(""));
    World->Tick(LEVELTICK_All, 0.1f);
    EXPECT_DOUBLE_EQ(Controller->GetControlRotation().Yaw, 5.0);
}

TEST_F(FPlayerWorld, SpringArmHoldsTheCameraBehindAlongTheViewDirection)
{
    Controller->SetControlRotation(FRotator(-30, 90, 0));
    Pawn->Arm->TargetArmLength = 1000;
    // Updates the arm at once, so the check needs no world tick.
    Pawn->Arm->UpdateDesiredArmLocation();
    // Pitch -30 and yaw 90 look along (0, 0.866, -0.5). The camera sits 1000 units the opposite
    // way, at about (0, -866, 500), behind and above the pawn at the origin.
    const FVector Expected = -FRotator(-30, 90, 0).Vector() * 1000.0;
    EXPECT_TRUE(Pawn->Camera->GetComponentLocation().Equals(Expected, 1e-6))
        << Pawn->Camera->GetComponentLocation().ToString();
    Pawn->Arm->TargetArmLength = 0;
    Pawn->Arm->UpdateDesiredArmLocation();
    EXPECT_TRUE(Pawn->Camera->GetComponentLocation().Equals(FVector::ZeroVector, 1e-9));
}

TEST_F(FPlayerWorld, PlayerViewMatchesAPinholeCamera)
{
    Pawn->SetActorLocation(FVector(-500, 0, 0));
    Pawn->Camera->SetFieldOfView(60.0f);
    const double W = 800, H = 600;
    // Distance from the eye to the image plane in pixels: half the width over the tangent of half
    // the 60 degree field of view, 400 / tan(30) = 692.8. The arc cosine of -1 supplies pi.
    const double Focal = (W / 2) / std::tan(30.0 * std::acos(-1.0) / 180.0);
    struct FCase
    {
        FVector World;
        bool bVisible;
    };
    // The flag means in front of the eye, not inside the viewport: (0, 900, 0) lands near X =
    // 1647, well past the right edge, and still counts. The last two points lie behind the eye and
    // level with it, where the depth is -100 and 0 and no projection exists.
    const FCase Cases[] = {
        {FVector(500, 200, 100), true}, {FVector(-400, -50, -30), true}, {FVector(0, 900, 0), true},
        {FVector(-600, 0, 0), false},   {FVector(-500, 10, 0), false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.World.ToString());
        FVector2D Screen;
        ASSERT_EQ(Controller->ProjectWorldLocationToScreen(Case.World, Screen), Case.bVisible);
        if (!Case.bVisible)
        {
            continue;
        }
        // The camera is not rotated, so subtracting its location is enough to get view
        // coordinates: X is depth, Y points right and Z up.
        const FVector Eye = Case.World - FVector(-500, 0, 0);
        EXPECT_NEAR(Screen.X, W / 2 + Focal * Eye.Y / Eye.X, 1e-6);
        // Screen Y grows downwards, so height is subtracted. The point (500, 200, 100) has depth
        // 1000 and lands at about (538.6, 230.7).
        EXPECT_NEAR(Screen.Y, H / 2 - Focal * Eye.Z / Eye.X, 1e-6);

        FVector Origin, Direction;
        ASSERT_TRUE(Controller->DeprojectScreenPositionToWorld(Screen.X, Screen.Y, Origin, Direction));
        EXPECT_NEAR(Direction.Size(), 1.0, 1e-9);
        // Projects the point onto the ray, with | as the dot product. This gives the nearest point
        // on the ray only because Direction has unit length, as checked just above.
        const FVector Closest = Origin + Direction * ((Case.World - Origin) | Direction);
        EXPECT_LT((Closest - Case.World).Size(), 1e-4) << "the ray passes through the point";
    }
    // A field of view with no perspective falls back to 90 degrees.
    Pawn->Camera->SetFieldOfView(std::nanf(""));
    FSceneView View;
    ASSERT_TRUE(Controller->GetLocalPlayer()->CalcSceneView(View));
    // The horizontal scale in the matrix is 1 / tan(half the field of view), and for 90 degrees
    // that is 1 / tan(45) = 1.
    EXPECT_NEAR(View.ProjectionMatrix.M[0][0], 1.0, 1e-12);
}

TEST_F(FPlayerWorld, MousePositionIsTheDesktopCursorOverTheViewport)
{
    FHeadlessDesktop& Desktop = FHeadlessDesktop::Get();
    float X = -1, Y = -1;
    EXPECT_FALSE(Controller->GetMousePosition(X, Y)) << "no window";
    // The window's corner is at (100, 50) on the desktop, so viewport positions are desktop
    // positions less this offset: the cursor at (130, 70) reads as (30, 20).
    Desktop.SetWindow(FIntPoint(100, 50), [](FIntPoint&, std::vector<FColor>&) { return false; });
    Desktop.SetCursorPosition(FVector2D(130, 70));
    ASSERT_TRUE(Controller->GetMousePosition(X, Y));
    EXPECT_EQ(X, 30.0f);
    EXPECT_EQ(Y, 20.0f);
    Controller->SetMouseLocation(400, 300);
    // Setting the position applies the offset the other way: (400, 300) becomes (500, 350) on the
    // desktop.
    EXPECT_EQ(Desktop.GetCursorPosition(), FVector2D(500, 350));
    // 950 - 100 = 850 lies beyond the 800 pixel width. With no mouse position there is no ray
    // either, so the deprojection below fails as well.
    Desktop.SetCursorPosition(FVector2D(950, 70));
    EXPECT_FALSE(Controller->GetMousePosition(X, Y)) << "outside the viewport";
    FVector Origin, Direction;
    EXPECT_FALSE(Controller->DeprojectMousePositionToWorld(Origin, Direction));
}

TEST_F(FPlayerWorld, SweptMovesStopShortOfWallsAndSkipBadDeltas)
{
    AActor* Wall = World->SpawnActor<AActor>();
    UBoxComponent* Box = NewObject<UBoxComponent>(Wall);
    // Extents are half sizes, so the wall reaches from X 190 to 210 and 500 units to either side
    // in Y.
    Box->SetBoxExtent(FVector(10, 500, 500));
    Wall->SetRootComponent(Box);
    Box->RegisterComponent();
    Box->SetWorldLocation(FVector(200, 0, 0));

    FHitResult Hit;
    // The return value says whether the full move was made, so a blocked sweep gives false even
    // though the pawn has moved up to the wall.
    EXPECT_FALSE(Pawn->Movement->MoveUpdatedComponent(FVector(500, 0, 0), FQuat::Identity, true, &Hit));
    EXPECT_TRUE(Hit.IsValidBlockingHit());
    EXPECT_EQ(Hit.GetActor(), Wall);
    // The wall's centre less its half thickness and the capsule radius is 160. The contact offset
    // keeps the pawn slightly short of that, so it does not rest in touch with the wall.
    EXPECT_NEAR(Pawn->GetActorLocation().X, 200 - 10 - 30 - UPawnMovementComponent::ContactOffset, 1e-6);

    const FVector Before = Pawn->GetActorLocation();
    // A NaN delta is refused before the location changes, since a NaN position could not be moved
    // back by later deltas. The null hit default shows that the result is optional.
    EXPECT_FALSE(Pawn->Movement->MoveUpdatedComponent(FVector(std::nan(""), 0, 0), FQuat::Identity, true));
    EXPECT_EQ(Pawn->GetActorLocation(), Before);

    // The gap left by the contact offset lets this sweep run parallel to the wall without starting
    // in contact.
    EXPECT_TRUE(Pawn->Movement->MoveUpdatedComponent(FVector(0, 100, 0), FQuat::Identity, true));
    EXPECT_NEAR(Pawn->GetActorLocation().Y, 100, 1e-9) << "sliding along the wall is free";
    // The same delta that was blocked above now carries the pawn through the wall to its far side,
    // because only a swept move tests for collisions.
    EXPECT_TRUE(Pawn->Movement->MoveUpdatedComponent(FVector(500, 0, 0), FQuat::Identity, false));
    EXPECT_NEAR(Pawn->GetActorLocation().X, Before.X + 500, 1e-6) << "without a sweep nothing stops it";
}
