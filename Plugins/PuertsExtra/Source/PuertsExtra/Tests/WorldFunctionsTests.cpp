// World and object helpers: the right-handed matrix by transformed points, materials by section,
// the object and actor walks, and null arguments everywhere.
#include "WorldExtensionMethods.h"

#include "AppCoreSubSys.h"

#include "Components/StaticMeshComponent.h"
#include "Engine/StaticMesh.h"
#include "Engine/StaticMeshActor.h"
#include "Engine/World.h"
#include "GameFramework/PlayerController.h"
#include "Materials/Material.h"
#include "Materials/MaterialInstanceDynamic.h"
#include "StaticMeshResources.h"
#include "UObject/GarbageCollection.h"
#include "UObject/ObjectGlobals.h"
#include <gtest/gtest.h>

#include <map>

namespace
{
// Owns one game world for the length of a test. The world is added to the root set so that a
// collection during the test cannot take it, and tests declare the scope first so that the world
// outlives their other locals.
class FWorldScope
{
public:
    FWorldScope()
    {
        World = UWorld::CreateWorld(EWorldType::Game, "WorldFunctionsTest");
        World->AddToRoot();
        World->BeginPlay();
    }
    ~FWorldScope()
    {
        // The world is cleaned up while it is still rooted, then unrooted, then collected.
        // Collecting before RemoveFromRoot would keep it alive into the next test, whose object
        // walks could then see its leftovers.
        World->CleanupWorld();
        World->RemoveFromRoot();
        CollectGarbage();
    }
    UWorld* World;
};

// Fills the matrix row by row, so the literal in a test reads like the matrix on paper. The list
// must hold sixteen values, because the loops read that many without looking at its size.
FMatrix MakeMatrix(std::initializer_list<double> Values)
{
    FMatrix Matrix;
    auto It = Values.begin();
    for (int32 Row = 0; Row < 4; ++Row)
    {
        for (int32 Column = 0; Column < 4; ++Column)
        {
            Matrix.M[Row][Column] = *It++;
        }
    }
    return Matrix;
}

// Row vector times matrix, the convention of the transforms.
FVector TransformByMatrix(const FMatrix& Matrix, const FVector& Point)
{
    FVector Result;
    for (int32 Column = 0; Column < 3; ++Column)
    {
        // Row 3 is added unscaled because a point has an implied fourth component of 1. With the
        // matrix of the first test, (10, 0, 0) gives X = 10*0 + 100, Y = 10*1 + 50 and Z = 25, so
        // (100, 60, 25).
        Result[Column] = Point.X * Matrix.M[0][Column] + Point.Y * Matrix.M[1][Column] +
                         Point.Z * Matrix.M[2][Column] + Matrix.M[3][Column];
    }
    return Result;
}
} // namespace

