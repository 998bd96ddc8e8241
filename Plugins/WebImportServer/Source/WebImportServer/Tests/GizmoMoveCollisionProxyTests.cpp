/*
 * Checks how triangle geometry is reduced to a few axis-aligned boxes and how those boxes act as
 * collision while a gizmo drags an actor. The plain tests pass vertex and index arrays to
 * BoxesFromTriangles and compare the boxes it returns. The fixture tests spawn actors in a fresh
 * world, build or refresh proxies on a mesh component, and read them back with
 * FindMoveCollisionProxies. The last test joins both ends by dragging an imported model against an
 * imported wall through the gizmo subsystem. Triangle cooks finish through game thread tasks, so
 * the two tests that wait for a wall's cook pump those tasks themselves.
 */
#include "DynamicStaticActor.h"
#include "GizmoMoveCollisionProxyLibrary.h"
#include "GizmoMoveCollisionProxyUtil.h"
#include "QMStaticMeshActor.h"
#include "TriangleMeshFixture.h"

#include "Async/TaskGraphInterfaces.h"
#include "Components/BoxComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/StaticMesh.h"
#include "Engine/World.h"
#include "GameFramework/Actor.h"
#include "HAL/IConsoleManager.h"
#include "Logging/LogCapture.h"
#include "PhysicsEngine/BodySetup.h"
#include "String/StringUtils.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/Package.h"
#include "UObject/ReflectionBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

// Adds nothing to AActor but its own class, so a test can show that the actor's type alone decides
// whether proxies are built. A flat plate that gets proxies on a plain AActor gets none on this
// one.
class ATestTransformGizmoActorChild : public AActor
{
    VELMORA_CLASS(ATestTransformGizmoActorChild, AActor)
};
VELMORA_REGISTER_CLASS(ATestTransformGizmoActorChild, "WebImportServerTests") {}

