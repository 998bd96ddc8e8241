/*
 * Spawns procedural and static mesh actors, changes their settings, and compares the resulting
 * dynamic mesh with what reached the component. Plain settings are applied by a following
 * RebuildActorMesh or Tick, while SetCollisionMode acts on its own. Collision cooks can end after
 * the call that started them, so tests pump until the body setup is ready before they read the
 * cooked mesh. Several table-driven tests keep one actor for their rows, so a row starts from the
 * state the previous one left.
 */
#include "DynamicMeshTestSupport.h"
#include "DynamicPMCActor.h"
#include "DynamicSMCActor.h"

#include "Components/ProceduralMeshComponent.h"
#include "Engine/StaticMesh.h"
#include "Logging/LogCapture.h"
#include "Materials/Material.h"
#include "Misc/Paths.h"
#include "PhysicsEngine/BodySetup.h"
#include "StaticMeshResources.h"
#include "TempFolder.h"
#include "TempProject.h"
#include "UObject/Class.h"
#include "UObject/ObjectGlobals.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

using namespace DynamicMeshTest;

namespace
{
using DynamicMeshActor = FDynamicMeshActorTest;

// Counts the captured lines that contain Text anywhere, so text around it does not matter and a
// line holding it twice counts once.
int32 CountLines(const FScopedLogCapture& Capture, const FString& Text)
{
    int32 Count = 0;
    for (const FCapturedLogLine& Line : Capture.GetLines())
        Count += Line.Text.find(Text) != FString::npos ? 1 : 0;
    return Count;
}

// The second pass relies on the unregistration that ends the first; with the asset still
// registered, the actor could find a material where null is expected.
TEST_F(DynamicMeshActor, FreshStaticMeshActorIsTheDefaultBoxWithTheMaterialAndNoCollision)
{
    for (const bool bMaterialPresent : {true, false})
    {
        SCOPED_TRACE(bMaterialPresent);
        UMaterial* Baise = NewObject<UMaterial>();
        if (bMaterialPresent)
            RegisterAsset("/Game/baise.baise", Baise);
        ADynamicSMCActor* Actor = Spawn<ADynamicSMCActor>();
        ASSERT_NE(Actor, nullptr);
        const FDynamicMesh3& Mesh = Actor->GetActorMesh();
        // 8 edge vertices per axis: 8^3 - 6^3 vertices, 4 * 3 * 7 * 7 triangles.
        EXPECT_EQ(Mesh.VertexCount(), 296);
        EXPECT_EQ(Mesh.TriangleCount(), 588);
        EXPECT_TRUE(Mesh.GetBounds().Min.Equals(FVector(-50, -50, -50), 1e-9));
        EXPECT_TRUE(Mesh.GetBounds().Max.Equals(FVector(50, 50, 50), 1e-9));
        ASSERT_NE(Actor->StaticMesh, nullptr);
        EXPECT_EQ(Actor->MeshComponent->GetStaticMesh(), Actor->StaticMesh);
        EXPECT_EQ(Actor->GetRootComponent(), Actor->MeshComponent);
        EXPECT_EQ(Actor->MeshComponent->GetName(), "Mesh");
        EXPECT_TRUE(Actor->StaticMesh->HasValidRenderData());
        EXPECT_EQ(Actor->StaticMesh->GetStaticMaterials().size(), 1u);
        EXPECT_EQ(Actor->MeshComponent->GetMaterial(0), bMaterialPresent ? Baise : nullptr);
        UBodySetup* Body = Actor->StaticMesh->GetBodySetup();
        ASSERT_NE(Body, nullptr);
        EXPECT_EQ(Body->CollisionTraceFlag, CTF_UseDefault);
        // No cooked mesh alone would not prove that collision is off, because a cook still running
        // looks the same; the pending flag rules that out.
        EXPECT_FALSE(Body->HasCookedTriMesh());
        EXPECT_FALSE(Body->IsCookPending());
        UnregisterAsset("/Game/baise.baise");
    }
}

// Members are looked up by name through reflection, so renaming one breaks this test at run time,
// not at compile time.
TEST_F(DynamicMeshActor, ReflectedSettingsEnumsAndScriptDefaults)
{
    UClass* Base = ADynamicMeshBaseActor::StaticClass();
    EXPECT_TRUE(Base->IsAbstract());
    EXPECT_EQ(World->SpawnActor(Base), nullptr);
    for (const char* Name : {"SourceType", "NormalsMode", "Material", "bRegenerateOnTick", "ImportPath",
                             "bReverseOrientation", "bCenterPivot", "ImportScale", "PrimitiveType",
                             "TessellationLevel", "MinimumRadius", "BoxDepthRatio", "VariableRadius",
                             "PulseSpeed", "bEnableSpatialQueries", "bEnableInsideQueries", "CollisionMode"})
        EXPECT_NE(Base->FindPropertyByName(Name), nullptr) << Name;
    struct FDefault
    {
        const char* Function;
        const char* Param;
        const char* Text;
    };
    for (const FDefault& Default :
         {FDefault{"ContainsPoint", "WindingThreshold", "0.5"},
          FDefault{"IntersectRay", "MaxDistance", "0.0"}, FDefault{"SolidifyMesh", "VoxelResolution", "64"},
          FDefault{"SolidifyMesh", "WindingThreshold", "0.5"}})
    {
        const UFunction* Function = Base->FindFunctionByName(Default.Function);
        ASSERT_NE(Function, nullptr) << Default.Function;
        const FString* Text = Function->GetDefaultValueText(Default.Param);
        ASSERT_NE(Text, nullptr) << Default.Param;
        EXPECT_EQ(*Text, Default.Text);
    }
    for (const char* Name :
         {"BooleanWithMesh", "CopyFromMesh", "DistanceToPoint", "GetTriangleCount", "ImportMesh",
          "IntersectWithMesh", "NearestPoint", "SimplifyMeshToTriCount", "SubtractMesh", "UnionWithMesh"})
        EXPECT_NE(Base->FindFunctionByName(Name), nullptr) << Name;
    // The procedural actor has no such function: there the mode is a plain setting that takes
    // effect at the next rebuild, as ProceduralCollisionModes shows.
    EXPECT_NE(ADynamicSMCActor::StaticClass()->FindFunctionByName("SetCollisionMode"), nullptr);
    EXPECT_EQ(ADynamicPMCActor::StaticClass()->FindFunctionByName("SetCollisionMode"), nullptr);
    EXPECT_NE(FindObject<UClass>(nullptr, "/Script/RuntimeGeometryUtils.DynamicPMCActor"), nullptr);
    EXPECT_EQ(static_cast<int32>(EDynamicMeshActorBooleanOperation::Intersection), 2);
    EXPECT_EQ(static_cast<int32>(EDynamicMeshActorCollisionMode::ComplexAsSimpleAsync), 2);
}

TEST_F(DynamicMeshActor, TessellationIsClampedPerPrimitive)
{
    struct FCase
    {
        EDynamicMeshActorPrimitiveType Type;
        int32 Level;
        int32 Vertices;
        int32 Triangles;
    };
    // The counts reveal the level really used. A box has N^3 - (N-2)^3 surface vertices and 12 *
    // (N-1)^2 triangles: level 1 becomes 2, giving 8 - 0 = 8 and 12. A sphere has N-2 rings of N
    // vertices plus two poles, and 2 * N * (N-2) triangles: level 1 becomes 3, giving 3 + 2 = 5
    // and 6, while level 8 stays and gives 6 * 8 + 2 = 50 and 96.
    const FCase Cases[] = {
        // Box: N edge vertices per axis, N clamped to 2..50.
        {EDynamicMeshActorPrimitiveType::Box, 1, 8, 12},
        {EDynamicMeshActorPrimitiveType::Box, 2, 8, 12},
        {EDynamicMeshActorPrimitiveType::Box, 500, 50 * 50 * 50 - 48 * 48 * 48, 4 * 3 * 49 * 49},
        // Sphere: N subdivisions both ways, N clamped to 3..50.
        {EDynamicMeshActorPrimitiveType::Sphere, 1, 5, 6},
        {EDynamicMeshActorPrimitiveType::Sphere, 8, 50, 96},
        {EDynamicMeshActorPrimitiveType::Sphere, 500, 48 * 50 + 2, 2 * 50 * 48},
    };
    ADynamicPMCActor* Actor = Spawn<ADynamicPMCActor>();
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(testing::Message() << static_cast<int32>(Case.Type) << " level " << Case.Level);
        Actor->PrimitiveType = Case.Type;
        Actor->TessellationLevel = Case.Level;
        Actor->RebuildActorMesh();
        EXPECT_EQ(Actor->GetActorMesh().VertexCount(), Case.Vertices);
        EXPECT_EQ(Actor->GetTriangleCount(), Case.Triangles);
        EXPECT_TRUE(IsClosedAfterWelding(Actor->GetActorMesh()));
    }
    // The procedural section has three unshared vertices per triangle.
    const FProcMeshSection* Section = Actor->MeshComponent->GetProcMeshSection(0);
    ASSERT_NE(Section, nullptr);
    EXPECT_EQ(Section->ProcVertexBuffer.size(), 3u * Actor->GetTriangleCount());
    // This test registers no material. The procedural component then reports the engine's default
    // surface material, where the static mesh component reports null.
    EXPECT_EQ(Actor->MeshComponent->GetMaterial(0), UMaterial::GetDefaultMaterial(MD_Surface));
}

