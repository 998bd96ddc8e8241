// A running engine for the pawn's tests: the program's game instance, viewport client, game mode and
// pawn, the user-interface framework on the viewport, and input sent as the framework's synthetic
// platform messages. Scenes are built from the model import's own actors.
#pragma once
#include "DravikCharacter.h"
#include "VelmoraGameViewportClient.h"
#include "VelmoraTestObjects.h"

#include "DynamicStaticActor.h"
#include "QMStaticMeshActor.h"
#include "RTGizmoSubsystem.h"
#include "TriangleMeshFixture.h"

#include "Async/TaskGraphInterfaces.h"
#include "Camera/CameraComponent.h"
#include "Components/PrimitiveComponent.h"
#include "Engine/Engine.h"
#include "Engine/StaticMesh.h"
#include "Engine/World.h"
#include "Framework/SlateApplication.h"
#include "GameFramework/PlayerController.h"
#include "GameViewportUI.h"
#include "PhysicsEngine/BodySetup.h"
#include "String/Printf.h"
#include "UObject/GarbageCollection.h"
#include "VelmoraGameModeBase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace PawnTest
{
// A closed box as one mesh record.
inline FMeshInfo2 BoxRecord(const FVector& Min, const FVector& Max)
{
    std::vector<FVector3f> Positions;
    std::vector<uint32> Indices;
    // The helper appends to both vectors; the indices refer to positions in the first.
    TestSupport::AppendBoxTriangles(FVector3f(Min), FVector3f(Max), Positions, Indices);
    FMeshInfo2 Record;
    for (const FVector3f& P : Positions)
    {
        Record.Vertices.push_back(FVector(P));
        // Every vertex gets the same upward normal, the sides included, so the record describes a
        // shape and not its shading.
        Record.Normals.push_back(FVector3f(0, 0, 1));
    }
    for (uint32 Index : Indices)
    {
        Record.Triangles.push_back(static_cast<int32>(Index));
    }
    return Record;
}
} // namespace PawnTest

// SetUp builds the engine and TearDown takes it down for each test. Engine is the one object
// rooted here; the other pointers are plain views of what it made, valid between those two calls.
// A derived world calls this SetUp before it uses them.
struct FPawnWorld : public ::testing::Test
{
    // The viewport and Pinhole share these, so computed pixels and real ones agree.
    static constexpr int32 Width = 320;
    static constexpr int32 Height = 240;

    FTempProject Project{"DravikPawn"};
    UEngine* Engine = nullptr;
    UTestVelmoraGameInstance* Instance = nullptr;
    UWorld* World = nullptr;
    APlayerController* Controller = nullptr;
    ADravikCharacter* Pawn = nullptr;
    URTGizmoSubsystem* Gizmo = nullptr;