namespace
{
using namespace GizmoMoveCollisionProxy;

// Two triangles of the rectangle [X0, X1] x [Y0, Y1] at height Z.
void AppendRect(double X0, double Y0, double X1, double Y1, double Z, std::vector<FVector>& Vertices,
                std::vector<int32>& Indices)
{
    // Indices are offset by the vertices already stored, so calls can be chained on the same two
    // arrays. A second rectangle starts at Base 4 and adds the triangles 4, 5, 6 and 4, 6, 7.
    const int32 Base = static_cast<int32>(Vertices.size());
    Vertices.insert(Vertices.end(),
                    {FVector(X0, Y0, Z), FVector(X1, Y0, Z), FVector(X1, Y1, Z), FVector(X0, Y1, Z)});
    Indices.insert(Indices.end(), {Base, Base + 1, Base + 2, Base, Base + 2, Base + 3});
}

// Extents are half sizes: an extent of 500 around centre 0 covers -500 to 500.
void ExpectBox(const FProxyBox& Box, const FVector& Center, const FVector& Extent)
{
    EXPECT_TRUE(Box.Center.Equals(Center, 1e-9)) << Box.Center.ToString();
    EXPECT_TRUE(Box.Extent.Equals(Extent, 1e-9)) << Box.Extent.ToString();
}

TEST(GizmoProxyBoxesTest, CellCounts)
{
    // The counts fit cells of about 50 units, held between 1 and 12: 200 gives 4, while 1000 would
    // need 20 and stops at 12. Zero and negative lengths still give one cell, so a flat or
    // degenerate side keeps a usable grid.
    const std::pair<double, int32> Cases[] = {{0.0, 1},   {30.0, 1},  {50.0, 1},    {80.0, 2},
                                              {100.0, 2}, {200.0, 4}, {1000.0, 12}, {-5.0, 1}};
    for (const auto& [Length, Count] : Cases)
    {
        EXPECT_EQ(ProxyCellCount(Length), Count) << Length;
    }
}

TEST(GizmoProxyBoxesTest, FlatTileMergesIntoOneBox)
{
    std::vector<FVector> Vertices;
    std::vector<int32> Indices;
    // The two sheets lie 2 apart, within the 5.0 height tolerance, so they share cells and merge.
    // The box spans Z 0 to 2, which is centre 1 and extent 1.
    AppendRect(-500, -500, 500, 500, 0, Vertices, Indices);
    AppendRect(-500, -500, 500, 500, 2, Vertices, Indices);
    auto Boxes = BoxesFromTriangles(Vertices, Indices);
    ASSERT_TRUE(Boxes);
    ASSERT_EQ(Boxes->size(), 1u);
    ExpectBox((*Boxes)[0], FVector(0, 0, 1), FVector(500, 500, 1));
}

TEST(GizmoProxyBoxesTest, LShapedPlateGivesTwoBoxes)
{
    std::vector<FVector> Vertices;
    std::vector<int32> Indices;
    AppendRect(0, 0, 200, 100, 0, Vertices, Indices);
    AppendRect(0, 100, 100, 200, 0, Vertices, Indices);
    auto Boxes = BoxesFromTriangles(Vertices, Indices);
    ASSERT_TRUE(Boxes);
    ASSERT_EQ(Boxes->size(), 2u);
    // The bounds are 200 by 200, so the grid has 4 by 4 cells of 50. A cell that a triangle only
    // touches at its border counts as covered: the lower rectangle ends at Y 100 but also fills
    // the row from 100 to 150. The first box therefore covers Y 0 to 150 at full width, which is
    // centre 75 and extent 75.
    ExpectBox((*Boxes)[0], FVector(100, 75, 0), FVector(100, 75, 1));
    // The top row, Y 150 to 200, is left over. The upper rectangle ends at X 100 and so touches
    // the column from 100 to 150 too, which makes this box 150 wide instead of 100.
    ExpectBox((*Boxes)[1], FVector(75, 175, 0), FVector(75, 25, 1));
}

TEST(GizmoProxyBoxesTest, HeightStepsSplitStrictBoxes)
{
    std::vector<FVector> Vertices;
    std::vector<int32> Indices;
    // Two 100-wide halves, one 10 higher than the other: more than the 5.0 tolerance apart.
    AppendRect(0, 0, 99, 100, 0, Vertices, Indices);
    // The gap from 99 to 101 keeps both halves off the cell border at X 100. A half that reached
    // the border would also count in the neighbouring column and mix the two heights there.
    AppendRect(101, 0, 200, 100, 10, Vertices, Indices);
    auto Boxes = BoxesFromTriangles(Vertices, Indices);
    ASSERT_TRUE(Boxes);
    ASSERT_EQ(Boxes->size(), 2u);
    EXPECT_NEAR((*Boxes)[0].Center.Z, 0.0, 1e-9);
    EXPECT_NEAR((*Boxes)[1].Center.Z, 10.0, 1e-9);
    EXPECT_EQ((*Boxes)[0].Extent.Z, 1.0) << "no height span gives 1";
}

TEST(GizmoProxyBoxesTest, ManyStepsFallBackToOccupancyMerge)
{
    std::vector<FVector> Vertices;
    std::vector<int32> Indices;
    // A 600 x 600 checkerboard of heights 0 and 20 on 50-unit cells: 144 strict boxes.
    for (int32 Row = 0; Row < 12; ++Row)
    {
        for (int32 Column = 0; Column < 12; ++Column)
        {
            const double Z = ((Row + Column) % 2) * 20.0;
            // The inset of 1 keeps each tile inside one cell. The bounds run from 1 to 599, so
            // twelve cells are about 49.8 wide, and column 1, from 51 to 99, lies within its cell
            // from about 50.8 to 100.7.
            AppendRect(Column * 50 + 1, Row * 50 + 1, Column * 50 + 49, Row * 50 + 49, Z, Vertices, Indices);
        }
    }
    auto Boxes = BoxesFromTriangles(Vertices, Indices);
    ASSERT_TRUE(Boxes);
    ASSERT_EQ(Boxes->size(), 1u);
    // The merged box ignores the height steps and spans Z 0 to 20, half of which is 10. Precision
    // in height is given up to keep the number of boxes small.
    EXPECT_NEAR((*Boxes)[0].Extent.Z, 10.0, 1e-9);
}

TEST(GizmoProxyBoxesTest, BadInputIsSkippedOrRefused)
{
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    std::vector<FVector> Vertices;
    std::vector<int32> Indices;
    AppendRect(0, 0, 40, 40, 0, Vertices, Indices);
    // A non-finite vertex neither widens the bounds nor makes a triangle; bad indices are skipped.
    Vertices.push_back(FVector(NaN, 1e9, 0));
    // After the valid rectangle come one triangle using the non-finite vertex 4, one with a
    // negative index, one with index 99 past the end, and a lone trailing index that completes no
    // triangle.
    Indices.insert(Indices.end(), {0, 1, 4, -1, 0, 1, 0, 1, 99, 2});
    auto Boxes = BoxesFromTriangles(Vertices, Indices);
    ASSERT_TRUE(Boxes);
    ASSERT_EQ(Boxes->size(), 1u);
    // The result equals that of the clean 40 by 40 rectangle. Had the bad vertex been dropped on X
    // alone, its Y of 1e9 would have stretched the bounds.
    ExpectBox((*Boxes)[0], FVector(20, 20, 0), FVector(20, 20, 1));
    // Refusal, unlike skipping, returns no value at all. It is expected for no vertices, for fewer
    // than three indices, and for vertices of which none is finite.
    EXPECT_FALSE(BoxesFromTriangles({}, {0, 1, 2}));
    EXPECT_FALSE(BoxesFromTriangles(Vertices, {0, 1}));
    EXPECT_FALSE(BoxesFromTriangles({FVector(NaN, 0, 0)}, {0, 0, 0}));
}

// Gives each test its own world, so actors and proxies from one test cannot block or be found in
// another.
struct FProxyWorld : public ::testing::Test
{
    UWorld* World = nullptr;
    void SetUp() override { World = UWorld::CreateWorld(EWorldType::Game, "Proxies"); }
    void TearDown() override { World->CleanupWorld(); }