// The expected radius 60 + 10 * sin(3t) equals 50 + 10 * (1 + sin(3t)): the pulse is added on top
// of MinimumRadius and peaks at 50 + 2 * 10 = 70.
TEST_F(DynamicMeshActor, PulsingRadiusRunsFromFiftyToSeventy)
{
    ADynamicPMCActor* Actor = Spawn<ADynamicPMCActor>();
    Actor->MinimumRadius = 50;
    Actor->VariableRadius = 10;
    Actor->PulseSpeed = 3;
    Actor->bRegenerateOnTick = true;
    Actor->TessellationLevel = 2;
    int32 Broadcasts = 0;
    Actor->OnActorMeshChanged.AddLambda([&](ADynamicMeshBaseActor* Changed)
                                        { Broadcasts += Changed == Actor; });
    double Lowest = 1e9, Highest = 0;
    const double Period = 2.0 * std::numbers::pi / 3.0;
    // With 64 steps per period the samples land on both extremes: the sine is 1 at frame 16 and -1
    // at frame 48. The 128 frames cover two periods.
    const double Step = Period / 64.0;
    for (int32 Frame = 1; Frame <= 128; ++Frame)
    {
        Actor->Tick(static_cast<float>(Step));
        const double Radius = Actor->GetActorMesh().GetBounds().Max.X;
        // The pulse time is read after the tick, so the tick has to advance it before it builds
        // the mesh.
        EXPECT_NEAR(Radius, 60.0 + 10.0 * std::sin(3.0 * Actor->GetPulseTime()), 1e-3);
        Lowest = std::min(Lowest, Radius);
        Highest = std::max(Highest, Radius);
    }
    EXPECT_EQ(Broadcasts, 128);
    EXPECT_NEAR(Lowest, 50.0, 0.05);
    EXPECT_NEAR(Highest, 70.0, 0.05);

    // Imported meshes are never regenerated by the tick.
    Actor->SourceType = EDynamicMeshActorSourceType::ImportedMesh;
    // bRegenerateOnTick is still set, so the source type alone has to prevent the rebuild and its
    // broadcast.
    Actor->Tick(0.1f);
    EXPECT_EQ(Broadcasts, 128);
}

