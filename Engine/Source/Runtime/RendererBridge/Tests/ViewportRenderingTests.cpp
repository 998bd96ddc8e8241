/*
 * Draws small test worlds through the game viewport and judges the result by the pixels read back.
 * A test builds an FPlayWorld, spawns a component, calls DrawFrame and looks at the centre pixel
 * or at one worked out by hand; where pixels cannot tell, it asks the draw count or the scene
 * subsystem. Emissive materials show shapes without a light, so red, green and black are enough to
 * say what was drawn. The table-driven tests keep one world for all their rows, so row order
 * matters. With a rendering thread, the thread starts before the world is built and stops after it
 * is gone.
 */
#include "ViewportWorldRenderer.h"

#include "BridgeTestWorld.h"

#include "Camera/CameraComponent.h"
#include "Components/LightComponent.h"
#include "Components/ProceduralMeshComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/Engine.h"
#include "Engine/GameInstance.h"
#include "Engine/GameViewportClient.h"
#include "Engine/Viewport.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "GameFramework/Pawn.h"
#include "GameFramework/PlayerController.h"
#include "HAL/IConsoleManager.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "RendererSceneSubsystem.h"
#include "RenderingThread.h"
#include "Scene.h"

#include <gtest/gtest.h>

#include <functional>

using namespace BridgeTest;

namespace
{
// Small enough to work out pixels by hand: with a 90 degree horizontal view, the half width of 8
// pixels spans 200 cm at a distance of 200 cm, so one pixel covers 25 cm there.
constexpr FIntPoint Size(16, 9);

// Sets the viewport technique for one scope and restores the default afterwards.
struct FTechniqueScope
{
    explicit FTechniqueScope(int32 Technique)
        : Variable(IConsoleManager::Get().FindConsoleVariable("r.Velmora.ViewportTechnique"))
    {
        Variable->Set(Technique);
    }
    // Writes 0, not the value found on entry, so after a nested scope the outer choice is gone. As
    // a destructor it also runs when a failed ASSERT leaves the test early.
    ~FTechniqueScope() { Variable->Set(0); }
    IConsoleVariable* Variable;
};

// Asks for exact zero in the three colour channels and ignores alpha, so even a faintly lit pixel
// does not count as black.
bool IsBlack(const FColor& C)
{
    return C.R == 0 && C.G == 0 && C.B == 0;
}
} // namespace

TEST(ViewportWorldRenderer, DrawsAtTheViewportSizeAndKeepsTheLastFrame)
{
    FPlayWorld Play(Size);
    FViewport* Viewport = Play.Engine->GameViewport->GetViewport();
    std::vector<FColor> Pixels;
    // Before the first draw there is no frame to read: the call reports failure and leaves the
    // array empty.
    EXPECT_FALSE(Viewport->ReadPixels(Pixels));
    EXPECT_TRUE(Pixels.empty());

    SpawnMesh(Play.World(), MakeBoxMesh(50), FVector(200, 0, 0))
        ->SetMaterial(0, MakeEmissiveMaterial(FLinearColor(4, 0, 0)));
    // ASSERT ends the test here on failure, because the pixel lookups below would index an empty
    // array.
    ASSERT_TRUE(Play.DrawFrame(Pixels));
    ASSERT_EQ(Pixels.size(), static_cast<size_t>(Size.X * Size.Y));
    const FColor Centre = FPlayWorld::Centre(Pixels, Size);
    EXPECT_GT(Centre.R, 100) << "the emissive box fills the centre";
    EXPECT_LT(Centre.G, 20);
    EXPECT_TRUE(IsBlack(Pixels[0])) << "no sky: the corner sees nothing";

    // A resize without a new draw has no frame of the current size.
    Viewport->Resize(8, 4);
    EXPECT_FALSE(Viewport->ReadPixels(Pixels));
    ASSERT_TRUE(Play.DrawFrame(Pixels));
    // 8 * 4 = 32 pixels, against the 144 of the first size.
    EXPECT_EQ(Pixels.size(), 32u);
    // A width of zero leaves no pixel to draw, so no frame comes back although one was drawn just
    // before.
    Viewport->Resize(0, 4);
    EXPECT_FALSE(Play.DrawFrame(Pixels));
}

