/*
 * Spawns mesh actors in a fresh game world, hands them small mesh records and checks the
 * components, meshes and build requests that result. One actor type spreads its records over
 * several components, one mesh each, or builds a single mesh with one LOD per record; the other
 * keeps one component and reuses its mesh until play begins. Records are told apart by their
 * height, which is read back from the bounds of the built mesh. The build requests go to a shared
 * recorder, so the fixture resets it around each test. The last two tests need no world: one
 * checks how geometry is concatenated, the other what reflection can find.
 */
#include "DynamicStaticActor.h"
#include "MeshBuildTasks.h"
#include "MeshInfoGeometry.h"
#include "QMStaticMeshActor.h"

#include "Components/BoxComponent.h"
#include "Components/StaticMeshComponent.h"
#include "Engine/StaticMesh.h"
#include "Engine/World.h"
#include "Logging/LogCapture.h"
#include "StaticMeshResources.h"
#include "UObject/Class.h"
#include "UObject/ObjectGlobals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// A one-triangle record at height Z; distinct heights tell the records apart in the meshes.
FMeshInfo2 MakeTriangle(double Z, double Size = 1.0)
{
    FMeshInfo2 Info;
    Info.Vertices = {{0, 0, Z}, {Size, 0, Z}, {0, Size, Z}};
    Info.Triangles = {0, 1, 2};
    Info.TriangleGroups = {0, 0, 0};
    Info.Normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    return Info;
}

// Gives the lowest Z of the mesh bounds. A missing or unbuilt mesh gives -1, which no record here
// uses as a height, so a comparison with an expected height then fails instead of crashing.
double MeshHeight(const UStaticMesh* Mesh)
{
    return Mesh && Mesh->GetRenderData() ? Mesh->GetBoundingBox().Min.Z : -1.0;
}

// Compares pointers without looking into the component, so it can also be asked about one that the
// actor has already given up.
bool IsOwnedBy(const AActor* Actor, const UActorComponent* Component)
{
    const std::vector<UActorComponent*>& Components = Actor->GetComponents();
    return std::find(Components.begin(), Components.end(), Component) != Components.end();
}

// A fresh folder per test, removed afterwards.
class FTempFolder
{
public:
    FTempFolder()
    {
        std::string Template =
            (std::filesystem::temp_directory_path() / "VelmoraSceneActorTest-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters in place, which is why it needs the
        // string's own writable buffer. If it fails, Root stays empty.
        if (::mkdtemp(Template.data()))
        {
            Root = Template;
        }
    }
    ~FTempFolder()
    {
        // The overload with an error code does not throw for file system errors, which matters
        // inside a destructor.
        std::error_code Ignored;
        std::filesystem::remove_all(Root, Ignored);
    }
    FString Write(const FString& Name, const std::string& Text) const
    {
        const FString Path = Root + "/" + Name;
        // Binary mode keeps the line ends as given. The stream is a temporary, so the file is
        // flushed and closed at the end of this statement, before the path reaches a loader.
        std::ofstream(Path, std::ios::binary) << Text;
        return Path;
    }
    FString Root;
};

// The recorder of build requests outlives a single test. Clearing it in SetUp lets a test count
// requests from zero, and clearing it in TearDown leaves nothing behind for tests outside this
// fixture.
class SceneMeshActor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResetMeshBuildTasks();
        World = UWorld::CreateWorld(EWorldType::Game, "SceneActors");
    }
    void TearDown() override
    {
        ResetMeshBuildTasks();
        World->CleanupWorld();
    }
    UWorld* World = nullptr;
};
} // namespace