TEST(WorldFunctions, RightHandMatrixMirrorsYOfEveryRow)
{
    FWorldScope Scope;
    // A right-handed placement: a quarter turn about Z, then a move; points given in the source's
    // frame land with their Y (and the move's Y) negated.
    const FMatrix Source = MakeMatrix({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 100, 50, 25, 1});
    AActor* Actor = UWorldExtensionMethods::CreateActorFromRightHandMatrix(Scope.World, Source,
                                                                           AStaticMeshActor::StaticClass());
    ASSERT_NE(Actor, nullptr);
    const FTransform Placed = Actor->GetActorTransform();
    // The origin shows the move alone, the two axis points show one row each, and the last point
    // mixes all rows. For (3, -7, 11) the source gives (107, 53, 36), so the actor has to place it
    // at (107, -53, 36).
    for (const FVector& Point : {FVector(0, 0, 0), FVector(10, 0, 0), FVector(0, 10, 0), FVector(3, -7, 11)})
    {
        SCOPED_TRACE(Point.ToString());
        FVector Expected = TransformByMatrix(Source, Point);
        Expected.Y = -Expected.Y;
        EXPECT_TRUE(Placed.TransformPosition(Point).Equals(Expected, 1e-6))
            << Placed.TransformPosition(Point).ToString() << " vs " << Expected.ToString();
    }

    // A default FMatrix is expected to act as the identity here. The actor stays at the origin,
    // yet its transform still mirrors: (1, 2, 3) lands at (1, -2, 3), so the flip must sit in the
    // scale or axes and not just in the location.
    AActor* Identity = UWorldExtensionMethods::CreateActorFromRightHandMatrix(
        Scope.World, FMatrix(), AStaticMeshActor::StaticClass());
    ASSERT_NE(Identity, nullptr);
    EXPECT_TRUE(Identity->GetActorLocation().Equals(FVector(0, 0, 0), 1e-9));
    EXPECT_TRUE(
        Identity->GetActorTransform().TransformPosition(FVector(1, 2, 3)).Equals(FVector(1, -2, 3), 1e-6));
    // The plain conversion applies no mirror: the same point keeps Y = 53, where the right-handed
    // placement above gives -53.
    EXPECT_TRUE(UWorldExtensionMethods::CreateTransformFromMatrix(Source)
                    .TransformPosition(FVector(3, -7, 11))
                    .Equals(TransformByMatrix(Source, FVector(3, -7, 11)), 1e-6));
}

TEST(WorldFunctions, NullArgumentsGiveNullFalseOrNothing)
{
    FWorldScope Scope;
    EXPECT_EQ(UWorldExtensionMethods::SpawnActor(nullptr, AActor::StaticClass(), FTransform(),
                                                 ESpawnActorCollisionHandlingMethod::Undefined, nullptr,
                                                 nullptr),
              nullptr);
    EXPECT_EQ(UWorldExtensionMethods::SpawnActor(Scope.World, nullptr, FTransform(),
                                                 ESpawnActorCollisionHandlingMethod::Undefined, nullptr,
                                                 nullptr),
              nullptr);
    EXPECT_EQ(
        UWorldExtensionMethods::CreateActorFromRightHandMatrix(nullptr, FMatrix(), AActor::StaticClass()),
        nullptr);
    EXPECT_FALSE(UWorldExtensionMethods::DestroyActor(nullptr, nullptr));
    EXPECT_FALSE(UWorldExtensionMethods::DestroyActor(Scope.World, nullptr));
    EXPECT_EQ(UWorldExtensionMethods::Clone(nullptr), nullptr);
    EXPECT_EQ(UWorldExtensionMethods::GetStaticMeshComponent(nullptr), nullptr);
    EXPECT_FALSE(UWorldExtensionMethods::GetComponentsBoundingBox(nullptr, false, false).IsValid);
    EXPECT_EQ(UWorldExtensionMethods::GetFirstPlayerController(nullptr), nullptr);
    EXPECT_EQ(UWorldExtensionMethods::GetAppCoreSubSys(nullptr), nullptr);
    // These calls return nothing to compare, so the check is that they come back without a crash.
    UWorldExtensionMethods::SetMaterialAtSectionIndex(nullptr, 0, nullptr);
    UWorldExtensionMethods::RefreshSamplerStates(nullptr);
    UWorldExtensionMethods::UpdateResource(nullptr);
    // Here the component exists but has no static mesh assigned, which is a different path from
    // the null component above: there are no sections to look an index up in.
    AStaticMeshActor* NoMesh = Scope.World->SpawnActor<AStaticMeshActor>();
    UWorldExtensionMethods::SetMaterialAtSectionIndex(NoMesh->GetStaticMeshComponent(), 0, nullptr);
    NewObject<UComponentExtensionMethods>()->RegisterActorComponent(nullptr);
    // This component is created without an owning actor, so registration has nothing to attach it
    // to and must leave it unregistered.
    UStaticMeshComponent* Loose = NewObject<UStaticMeshComponent>();
    NewObject<UComponentExtensionMethods>()->RegisterActorComponent(Loose);
    EXPECT_FALSE(Loose->IsRegistered());

    // An actor with a root component, so that it has a place.
    AActor* Spawned = UWorldExtensionMethods::SpawnActor(
        Scope.World, AStaticMeshActor::StaticClass(), FTransform(FVector(1, 2, 3)),
        ESpawnActorCollisionHandlingMethod::AlwaysSpawn, nullptr, nullptr);
    ASSERT_NE(Spawned, nullptr);
    // Exact comparison works because small whole numbers are stored without rounding and the
    // transform has no rotation or scale to disturb them.
    EXPECT_EQ(Spawned->GetActorLocation(), FVector(1, 2, 3));
    EXPECT_TRUE(UWorldExtensionMethods::DestroyActor(Scope.World, Spawned));
}

