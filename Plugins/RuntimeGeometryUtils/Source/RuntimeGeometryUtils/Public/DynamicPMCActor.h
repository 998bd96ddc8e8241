// Dynamic-mesh actor drawn through a procedural mesh component (one section, unshared vertices).
// Game thread.
#pragma once
#include "DynamicMeshBaseActor.h"

class UProceduralMeshComponent;

class ADynamicPMCActor : public ADynamicMeshBaseActor
{
    VELMORA_CLASS(ADynamicPMCActor, ADynamicMeshBaseActor)
    ADynamicPMCActor();

    // Default subobject "Mesh", the root.
    UProceduralMeshComponent* MeshComponent = nullptr;

    void HandleActorMeshEdited() override;
    // Copies the mesh into the component with the collision mode and material the settings ask for.
    virtual void UpdateMeshComponent();
};
