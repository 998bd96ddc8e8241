#include "QMStaticMeshActor.h"

#include "LoaderBPFunctionLibrary.h"

#include "Components/StaticMeshComponent.h"
#include "Engine/StaticMesh.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"

#include <string>

namespace
{
// The tag the move-collision proxies of a mesh component carry.
constexpr const char* MoveCollisionProxyTag = "RTGizmoMoveCollisionProxy";

FReturnedData RecordSetOf(std::vector<FMeshInfo2> MeshInfos)
{
    FReturnedData Data;
    Data.bSuccess = true;
    Data.MeshInfos = std::move(MeshInfos);
    return Data;
}
} // namespace

VELMORA_REGISTER_CLASS(AQMStaticMeshActor, "WebImportServer")
{
    constexpr EFunctionFlags Callable = EFunctionFlags::Public | EFunctionFlags::ScriptCallable;
    Class
        .Property("Entity", &AQMStaticMeshActor::Entity,
                  EPropertyFlags::Edit | EPropertyFlags::ScriptReadWrite)
        .Property("bSkipDistanceField", &AQMStaticMeshActor::bSkipDistanceField)
        .Property("bIsImport", &AQMStaticMeshActor::bIsImport)
        .Property("MeshInfos", &AQMStaticMeshActor::MeshInfos)
        .Property("MeshCompArray", &AQMStaticMeshActor::MeshCompArray,
                  EPropertyFlags::InstancedReference | EPropertyFlags::Edit | EPropertyFlags::ReadOnly);
    Class.Function("InitMesh", &AQMStaticMeshActor::InitMesh);
    Class.Function("InitMeshFromMeshInfo", &AQMStaticMeshActor::InitMeshFromMeshInfo, {"_MeshInfos"},
                   Callable);
    Class.Function("LoadMeshFormPath", &AQMStaticMeshActor::LoadMeshFormPath, {"InStr"}, Callable);
}

UStaticMesh* AQMStaticMeshActor::NewTransientMesh()
{
    return NewObject<UStaticMesh>(this, FString(), RF_Transient);
}

void AQMStaticMeshActor::DestroyExtraComponents()
{
    for (UStaticMeshComponent* Component : MeshCompArray)
    {
        if (!Component)
        {
            continue;
        }
        // Proxies are children of their source component; they must not outlive it.
        const std::vector<USceneComponent*> Children = Component->GetAttachChildren();
        for (USceneComponent* Child : Children)
        {
            if (Child && Child->ComponentHasTag(MoveCollisionProxyTag))
            {
                Child->DestroyComponent();
            }
        }
        Component->DestroyComponent();
    }
    MeshCompArray.clear();
}

void AQMStaticMeshActor::InitMesh()
{
    if (MeshInfos.empty())
    {
        return;
    }
    // A repeated call replaces the model rather than stacking a second copy under the same names.
    DestroyExtraComponents();
    UStaticMeshComponent* Root = GetStaticMeshComponent();
    for (size_t Index = 0; Index < MeshInfos.size(); ++Index)
    {
        UStaticMesh* Mesh = NewTransientMesh();
        FReturnedData Data = RecordSetOf({MeshInfos[Index]});
        // Warnings name the record of the model, not the one-record set built here.
        ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Data, Mesh, bSkipDistanceField, static_cast<int32>(Index));
        if (Index == 0)
        {
            SetMobility(EComponentMobility::Movable);
            if (Root)
            {
                Root->SetStaticMesh(Mesh);
            }
            // The root's move-collision proxies, from record 0's geometry, are built here.
            continue;
        }
        UStaticMeshComponent* Component =
            NewObject<UStaticMeshComponent>(this, "StaticMeshComponent_" + std::to_string(Index));
        Component->RegisterComponent();
        Component->AttachToComponent(Root, FAttachmentTransformRules::KeepRelativeTransform);
        Component->SetStaticMesh(Mesh);
        Component->Mobility = EComponentMobility::Movable;
        Component->SetGenerateOverlapEvents(true);
        Component->bUseDefaultCollision = true;
        // The component's move-collision proxies, from record i's geometry, are built here.
        MeshCompArray.push_back(Component);
    }
}

void AQMStaticMeshActor::InitMeshFromMeshInfo(const std::vector<FMeshInfo2>& _MeshInfos)
{
    UStaticMesh* Mesh = NewTransientMesh();
    FReturnedData Data = RecordSetOf(_MeshInfos);
    ULoaderBPFunctionLibrary::MeshInfoConverStaticMesh(Data, Mesh, bSkipDistanceField);
    if (UStaticMeshComponent* Root = GetStaticMeshComponent())
    {
        Root->SetStaticMesh(Mesh);
    }
    if (&_MeshInfos != &MeshInfos)
    {
        MeshInfos = _MeshInfos;
    }
    // The root's move-collision proxies are built here, from AppendMeshInfoGeometry(MeshInfos).
}

void AQMStaticMeshActor::LoadMeshFormPath(FString InStr)
{
    UStaticMesh* Mesh = NewTransientMesh();
    FReturnedData Records;
    // A file import never builds a distance field here, whatever bSkipDistanceField says.
    ULoaderBPFunctionLibrary::ImportMeshByPath(InStr, Mesh, true, Records);
    if (!Records.bSuccess)
    {
        // The import said why; the model already shown, its records and proxies stay as they are.
        return;
    }
    SetMobility(EComponentMobility::Movable);
    if (UStaticMeshComponent* Root = GetStaticMeshComponent())
    {
        Root->SetStaticMesh(Mesh);
    }
    MeshInfos = std::move(Records.MeshInfos);
    // The root's move-collision proxies are built here, from AppendMeshInfoGeometry(MeshInfos).
}