TEST(WorldFunctions, DynamicMaterialNames)
{
    UMaterial* Parent = NewObject<UMaterial>();
    UMaterialInstanceDynamic* Named =
        UWorldExtensionMethods::CreateDynamicMaterialInstance(Parent, nullptr, "Wood");
    ASSERT_NE(Named, nullptr);
    EXPECT_EQ(Named->GetName(), "Wood");
    EXPECT_EQ(Named->GetParent(), Parent);
    // Each of these names is expected to be turned down in favour of a generated one: an empty
    // name, the text of the null name, and two with a character that object names may not hold.
    for (const char* Name : {"", "None", "has space", "quote\"d"})
    {
        SCOPED_TRACE(Name);
        UMaterialInstanceDynamic* Made =
            UWorldExtensionMethods::CreateDynamicMaterialInstance(Parent, nullptr, Name);
        ASSERT_NE(Made, nullptr);
        // Searching backwards from position 0 can match at the very start or not at all, so a
        // result of 0 means the name begins with the prefix.
        EXPECT_EQ(Made->GetName().rfind("MID_", 0), 0u) << Made->GetName();
    }
    EXPECT_EQ(UWorldExtensionMethods::CreateDynamicMaterialInstanceNoName(Parent, nullptr)
                  ->GetName()
                  .rfind("MID_", 0),
              0u);
}

TEST(WorldFunctions, ObjectIteratorAppendsOnEveryInit)
{
    // Both materials must exist before Init, which gathers the objects alive at that moment.
    std::vector<UMaterial*> Made{NewObject<UMaterial>(), NewObject<UMaterial>()};
    UObjectIterator* Iterator = NewObject<UObjectIterator>();
    Iterator->Init(UMaterial::StaticClass(), 2, true, 0);
    // The total is remembered instead of compared with 2, because other materials may be alive in
    // the process. The doubling checked below therefore needs that no material is created between
    // the two Init calls.
    const size_t Once = Iterator->GetObjects().size();
    for (UMaterial* Material : Made)
    {
        EXPECT_EQ(std::count(Iterator->GetObjects().begin(), Iterator->GetObjects().end(), Material), 1);
    }
    Iterator->Init(UMaterial::StaticClass(), 2, true, 0);
    EXPECT_EQ(Iterator->GetObjects().size(), 2 * Once);
    EXPECT_EQ(std::count(Iterator->GetObjects().begin(), Iterator->GetObjects().end(), Made[0]), 2);

    UObjectIterator* ForClass = NewObject<UObjectIterator>();
    ForClass->InitForClass(UMaterial::StaticClass());
    EXPECT_EQ(std::count(ForClass->GetObjects().begin(), ForClass->GetObjects().end(), Made[1]), 1);
    // A null class has no expected result beyond returning normally, for both ways of starting the
    // walk.
    ForClass->InitForClass(nullptr);
    Iterator->Init(nullptr, 2, true, 0);
}