// The first record goes to the actor's existing root component, and each further record gets a
// component of its own. Three records therefore leave two entries in MeshCompArray.
TEST_F(SceneMeshActor, InitMeshBuildsOneMeshPerRecord)
{
    AQMStaticMeshActor* Actor = World->SpawnActor<AQMStaticMeshActor>();
    ASSERT_NE(Actor, nullptr);
    UStaticMeshComponent* Root = Actor->GetStaticMeshComponent();
    // Starts from Static so that the check for Movable below proves that InitMesh changed it.
    Root->Mobility = EComponentMobility::Static;
    Actor->MeshInfos = {MakeTriangle(0), MakeTriangle(10), MakeTriangle(20)};
    Actor->InitMesh();

    ASSERT_NE(Root->GetStaticMesh(), nullptr);
    EXPECT_EQ(MeshHeight(Root->GetStaticMesh()), 0.0);
    EXPECT_EQ(Root->Mobility, EComponentMobility::Movable);
    EXPECT_EQ(Root->GetStaticMesh()->GetOuter(), Actor);
    EXPECT_TRUE(Root->GetStaticMesh()->HasAnyFlags(RF_Transient));
    ASSERT_EQ(Actor->MeshCompArray.size(), 2u);
    for (size_t Index = 0; Index < 2; ++Index)
    {
        SCOPED_TRACE(Index);
        UStaticMeshComponent* Component = Actor->MeshCompArray[Index];
        ASSERT_NE(Component, nullptr);
        // The number in the name is the record's index and not the position in the array: entry 0
        // belongs to record 1 and shows height 10.
        EXPECT_EQ(Component->GetName(), "StaticMeshComponent_" + std::to_string(Index + 1));
        EXPECT_TRUE(Component->IsRegistered());
        EXPECT_EQ(Component->GetAttachParent(), Root);
        EXPECT_EQ(Component->Mobility, EComponentMobility::Movable);
        EXPECT_TRUE(Component->GetGenerateOverlapEvents());
        EXPECT_TRUE(Component->bUseDefaultCollision);
        EXPECT_EQ(MeshHeight(Component->GetStaticMesh()), 10.0 * static_cast<double>(Index + 1));
        EXPECT_NE(Component->GetStaticMesh(), Root->GetStaticMesh());
    }
    // Each mesh took its own job: cancel, then done (small meshes get no distance field).
    const std::vector<FMeshBuildRequest>& Requests = GetRecordedMeshBuildTasks().GetRequests();
    EXPECT_EQ(std::count_if(Requests.begin(), Requests.end(),
                            [](const FMeshBuildRequest& Request)
                            { return Request.Kind == EMeshBuildRequest::DoneJob; }),
              3);
}

TEST_F(SceneMeshActor, SecondInitMeshReplacesTheFirstComponents)
{
    AQMStaticMeshActor* Actor = World->SpawnActor<AQMStaticMeshActor>();
    Actor->MeshInfos = {MakeTriangle(0), MakeTriangle(10), MakeTriangle(20)};
    Actor->InitMesh();
    ASSERT_EQ(Actor->MeshCompArray.size(), 2u);
    // A copy is needed because the next InitMesh replaces the contents of the array, while the old
    // pointers are still to be examined.
    const std::vector<UStaticMeshComponent*> First = Actor->MeshCompArray;
    // A proxy as the collision-proxy builder attaches them, and an unrelated child.
    UBoxComponent* Proxy = NewObject<UBoxComponent>(Actor, "Proxy");
    // This tag is what separates the proxy from the other box. Both are attached to the same
    // component in the same way, yet only the tagged one may be destroyed along with it.
    Proxy->ComponentTags.push_back("RTGizmoMoveCollisionProxy");
    Proxy->RegisterComponent();
    Proxy->AttachToComponent(First[0], FAttachmentTransformRules::KeepRelativeTransform);
    UBoxComponent* Other = NewObject<UBoxComponent>(Actor, "Other");
    Other->RegisterComponent();
    Other->AttachToComponent(First[0], FAttachmentTransformRules::KeepRelativeTransform);

    Actor->MeshInfos = {MakeTriangle(5), MakeTriangle(15)};
    Actor->InitMesh();
    for (UStaticMeshComponent* Old : First)
    {
        // The old components are still read here: destruction marks them and takes them off the
        // actor, while the pointers remain usable at this point.
        EXPECT_TRUE(Old->IsBeingDestroyed());
        EXPECT_FALSE(IsOwnedBy(Actor, Old));
    }
    EXPECT_TRUE(Proxy->IsBeingDestroyed()) << "a proxy goes with its source component";
    EXPECT_FALSE(Other->IsBeingDestroyed());
    ASSERT_EQ(Actor->MeshCompArray.size(), 1u);
    EXPECT_TRUE(IsOwnedBy(Actor, Actor->MeshCompArray[0]));
    EXPECT_EQ(MeshHeight(Actor->MeshCompArray[0]->GetStaticMesh()), 15.0);
    EXPECT_EQ(MeshHeight(Actor->GetStaticMeshComponent()->GetStaticMesh()), 5.0);

    // Without records a call changes nothing, the current components included.
    Actor->MeshInfos.clear();
    // With no records, InitMesh has to return before it tears down the previous components;
    // clearing first would lose the model that is shown.
    UStaticMeshComponent* Kept = Actor->MeshCompArray[0];
    Actor->InitMesh();
    EXPECT_EQ(Actor->MeshCompArray, std::vector<UStaticMeshComponent*>{Kept});
    EXPECT_FALSE(Kept->IsBeingDestroyed());
}