    void SetUp() override
    {
        // Written before the engine is made, so the mappings are there when input settings are
        // read. The two keys of an axis carry opposite scales, such as W +1 and S -1.
        Project.Write("Config/DefaultInput.ini", "[/Script/Engine.InputSettings]\n"
                                                 "+AxisMappings=(AxisName=\"MoveForward\",Key=W,Scale=1.0)\n"
                                                 "+AxisMappings=(AxisName=\"MoveForward\",Key=S,Scale=-1.0)\n"
                                                 "+AxisMappings=(AxisName=\"MoveRight\",Key=D,Scale=1.0)\n"
                                                 "+AxisMappings=(AxisName=\"MoveRight\",Key=A,Scale=-1.0)\n"
                                                 "+AxisMappings=(AxisName=\"MoveUp\",Key=E,Scale=1.0)\n"
                                                 "+AxisMappings=(AxisName=\"MoveUp\",Key=Q,Scale=-1.0)\n");
        // The event list and the script switch are static and outlive a test, so each test resets
        // them.
        TestEvents().clear();
        URecordingJsManager::RunScripts() = false;
        Engine = NewObject<UEngine>();
        Engine->AddToRoot();
        Engine->ViewportSize = FIntPoint(Width, Height);
        // The classes are set before Init and Start, since the instance, viewport client, game
        // mode and pawn are made from them.
        Engine->GameInstanceClass = UTestVelmoraGameInstance::StaticClass();
        Engine->GameViewportClientClass = UVelmoraGameViewportClient::StaticClass();
        Engine->GameModeClass = AVelmoraGameModeBase::StaticClass();
        Engine->DefaultPawnClass = ADravikCharacter::StaticClass();
        Engine->Init();
        GEngine = Engine;
        // The framework needs the viewport that exists after Init, and comes before Start so that
        // starting game code finds it running.
        FGameViewportUI::Get().Start(Engine->GameViewport);
        Engine->Start();
        Instance = Cast<UTestVelmoraGameInstance>(Engine->GameInstance);
        World = Engine->GetCurrentPlayWorld();
        Controller = World->GetFirstPlayerController();
        Pawn = Cast<ADravikCharacter>(Controller->GetPawn());
        // Cast gives null for a pawn of another class; stopping here avoids using it below.
        ASSERT_NE(Pawn, nullptr);
        Gizmo = World->GetSubsystem<URTGizmoSubsystem>();
        ASSERT_NE(Gizmo, nullptr);
        // Editor mode switches the gizmo on, which the selection and drag tests need.
        Instance->EnableEditorMode();
        // The scripts show the cursor in the editor; mouse look is tested on its own.
        Controller->bShowMouseCursor = true;
        // One frame gives a first layout and tick before the test sends input.
        Frame();
    }
    void TearDown() override
    {
        // Taken down in reverse: the interface lets go of the viewport while it still exists, then
        // the engine exits, and the collection can free it once it is unrooted.
        FGameViewportUI::Get().Stop();
        Engine->PreExit();
        GEngine = nullptr;
        Engine->RemoveFromRoot();
        CollectGarbage();
    }

    FSlateApplication& App() { return FSlateApplication::Get(); }
    // One frame: the framework lays out and routes, then the world ticks (controller, then pawn).
    void Frame(float DeltaTime = 1.0f / 60.0f)
    {
        // What the framework routes here reaches the controller and pawn in the tick below, within
        // the same frame. With the order swapped, input would act one frame late.
        FGameViewportUI::Get().TickFrame(DeltaTime);
        World->Tick(LEVELTICK_All, DeltaTime);
    }
    void MoveMouse(const FVector2D& Pixel)
    {
        App().OnMouseMove(Pixel);
        Frame();
    }
    void Press(const FVector2D& Pixel)
    {
        // The move puts the cursor on the pixel before the button goes down.
        App().OnMouseMove(Pixel);
        App().OnMouseDown(EKeys::LeftMouseButton, Pixel);
        Frame();
    }
    void Release(const FVector2D& Pixel)
    {
        // No move is sent, so a drag must be brought to its last pixel with MoveMouse beforehand.
        App().OnMouseUp(EKeys::LeftMouseButton, Pixel);
        Frame();
    }
    void Click(const FVector2D& Pixel)
    {
        // Takes two frames, so press and release are seen apart.
        Press(Pixel);
        Release(Pixel);
    }
    // Goes straight to the viewport client, past the interface framework, and runs no frame. The
    // result is what the client's InputKey returns.
    bool Key(const FKey& InKey, EInputEvent Event)
    {
        FInputKeyEventArgs Args;
        Args.Viewport = Engine->GameViewport->GetViewport();
        Args.Key = InKey;
        Args.Event = Event;
        return Engine->GameViewport->InputKey(Args);
    }

