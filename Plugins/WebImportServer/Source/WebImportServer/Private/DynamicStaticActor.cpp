/*
 * Turns the mesh records an actor holds into a static mesh built at run time, with collision and
 * move proxies to match. InitMesh shows the records as they are, while GenerateCoverMesh builds a
 * slab from a single wall record and shows that instead. Both share the StaticMesh pointer: when
 * it is null InitMesh makes a new mesh, and GenerateCoverMesh runs only in that state.
 * PostActorCreated and BeginPlay clear the pointer, so the records, not the mesh, are what a later
 * build starts from.
 */
#include "DynamicStaticActor.h"

#include "CoverMeshBuilder.h"
#include "GizmoMoveCollisionProxyUtil.h"
#include "LoaderBPFunctionLibrary.h"
#include "MeshInfoGeometry.h"

#include "Components/StaticMeshComponent.h"
#include "Engine/StaticMesh.h"
#include "Logging/LogMacros.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

// StaticMesh is transient and left out of saving, whereas MeshInfos is not, so the mesh can be
// rebuilt from the records.
VELMORA_REGISTER_CLASS(ADynamicStaticActor, "WebImportServer")
{
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    Class
        .Property("MeshComponent", &ADynamicStaticActor::MeshComponent,
                  EPropertyFlags::InstancedReference | EPropertyFlags::Edit)
        .Property("StaticMesh", &ADynamicStaticActor::StaticMesh, EPropertyFlags::Transient)
        .Property("MeshInfos", &ADynamicStaticActor::MeshInfos)
        .Property("Entity", &ADynamicStaticActor::Entity,
                  EPropertyFlags::Edit | EPropertyFlags::ScriptReadWrite)
        .Property("bSkipDistanceField", &ADynamicStaticActor::bSkipDistanceField);
    Class.Function("InitMesh", &ADynamicStaticActor::InitMesh);
    Class.Function("InitMeshFromMeshInfo", &ADynamicStaticActor::InitMeshFromMeshInfo, {"_MeshInfos"},
                   Callable);
    Class.Function("GenerateCoverMesh", &ADynamicStaticActor::GenerateCoverMesh,
                   {"CoverOffset", "HeightOffset", "FloorActors"});
}

ADynamicStaticActor::ADynamicStaticActor()
{
    PrimaryActorTick.bCanEverTick = false;
    MeshComponent = CreateDefaultSubobject<UStaticMeshComponent>("Mesh");
    SetRootComponent(MeshComponent);
}

// Leaves an empty mesh with one material slot, so callers must fill in the geometry afterwards.
// The component switches to the new mesh at once.
void ADynamicStaticActor::CreateStaticMesh()
{
    StaticMesh = NewObject<UStaticMesh>(this, FString(), RF_Transient);
    if (MeshComponent)
    {
        MeshComponent->SetStaticMesh(StaticMesh);
    }
    FStaticMaterial Slot;
    Slot.UVChannelData = FMeshUVChannelInfo(1.f);
    StaticMesh->GetStaticMaterials().push_back(Slot);
}

void ADynamicStaticActor::InitMesh()
{
    if (!StaticMesh)
    {
        CreateStaticMesh();
    }
    if (!MeshComponent)
    {
        return;
    }
    // With no records the current mesh stays as it is, but the collision setup below still runs,
    // and the proxy builder then falls back to the mesh bounds.
    if (!MeshInfos.empty())
    {
        FReturnedData Data;
        Data.bSuccess = true;
        Data.MeshInfos = MeshInfos;
        ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Data, StaticMesh, bSkipDistanceField);
    }
    MeshComponent->SetGenerateOverlapEvents(true);
    // The profile goes first because the proxy build below changes single channel responses, which
    // setting a profile later would overwrite.
    MeshComponent->SetCollisionProfileName("BlockAllDynamic", true);
    MeshComponent->RecreatePhysicsState();
    // The only forced build: a wall's complex collision is always cooked again.
    std::vector<FVector> Vertices;
    std::vector<int32> Indices;
    AppendMeshInfoGeometry(MeshInfos, Vertices, Indices);
    BuildMoveCollisionProxies(MeshComponent, Vertices, Indices, true);
}

void ADynamicStaticActor::InitMeshFromMeshInfo(const std::vector<FMeshInfo2>& _MeshInfos)
{
    // Passing the actor's own list skips the copy.
    if (&_MeshInfos != &MeshInfos)
    {
        MeshInfos = _MeshInfos;
    }
    InitMesh();
}

void ADynamicStaticActor::GenerateCoverMesh(float CoverOffset, float HeightOffset,
                                            std::vector<AActor*> FloorActors)
{
    // Only an actor whose mesh was never made (or was let go at BeginPlay) gets a cover.
    if (StaticMesh)
    {
        return;
    }
    // A cover is built for exactly one wall record, so zero or several records end here before
    // anything is changed.
    if (MeshInfos.size() != 1)
    {
        UE_LOG(LogTemp, Error, "MeshInfos is wrong");
        return;
    }
    // This actor is never among them: it has no mesh yet.
    std::vector<const FMeshInfo2*> FloorRecords;
    for (AActor* Actor : FloorActors)
    {
        const ADynamicStaticActor* Floor = Cast<ADynamicStaticActor>(Actor);
        if (!Floor || !IsValid(Floor) || !Floor->StaticMesh || Floor->MeshInfos.empty())
        {
            continue;
        }
        // The stored pointers lead into the floor actors' own lists, so they must not outlive this
        // call.
        for (const FMeshInfo2& Record : Floor->MeshInfos)
        {
            if (!Record.Vertices.empty() && !Record.Triangles.empty())
            {
                FloorRecords.push_back(&Record);
            }
        }
    }
    FCoverMeshResult Result = BuildCoverMesh(MeshInfos[0], CoverOffset, HeightOffset, FloorRecords);
    switch (Result.Status)
    {
    case ECoverMeshStatus::NoVertices:
        UE_LOG(LogTemp, Error, "No vertices in inner wall mesh info");
        return;
    case ECoverMeshStatus::NoTriangles:
        UE_LOG(LogTemp, Error, "No triangles in inner wall mesh info");
        return;
    case ECoverMeshStatus::BadWallIndex:
        UE_LOG(LogTemp, Error, "Inner wall mesh info has a triangle index outside its vertices");
        return;
    case ECoverMeshStatus::OverFloor:
        return;
    case ECoverMeshStatus::Built:
        break;
    }
    CreateStaticMesh();
    if (!MeshComponent)
    {
        return;
    }
    FReturnedData Data;
    Data.bSuccess = true;
    Data.MeshInfos.push_back(Result.Cover);
    ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Data, StaticMesh, bSkipDistanceField);
    // The proxies come from the cover, not from the wall record, which stays in MeshInfos.
    BuildMoveCollisionProxies(MeshComponent, Result.Cover.Vertices, Result.Cover.Triangles, true);
}

void ADynamicStaticActor::PostActorCreated()
{
    StaticMesh = nullptr;
    Super::PostActorCreated();
}

void ADynamicStaticActor::BeginPlay()
{
    // The component keeps showing the current mesh; the next InitMesh starts a fresh one.
    StaticMesh = nullptr;
    Super::BeginPlay();
}