// Static mobility must survive as well, so the check for records has to come before any change to
// the root component.
TEST_F(SceneMeshActor, InitMeshWithoutRecordsDoesNothing)
{
    AQMStaticMeshActor* Actor = World->SpawnActor<AQMStaticMeshActor>();
    Actor->GetStaticMeshComponent()->Mobility = EComponentMobility::Static;
    Actor->InitMesh();
    EXPECT_EQ(Actor->GetStaticMeshComponent()->GetStaticMesh(), nullptr);
    EXPECT_EQ(Actor->GetStaticMeshComponent()->Mobility, EComponentMobility::Static);
    EXPECT_TRUE(GetRecordedMeshBuildTasks().GetRequests().empty());
}

TEST_F(SceneMeshActor, InitMeshFromMeshInfoBuildsOneMeshFromAllRecords)
{
    AQMStaticMeshActor* Actor = World->SpawnActor<AQMStaticMeshActor>();
    Actor->MeshInfos = {MakeTriangle(0), MakeTriangle(10)};
    Actor->InitMesh();
    // Two records leave exactly one extra component, which this test later expects to find
    // untouched.
    UStaticMeshComponent* Extra = Actor->MeshCompArray[0];
    Actor->GetStaticMeshComponent()->Mobility = EComponentMobility::Static;

    const std::vector<FMeshInfo2> Records = {MakeTriangle(30), MakeTriangle(40), MakeTriangle(50)};
    // Unlike InitMesh, this path puts all records into the root's mesh as LODs. It neither changes
    // the mobility nor clears the components of an earlier InitMesh. The bounds follow the first
    // record, hence 30.
    Actor->InitMeshFromMeshInfo(Records);
    UStaticMesh* Mesh = Actor->GetStaticMeshComponent()->GetStaticMesh();
    ASSERT_NE(Mesh, nullptr);
    EXPECT_EQ(Mesh->GetNumLODs(), 3) << "one LOD per record";
    EXPECT_EQ(MeshHeight(Mesh), 30.0);
    EXPECT_EQ(Actor->MeshInfos.size(), 3u);
    EXPECT_EQ(Actor->MeshCompArray, std::vector<UStaticMeshComponent*>{Extra}) << "earlier components stay";
    EXPECT_EQ(Actor->GetStaticMeshComponent()->Mobility, EComponentMobility::Static);

    // Its own records as the argument.
    Actor->InitMeshFromMeshInfo(Actor->MeshInfos);
    // The argument was the same member that the call fills. If the actor emptied its records
    // before reading the argument, this count would be 0 instead of 3.
    EXPECT_EQ(Actor->MeshInfos.size(), 3u);
    EXPECT_EQ(Actor->GetStaticMeshComponent()->GetStaticMesh()->GetNumLODs(), 3);
}