// Covers path lookup, centring, scaling and the fallback for a missing file. The tetrahedron spans
// (0, 0, 0) to (4, 2, 6), so centring moves it by (-2, -1, -3), and a scale of 2 then doubles the
// bounds to plus and minus (4, 2, 6).
TEST_F(DynamicMeshActor, ImportFallbackContentFolderAndScale)
{
    FTempProject Project;
    FTempFolder Folder;
    const std::string Obj = "v 0 0 0\nv 4 0 0\nv 0 2 0\nv 0 0 6\nf 1 2 3\nf 1 3 4\nf 1 4 2\nf 2 4 3\n";
    Folder.Write("tetra.obj", Obj);
    std::filesystem::create_directories(Project.GetRoot() + "/Content/Models");
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the actor reads it.
        std::ofstream(Project.GetRoot() + "/Content/Models/tetra.obj") << Obj;
    }
    struct FCase
    {
        const char* Name;
        FString Path;
        bool bCenterPivot;
        float Scale;
        bool bFallback;
        FVector ExpectedMin;
        FVector ExpectedMax;
    };
    const FCase Cases[] = {
        {"absolute, no centring, scale 1 keeps file coordinates", Folder.Path("tetra.obj"), false, 1.0f,
         false, FVector(0, 0, 0), FVector(4, 2, 6)},
        {"relative path found under the content folder, centred", "Models/tetra.obj", true, 1.0f, false,
         FVector(-2, -1, -3), FVector(2, 1, 3)},
        {"centred then doubled about the origin", "Models/tetra.obj", true, 2.0f, false, FVector(-4, -2, -6),
         FVector(4, 2, 6)},
        {"missing: the 8 x 8 fallback sphere of radius MinimumRadius", "Models/missing.obj", true, 1.0f, true,
         FVector(-50, -50, -50), FVector(50, 50, 50)},
        {"missing, scaled", "Models/missing.obj", true, 2.0f, true, FVector(-100, -100, -100),
         FVector(100, 100, 100)},
    };
    ADynamicPMCActor* Actor = Spawn<ADynamicPMCActor>();
    Actor->SourceType = EDynamicMeshActorSourceType::ImportedMesh;
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        Actor->ImportPath = Case.Path;
        Actor->bCenterPivot = Case.bCenterPivot;
        Actor->ImportScale = Case.Scale;
        FScopedLogCapture Capture;
        Actor->RebuildActorMesh();
        const FDynamicMesh3& Mesh = Actor->GetActorMesh();
        // The message names the path under the content folder, not the setting as typed. A missing
        // file must log it exactly once, a successful import not at all.
        const FString Expected =
            "Error reading mesh file " + FPaths::Combine(FPaths::ProjectContentDir(), Case.Path);
        EXPECT_EQ(CountLines(Capture, Expected), Case.bFallback ? 1 : 0);
        EXPECT_EQ(Mesh.TriangleCount(), Case.bFallback ? 96 : 4);
        // The sphere's ring vertices do not reach the poles' latitude extremes in X and Y exactly.
        const double Tolerance = Case.bFallback ? 0.05 * Case.Scale * 50.0 : 1e-9;
        EXPECT_TRUE(Mesh.GetBounds().Min.Equals(Case.ExpectedMin, Tolerance)) << Mesh.GetBounds().ToString();
        EXPECT_TRUE(Mesh.GetBounds().Max.Equals(Case.ExpectedMax, Tolerance)) << Mesh.GetBounds().ToString();
    }
}