TEST(WorldFunctions, ActorIteratorStates)
{
    FWorldScope Scope;
    std::vector<AActor*> Spawned;
    for (int32 Index = 0; Index < 3; ++Index)
    {
        Spawned.push_back(Scope.World->SpawnActor<AActor>());
    }
    UActorIterator* Iterator = NewObject<UActorIterator>();
    // No iterator: nothing.
    EXPECT_FALSE(Iterator->IsOk());
    EXPECT_EQ(Iterator->Get(), nullptr);
    Iterator->Next();
    Iterator->Init(nullptr);
    EXPECT_FALSE(Iterator->IsOk());

    // Counts the visits to each actor and leaves the iterator at its end, which is the state the
    // next Init depends on.
    auto Walk = [Iterator]
    {
        std::map<AActor*, int32> Visits;
        while (Iterator->IsOk())
        {
            ++Visits[Iterator->Get()];
            Iterator->Next();
        }
        return Visits;
    };
    Iterator->Init(Scope.World);
    std::map<AActor*, int32> First = Walk();
    for (AActor* Actor : Spawned)
    {
        // Indexing the map adds a zero for an actor that was missed, so a skipped actor fails this
        // comparison just as a repeated one does.
        EXPECT_EQ(First[Actor], 1);
    }
    // The end freed the walk: a new Init starts again.
    Iterator->Init(Scope.World);
    // Comparing whole maps also covers actors the test did not spawn itself, so the second walk
    // must match the first one exactly.
    EXPECT_EQ(Walk(), First);

    // An Init in the middle of a walk is ignored.
    Iterator->Init(Scope.World);
    // Get does not advance, so the two reads around Next yield neighbouring actors. The three
    // spawned above ensure that a second one exists.
    AActor* Current = Iterator->Get();
    Iterator->Next();
    AActor* Second = Iterator->Get();
    Iterator->Init(Scope.World);
    EXPECT_EQ(Iterator->Get(), Second);
    EXPECT_NE(Current, Second);
    // At the end Get frees the walk too.
    while (Iterator->Get())
    {
        Iterator->Next();
    }
    EXPECT_FALSE(Iterator->IsOk());
    // If Get had left the old walk in place, this Init would be ignored and IsOk would stay false.
    Iterator->Init(Scope.World);
    EXPECT_TRUE(Iterator->IsOk());
}

TEST(WorldFunctions, MaterialGoesToTheSlotOfTheSection)
{
    FWorldScope Scope;
    UStaticMesh* Mesh = NewObject<UStaticMesh>();
    auto RenderData = std::make_unique<FStaticMeshRenderData>();
    // One level of detail with three sections that share two slots: sections 0 and 2 use slot 1,
    // section 1 uses slot 0. The crossed order tells a section index apart from a slot index.
    RenderData->LODResources.resize(1);
    RenderData->LODResources[0].Sections.resize(3);
    RenderData->LODResources[0].Sections[0].MaterialIndex = 1;
    RenderData->LODResources[0].Sections[1].MaterialIndex = 0;
    RenderData->LODResources[0].Sections[2].MaterialIndex = 1;
    Mesh->SetRenderData(std::move(RenderData));
    AStaticMeshActor* Actor = Scope.World->SpawnActor<AStaticMeshActor>();
    UStaticMeshComponent* Component = UWorldExtensionMethods::GetStaticMeshComponent(Actor);
    ASSERT_NE(Component, nullptr);
    Component->SetStaticMesh(Mesh);
    UMaterial* Red = NewObject<UMaterial>();
    // Section 2 has material index 1, so Red belongs in slot 1. Slot 0 must stay as it was.
    UWorldExtensionMethods::SetMaterialAtSectionIndex(Component, 2, Red);
    EXPECT_EQ(Component->GetMaterial(1), Red);
    EXPECT_NE(Component->GetMaterial(0), Red);
    UMaterial* Blue = NewObject<UMaterial>();
    // Valid sections run from 0 to 2, so 3 and -1 lie just outside both ends and must change
    // neither slot.
    UWorldExtensionMethods::SetMaterialAtSectionIndex(Component, 3, Blue);
    UWorldExtensionMethods::SetMaterialAtSectionIndex(Component, -1, Blue);
    EXPECT_EQ(Component->GetMaterial(1), Red);
    EXPECT_NE(Component->GetMaterial(0), Blue);
}