    // The camera: the pawn at Location looking along Rotation.
    void PlaceCamera(const FVector& Location, const FRotator& Rotation)
    {
        // No frame runs here; call Frame if the test depends on something a tick updates.
        Pawn->SetActorLocation(Location);
        Controller->SetControlRotation(Rotation);
    }
    // The pixel where a pinhole camera at the pawn's camera with its field of view sees Point.
    FVector2D Pinhole(const FVector& Point) const
    {
        const UCameraComponent* Camera = Pawn->GetCameraComponent();
        const FVector Eye = Camera->GetComponentLocation();
        // The control rotation is read rather than the camera's own, so the result is right
        // immediately after PlaceCamera.
        const FRotator Rotation = Controller->GetControlRotation();
        const FVector Forward = Rotation.Vector();
        const FVector Right = Rotation.RotateVector(FVector(0, 1, 0));
        const FVector Up = Rotation.RotateVector(FVector(0, 0, 1));
        const FVector D = Point - Eye;
        // Half the field of view in radians is degrees x pi / 360. At 90 degrees the tangent is 1,
        // so the focal length is 320 / 2 = 160 pixels.
        const double Focal = (Width / 2.0) / std::tan(Camera->FieldOfView * std::acos(-1.0) / 360.0);
        // The | is a dot product, and Y is subtracted because pixels count downwards. With a focal
        // length of 160, a point 1000 ahead, 100 right and 50 up lands at (160 + 16, 120 - 8) =
        // (176, 112). The point must lie in front of the camera: at depth 0 this divides by zero.
        return FVector2D(Width / 2.0 + Focal * (D | Right) / (D | Forward),
                         Height / 2.0 - Focal * (D | Up) / (D | Forward));
    }

    // Min and Max are in the model's own space and Location is added on top, so a box from -25 to
    // 25 at X = 10 spans -15 to 35.
    AQMStaticMeshActor* AddModel(const FVector& Min, const FVector& Max, const FVector& Location = FVector(0))
    {
        AQMStaticMeshActor* Model = World->SpawnActor<AQMStaticMeshActor>();
        Model->MeshInfos = {PawnTest::BoxRecord(Min, Max)};
        Model->InitMesh();
        Model->SetActorLocation(Location);
        // Comes last, so that the collision is refreshed for the finished mesh at its final place.
        Model->RefreshGizmoMoveCollision();
        return Model;
    }
    // The actor is not moved after spawning, so the corners serve as its world position.
    ADynamicStaticActor* AddWall(const FVector& Min, const FVector& Max)
    {
        ADynamicStaticActor* Wall = World->SpawnActor<ADynamicStaticActor>();
        Wall->InitMeshFromMeshInfo({PawnTest::BoxRecord(Min, Max)});
        UBodySetup* Setup = Wall->StaticMesh->GetBodySetup();
        // The collision mesh is cooked asynchronously, so queued game-thread tasks are run until
        // it is done. The bound of 2000 rounds with 1 ms sleeps, two seconds or more, keeps a
        // stuck cook from hanging the test.
        for (int32 Spin = 0; Spin < 2000 && Setup->IsCookPending(); ++Spin)
        {
            ProcessGameThreadTasks();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(Setup->HasCookedTriMesh());
        return Wall;
    }
};

// The pawn with its drag reports recorded as text, for the drag and transform-command tests.
struct FDragWorld : public FPawnWorld
{
    // Begin, Delta and End lines in the order of the reports, with a run of deltas kept as one
    // line.
    std::vector<FString> Events;
    FVector LastDelta = FVector::ZeroVector;

    void SetUp() override
    {
        FPawnWorld::SetUp();
        Pawn->OnRuntimeGizmoBeginDrag.AddLambda(
            [this](const FVector& Value, int32 Mode)
            { Events.push_back(Printf("Begin %d %.1f,%.1f,%.1f", Mode, Value.X, Value.Y, Value.Z)); });
        Pawn->OnRuntimeGizmoDragDelta.AddLambda(
            [this](const FVector& Delta, int32 Mode)
            {
                // Just the first delta of a run is written, so a drag of three moves or of thirty
                // reads Begin, Delta, End. LastDelta still takes every one.
                if (Events.empty() || Events.back().rfind("Delta", 0) != 0)
                {
                    Events.push_back(Printf("Delta %d %.1f,%.1f,%.1f", Mode, Delta.X, Delta.Y, Delta.Z));
                }
                LastDelta = Delta;
            });
        Pawn->OnRuntimeGizmoDragEnd.AddLambda([this](bool bDragging)
                                              { Events.push_back(Printf("End %d", bDragging)); });
    }
    // Screen pixels per world unit at the gizmo's depth (pixel-to-world scale is its inverse).
    double PixelsPerUnit(double Depth) const { return (Width / 2.0) / Depth; }
};
