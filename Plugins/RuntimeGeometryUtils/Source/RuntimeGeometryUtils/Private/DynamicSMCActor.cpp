/*
 * Shows the actor's mesh through a static mesh asset created at run time and rebuilt in place on
 * later edits. UpdateMeshComponent creates the asset if there is none, fills it and ends in
 * RefreshCollision, which SetCollisionMode also calls directly. Collision is cooked
 * asynchronously, and a counter shared with the callback lets the newest request alone reach the
 * component.
 */
#include "DynamicSMCActor.h"

#include "Engine/StaticMesh.h"
#include "Logging/LogMacros.h"
#include "Materials/MaterialInterface.h"
#include "MeshComponentRuntimeUtils.h"
#include "Misc/Guid.h"
#include "PhysicsEngine/BodySetup.h"
#include "UObject/ObjectGlobals.h"
#include "UObject/ReflectionBuilder.h"
#include "UObject/WeakObjectPtr.h"

namespace
{
const char* const DefaultMaterialPath = "Material'/Game/baise.baise'";
}

VELMORA_REGISTER_CLASS(UMyStaticMeshComponent, "RuntimeGeometryUtils") {}

UMyStaticMeshComponent::UMyStaticMeshComponent() = default;

void UMyStaticMeshComponent::OnCollisionCookFinished(bool bSuccess)
{
    // The physics state is rebuilt only from a successful cook; after a failure the component
    // keeps the state it had.
    if (bSuccess)
    {
        RecreatePhysicsState();
    }
    else
    {
        UE_LOG(LogTemp, Warning, "Your Cook Fail");
    }
}

VELMORA_REGISTER_CLASS(ADynamicSMCActor, "RuntimeGeometryUtils")
{
    Class
        .Property("MeshComponent", &ADynamicSMCActor::MeshComponent,
                  EPropertyFlags::Edit | EPropertyFlags::InstancedReference)
        .Property("StaticMesh", &ADynamicSMCActor::StaticMesh, EPropertyFlags::Transient);
    Class.Function("SetCollisionMode", &ADynamicSMCActor::SetCollisionMode, {"Mode"});
}

ADynamicSMCActor::ADynamicSMCActor()
{
    MeshComponent = CreateDefaultSubobject<UMyStaticMeshComponent>("Mesh");
    SetRootComponent(MeshComponent);
}

void ADynamicSMCActor::PostLoad()
{
    // Forgetting the asset makes the next UpdateMeshComponent create a new one and assign it to
    // the component. It happens before the base call so that any rebuild made there already starts
    // fresh.
    StaticMesh = nullptr;
    Super::PostLoad();
}

void ADynamicSMCActor::PostActorCreated()
{
    StaticMesh = nullptr;
    Super::PostActorCreated();
}

void ADynamicSMCActor::BeginPlay()
{
    StaticMesh = nullptr;
    Super::BeginPlay();
}

void ADynamicSMCActor::HandleActorMeshEdited()
{
    UpdateMeshComponent();
    Super::HandleActorMeshEdited();
}

void ADynamicSMCActor::UpdateMeshComponent()
{
    if (!StaticMesh)
    {
        StaticMesh = NewObject<UStaticMesh>(GetTransientPackage());
        if (MeshComponent)
        {
            MeshComponent->SetStaticMesh(StaticMesh);
        }
        // Added only when the asset is created, so repeated updates do not pile up slots.
        StaticMesh->GetStaticMaterials().push_back(FStaticMaterial());
    }
    if (!MeshComponent)
    {
        return;
    }
    UMaterialInterface* DefaultMaterial = LoadObject<UMaterialInterface>(nullptr, DefaultMaterialPath);
    MeshComponent->SetMaterial(0, Material ? Material : DefaultMaterial);
    CopyDynamicMeshToStaticMesh(StaticMesh, ActorMesh);
    // Comes last because the cook must read the geometry that was just copied.
    RefreshCollision();
}

void ADynamicSMCActor::RefreshCollision()
{
    if (!MeshComponent)
    {
        return;
    }
    UStaticMesh* Mesh = MeshComponent->GetStaticMesh();
    if (!Mesh)
    {
        return;
    }
    UBodySetup* BodySetup = Mesh->GetBodySetup() ? Mesh->GetBodySetup() : Mesh->CreateBodySetup();
    // Counted before the mode is checked, so switching collision off also disowns a cook still
    // running. If cook 5 is pending and a refresh starts cook 6, the callback of 5 finds 6 here
    // and does nothing.
    const uint32 Cook = ++LatestCollisionCook;
    if (CollisionMode == EDynamicMeshActorCollisionMode::NoCollision)
    {
        BodySetup->InvalidatePhysicsData();
        BodySetup->CollisionTraceFlag = CTF_UseDefault;
        MeshComponent->RecreatePhysicsState();
        return;
    }
    // Both complex modes take this path, so collision arrives through the callback in either case.
    Mesh->bAllowCPUAccess = true;
    BodySetup->CollisionTraceFlag = CTF_UseComplexAsSimple;
    BodySetup->BodySetupGuid = FGuid::NewGuid();
    // The actor or component may be destroyed before the cook ends, so the callback holds weak
    // pointers and checks them.
    TWeakObjectPtr<UMyStaticMeshComponent> WeakComponent(MeshComponent);
    TWeakObjectPtr<ADynamicSMCActor> WeakActor(this);
    BodySetup->CreatePhysicsMeshesAsync(
        [WeakComponent, WeakActor, Cook](bool bSuccess)
        {
            // A cook that a later refresh superseded ends without a mesh; that is no failure, and the
            // latest cook reports for the mesh as it now is.
            const ADynamicSMCActor* Actor = WeakActor.Get();
            if (!Actor || Actor->LatestCollisionCook != Cook)
            {
                return;
            }
            if (UMyStaticMeshComponent* Component = WeakComponent.Get())
            {
                Component->OnCollisionCookFinished(bSuccess);
            }
        });
}

void ADynamicSMCActor::SetCollisionMode(EDynamicMeshActorCollisionMode Mode)
{
    // Setting the same mode again starts no new cook. A new mode set before a mesh exists is just
    // stored, and the next UpdateMeshComponent applies it.
    if (Mode == CollisionMode)
    {
        return;
    }
    CollisionMode = Mode;
    RefreshCollision();
}