// The order of the rows matters because they share one component: the last row expects flags that
// earlier rows switched on, so moving a row changes what it should expect.
TEST_F(DynamicMeshActor, ProceduralCollisionModes)
{
    ADynamicPMCActor* Actor = Spawn<ADynamicPMCActor>();
    UProceduralMeshComponent* Component = Actor->MeshComponent;
    Component->bUseComplexAsSimpleCollision = false;
    struct FCase
    {
        EDynamicMeshActorCollisionMode Mode;
        bool bComplexAsSimple;
        bool bAsync;
        bool bCollision;
    };
    const FCase Cases[] = {
        {EDynamicMeshActorCollisionMode::NoCollision, false, false, false},
        {EDynamicMeshActorCollisionMode::ComplexAsSimple, true, false, true},
        {EDynamicMeshActorCollisionMode::ComplexAsSimpleAsync, true, true, true},
        // Back to none: the component keeps its flag, but no collision is created.
        {EDynamicMeshActorCollisionMode::NoCollision, true, true, false},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(static_cast<int32>(Case.Mode));
        Actor->CollisionMode = Case.Mode;
        Actor->RebuildActorMesh();
        EXPECT_EQ(Component->bUseComplexAsSimpleCollision, Case.bComplexAsSimple);
        EXPECT_EQ(Component->bUseAsyncCooking, Case.bAsync);
        ASSERT_NE(Component->GetProcMeshSection(0), nullptr);
        EXPECT_EQ(Component->GetProcMeshSection(0)->bEnableCollision, Case.bCollision);
        UBodySetup* Body = Component->GetBodySetup();
        ASSERT_NE(Body, nullptr);
        // An asynchronous cook may still be running when the rebuild returns. Waiting on the
        // pending flag also works for rows without collision, which end with no cooked mesh.
        ASSERT_TRUE(PumpUntil([&] { return !Body->IsCookPending(); }));
        EXPECT_EQ(Body->HasCookedTriMesh(), Case.bCollision);
        if (Case.bCollision)
        {
            EXPECT_EQ(Body->GetTriMesh()->NumTriangles(), Actor->GetTriangleCount());
        }
    }
}