TEST_F(SceneMeshActor, LoadMeshFormPath)
{
    FTempFolder Folder;
    // A 100-unit square: large enough for a distance field, which a file import never asks for.
    const FString Path =
        Folder.Write("square.obj", "v 0 0 0\nv 100 0 0\nv 100 100 0\nv 0 100 0\nf 1 2 3\nf 1 3 4\n");
    AQMStaticMeshActor* Actor = World->SpawnActor<AQMStaticMeshActor>();
    Actor->GetStaticMeshComponent()->Mobility = EComponentMobility::Static;
    Actor->LoadMeshFormPath(Path);
    UStaticMesh* Mesh = Actor->GetStaticMeshComponent()->GetStaticMesh();
    ASSERT_NE(Mesh, nullptr);
    EXPECT_TRUE(Mesh->HasValidRenderData());
    EXPECT_EQ(Actor->GetStaticMeshComponent()->Mobility, EComponentMobility::Movable);
    ASSERT_EQ(Actor->MeshInfos.size(), 1u);
    // The file holds two triangular faces over four vertices, which gives six indices.
    EXPECT_EQ(Actor->MeshInfos[0].Triangles.size(), 6u);
    const std::vector<FMeshBuildRequest>& Requests = GetRecordedMeshBuildTasks().GetRequests();
    EXPECT_TRUE(std::none_of(Requests.begin(), Requests.end(),
                             [](const FMeshBuildRequest& Request)
                             { return Request.Kind == EMeshBuildRequest::QueueDistanceField; }));

    // A failed load says why and leaves the model shown, with its records.
    const FString Points = Folder.Write("points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\np 1 2 3\n");
    // The two paths fail at different stages: the first file does not exist, while the second can
    // be parsed but contains points and no faces.
    for (const FString& Bad : {Folder.Root + "/absent.obj", Points})
    {
        SCOPED_TRACE(Bad);
        // Created inside the loop, so a message from the first failure cannot satisfy the check
        // for the second.
        FScopedLogCapture Capture;
        Actor->LoadMeshFormPath(Bad);
        EXPECT_TRUE(Capture.Contains("Runtime Mesh Loader: Read mesh file failure.\n") ||
                    Capture.Contains("Runtime Mesh Loader: " + Bad + ": no triangles, nothing was built."));
        // The new file has to be read and found usable before the old mesh and records are
        // replaced. Both are checked, since the records feed later rebuilds.
        EXPECT_EQ(Actor->GetStaticMeshComponent()->GetStaticMesh(), Mesh);
        EXPECT_TRUE(Mesh->HasValidRenderData());
        ASSERT_EQ(Actor->MeshInfos.size(), 1u);
        EXPECT_EQ(Actor->MeshInfos[0].Triangles.size(), 6u);
    }
}

TEST_F(SceneMeshActor, InitMeshWarningsNameTheModelsRecord)
{
    // The third record names a vertex it does not have; each record is built on its own, and the
    // warning must still say which record of the model it was.
    AQMStaticMeshActor* Actor = World->SpawnActor<AQMStaticMeshActor>();
    Actor->bSkipDistanceField = true;
    FMeshInfo2 Broken = MakeTriangle(2);
    // The second triangle names vertex 7, but the record has vertices 0 to 2. One triangle of the
    // two is dropped and the other remains.
    Broken.Triangles = {0, 1, 2, 0, 1, 7};
    Broken.TriangleGroups = {0, 0};
    Actor->MeshInfos = {MakeTriangle(0), MakeTriangle(1), Broken};
    FScopedLogCapture Capture;
    Actor->InitMesh();
    EXPECT_TRUE(Capture.Contains("Runtime Mesh Loader: mesh record 2: 1 triangles dropped (bad indices)."));
    // Each record is built alone and so would be number 0 of its own build. This line catches a
    // warning that reports that local number instead of the model's.
    EXPECT_FALSE(Capture.Contains("Runtime Mesh Loader: mesh record 0: 1 triangles dropped (bad indices)."));
}

