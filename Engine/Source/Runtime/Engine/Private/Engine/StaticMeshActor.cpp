/*
 * Places a static mesh in the world as an actor whose root is its mesh component. The constructor
 * creates that component, and mobility changes are forwarded to it.
 */
#include "Engine/StaticMeshActor.h"

#include "Components/StaticMeshComponent.h"

#include "UObject/ReflectionBuilder.h"

VELMORA_REGISTER_CLASS(AStaticMeshActor, "Engine")
{
    Class.Property("StaticMeshComponent", &AStaticMeshActor::StaticMeshComponent,
                   EPropertyFlags::ReadOnly | EPropertyFlags::Private);
    Class.Function("GetStaticMeshComponent", &AStaticMeshActor::GetStaticMeshComponent);
    Class.Function("SetMobility", &AStaticMeshActor::SetMobility, {"InMobility"});
}

AStaticMeshActor::AStaticMeshActor()
{
    StaticMeshComponent = CreateDefaultSubobject<UStaticMeshComponent>("StaticMeshComponent0");
    // As the root, the mesh component carries the actor's transform, so moving the actor moves the
    // mesh.
    SetRootComponent(StaticMeshComponent);
}

void AStaticMeshActor::SetMobility(EComponentMobility InMobility)
{
    if (StaticMeshComponent)
    {
        StaticMeshComponent->SetMobility(InMobility);
    }
}
