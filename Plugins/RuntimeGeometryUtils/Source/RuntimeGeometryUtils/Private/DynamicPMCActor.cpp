/*
 * Shows the actor's mesh through a procedural mesh component that the constructor makes the root.
 * HandleActorMeshEdited refills that component first and then hands over to the base class.
 */
#include "DynamicPMCActor.h"

#include "Components/ProceduralMeshComponent.h"
#include "Materials/Material.h"
#include "MeshComponentRuntimeUtils.h"
#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(ADynamicPMCActor, "RuntimeGeometryUtils")
{
    Class.Property("MeshComponent", &ADynamicPMCActor::MeshComponent,
                   EPropertyFlags::Edit | EPropertyFlags::InstancedReference);
}

ADynamicPMCActor::ADynamicPMCActor()
{
    MeshComponent = CreateDefaultSubobject<UProceduralMeshComponent>("Mesh");
    SetRootComponent(MeshComponent);
}

void ADynamicPMCActor::HandleActorMeshEdited()
{
    UpdateMeshComponent();
    Super::HandleActorMeshEdited();
}

void ADynamicPMCActor::UpdateMeshComponent()
{
    if (!MeshComponent)
    {
        return;
    }
    const bool bCollision = CollisionMode == EDynamicMeshActorCollisionMode::ComplexAsSimple ||
                            CollisionMode == EDynamicMeshActorCollisionMode::ComplexAsSimpleAsync;
    // Set before the copy, because the copy creates the section together with its collision. With
    // NoCollision both flags keep their old values, and the false bCollision passed below is what
    // leaves collision out.
    if (bCollision)
    {
        MeshComponent->bUseComplexAsSimpleCollision = true;
        MeshComponent->bUseAsyncCooking =
            CollisionMode == EDynamicMeshActorCollisionMode::ComplexAsSimpleAsync;
    }
    CopyDynamicMeshToProceduralMesh(MeshComponent, ActorMesh,
                                    NormalsMode == EDynamicMeshActorNormalsMode::FaceNormals, true, false,
                                    bCollision);
    // Slot 0 matches section 0, the one section the copy creates.
    MeshComponent->SetMaterial(0, Material ? Material : UMaterial::GetDefaultMaterial(MD_Surface));
}