    // Spawns an actor whose root is a registered mesh component and returns that component; the
    // actor is reachable through GetOwner. The mesh and the root are set before registration, so
    // the component registers in its final setup.
    UStaticMeshComponent* AddMeshActor(UClass* Class, UStaticMesh* Mesh)
    {
        AActor* Actor = World->SpawnActor(Class);
        UStaticMeshComponent* Component = NewObject<UStaticMeshComponent>(Actor);
        Component->SetStaticMesh(Mesh);
        Actor->SetRootComponent(Component);
        Component->RegisterComponent();
        return Component;
    }
};

UStaticMesh* MakePlateMesh(double Width)
{
    // The plate has one corner at the origin, so a proxy that covers it is centred at half the
    // width, not at zero.
    const float W = static_cast<float>(Width);
    return TestSupport::MakeTriangleStaticMesh(
        {FVector3f(0, 0, 0), FVector3f(W, 0, 0), FVector3f(W, W, 0), FVector3f(0, W, 0)}, {0, 1, 2, 0, 2, 3});
}

TEST_F(FProxyWorld, BuildAttachesConfiguredProxiesAndTagsTheSource)
{
    UStaticMeshComponent* Source = AddMeshActor(AActor::StaticClass(), MakePlateMesh(200));
    std::vector<FVector> Vertices;
    std::vector<int32> Indices;
    AppendRect(0, 0, 200, 100, 0, Vertices, Indices);
    AppendRect(0, 100, 100, 200, 0, Vertices, Indices);
    // The boxes come from the arrays passed here, not from the component's mesh: the mesh is a
    // full 200 by 200 square, yet the L shape yields two boxes.
    BuildMoveCollisionProxies(Source, Vertices, Indices, false);
    EXPECT_TRUE(Source->ComponentHasTag("RTGizmoMoveCollisionSource"));
    // The source stops answering the two channels that its proxies block below, so the boxes take
    // over from the mesh there.
    EXPECT_EQ(Source->GetCollisionResponseToChannel(ECC_GameTraceChannel1), ECR_Ignore);
    EXPECT_EQ(Source->GetCollisionResponseToChannel(ECC_WorldDynamic), ECR_Ignore);
    std::vector<UBoxComponent*> Proxies = FindMoveCollisionProxies(Source);
    ASSERT_EQ(Proxies.size(), 2u);
    UBoxComponent* Proxy = Proxies[0];
    EXPECT_TRUE(Proxy->IsRegistered());
    EXPECT_EQ(Proxy->GetCollisionEnabled(), ECollisionEnabled::QueryOnly);
    EXPECT_EQ(Proxy->GetCollisionObjectType(), ECC_WorldDynamic);
    EXPECT_EQ(Proxy->GetCollisionResponseToChannel(ECC_GameTraceChannel1), ECR_Block);
    EXPECT_EQ(Proxy->GetCollisionResponseToChannel(ECC_WorldDynamic), ECR_Block);
    EXPECT_EQ(Proxy->GetCollisionResponseToChannel(ECC_Visibility), ECR_Ignore);
    EXPECT_FALSE(Proxy->IsVisible());
    EXPECT_TRUE(Proxy->HasAnyFlags(RF_Transient));
    // The offset is relative to the source and equals the box centre found for the same L shape in
    // the plain test.
    EXPECT_TRUE(Proxy->GetRelativeLocation().Equals(FVector(100, 75, 0), 1e-9));
    EXPECT_TRUE(Proxy->GetUnscaledBoxExtent().Equals(FVector(100, 75, 1), 1e-9));
    const std::vector<UActorComponent*>& Instances = Source->GetOwner()->GetInstanceComponents();
    // The proxy must be listed on the owner exactly once; a count of 2 would mean it was added
    // twice.
    EXPECT_EQ(std::count(Instances.begin(), Instances.end(), Proxy), 1);

    // Proxies follow their source.
    Source->SetWorldLocation(FVector(0, 0, 500));
    EXPECT_NEAR(Proxy->GetComponentLocation().Z, 500.0, 1e-9);

    // Fewer boxes: the surplus goes from the end, the rest is reused in place.
    std::vector<FVector> Square;
    std::vector<int32> SquareIndices;
    AppendRect(0, 0, 40, 40, 0, Square, SquareIndices);
    BuildMoveCollisionProxies(Source, Square, SquareIndices, false);
    std::vector<UBoxComponent*> After = FindMoveCollisionProxies(Source);
    ASSERT_EQ(After.size(), 1u);
    // Pointer equality shows that the component itself was kept, not replaced by a new one with
    // the same settings.
    EXPECT_EQ(After[0], Proxies[0]);
    EXPECT_TRUE(Proxies[1]->IsBeingDestroyed());
}

TEST_F(FProxyWorld, WallsBlockWithTheirTrianglesAndTheirProxiesIgnoreDynamicSweeps)
{
    UStaticMesh* Mesh = MakePlateMesh(100);
    ADynamicStaticActor* Wall = World->SpawnActor<ADynamicStaticActor>();
    Wall->MeshComponent->SetStaticMesh(Mesh);
    std::vector<FVector> Vertices;
    std::vector<int32> Indices;
    AppendRect(0, 0, 100, 100, 0, Vertices, Indices);
    // The last argument selects wall treatment: the mesh keeps blocking with its own triangles,
    // which needs a cook, while the boxes stay off the dynamic channel.
    BuildMoveCollisionProxies(Wall->MeshComponent, Vertices, Indices, true);
    EXPECT_EQ(Wall->MeshComponent->GetCollisionEnabled(), ECollisionEnabled::QueryOnly);
    EXPECT_EQ(Wall->MeshComponent->GetCollisionResponseToChannel(ECC_WorldDynamic), ECR_Block);
    EXPECT_EQ(Mesh->GetBodySetup()->CollisionTraceFlag, CTF_UseComplexAsSimple);
    EXPECT_TRUE(Mesh->GetBodySetup()->IsCookPending());
    // Read while the cook is still pending, so a later increase can be put down to the cook
    // finishing.
    const int32 Generation = Wall->MeshComponent->GetPhysicsStateGeneration();
    // The loop waits at least 2000 one-millisecond sleeps before giving up. Completion runs as a
    // game thread task, so sleeping without pumping would leave the cook pending; a timeout shows
    // up as a failed check after the loop.
    for (int32 Spin = 0; Spin < 2000 && Mesh->GetBodySetup()->IsCookPending(); ++Spin)
    {
        ProcessGameThreadTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(Mesh->GetBodySetup()->HasCookedTriMesh());
    EXPECT_GT(Wall->MeshComponent->GetPhysicsStateGeneration(), Generation) << "the cook recreates the state";
    std::vector<UBoxComponent*> Proxies = FindMoveCollisionProxies(Wall->MeshComponent);
    ASSERT_EQ(Proxies.size(), 1u);
    // A non-wall source gets ECR_Block here. For a wall the triangles already block dynamic
    // sweeps, and a blocking box would stop them at the coarser shape.
    EXPECT_EQ(Proxies[0]->GetCollisionResponseToChannel(ECC_WorldDynamic), ECR_Ignore);

    // A refresh after the cook would trace, but the cache of the build answers first.
    UGizmoMoveCollisionProxyLibrary::RefreshActor(Wall);
    EXPECT_EQ(FindMoveCollisionProxies(Wall->MeshComponent).size(), 1u);
}

TEST_F(FProxyWorld, GizmoPartsAndEnvironmentMeshesEndWithoutProxies)
{
    UStaticMeshComponent* Gizmo =
        AddMeshActor(ATestTransformGizmoActorChild::StaticClass(), MakePlateMesh(100));
    std::vector<FVector> Vertices;
    std::vector<int32> Indices;
    AppendRect(0, 0, 100, 100, 0, Vertices, Indices);
    // The triangles passed are good for one box, so an empty result comes from the exclusion and
    // not from missing geometry.
    BuildMoveCollisionProxies(Gizmo, Vertices, Indices, false);
    EXPECT_TRUE(FindMoveCollisionProxies(Gizmo).empty());
    EXPECT_FALSE(Gizmo->ComponentHasTag("RTGizmoMoveCollisionSource"));

    // A mesh of the environment package.
    UPackage* Package = NewObject<UPackage>(nullptr, "/Game/EVN/EVN_MESH");
    UStaticMesh* Environment = NewObject<UStaticMesh>(Package, "Rock");
    ASSERT_TRUE(StringUtils::Contains(Environment->GetPathName(), "/Game/EVN/EVN_MESH"))
        << Environment->GetPathName();
    UStaticMeshComponent* Rock = AddMeshActor(AActor::StaticClass(), Environment);
    BuildMoveCollisionProxies(Rock, Vertices, Indices, false);
    EXPECT_TRUE(FindMoveCollisionProxies(Rock).empty());
    EXPECT_FALSE(Rock->ComponentHasTag("RTGizmoMoveCollisionSource"));
    // Environment meshes lose more than their proxies: collision is turned off on the component
    // and on the owning actor as well.
    EXPECT_EQ(Rock->GetCollisionEnabled(), ECollisionEnabled::NoCollision);
    EXPECT_EQ(Rock->GetCollisionResponseToChannel(ECC_WorldStatic), ECR_Ignore);
    EXPECT_FALSE(Rock->GetOwner()->GetActorEnableCollision());
}

TEST_F(FProxyWorld, RefreshRoutesAndTheirFailures)
{
    // Render buffers: the plate's CPU copies give one box.
    UStaticMeshComponent* Source = AddMeshActor(AActor::StaticClass(), MakePlateMesh(40));
    // Dropping the cooked physics data leaves the render buffers as the geometry to read.
    Source->GetStaticMesh()->GetBodySetup()->InvalidatePhysicsData();
    RefreshMoveCollisionProxies(Source, false);
    ASSERT_EQ(FindMoveCollisionProxies(Source).size(), 1u);
    EXPECT_TRUE(FindMoveCollisionProxies(Source)[0]->GetRelativeLocation().Equals(FVector(20, 20, 0), 1e-9));

    // Nothing to read: every proxy goes, and the inventory is logged when asked.
    UStaticMeshComponent* Bare = AddMeshActor(
        AActor::StaticClass(),
        TestSupport::MakeTriangleStaticMesh({FVector3f(0, 0, 0), FVector3f(90, 0, 0), FVector3f(0, 90, 0)},
                                            {0, 1, 2}, false, false));
    std::vector<FVector> Vertices;
    std::vector<int32> Indices;
    AppendRect(0, 0, 90, 90, 0, Vertices, Indices);
    BuildMoveCollisionProxies(Bare, Vertices, Indices, false);
    // One proxy must exist first, or the empty result after the refresh would prove nothing.
    ASSERT_EQ(FindMoveCollisionProxies(Bare).size(), 1u);
    // A new mesh on the component: the cached boxes of the old one no longer apply.
    Bare->SetStaticMesh(TestSupport::MakeTriangleStaticMesh(
        {FVector3f(0, 0, 0), FVector3f(90, 0, 0), FVector3f(0, 90, 0)}, {0, 1, 2}, false, false));
    IConsoleManager::Get().FindConsoleVariable("r.GizmoProxy.LogCollisionInfo")->Set(1);
    // The capture has to be alive before the refresh, because it only holds lines logged during
    // its lifetime.
    FScopedLogCapture Log;
    RefreshMoveCollisionProxies(Bare, false);
    // Console variables outlive the test, so the value is put back right after the one call that
    // needs it and before a later assertion can end the test early.
    IConsoleManager::Get().FindConsoleVariable("r.GizmoProxy.LogCollisionInfo")->Set(0);
    EXPECT_TRUE(FindMoveCollisionProxies(Bare).empty());
    bool bLogged = false;
    for (const FCapturedLogLine& Line : Log.GetLines())
    {
        // The line must start with the prefix and also carry the flags, which say that no CPU
        // copies, convex shapes or boxes were there to read.
        bLogged =
            bLogged || (Line.Text.find("[ProxyCollision] mesh='") == 0 &&
                        Line.Text.find("allowCPU=0 idxCPU=0 traceFlag=0 convex=0 box=0") != FString::npos);
    }
    EXPECT_TRUE(bLogged);

    // Complex traces: a 100-high box of cooked triangles traced from above.
    std::vector<FVector3f> Positions;
    std::vector<uint32> BoxIndices;
    TestSupport::AppendBoxTriangles(FVector3f(0, 0, 0), FVector3f(100, 100, 100), Positions, BoxIndices);
    UStaticMeshComponent* Traced =
        AddMeshActor(AActor::StaticClass(), TestSupport::MakeTriangleStaticMesh(Positions, BoxIndices));
    // This mesh is built with the default arguments, so the refresh is told through the variable
    // to take the trace route. The variable is reset directly afterwards for the tests that
    // follow.
    IConsoleManager::Get().FindConsoleVariable("r.GizmoProxy.ForceSourceGeometry")->Set(1);
    RefreshMoveCollisionProxies(Traced, false);
    IConsoleManager::Get().FindConsoleVariable("r.GizmoProxy.ForceSourceGeometry")->Set(0);
    std::vector<UBoxComponent*> FromTrace = FindMoveCollisionProxies(Traced);
    ASSERT_EQ(FromTrace.size(), 1u);
    // Cells span the grid's floor to the hit top.
    EXPECT_TRUE(FromTrace[0]->GetRelativeLocation().Equals(FVector(50, 50, 50), 1e-6))
        << FromTrace[0]->GetRelativeLocation().ToString();
    // The 100 by 100 top gives 2 by 2 cells that merge into one box from Z 0 to 100. Hit heights
    // alone would have no span and give an extent of 1 at Z 100.
    EXPECT_TRUE(FromTrace[0]->GetUnscaledBoxExtent().Equals(FVector(50, 50, 50), 1e-6));
}

TEST_F(FProxyWorld, SceneActorsBuildProxiesAtTheirCallPoints)
{
    AQMStaticMeshActor* Model = World->SpawnActor<AQMStaticMeshActor>();
    FMeshInfo2 Record;
    Record.Vertices = {FVector(0, 0, 0), FVector(80, 0, 0), FVector(80, 80, 0), FVector(0, 80, 0)};
    Record.Triangles = {0, 1, 2, 0, 2, 3};
    Record.Normals = std::vector<FVector3f>(4, FVector3f(0, 0, 1));
    // Two records give two mesh components: one is the actor's own, the other goes into
    // MeshCompArray. That is why the array holds 1 entry and both components are checked.
    Model->MeshInfos = {Record, Record};
    Model->InitMesh();
    ASSERT_EQ(Model->MeshCompArray.size(), 1u);
    EXPECT_EQ(FindMoveCollisionProxies(Model->GetStaticMeshComponent()).size(), 1u);
    EXPECT_EQ(FindMoveCollisionProxies(Model->MeshCompArray[0]).size(), 1u);
    std::vector<FReflectedValue> NoArgs;
    // Calls the refresh by name through reflection. The count must stay at 1, so a repeated
    // refresh does not pile up boxes.
    ASSERT_TRUE(Model->CallFunctionByName("RefreshGizmoMoveCollision", NoArgs));
    EXPECT_EQ(FindMoveCollisionProxies(Model->GetStaticMeshComponent()).size(), 1u);

    // A never-built wall: one box of extent 1 centred on the component.
    ADynamicStaticActor* Wall = World->SpawnActor<ADynamicStaticActor>();
    Wall->InitMesh();
    std::vector<UBoxComponent*> WallProxies = FindMoveCollisionProxies(Wall->MeshComponent);
    ASSERT_EQ(WallProxies.size(), 1u);
    EXPECT_TRUE(WallProxies[0]->GetUnscaledBoxExtent().Equals(FVector(1, 1, 1), 1e-9));
    EXPECT_TRUE(WallProxies[0]->GetRelativeLocation().Equals(FVector::ZeroVector, 1e-9));
}
} // namespace

#include "RTGizmoCollisionTransformProxy.h"
#include "RTGizmoSubsystem.h"

namespace
{
// A closed box as one mesh record.
FMeshInfo2 BoxRecord(const FVector& Min, const FVector& Max)
{
    std::vector<FVector3f> Positions;
    std::vector<uint32> Indices;
    TestSupport::AppendBoxTriangles(FVector3f(Min), FVector3f(Max), Positions, Indices);
    FMeshInfo2 Record;
    for (const FVector3f& P : Positions)
    {
        Record.Vertices.push_back(FVector(P));
        // Every vertex gets the same upward normal, side faces included; this only keeps the
        // normals as many as the vertices.
        Record.Normals.push_back(FVector3f(0, 0, 1));
    }
    for (uint32 Index : Indices)
    {
        Record.Triangles.push_back(static_cast<int32>(Index));
    }
    return Record;
}

TEST_F(FProxyWorld, ImportedModelStopsFlushAtAnImportedWall)
{
    ADynamicStaticActor* Wall = World->SpawnActor<ADynamicStaticActor>();
    // The wall fills X 100 to 120 and is far wider and taller than the model, so a drag along X
    // cannot pass beside or over it.
    Wall->InitMeshFromMeshInfo({BoxRecord(FVector(100, -200, 0), FVector(120, 200, 300))});
    AQMStaticMeshActor* Model = World->SpawnActor<AQMStaticMeshActor>();
    Model->MeshInfos = {BoxRecord(FVector(-10, -10, 0), FVector(10, 10, 20))};
    Model->InitMesh();
    // The wall's triangles are cooked on a worker and take effect on the game thread.
    UBodySetup* Setup = Wall->StaticMesh->GetBodySetup();
    // The wall blocks with its triangles, so the drag must not start before they are cooked.
    for (int32 Spin = 0; Spin < 2000 && Setup->IsCookPending(); ++Spin)
    {
        ProcessGameThreadTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(Setup->HasCookedTriMesh());

    URTGizmoSubsystem* Gizmo = World->GetSubsystem<URTGizmoSubsystem>();
    ASSERT_NE(Gizmo, nullptr);
    ASSERT_TRUE(Gizmo->SelectActor(Model));
    auto* Proxy = Cast<URTGizmoCollisionTransformProxy>(Gizmo->GetProxy());
    ASSERT_NE(Proxy, nullptr);
    Proxy->BeginTransformEditSequence();
    // At X 300 the model would span 290 to 310, clear of the wall's back face at 120. Testing the
    // end position alone would find nothing; the wall has to be found along the way.
    Proxy->SetTransform(FTransform(FVector(300, 0, 0)));
    // The model's proxy front (x + 10) stops 0.5 short of the wall's face at 100.
    EXPECT_NEAR(Model->GetActorLocation().X, 89.5, 1e-4);
    EXPECT_EQ(Proxy->BlockingActor.Get(), Wall);
    Proxy->EndTransformEditSequence();

    // The wall itself, dragged, ignores its own proxies and meshes.
    ASSERT_TRUE(Gizmo->SelectActor(Wall));
    // The selection has changed, so the proxy is fetched again instead of reusing the pointer from
    // the model's drag.
    Proxy = Cast<URTGizmoCollisionTransformProxy>(Gizmo->GetProxy());
    Proxy->BeginTransformEditSequence();
    Proxy->SetTransform(FTransform(FVector(0, 0, 50)));
    // The model rests at 79.5 to 99.5 on X, still 0.5 away from the wall, so it does not hinder
    // this vertical move. Only the wall's own shapes could stop it, and the full 50 shows they do
    // not.
    EXPECT_NEAR(Wall->GetActorLocation().Z, 50.0, 1e-9);
    Proxy->EndTransformEditSequence();
}
} // namespace