TEST_F(SceneMeshActor, DynamicStaticActorMeshAndCollision)
{
    ADynamicStaticActor* Wall = World->SpawnActor<ADynamicStaticActor>();
    ASSERT_NE(Wall, nullptr);
    ASSERT_NE(Wall->MeshComponent, nullptr);
    EXPECT_EQ(Wall->MeshComponent->GetName(), "Mesh");
    EXPECT_EQ(Wall->GetRootComponent(), Wall->MeshComponent);
    EXPECT_FALSE(Wall->PrimaryActorTick.bCanEverTick);
    EXPECT_EQ(Wall->StaticMesh, nullptr);

    // No records: the mesh exists with its one slot, unbuilt, and the profile is applied.
    Wall->InitMesh();
    // Kept to compare identity later: a rebuild must reuse this object, while the first InitMesh
    // after BeginPlay must not.
    UStaticMesh* Mesh = Wall->StaticMesh;
    ASSERT_NE(Mesh, nullptr);
    EXPECT_EQ(Wall->MeshComponent->GetStaticMesh(), Mesh);
    ASSERT_EQ(Mesh->GetStaticMaterials().size(), 1u);
    EXPECT_TRUE(Mesh->GetStaticMaterials()[0].UVChannelData.bInitialized);
    EXPECT_EQ(Mesh->GetRenderData(), nullptr);
    EXPECT_EQ(Wall->MeshComponent->GetCollisionProfileName(), "BlockAllDynamic");
    EXPECT_TRUE(Wall->MeshComponent->GetGenerateOverlapEvents());

    // Records: the same mesh object is rebuilt, its slot added once.
    Wall->InitMeshFromMeshInfo({MakeTriangle(0, 300), MakeTriangle(3)});
    EXPECT_EQ(Wall->StaticMesh, Mesh);
    // One LOD per record, in the mesh that the earlier call without records had left unbuilt.
    EXPECT_EQ(Mesh->GetNumLODs(), 2);
    EXPECT_EQ(Mesh->GetStaticMaterials().size(), 1u);
    EXPECT_EQ(Wall->MeshInfos.size(), 2u);

    // After BeginPlay the next InitMesh starts a fresh mesh; the component still shows the old one.
    World->BeginPlay();
    // BeginPlay drops the actor's own reference but not the component's, so the old mesh stays
    // visible until the next InitMesh.
    EXPECT_EQ(Wall->StaticMesh, nullptr);
    EXPECT_EQ(Wall->MeshComponent->GetStaticMesh(), Mesh);
    Wall->InitMesh();
    ASSERT_NE(Wall->StaticMesh, nullptr);
    EXPECT_NE(Wall->StaticMesh, Mesh);
    // The records themselves survive BeginPlay, so the fresh mesh gets both LODs again without
    // being given new data.
    EXPECT_EQ(Wall->StaticMesh->GetNumLODs(), 2);
}

TEST(MeshInfoGeometry, ConcatenatesWithShiftedIndices)
{
    FMeshInfo2 First = MakeTriangle(0);
    FMeshInfo2 Second;
    Second.Vertices = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}};
    Second.Triangles = {0, 1, 2, 1, 3, 2};
    // Both outputs start with stale entries. Seven vertices afterwards (3 + 0 + 4) and not eight
    // show that the call replaces their contents, whatever its name suggests.
    std::vector<FVector> Vertices = {{9, 9, 9}};
    std::vector<int32> Indices = {7};
    AppendMeshInfoGeometry({First, FMeshInfo2(), Second}, Vertices, Indices);
    ASSERT_EQ(Vertices.size(), 7u);
    EXPECT_EQ(Vertices[3], FVector(1, 1, 1));
    // The second mesh's indices move up by the three vertices before them, so 1, 3, 2 becomes 4,
    // 6, 5. The empty record in between adds no offset.
    EXPECT_EQ(Indices, (std::vector<int32>{0, 1, 2, 3, 4, 5, 4, 6, 5}));
}

// A suite name of its own is needed because GoogleTest does not allow TEST and TEST_F to share
// one. The lookups go by path and function name, so renaming a class or function breaks them here
// while the C++ callers still compile.
TEST(SceneMeshActorReflection, ClassesAndEntityRecord)
{
    for (const char* Path :
         {"/Script/WebImportServer.QMStaticMeshActor", "/Script/WebImportServer.DynamicStaticActor"})
    {
        SCOPED_TRACE(Path);
        const UClass* Class = FindObject<UClass>(nullptr, Path);
        ASSERT_NE(Class, nullptr);
        EXPECT_NE(Class->FindFunctionByName("InitMesh"), nullptr);
        EXPECT_NE(Class->FindFunctionByName("InitMeshFromMeshInfo"), nullptr);
    }
    const FDTO_ExhibitoryEntity Entity;
    EXPECT_EQ(Entity.Id, 0);
    EXPECT_TRUE(Entity.Name.empty() && Entity.Type.empty() && Entity.CabinetName.empty() &&
                Entity.RoomName.empty());
}
