/*
 * Checks how components become primitives, lights and an environment in a renderer scene, without
 * drawing a frame. Registering a component creates or fills the world's scene through
 * URendererSceneSubsystem; the tests then change the component and compare the scene's counts, ids
 * and revision. An id of 0 means that the scene does not hold the component. Worlds are rooted
 * while in use and then cleaned up, unrooted and collected, in that order, so that one test leaves
 * nothing behind for the next. The check for a process without a world runs in a process of its
 * own, since it counts objects across the whole program.
 */
#include "RendererSceneSubsystem.h"

#include "BridgeTestWorld.h"
#include "PrimitiveTranslation.h"

#include "Components/LightComponent.h"
#include "Components/PrimitiveComponent.h"
#include "Components/SkyLightComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/StaticMesh.h"
#include "Engine/Texture2D.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "Logging/LogCapture.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "Scene.h"
#include "StaticMeshResources.h"
#include "UObject/GarbageCollection.h"
#include "UObject/UObjectIterator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>

using namespace BridgeTest;

namespace
{
// A world in play without an engine, cleaned up and collected at the end.
struct FWorldScope
{
    // Made by the member initializer, so the world exists before the constructor body roots it and
    // begins play.
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, "SceneWire");
    FWorldScope()
    {
        // A rooted object survives garbage collection. The world is held here by a plain pointer,
        // which would not keep it alive.
        World->AddToRoot();
        World->BeginPlay();
    }
    ~FWorldScope()
    {
        // Cleanup comes first, while the world is still rooted. The collection comes last, because
        // it can free the world only once it has left the root set.
        World->CleanupWorld();
        World->RemoveFromRoot();
        CollectGarbage();
    }
};

// Spawns an actor whose root component is the light, so a test can remove the light by destroying
// its owner. The location is set before registration, so the scene gets the light at its final
// place. The component is named "Light", which is the name that shows up in log messages.
template <class T> T* SpawnLight(UWorld* World, const FVector& Location)
{
    AActor* Actor = World->SpawnActor<AActor>();
    T* Light = NewObject<T>(Actor, "Light");
    Actor->SetRootComponent(Light);
    Light->SetWorldLocation(Location);
    Light->RegisterComponent();
    return Light;
}
} // namespace

namespace
{
// Walks the live objects of the class across the process, whichever world they belong to. An owner
// that is waiting for garbage collection can still be counted, so the caller collects before it
// expects 0.
int32 CountSceneOwners()
{
    int32 Count = 0;
    for (TObjectIterator<URendererSceneSubsystem> It; It; ++It)
    {
        ++Count;
    }
    return Count;
}

// Runs in a fresh copy of the test program, where nothing has made a world yet; ends the process with
// 0 when every check held.
[[noreturn]] void CheckTheSceneComesAndGoesWithItsWorld()
{
    int32 Failures = 0;
    // Prints and counts a failed check but carries on, so one run reports every broken rule. The
    // result leaves the process as its exit code, which is what the parent test looks at.
    const auto Check = [&](bool bHeld, const char* What)
    {
        if (!bHeld)
        {
            std::fprintf(stderr, "%s\n", What);
            ++Failures;
        }
    };
    // Checked before the first world is made, because a binding made at program start could not be
    // told apart from the world's own afterwards.
    Check(!FPrimitiveRenderStateDelegates::OnRenderStateChanged.IsBound(),
          "primitive render-state events are listened to before any world exists");
    Check(!FLightRenderStateDelegates::OnRenderStateChanged.IsBound(),
          "light render-state events are listened to before any world exists");
    Check(CountSceneOwners() == 0, "a scene owner exists before any world");

    UWorld* World = UWorld::CreateWorld(EWorldType::Game, "FreshProcess");
    World->AddToRoot();
    // The owner comes with the world, while the scene waits for the first component. The two
    // checks keep these moments apart.
    Check(CountSceneOwners() == 1, "the world has no scene owner");
    Check(URendererSceneSubsystem::FindScene(World) == nullptr, "a world without components has a scene");
    SpawnMesh(World, MakeBoxMesh(10), FVector(0, 0, 0));
    Check(URendererSceneSubsystem::FindScene(World) != nullptr, "the first primitive made no scene");
    World->CleanupWorld();
    Check(URendererSceneSubsystem::FindScene(World) == nullptr, "the scene outlived its world's cleanup");
    // Looked at after cleanup but before collection: the listening has to end with the world's
    // cleanup and not with the later destruction of the owner.
    Check(!FPrimitiveRenderStateDelegates::OnRenderStateChanged.IsBound() &&
              !FLightRenderStateDelegates::OnRenderStateChanged.IsBound(),
          "a cleaned-up world still listens to render-state events");
    World->RemoveFromRoot();
    CollectGarbage();
    Check(CountSceneOwners() == 0, "the scene owner outlived its world");
    // _Exit does not promise to flush open streams, and it skips static destructors and exit
    // handlers, so the messages are pushed out by hand first.
    std::fflush(stderr);
    std::_Exit(Failures == 0 ? 0 : 1);
}
} // namespace