// Takes one actor through the collision modes, with BodySetupGuid as the sign of a refresh: it
// must stay the same when the mode is unchanged and differ once the collision has been set up
// again.
TEST_F(DynamicMeshActor, StaticMeshCollisionModeAndCooks)
{
    ADynamicSMCActor* Actor = Spawn<ADynamicSMCActor>();
    UBodySetup* Body = Actor->StaticMesh->GetBodySetup();
    ASSERT_NE(Body, nullptr);
    const FGuid Before = Body->BodySetupGuid;
    // The same mode: nothing happens.
    Actor->SetCollisionMode(EDynamicMeshActorCollisionMode::NoCollision);
    EXPECT_EQ(Body->BodySetupGuid, Before);
    EXPECT_FALSE(Body->IsCookPending());

    // Spawning has already made build calls, so the later count is compared with this value, not
    // with zero.
    const int32 BuildsBefore = static_cast<int32>(BuildCalls().size());
    Actor->SetCollisionMode(EDynamicMeshActorCollisionMode::ComplexAsSimple);
    // Not rebuilt: no further background-build calls.
    EXPECT_EQ(static_cast<int32>(BuildCalls().size()), BuildsBefore);
    EXPECT_NE(Body->BodySetupGuid, Before);
    EXPECT_EQ(Body->CollisionTraceFlag, CTF_UseComplexAsSimple);
    EXPECT_TRUE(Actor->StaticMesh->bAllowCPUAccess);
    // The static mesh actor cooks in the background even in the mode without Async in its name, so
    // the result has to be awaited here too.
    ASSERT_TRUE(PumpUntil([&] { return Body->HasCookedTriMesh(); }));
    EXPECT_EQ(Body->GetTriMesh()->NumTriangles(), 588);

    const FGuid AfterFirst = Body->BodySetupGuid;
    Actor->SetCollisionMode(EDynamicMeshActorCollisionMode::ComplexAsSimpleAsync);
    EXPECT_NE(Body->BodySetupGuid, AfterFirst);
    ASSERT_TRUE(PumpUntil([&] { return !Body->IsCookPending(); }));

    Actor->SetCollisionMode(EDynamicMeshActorCollisionMode::NoCollision);
    EXPECT_FALSE(Body->HasCookedTriMesh());
    EXPECT_EQ(Body->CollisionTraceFlag, CTF_UseDefault);

    // A mesh with no triangles cannot be cooked: "Your Cook Fail".
    FScopedLogCapture Capture;
    Actor->SetCollisionMode(EDynamicMeshActorCollisionMode::ComplexAsSimple);
    // The mode change starts a cook of the full box, and this edit supersedes it with an empty
    // mesh. The end of an overtaken cook is not reported, so the failure expected below is that of
    // the empty mesh.
    Actor->EditActorMesh([](FDynamicMesh3& Mesh) { Mesh.Clear(); });
    ASSERT_TRUE(PumpUntil([&] { return !Body->IsCookPending(); }));
    EXPECT_GE(CountLines(Capture, "Your Cook Fail"), 1);
}

TEST_F(DynamicMeshActor, StaticMeshBuildsAreCancelledBeforeTheRebuild)
{
    ADynamicSMCActor* Actor = Spawn<ADynamicSMCActor>();
    // Drops the calls made while spawning, so that update N owns entries 2N and 2N + 1: the third
    // update has its cancel at 4 and its queue at 5.
    BuildCalls().clear();
    for (int32 Update = 0; Update < 3; ++Update)
    {
        // Kept as an address for comparison and not dereferenced, since the rebuild replaces the
        // render data it points to.
        const void* Old = Actor->StaticMesh->GetRenderData();
        Actor->RebuildActorMesh();
        ASSERT_EQ(BuildCalls().size(), 2u * (Update + 1));
        const FBuildCall& Cancel = BuildCalls()[2 * Update];
        const FBuildCall& Queue = BuildCalls()[2 * Update + 1];
        EXPECT_TRUE(Cancel.bCancel);
        EXPECT_FALSE(Queue.bCancel);
        // The running builds stop while LOD 0 is still the one they read.
        EXPECT_EQ(Cancel.RenderData, Old);
        EXPECT_NE(Queue.RenderData, Old);
        EXPECT_EQ(Queue.RenderData, Actor->StaticMesh->GetRenderData());
    }
    // Begin play and spawn make a fresh static mesh object.
    UStaticMesh* First = Actor->StaticMesh;
    ADynamicSMCActor* Second = Spawn<ADynamicSMCActor>();
    EXPECT_NE(Second->StaticMesh, First);
    EXPECT_TRUE(Actor->StaticMesh->GetOuter() == GetTransientPackage());
}