TEST(ViewportWorldRenderer, LooksAlongTheCameraWithYRightAndZUp)
{
    FPlayWorld Play(Size);
    // Left of and above the view axis: with 90 degrees across 16 pixels at 200 cm, Y -100 is column
    // 4 and Z +60 is row 2.
    SpawnMesh(Play.World(), MakeBoxMesh(20), FVector(200, -100, 60))
        ->SetMaterial(0, MakeEmissiveMaterial(FLinearColor(4, 0, 0)));
    std::vector<FColor> Pixels;
    ASSERT_TRUE(Play.DrawFrame(Pixels));
    // Pixels are stored row by row, so row 2, column 4 is index 2 * 16 + 4 = 36. At 25 cm per
    // pixel, Y -100 lies 4 columns left of the middle (8 - 4 = 4) and Z +60 lies 2.4 rows above it
    // (4.5 - 2.4 = 2.1, row 2).
    EXPECT_GT(Pixels[2 * Size.X + 4].R, 100);
    // Flipping both axes turns column 4 into 15 - 4 = 11 and row 2 into 8 - 2 = 6. Red here would
    // mean that left and right as well as up and down were swapped.
    EXPECT_TRUE(IsBlack(Pixels[6 * Size.X + 11])) << "the mirrored pixel sees nothing";
    EXPECT_TRUE(IsBlack(FPlayWorld::Centre(Pixels, Size)));
}

