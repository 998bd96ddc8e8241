// AStaticMeshActor: an actor showing one static mesh through its root component. Game thread.
#pragma once
#include "CoreTypes.h"
#include "Engine/EngineBaseTypes.h"
#include "GameFramework/Actor.h"

class UStaticMeshComponent;

class AStaticMeshActor : public AActor
{
    VELMORA_CLASS(AStaticMeshActor, AActor)
    AStaticMeshActor();

    UStaticMeshComponent* GetStaticMeshComponent() const { return StaticMeshComponent; }
    // Sets the root component's mobility.
    void SetMobility(EComponentMobility InMobility);

private:
    UStaticMeshComponent* StaticMeshComponent = nullptr;
};