// The component displays the mesh but does not own it, so a rebuild without one must still change
// the mesh and notify listeners once.
TEST_F(DynamicMeshActor, NullComponentKeepsTheMeshAndStillBroadcasts)
{
    ADynamicPMCActor* Procedural = Spawn<ADynamicPMCActor>();
    ADynamicSMCActor* Static = Spawn<ADynamicSMCActor>();
    Procedural->MeshComponent = nullptr;
    Static->MeshComponent = nullptr;
    for (ADynamicMeshBaseActor* Actor :
         {static_cast<ADynamicMeshBaseActor*>(Procedural), static_cast<ADynamicMeshBaseActor*>(Static)})
    {
        int32 Broadcasts = 0;
        Actor->OnActorMeshChanged.AddLambda([&](ADynamicMeshBaseActor*) { ++Broadcasts; });
        Actor->TessellationLevel = 3;
        Actor->RebuildActorMesh();
        EXPECT_EQ(Broadcasts, 1);
        // Level 3 splits a face into 2 * 2 squares: 6 faces * 4 squares * 2 triangles = 48. The
        // default box has 588, so this count also proves that the rebuild ran.
        EXPECT_EQ(Actor->GetTriangleCount(), 4 * 3 * 4);
    }
}
} // namespace

namespace
{
// The renderer's front is (v1 - v0) x (v2 - v0); one-sided materials hide the back. Both components must
// show the primitives' outsides.
TEST_F(DynamicMeshActor, ComponentTrianglesFaceOutward)
{
    for (const auto Type : {EDynamicMeshActorPrimitiveType::Box, EDynamicMeshActorPrimitiveType::Sphere})
    {
        SCOPED_TRACE(static_cast<int32>(Type));
        ADynamicPMCActor* Procedural = Spawn<ADynamicPMCActor>();
        Procedural->PrimitiveType = Type;
        Procedural->RebuildActorMesh();
        const FProcMeshSection* Section = Procedural->MeshComponent->GetProcMeshSection(0);
        ASSERT_NE(Section, nullptr);
        for (size_t I = 0; I + 2 < Section->ProcIndexBuffer.size(); I += 3)
        {
            const FVector P0 = Section->ProcVertexBuffer[Section->ProcIndexBuffer[I]].Position;
            const FVector P1 = Section->ProcVertexBuffer[Section->ProcIndexBuffer[I + 1]].Position;
            const FVector P2 = Section->ProcVertexBuffer[Section->ProcIndexBuffer[I + 2]].Position;
            const FVector Front = (P1 - P0) ^ (P2 - P0);
            // The sum of the corners is three times the centroid. Both primitives are convex
            // around the origin, so an outward triangle gives a positive dot product; a degenerate
            // one gives zero and fails as well.
            ASSERT_GT(Front | (P0 + P1 + P2), 0.0);
            // The stored normal has to agree with the winding, or a visible face would be lit as
            // if seen from behind.
            ASSERT_GT(Front | Section->ProcVertexBuffer[Section->ProcIndexBuffer[I]].Normal, 0.0);
        }

        ADynamicSMCActor* Static = Spawn<ADynamicSMCActor>();
        Static->PrimitiveType = Type;
        Static->RebuildActorMesh();
        const FStaticMeshLODResources& LOD = Static->StaticMesh->GetRenderData()->LODResources[0];
        const FPositionVertexBuffer& Positions = LOD.VertexBuffers.PositionVertexBuffer;
        // With no indices the loop below would pass without checking a single triangle, so an
        // empty buffer has to fail here.
        ASSERT_GT(LOD.IndexBuffer.GetNumIndices(), 0);
        for (int32 I = 0; I + 2 < LOD.IndexBuffer.GetNumIndices(); I += 3)
        {
            const FVector P0(Positions.VertexPosition(LOD.IndexBuffer.GetIndex(I)));
            const FVector P1(Positions.VertexPosition(LOD.IndexBuffer.GetIndex(I + 1)));
            const FVector P2(Positions.VertexPosition(LOD.IndexBuffer.GetIndex(I + 2)));
            ASSERT_GT(((P1 - P0) ^ (P2 - P0)) | (P0 + P1 + P2), 0.0);
        }
    }
}
} // namespace