TEST(RendererSceneSubsystem, NoWorldMeansNoSceneAndNoListening)
{
    // The threadsafe style runs the check in a new process of this program, so earlier tests'
    // worlds cannot hide a scene or a binding made while the program started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process has to end by itself with code 0; a crash or a failed check gives another
    // result and fails the test.
    EXPECT_EXIT(CheckTheSceneComesAndGoesWithItsWorld(), testing::ExitedWithCode(0), "");
}

TEST(RendererSceneSubsystem, OneSceneFromFirstRegistrationUntilCleanup)
{
    // Handles the world by hand instead of using FWorldScope, because the state right after
    // CleanupWorld is part of the test. Play is not begun, so the scene does not depend on it.
    UWorld* World = UWorld::CreateWorld(EWorldType::Game, "SceneLifetime");
    World->AddToRoot();
    EXPECT_EQ(URendererSceneSubsystem::FindScene(World), nullptr);
    UStaticMeshComponent* Mesh = SpawnMesh(World, MakeBoxMesh(10), FVector(0, 0, 0));
    FScene* Scene = URendererSceneSubsystem::FindScene(World);
    ASSERT_NE(Scene, nullptr);
    // With a scene already there, GetScene returns that one and does not make a second.
    EXPECT_EQ(URendererSceneSubsystem::GetScene(World), Scene);
    EXPECT_EQ(Scene->GetNumPrimitives(), 1);
    EXPECT_NE(URendererSceneSubsystem::FindPrimitiveId(Mesh), 0u);
    // Registration has already passed the component on, so no update is left pending.
    EXPECT_FALSE(Mesh->IsRenderStateDirty());
    EXPECT_EQ(URendererSceneSubsystem::GetScene(nullptr), nullptr);

    World->CleanupWorld();
    EXPECT_EQ(URendererSceneSubsystem::FindScene(World), nullptr);
    World->RemoveFromRoot();
    CollectGarbage();
}

