#include "DynamicStaticActor.h"

#include "GizmoMoveCollisionProxyUtil.h"
#include "LoaderBPFunctionLibrary.h"
#include "MeshInfoGeometry.h"

#include "Components/StaticMeshComponent.h"
#include "Engine/StaticMesh.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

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
}

ADynamicStaticActor::ADynamicStaticActor()
{
    PrimaryActorTick.bCanEverTick = false;
    MeshComponent = CreateDefaultSubobject<UStaticMeshComponent>("Mesh");
    SetRootComponent(MeshComponent);
}

void ADynamicStaticActor::InitMesh()
{
    if (!StaticMesh)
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
    if (!MeshComponent)
    {
        return;
    }
    if (!MeshInfos.empty())
    {
        FReturnedData Data;
        Data.bSuccess = true;
        Data.MeshInfos = MeshInfos;
        ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Data, StaticMesh, bSkipDistanceField);
    }
    MeshComponent->SetGenerateOverlapEvents(true);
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
    if (&_MeshInfos != &MeshInfos)
    {
        MeshInfos = _MeshInfos;
    }
    InitMesh();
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