// Puts one mesh through a chain of changes and draws after each of them. A row starts from the
// state the row before left behind, so rows cannot be reordered or removed on their own: "shown"
// needs "hidden" before it.
TEST(ViewportWorldRenderer, FramesFollowSpawnMoveHideRematerialAndDestroy)
{
    FPlayWorld Play(Size);
    UStaticMeshComponent* Mesh = SpawnMesh(Play.World(), MakeBoxMesh(50), FVector(200, 0, 0));
    UMaterialInstanceDynamic* Red = MakeEmissiveMaterial(FLinearColor(4, 0, 0));
    Mesh->SetMaterial(0, Red);

    // One change and the colour expected afterwards. Black is expected when both flags are false.
    struct FCase
    {
        const char* Name;
        std::function<void()> Change;
        bool bRedCentre;
        bool bGreenCentre;
    };
    const FCase Cases[] = {
        {"spawned", [] {}, true, false},
        {"moved out of view", [&] { Mesh->SetWorldLocation(FVector(200, 1000, 0)); }, false, false},
        {"moved back", [&] { Mesh->SetWorldLocation(FVector(200, 0, 0)); }, true, false},
        {"hidden", [&] { Mesh->SetVisibility(false); }, false, false},
        {"shown", [&] { Mesh->SetVisibility(true); }, true, false},
        {"new material", [&] { Mesh->SetMaterial(0, MakeEmissiveMaterial(FLinearColor(0, 4, 0))); }, false,
         true},
        {"instance edited",
         [&]
         {
             // Slot 0 holds the green instance set by the row before, not Red. Editing its
             // parameter without calling SetMaterial again shows that a parameter change alone
             // reaches the next frame.
             Cast<UMaterialInstanceDynamic>(Mesh->GetMaterial(0))
                 ->SetVectorParameterValue("EmissiveColor", FLinearColor(4, 0, 0));
         },
         true, false},
        {"destroyed", [&] { Play.World()->DestroyActor(Mesh->GetOwner()); }, false, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Case.Change();
        std::vector<FColor> Pixels;
        ASSERT_TRUE(Play.DrawFrame(Pixels));
        const FColor Centre = FPlayWorld::Centre(Pixels, Size);
        // Comparing the two bools checks both directions in one line: red must be there when
        // expected and must be gone when not.
        EXPECT_EQ(Centre.R > 100, Case.bRedCentre);
        EXPECT_EQ(Centre.G > 100, Case.bGreenCentre);
    }
}

TEST(ViewportWorldRenderer, EveryTechniqueSeesTheLitBox)
{
    for (int32 Technique : {0, 1, 2})
    {
        SCOPED_TRACE(Technique);
        // Declared before Play, so the technique is set when the world is built and is reset only
        // after the world has been torn down.
        FTechniqueScope Scope(Technique);
        FPlayWorld Play(Size);
        SpawnMesh(Play.World(), MakeBoxMesh(50), FVector(200, 0, 0))
            ->SetMaterial(0, MakeDiffuseMaterial(FLinearColor(0.8f, 0.8f, 0.8f)));
        // The black frame is the baseline: whatever brightness the later frames show has to come
        // from the light.
        std::vector<FColor> Dark;
        ASSERT_TRUE(Play.DrawFrame(Dark));
        EXPECT_TRUE(IsBlack(FPlayWorld::Centre(Dark, Size))) << "no light yet";

        AActor* LightActor = Play.World()->SpawnActor<AActor>();
        auto* Light = NewObject<UPointLightComponent>(LightActor, "Light");
        LightActor->SetRootComponent(Light);
        // X 50 puts the light between the view point and the box at X 200, so it shines on the
        // face the camera sees.
        Light->SetWorldLocation(FVector(50, 0, 0));
        Light->IntensityUnits = ELightUnits::Candelas;
        Light->SetIntensity(50.0f);
        // Registered last, so the light enters the scene with its place, unit and intensity
        // already set.
        Light->RegisterComponent();
        std::vector<FColor> Lit;
        ASSERT_TRUE(Play.DrawFrame(Lit));
        EXPECT_GT(FPlayWorld::Centre(Lit, Size).G, 20) << "the light reaches the face towards the camera";
        // Past the path tracer's sample cap (16) the viewport keeps showing the settled image.
        for (int32 Frame = 0; Frame < 17; ++Frame)
        {
            // Together with the first lit frame these 17 make 18 lit draws, which is past the cap
            // of 16.
            ASSERT_TRUE(Play.DrawFrame(Lit));
        }
        EXPECT_GT(FPlayWorld::Centre(Lit, Size).G, 20);
    }
}

TEST(ViewportWorldRenderer, DisabledWorldRenderingDrawsNothing)
{
    FPlayWorld Play(Size);
    SpawnMesh(Play.World(), MakeBoxMesh(50), FVector(200, 0, 0))
        ->SetMaterial(0, MakeEmissiveMaterial(FLinearColor(4, 0, 0)));
    UGameViewportClient* Client = Play.Engine->GameViewport;
    // Set before the first draw, so there is no older frame that DrawFrame could return: it fails
    // and the draw count stays at 0.
    Client->bDisableWorldRendering = true;
    std::vector<FColor> Pixels;
    EXPECT_FALSE(Play.DrawFrame(Pixels));
    EXPECT_EQ(Client->GetViewport()->GetDrawCount(), 0u);

    // Turned back on, it draws; turned off again, the last frame stays as it was.
    Client->bDisableWorldRendering = false;
    ASSERT_TRUE(Play.DrawFrame(Pixels));
    Client->bDisableWorldRendering = true;
    std::vector<FColor> Kept;
    // DrawFrame succeeds here because the earlier frame can still be read. The equal pixels and
    // the draw count of 1 show that nothing was drawn anew.
    ASSERT_TRUE(Play.DrawFrame(Kept));
    EXPECT_EQ(Kept, Pixels);
    EXPECT_EQ(Client->GetViewport()->GetDrawCount(), 1u);
}

TEST(ViewportWorldRenderer, AWorldAlreadyCleanedUpDrawsNothing)
{
    FPlayWorld Play(Size);
    SpawnMesh(Play.World(), MakeBoxMesh(50), FVector(200, 0, 0));
    std::vector<FColor> Pixels;
    // Proves that this world could be drawn, so the failure below comes from the cleanup and not
    // from the setup.
    ASSERT_TRUE(Play.DrawFrame(Pixels));
    // The client still shows the world, whose scene went with its cleanup.
    Play.World()->CleanupWorld();
    EXPECT_FALSE(Play.DrawFrame(Pixels));
    EXPECT_EQ(URendererSceneSubsystem::FindScene(Play.World()), nullptr);
}

TEST(ViewportWorldRenderer, ViewPointIsThePlayersCameraElseThePawn)
{
    FPlayWorld Play(Size);
    APlayerController* Controller = Play.Engine->GameInstance->GetFirstLocalPlayerController();
    APawn* Pawn = Controller->GetPawn();
    ASSERT_NE(Pawn, nullptr);
    // The pawn of FPlayWorld has the camera as its root component, so moving and turning the pawn
    // moves the view with it.
    auto* Camera = Cast<UCameraComponent>(Pawn->GetRootComponent());
    Camera->SetFieldOfView(60.0f);
    Pawn->SetActorLocation(FVector(10, 20, 30));
    Pawn->SetActorRotation(FRotator(0, 90, 0));
    FPlayerViewPoint ViewPoint = GetPlayerViewPoint(*Play.Engine->GameViewport);
    EXPECT_TRUE(ViewPoint.Location.Equals(FVector(10, 20, 30)));
    EXPECT_NEAR(ViewPoint.Rotation.Yaw, 90.0, 1e-6);
    EXPECT_FLOAT_EQ(ViewPoint.FieldOfView, 60.0f);

    // A pawn without a camera is seen from its own transform with the default field of view.
    APawn* Bare = Play.World()->SpawnActor<APawn>();
    // An actor's location is that of its root component, so the root has to be in place before
    // SetActorLocation has something to move.
    auto* Root = NewObject<USceneComponent>(Bare, "Root");
    Bare->SetRootComponent(Root);
    Root->RegisterComponent();
    Bare->SetActorLocation(FVector(-5, 0, 0));
    Controller->Possess(Bare);
    // Asked again after Possess, the view point follows the new pawn. The field of view is 90, so
    // the 60 set on the first camera is not carried over.
    ViewPoint = GetPlayerViewPoint(*Play.Engine->GameViewport);
    EXPECT_TRUE(ViewPoint.Location.Equals(FVector(-5, 0, 0)));
    EXPECT_FLOAT_EQ(ViewPoint.FieldOfView, 90.0f);
}

TEST(ViewportWorldRenderer, SceneChangesAndFramesGoThroughTheRenderingThread)
{
    // Started before the world exists, so that its scene is filled through the thread from the
    // first component on. The inner block destroys the world before the thread is stopped.
    StartRenderingThread();
    {
        FPlayWorld Play(Size);
        UStaticMeshComponent* Mesh = SpawnMesh(Play.World(), MakeBoxMesh(50), FVector(200, 0, 0));
        Mesh->SetMaterial(0, MakeEmissiveMaterial(FLinearColor(4, 0, 0)));
        std::vector<FColor> Pixels;
        // ReadPixels waits for the draw, which comes after the scene's changes in the command order.
        ASSERT_TRUE(Play.DrawFrame(Pixels));
        EXPECT_GT(FPlayWorld::Centre(Pixels, Size).R, 100);
        EXPECT_NE(URendererSceneSubsystem::FindPrimitiveId(Mesh), 0u);

        // Queues four moves and draws without reading in between. The steps put the mesh at Y
        // 1000, 0, 1000 and 0, so only a frame that includes the last move is sure to have red in
        // the centre.
        for (int32 Step = 0; Step < 4; ++Step)
        {
            Mesh->SetWorldLocation(FVector(200, Step % 2 ? 0 : 1000, 0));
            Play.Engine->GameViewport->RedrawViewport();
        }
        ASSERT_TRUE(Play.Engine->GameViewport->GetViewport()->ReadPixels(Pixels));
        EXPECT_GT(FPlayWorld::Centre(Pixels, Size).R, 100) << "the last frame shows the last move";

        Play.World()->DestroyActor(Mesh->GetOwner());
        // The removal travels as a render command, so the count below is read only after the queue
        // has been emptied.
        FlushRenderingCommands();
        EXPECT_EQ(URendererSceneSubsystem::FindScene(Play.World())->GetNumPrimitives(), 0);
    }
    // The world's cleanup released its scene through a render command; stopping runs what is left.
    StopRenderingThread();
}

namespace
{
// A square of half size HalfExtent in the component's YZ plane, facing the camera (-X normal).
void SetSquareSection(UProceduralMeshComponent* Procedural, int32 SectionIndex, double HalfExtent)
{
    // The corners run around the square, and the triangles 0-1-2 and 0-2-3 share the diagonal from
    // corner 0 to corner 2.
    const std::vector<FVector> Vertices = {
        FVector(0, -HalfExtent, -HalfExtent), FVector(0, HalfExtent, -HalfExtent),
        FVector(0, HalfExtent, HalfExtent), FVector(0, -HalfExtent, HalfExtent)};
    const std::vector<FVector> Normals(4, FVector(-1, 0, 0));
    Procedural->CreateMeshSection_LinearColor(SectionIndex, Vertices, {0, 1, 2, 0, 2, 3}, Normals, {}, {}, {},
                                              false);
}
} // namespace

TEST(ViewportWorldRenderer, ProceduralSectionsAreDrawnAndFollowEdits)
{
    FPlayWorld Play(Size);
    AActor* Actor = Play.World()->SpawnActor<AActor>();
    auto* Procedural = NewObject<UProceduralMeshComponent>(Actor, "Procedural");
    Actor->SetRootComponent(Procedural);
    Procedural->SetWorldLocation(FVector(200, 0, 0));
    Procedural->RegisterComponent();
    // Both slots are filled before a section exists. A section later takes the material of the
    // slot with its own index, so the colour tells which section was drawn.
    Procedural->SetMaterial(0, MakeEmissiveMaterial(FLinearColor(4, 0, 0)));
    Procedural->SetMaterial(1, MakeEmissiveMaterial(FLinearColor(0, 4, 0)));

    struct FCase
    {
        const char* Name;
        std::function<void()> Change;
        bool bRedCentre;
        bool bGreenCentre;
    };
    // Both squares lie in the same plane, so section 0 is hidden before section 1 is made and the
    // centre has one clear colour. Showing section 0 again without rebuilding it proves that
    // hiding kept its geometry.
    const FCase Cases[] = {
        {"no sections yet", [] {}, false, false},
        {"section 0 (slot 0)", [&] { SetSquareSection(Procedural, 0, 50); }, true, false},
        {"section 0 hidden", [&] { Procedural->SetMeshSectionVisible(0, false); }, false, false},
        {"section 1 (slot 1)", [&] { SetSquareSection(Procedural, 1, 50); }, false, true},
        {"section 1 cleared", [&] { Procedural->ClearMeshSection(1); }, false, false},
        {"section 0 shown again", [&] { Procedural->SetMeshSectionVisible(0, true); }, true, false},
        {"all cleared", [&] { Procedural->ClearAllMeshSections(); }, false, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Case.Change();
        std::vector<FColor> Pixels;
        ASSERT_TRUE(Play.DrawFrame(Pixels));
        const FColor Centre = FPlayWorld::Centre(Pixels, Size);
        EXPECT_EQ(Centre.R > 100, Case.bRedCentre);
        EXPECT_EQ(Centre.G > 100, Case.bGreenCentre);
    }
}