TEST(RendererSceneSubsystem, ChangesReachOnlyWhatTheyTouch)
{
    FWorldScope Scope;
    UStaticMesh* BoxMesh = MakeBoxMesh(10, true);
    UStaticMeshComponent* Mesh = SpawnMesh(Scope.World, BoxMesh, FVector(100, 0, 0));
    FScene& Scene = *URendererSceneSubsystem::FindScene(Scope.World);
    const FPrimitiveId Id = URendererSceneSubsystem::FindPrimitiveId(Mesh);
    ASSERT_NE(Id, 0u);
    // A box has 6 faces of 2 triangles each, which makes 12.
    EXPECT_EQ(Scene.GetNumTriangles(), 12);
    // Builds the mesh structure now, so that the build count taken below already includes the
    // first build and a later difference can only come from the changes.
    Scene.PrepareForRendering();
    const FSceneBuildStats Built = Scene.GetBuildStats();

    struct FCase
    {
        const char* Name;
        std::function<void()> Change;
        bool bRevisionChanges;
    };
    // The rows share one component, so "show" undoes "hide" and "actor shown" undoes "actor
    // hidden". The custom-depth rows leave the flag on and the stencil at 5 for the check after
    // the loop.
    const FCase Cases[] = {
        {"move", [&] { Mesh->SetWorldLocation(FVector(200, 0, 0)); }, true},
        {"hide", [&] { Mesh->SetVisibility(false); }, true},
        {"show", [&] { Mesh->SetVisibility(true); }, true},
        {"actor hidden", [&] { Mesh->GetOwner()->SetActorHiddenInGame(true); }, true},
        {"actor shown", [&] { Mesh->GetOwner()->SetActorHiddenInGame(false); }, true},
        {"no shadow", [&] { Mesh->SetCastShadow(false); }, true},
        {"material slot 1", [&] { Mesh->SetMaterial(1, MakeEmissiveMaterial(FLinearColor(1, 0, 0))); }, true},
        {"instance parameter",
         [&]
         {
             // Changes the instance that the row before put in slot 1. No frame is drawn in this
             // test, so the parameters are synced by an explicit call before the revision is
             // compared.
             Cast<UMaterialInstanceDynamic>(Mesh->GetMaterial(1))->SetScalarParameterValue("Roughness", 0.2f);
             URendererSceneSubsystem::SyncMaterialParameters(Scope.World);
         },
         true},
        {"custom depth", [&] { Mesh->SetRenderCustomDepth(true); }, true},
        {"custom depth stencil", [&] { Mesh->SetCustomDepthStencilValue(5); }, true},
        {"flag the renderer ignores", [&] { Mesh->SetReceivesDecals(false); }, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // Taken anew for each row, so a change is measured against the state just before it. The
        // revision is compared for being different, not for growing by a certain step.
        const uint64 Revision = Scene.GetRevision();
        Case.Change();
        EXPECT_EQ(Scene.GetRevision() != Revision, Case.bRevisionChanges);
        // The same id shows that the primitive was updated in place and not removed and added
        // again.
        EXPECT_EQ(URendererSceneSubsystem::FindPrimitiveId(Mesh), Id);
        EXPECT_FALSE(Mesh->IsRenderStateDirty());
    }
    // The custom-depth flag and stencil reached the scene (post-process outlines read them there).
    EXPECT_EQ(Scene.GetCustomDepthPrimitives(), (std::vector<std::pair<FPrimitiveId, int32>>{{Id, 5}}));
    // None of these rebuilt the mesh's own structure.
    Scene.PrepareForRendering();
    // An equal build count means that moves, flags and materials were taken up without building
    // the mesh structure again.
    EXPECT_EQ(Scene.GetBuildStats().MeshBuilds, Built.MeshBuilds);

    // A new mesh is a new primitive; destroying the actor removes it.
    Mesh->SetStaticMesh(MakeBoxMesh(20));
    // Swapping the mesh gives a new id, so an id kept from before the swap no longer names this
    // component's primitive.
    const FPrimitiveId Rebuilt = URendererSceneSubsystem::FindPrimitiveId(Mesh);
    EXPECT_NE(Rebuilt, 0u);
    EXPECT_NE(Rebuilt, Id);
    EXPECT_EQ(Scene.GetNumPrimitives(), 1);
    // A component without a mesh has nothing to draw and leaves the scene; giving it a mesh brings
    // it back, with no new registration by the test.
    Mesh->SetStaticMesh(nullptr);
    EXPECT_EQ(Scene.GetNumPrimitives(), 0);
    Mesh->SetStaticMesh(BoxMesh);
    EXPECT_EQ(Scene.GetNumPrimitives(), 1);
    Scope.World->DestroyActor(Mesh->GetOwner());
    EXPECT_EQ(Scene.GetNumPrimitives(), 0);
    EXPECT_EQ(URendererSceneSubsystem::FindPrimitiveId(Mesh), 0u);
}

TEST(RendererSceneSubsystem, BadRenderDataIsRefusedAndNothingIsLost)
{
    FWorldScope Scope;
    // The sound neighbour shows that refusing one primitive leaves the others alone.
    UStaticMeshComponent* Good = SpawnMesh(Scope.World, MakeBoxMesh(10), FVector(0, 0, 0));
    UStaticMesh* Broken = MakeBoxMesh(10);
    // An index past the vertices: the renderer refuses the primitive.
    std::vector<uint32> Indices;
    // The indices are copied out, changed and written back before the component is spawned, so the
    // first registration already meets the bad data.
    Broken->GetRenderData()->LODResources[0].IndexBuffer.GetCopy(Indices);
    // The box has 24 vertices, 4 for each of its 6 faces, so valid indices run from 0 to 23.
    Indices[0] = 1000;
    Broken->GetRenderData()->LODResources[0].IndexBuffer.SetIndices(Indices, EIndexBufferStride::AutoDetect);
    // Starts after the setup and before the spawn, so the refusal message falls inside the
    // capture.
    FScopedLogCapture Capture;
    UStaticMeshComponent* Bad = SpawnMesh(Scope.World, Broken, FVector(0, 0, 0));
    EXPECT_TRUE(Capture.Contains("Component Mesh is not drawn: index 1000 is out of range for 24 vertices"));
    EXPECT_EQ(URendererSceneSubsystem::FindPrimitiveId(Bad), 0u);
    EXPECT_NE(URendererSceneSubsystem::FindPrimitiveId(Good), 0u);
    EXPECT_EQ(URendererSceneSubsystem::FindScene(Scope.World)->GetNumPrimitives(), 1);
    // Moving the refused component neither adds it nor asks the scene again.
    const size_t LinesBeforeMove = Capture.GetLines().size();
    // The message from the spawn is already in the capture, so searching for it again would prove
    // nothing. An unchanged number of lines shows that the move caused no second attempt.
    Bad->SetWorldLocation(FVector(5, 0, 0));
    EXPECT_EQ(URendererSceneSubsystem::FindScene(Scope.World)->GetNumPrimitives(), 1);
    EXPECT_EQ(Capture.GetLines().size(), LinesBeforeMove);
    // A transform the renderer refuses keeps the last one drawn.
    Good->SetWorldLocation(FVector(std::numeric_limits<double>::quiet_NaN(), 0, 0));
    EXPECT_TRUE(Capture.Contains("Component Mesh stays where it was drawn: transform is not finite"));
    // Only the move is refused: the primitive keeps its place in the scene along with its id.
    EXPECT_NE(URendererSceneSubsystem::FindPrimitiveId(Good), 0u);
    // Good render data is taken up.
    Bad->SetStaticMesh(MakeBoxMesh(10));
    EXPECT_NE(URendererSceneSubsystem::FindPrimitiveId(Bad), 0u);
    EXPECT_EQ(URendererSceneSubsystem::FindScene(Scope.World)->GetNumPrimitives(), 2);
}

TEST(RendererSceneSubsystem, LightsAndTheSkyComeFromComponents)
{
    FWorldScope Scope;
    UPointLightComponent* Point = SpawnLight<UPointLightComponent>(Scope.World, FVector(0, 0, 100));
    USpotLightComponent* Spot = SpawnLight<USpotLightComponent>(Scope.World, FVector(0, 0, 200));
    URectLightComponent* Rect = SpawnLight<URectLightComponent>(Scope.World, FVector(0, 0, 300));
    UDirectionalLightComponent* Sun =
        SpawnLight<UDirectionalLightComponent>(Scope.World, FVector::ZeroVector);
    FScene& Scene = *URendererSceneSubsystem::FindScene(Scope.World);
    // Four component classes give four lights. The loop then reaches them through their common
    // base class and prints the class name when an id is missing.
    EXPECT_EQ(Scene.GetNumLights(), 4);
    for (const ULightComponentBase* Light :
         std::initializer_list<const ULightComponentBase*>{Point, Spot, Rect, Sun})
    {
        EXPECT_NE(URendererSceneSubsystem::FindLightId(Light), 0u) << Light->GetClass()->GetName();
    }

    const FLightId PointId = URendererSceneSubsystem::FindLightId(Point);
    uint64 Revision = Scene.GetRevision();
    Point->SetWorldLocation(FVector(10, 0, 100));
    EXPECT_NE(Scene.GetRevision(), Revision);
    // A moved light keeps its id while the revision changes, as with primitives.
    EXPECT_EQ(URendererSceneSubsystem::FindLightId(Point), PointId);

    // Follows the count through the switches: 4 lights, 3 with Point off, 4 with it back on, 3
    // once Spot is hidden.
    Point->SetAffectsWorld(false);
    EXPECT_EQ(Scene.GetNumLights(), 3);
    Point->SetAffectsWorld(true);
    EXPECT_EQ(Scene.GetNumLights(), 4);
    Spot->SetVisibility(false);
    EXPECT_EQ(Scene.GetNumLights(), 3);
    // Bad input the renderer refuses drops the light instead of keeping a stale one.
    FScopedLogCapture Capture;
    Rect->SetSourceWidth(-5.0f);
    EXPECT_TRUE(Capture.Contains("Light Light is not drawn: light has a negative intensity or size"));
    EXPECT_EQ(URendererSceneSubsystem::FindLightId(Rect), 0u);
    // Spot is hidden and Rect was refused, which leaves Point and Sun. Destroying the actor of Sun
    // below leaves Point alone.
    EXPECT_EQ(Scene.GetNumLights(), 2);
    Scope.World->DestroyActor(Sun->GetOwner());
    EXPECT_EQ(Scene.GetNumLights(), 1);

    EXPECT_EQ(Scene.GetEnvironment().Type, EEnvironmentType::None);
    // A sky light fills the scene's environment, and its later intensity and colour changes arrive
    // there too. Destroying its actor sets the environment back to None.
    USkyLightComponent* Sky = SpawnLight<USkyLightComponent>(Scope.World, FVector::ZeroVector);
    Sky->SetIntensity(2.0f);
    Sky->SetLightColor(FLinearColor(0.5f, 0.25f, 1.0f));
    EXPECT_EQ(Scene.GetEnvironment().Type, EEnvironmentType::SkyLight);
    EXPECT_FLOAT_EQ(Scene.GetEnvironment().Intensity, 2.0f);
    EXPECT_NEAR(Scene.GetEnvironment().Color.G, 0.25f, 0.01f);
    Scope.World->DestroyActor(Sky->GetOwner());
    EXPECT_EQ(Scene.GetEnvironment().Type, EEnvironmentType::None);
}

// Calls MakeLightDesc directly on a component without a world, so the unit conversion is tested
// apart from registration.
TEST(RendererSceneSubsystem, LightUnitsBecomeTheRenderersUnits)
{
    auto* Rect = NewObject<URectLightComponent>();
    // Lengths are in centimetres: 100 by 50 is 1 m by 0.5 m, an area of 0.5 square metres.
    Rect->SourceWidth = 100.0f;
    Rect->SourceHeight = 50.0f;
    struct FCase
    {
        const char* Name;
        ELightUnits Units;
        float Intensity;
        ERenderLightUnits ExpectedUnits;
        float ExpectedIntensity;
    };
    // Both EV rows fit 2^(EV - 3): 2^0 = 1 and 2^2 = 4. The nits row multiplies by the area in
    // square metres, 1000 * 0.5 = 500, so the source size matters there.
    const FCase Cases[] = {
        {"candelas as they are", ELightUnits::Candelas, 10.0f, ERenderLightUnits::Candelas, 10.0f},
        {"unitless read as candelas", ELightUnits::Unitless, 7.0f, ERenderLightUnits::Candelas, 7.0f},
        {"lumens as they are", ELightUnits::Lumens, 100.0f, ERenderLightUnits::Lumens, 100.0f},
        {"EV 3 is one candela", ELightUnits::EV, 3.0f, ERenderLightUnits::Candelas, 1.0f},
        {"EV 5 is four candelas", ELightUnits::EV, 5.0f, ERenderLightUnits::Candelas, 4.0f},
        // 1 m x 0.5 m of 1000 nits.
        {"nits times the area", ELightUnits::Nits, 1000.0f, ERenderLightUnits::Candelas, 500.0f},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        // The fields are written directly and read by the next MakeLightDesc call, so the one
        // component can serve all rows.
        Rect->IntensityUnits = Case.Units;
        Rect->Intensity = Case.Intensity;
        const FLightDesc Desc = MakeLightDesc(*Rect);
        EXPECT_EQ(Desc.Type, ELightType::Rect);
        EXPECT_EQ(Desc.IntensityUnits, Case.ExpectedUnits);
        EXPECT_FLOAT_EQ(Desc.Intensity, Case.ExpectedIntensity);
    }
}
